#pragma once

// What the stand-in's two faces share: environment creation, reached through
// the loader's CreateCoreWebView2EnvironmentWithOptions (as WebView2Loader.dll)
// or the runtime's CreateWebViewEnvironmentWithOptionsInternal (as
// EmbeddedBrowserWebView.dll in an installed runtime's folder), and the
// module's start and end.

#include "standin_objects.hpp"

namespace standin {

// VARNEL_STANDIN_VERSION set to "none" makes it a machine without a runtime.
bool no_runtime();

// Logs `call` with `args` plus the calling thread's apartment and what the
// options object answers, then creates the environment and hands it to the
// handler later, from the UI thread's message loop.
HRESULT create_environment(const char* call, json args, PCWSTR user_data_folder, IUnknown* options,
                           abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// This DLL's own path, so a test can tell which copy was loaded.
std::string module_path();

}  // namespace standin
