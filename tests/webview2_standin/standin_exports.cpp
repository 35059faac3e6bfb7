// The loader's exports. Built as WebView2Loader.dll and put beside a test
// program, this DLL is the whole runtime as far as the program can tell.

#include <objbase.h>

#include "standin_environment.hpp"

namespace standin {
namespace {

// The version reported to the program whenever the environment variable doesn't ask for a missing
// runtime.
constexpr const char* k_version = "131.0.2903.146";

}  // namespace
}  // namespace standin

using namespace standin;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                                                          LPWSTR* version) {
    set_ui_thread();
    // Logged before the arguments are checked, so a call with a null version pointer is recorded
    // as well.
    record({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
            {"args", {{"browser_folder", browser_folder == nullptr ? json(nullptr) : json(narrow(browser_folder))}}}});
    if (version == nullptr) return E_POINTER;
    if (no_runtime()) {
        *version = nullptr;
        // The same error that create_environment returns in this state, so both routes agree that
        // no runtime is installed.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = co_string(k_version);
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR browser_folder, IUnknown*, LPWSTR* version) {
    // The options are ignored, and the log shows the name of the function called here, not of this
    // one.
    return GetAvailableCoreWebView2BrowserVersionString(browser_folder, version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
    record({{"call", "CompareBrowserVersions"}});
    if (a == nullptr || b == nullptr || result == nullptr) return E_INVALIDARG;
    const std::string x = narrow(a), y = narrow(b);
    *result = x < y ? -1 : (x == y ? 0 : 1);
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
                                         abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Supplies only the browser folder; create_environment adds the user data folder, apartment
    // and options to the same object before recording it.
    return create_environment(
        "CreateCoreWebView2EnvironmentWithOptions",
        {{"browser_folder", browser_folder == nullptr ? json(nullptr) : json(narrow(browser_folder))}},
        user_data_folder, options, handler);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Goes through the longer export, so the log carries that name, with null for both folders and
    // an empty object for the options.
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

}  // extern "C"
