#pragma once

// How the host reaches the WebView2 runtime: a loader of its own that finds
// the installed runtime (webview2_search.hpp) and calls its client DLL
// directly, so the program needs no WebView2Loader.dll. Microsoft's
// WebView2Loader.dll in the program's folder is the fallback, used only when
// the built-in search finds no usable runtime: it knows installs this one
// does not (MSIX packages), applies the variables and policies on its own,
// and keeps working should a runtime drop the internal entry point this
// loader calls.
//
// Main thread only. Client DLLs stay loaded for the life of the process:
// whether the runtime keeps its own reference while its objects live is not
// documented.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "host/win/webview2.hpp"
#include "host/win/webview2_search.hpp"

namespace varnel::host::win {

// CreateWebViewEnvironmentWithOptionsInternal, exported by
// EmbeddedBrowserWebView.dll. runtime_type is 0 for an installed runtime and
// 1 for a fixed-version folder.
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_type,
                                                                PCWSTR user_data_folder, IUnknown* options,
                                                                wv2::EnvironmentCompletedHandler* handler);

// A runtime whose client DLL is loaded and has the entry point.
struct ClientRuntime {
    std::string dll;      // full path, UTF-8
    std::string version;  // as GetAvailableCoreWebView2BrowserVersionString reports it
    int runtime_type = 0;
    CreateEnvironmentInternalFn create = nullptr;
};

// The built-in search with the given settings: a fixed-version folder when
// the settings name one, otherwise the registered installs. Loads the chosen
// client DLL. Errors say "WebView2 runtime not found: ..." or "WebView2
// runtime found but not usable: ..." and why.
[[nodiscard]] Result<ClientRuntime> find_client_runtime(const SearchSettings& settings);

// The administrators' policy value `name` of `setting` under `root` (see
// PolicyReader): REG_DWORD as a number, REG_SZ and REG_EXPAND_SZ (expanded)
// as text.
[[nodiscard]] std::optional<PolicyValue> read_policy(PolicyRoot root, std::string_view setting, std::string_view name);

// The settings from this process's environment and the policies that apply
// to it (see search_settings: an elevated process reads only the
// per-machine policies).
[[nodiscard]] SearchSettings process_search_settings();

class WebView2Loader {
public:
    // Finds a runtime: the built-in search, else WebView2Loader.dll from the
    // program's folder if that reports an installed runtime. The error is
    // the built-in search's, followed by why the fallback did not serve; the
    // caller shows the missing-runtime dialog.
    [[nodiscard]] static Result<WebView2Loader> open();

    // As CreateCoreWebView2EnvironmentWithOptions with no browser folder:
    // the result says whether the call was accepted, and the handler gets
    // the environment later on this thread. The built-in loader searches
    // again first, as a runtime update installs a new folder beside the old
    // one and may remove the old one while this process runs.
    [[nodiscard]] HRESULT create_environment(PCWSTR user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
                                             wv2::EnvironmentCompletedHandler* handler) const;

    // The folder a variable or policy puts in place of every user data
    // folder create_environment is given; nothing when none does or when
    // Microsoft's loader serves (it then applies them itself).
    //
    // What that does to the program's profile: every web view, whatever its
    // configured data folder, keeps its cookies, storage and cache in the
    // folder named there. The profile in the usual folder stays on disk,
    // unused and unchanged; nothing is moved over.
    [[nodiscard]] std::optional<std::string> user_data_folder() const;

    // The browser arguments for the environment options: `own`, followed by
    // those an administrator's AdditionalBrowserArguments policy adds (the
    // runtime applies WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS itself, and
    // Microsoft's loader the policy).
    [[nodiscard]] std::string browser_arguments(std::string_view own) const;

private:
    WebView2Loader() = default;

    // Built-in: the settings searched with and the runtime found at open().
    SearchSettings m_settings;
    std::optional<ClientRuntime> m_runtime;
    // Fallback: Microsoft's loader.
    wv2::CreateEnvironmentWithOptionsFn m_loader_create = nullptr;
};

}  // namespace varnel::host::win
