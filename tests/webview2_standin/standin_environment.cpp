/*
 * Answers a program's request for a WebView2 environment and records what the program sent: its
 * arguments, its thread's apartment and what its options object replies. A request goes through a
 * fixed run of checks, and each early failure is the return value, with the handler never invoked.
 * A request that passes becomes a closure that is either held or posted, so the handler runs from
 * that closure and not from the call itself. DllMain writes the first and last events around all
 * this, when the module is loaded and when it is detached.
 */
#include "standin_environment.hpp"

#include "devtools_client.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace standin {

namespace {

std::string apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return "none";
    switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA: return "sta";
    case APTTYPE_MTA: return "mta";
    default: return "other";
    }
}

// Queries the options object for each interface version separately, since a program may implement
// only some of them. A null object gives an empty JSON object with no "answers" key, while an
// object that refuses everything gives eight false answers.
json read_options(IUnknown* options) {
    json out = json::object();
    if (options == nullptr) return out;
    // A failed getter is logged as JSON null, which keeps it distinct from an empty string. The
    // getter allocates the string for its caller, so it is freed here once copied.
    auto text = [](auto* object,
                   HRESULT (STDMETHODCALLTYPE std::remove_pointer_t<decltype(object)>::*getter)(LPWSTR*)) {
        LPWSTR value = nullptr;
        const HRESULT hr = (object->*getter)(&value);
        json result = FAILED(hr) ? json(nullptr) : json(narrow(value));
        ::CoTaskMemFree(value);
        return result;
    };
    auto flag = [](auto* object, HRESULT (STDMETHODCALLTYPE std::remove_pointer_t<decltype(object)>::*getter)(BOOL*)) {
        BOOL value = FALSE;
        return FAILED((object->*getter)(&value)) ? json(nullptr) : json(value != FALSE);
    };
    // Notes the answer under "answers" whether or not it succeeds. A non-null result carries a
    // reference that the caller must release.
    auto query = [&](const GUID& iid, const char* name) -> void* {
        void* raw = nullptr;
        const HRESULT hr = options->QueryInterface(iid, &raw);
        out["answers"][name] = SUCCEEDED(hr) && raw != nullptr;
        return SUCCEEDED(hr) ? raw : nullptr;
    };
    if (auto* o =
            static_cast<abi::ICoreWebView2EnvironmentOptions*>(query(abi::ICoreWebView2EnvironmentOptions::iid, "1"))) {
        out["additional_browser_arguments"] =
            text(o, &abi::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
        out["language"] = text(o, &abi::ICoreWebView2EnvironmentOptions::get_Language);
        out["target_compatible_browser_version"] =
            text(o, &abi::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
        out["allow_single_sign_on"] =
            flag(o, &abi::ICoreWebView2EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount);
        o->Release();
    }
    if (auto* o = static_cast<abi::ICoreWebView2EnvironmentOptions2*>(
            query(abi::ICoreWebView2EnvironmentOptions2::iid, "2"))) {
        out["exclusive_user_data_folder_access"] =
            flag(o, &abi::ICoreWebView2EnvironmentOptions2::get_ExclusiveUserDataFolderAccess);
        o->Release();
    }
    if (auto* o = static_cast<abi::ICoreWebView2EnvironmentOptions3*>(
            query(abi::ICoreWebView2EnvironmentOptions3::iid, "3"))) {
        out["custom_crash_reporting"] =
            flag(o, &abi::ICoreWebView2EnvironmentOptions3::get_IsCustomCrashReportingEnabled);
        o->Release();
    }
    if (auto* o = static_cast<abi::ICoreWebView2EnvironmentOptions4*>(
            query(abi::ICoreWebView2EnvironmentOptions4::iid, "4"))) {
        UINT32 count = 0;
        abi::ICoreWebView2CustomSchemeRegistration** list = nullptr;
        const HRESULT hr = o->GetCustomSchemeRegistrations(&count, &list);
        out["custom_schemes"] = SUCCEEDED(hr) ? json(count) : json(nullptr);
        // The caller owns both the array and a reference on each entry, so the entries are
        // released before the array itself is freed. Only the count reaches the log.
        for (UINT32 i = 0; list != nullptr && i < count; ++i) {
            if (list[i] != nullptr) reinterpret_cast<IUnknown*>(list[i])->Release();
        }
        ::CoTaskMemFree(list);
        o->Release();
    }
    if (auto* o = static_cast<abi::ICoreWebView2EnvironmentOptions5*>(
            query(abi::ICoreWebView2EnvironmentOptions5::iid, "5"))) {
        out["tracking_prevention"] = flag(o, &abi::ICoreWebView2EnvironmentOptions5::get_EnableTrackingPrevention);
        o->Release();
    }
    if (auto* o = static_cast<abi::ICoreWebView2EnvironmentOptions6*>(
            query(abi::ICoreWebView2EnvironmentOptions6::iid, "6"))) {
        out["browser_extensions"] = flag(o, &abi::ICoreWebView2EnvironmentOptions6::get_AreBrowserExtensionsEnabled);
        o->Release();
    }
    // The loader itself asks for the seventh; a program without it must say no cleanly.
    if (auto* o = static_cast<IUnknown*>(query(abi::ICoreWebView2EnvironmentOptions7::iid, "7"))) o->Release();
    // No getters are read from the seventh and eighth; only whether they answer matters, so
    // IUnknown is enough to release them.
    if (auto* o = static_cast<IUnknown*>(query(abi::ICoreWebView2EnvironmentOptions8::iid, "8"))) o->Release();
    return out;
}

}  // namespace

bool no_runtime() {
    char value[16];
    const DWORD n = ::GetEnvironmentVariableA("VARNEL_STANDIN_VERSION", value, sizeof value);
    // On success the call returns the length without the terminator, so "none" gives 4. An unset
    // variable gives 0, and a value too long for the buffer gives the size needed: 20 characters
    // give 21, which fails the second test.
    return n > 0 && n < sizeof value && std::string(value, n) == "none";
}

// Finds the module from the address of this very function, so the answer doesn't depend on the
// DLL's file name. The reference count is left unchanged, so there is no handle to free.
std::string module_path() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&module_path), &self);
    wchar_t path[1024];
    const DWORD n = ::GetModuleFileNameW(self, path, 1024);
    // A return equal to the buffer size means the path was cut short, so 1024 yields an empty
    // string and not a partial path.
    return n == 0 || n >= 1024 ? std::string() : narrow(path);
}

HRESULT create_environment(const char* call, json args, PCWSTR user_data_folder, IUnknown* options,
                           abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    set_ui_thread();
    const std::string folder = narrow(user_data_folder);
    args["user_data_folder"] = user_data_folder == nullptr ? json(nullptr) : json(folder);
    args["apartment"] = apartment();
    args["options"] = read_options(options);
    // Recorded ahead of every check below, so refused calls appear in the log too.
    record({{"call", call}, {"args", args}});
    if (no_runtime()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (handler == nullptr) return E_POINTER;
    // Environment creation refuses a thread without COM, or one in the
    // multithreaded apartment.
    const std::string kind = args["apartment"];
    if (kind == "none") return CO_E_NOTINITIALIZED;
    if (kind == "mta") return RPC_E_CHANGED_MODE;
    void* raw = nullptr;
    const HRESULT asked =
        handler->QueryInterface(abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid, &raw);
    record({{"event", "environment_handler_queried"}, {"answered", SUCCEEDED(asked) && raw != nullptr}});
    if (FAILED(asked) || raw == nullptr) return E_NOINTERFACE;
    // Takes over the reference that QueryInterface added, which keeps the handler alive until the
    // closure is gone.
    auto held = Ref<abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(
        static_cast<abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(raw));
    start_posting();
    // Captures copies of the folder and call name, because the caller's pointers need not outlive
    // this call.
    auto complete = [held, folder, name = std::string(call)] {
        // Asked when the closure runs, not when the call was made. By then S_OK has already been
        // returned, so a refusal can reach the program only through the handler, with a null
        // environment.
        if (const HRESULT hr = refused(name); FAILED(hr)) {
            (void)held->Invoke(hr, nullptr);
            return;
        }
        auto environment = Ref<Environment>::adopt(new Environment(folder));
        const HRESULT hr = held->Invoke(S_OK, environment->as_interface());
        // The count is read while the local reference is still held, so it includes that one
        // besides those the handler kept.
        record({{"event", "environment_completed_returned"}, {"hr", hr}, {"environment_refs", environment->refs()}});
    };
    // The closure is posted only if hold_creation declines it; otherwise it would be queued here
    // as well.
    if (!hold_creation("environment", nullptr, complete)) post(complete);
    return S_OK;
}

}  // namespace standin

using namespace standin;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Makes a call that reaches the hook leave a trace in the log and fail with E_NOTIMPL.
        abi::unimplemented_hook = [](const char* interface_name, int slot, const char* method) -> HRESULT {
            record({{"event", "unimplemented"}, {"interface", interface_name}, {"slot", slot}, {"method", method}});
            return E_NOTIMPL;
        };
        // The program's arguments as Windows splits them, so a test can
        // tell a restarted program got the same ones.
        json arguments = json::array();
        int count = 0;
        if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
            for (int i = 0; i < count; ++i) arguments.push_back(narrow(argv[i]));
            ::LocalFree(argv);
        }
        record(
            {{"event", "loaded"}, {"module", module_path()}, {"later_start", later_start()}, {"arguments", arguments}});
    } else if (reason == DLL_PROCESS_DETACH) {
        // On detach, Windows passes a non-null reserved when the process is ending and null when
        // the DLL is unloaded by FreeLibrary.
        if (reserved != nullptr) note_process_exit();
        devtools::close_targets_at_exit();
        // Comes after the targets are closed, so the live count reflects that.
        record({{"event", "process_detach"}, {"terminating", reserved != nullptr}, {"live", live_objects()}});
    }
    return TRUE;
}

}  // extern "C"
