// The runtime's exports. Built as EmbeddedBrowserWebView.dll and put in an
// installed runtime's folder (<version>\EBWebView\x64\), this DLL is the
// runtime a loader finds through the registry and calls directly.

#include "standin_environment.hpp"

using namespace standin;

extern "C" {

// The loader's arguments are logged as they arrive, with this DLL's path.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment("CreateWebViewEnvironmentWithOptionsInternal",
                              {{"check_running_instance", check_running_instance},
                               {"runtime_type", runtime_type},
                               {"options_given", options != nullptr},
                               {"handler_given", handler != nullptr},
                               {"module", module_path()}},
                              user_data_folder, options, handler);
}

// Loaders ask this before freeing the module; the runtime says S_FALSE.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

}  // extern "C"
