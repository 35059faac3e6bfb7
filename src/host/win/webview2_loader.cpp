#include "host/win/webview2_loader.hpp"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/win/com.hpp"
#include "os/win/find_function.hpp"
#include "os/win/wide.hpp"

namespace varnel::host::win {

using os::win::to_utf8;
using os::win::to_wide;

namespace {

// The client DLL's folder is chosen by the architecture this program was
// built for, as the runtime installs one per architecture.
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view k_arch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view k_arch = "arm64";
#else
constexpr std::string_view k_arch = "x86";
#endif

constexpr const char* k_entry_point = "CreateWebViewEnvironmentWithOptionsInternal";

// What a loaded runtime or loader DLL imports is looked for in its own
// folder, the program's and System32, never in the current folder or on
// PATH, where another user or a download may have put a DLL of that name.
constexpr DWORD k_load_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::string utf8(std::wstring_view text) { return to_utf8(text).value_or("(a name that is not valid UTF-16)"); }

std::wstring program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    return to_utf8(value);
}

// Unknown counts as elevated: the overrides are then ignored.
bool process_elevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL read = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return !read || elevation.TokenIsElevated != 0;
}

// A string value of an open key as UTF-8 (REG_EXPAND_SZ with its variables
// expanded); nothing when it is absent or of another type.
std::optional<std::string> string_value(HKEY key, const wchar_t* name) {
    // Sizes are in bytes; the value may be longer than MAX_PATH, and an
    // expanded one longer than what the first call reports.
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
            return to_utf8(value);
        }
    }
    return std::nullopt;
}

// The EBWebView value of one channel in one place, as UTF-8; nothing when
// the key or the value is absent or the value is not a string.
std::optional<std::string> registered_folder(HKEY root, REGSAM view, Channel channel) {
    const std::wstring key_path = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + to_wide(client_guid(channel));
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, key_path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
    auto folder = string_value(key, L"EBWebView");
    ::RegCloseKey(key);
    return folder;
}

// The process's AppUserModelID: a packaged application's, else one set
// explicitly. Both functions are looked up at run time: the first came with
// Windows 8, and the second can only have set an ID when shell32 is loaded.
std::optional<std::string> app_user_model_id() {
    if (auto* const packaged = os::win::find_function<LONG WINAPI(UINT32 * length, PWSTR id)>(
            ::GetModuleHandleW(L"kernel32.dll"), "GetCurrentApplicationUserModelId")) {
        UINT32 length = 0;
        if (packaged(&length, nullptr) == ERROR_INSUFFICIENT_BUFFER && length > 0) {
            std::wstring id(length, L'\0');
            if (packaged(&length, id.data()) == ERROR_SUCCESS) {
                id.resize(id.find(L'\0') == std::wstring::npos ? id.size() : id.find(L'\0'));
                if (!id.empty()) return to_utf8(id);
            }
        }
    }
    if (auto* const explicit_id = os::win::find_function<HRESULT WINAPI(PWSTR * id)>(
            ::GetModuleHandleW(L"shell32.dll"), "GetCurrentProcessExplicitAppUserModelID")) {
        CoTaskString id;
        if (SUCCEEDED(explicit_id(id.put())) && id.get() != nullptr && *id.get() != L'\0') return to_utf8(id.get());
    }
    return std::nullopt;
}

std::vector<Registration> registrations(std::span<const Channel> channels) {
    struct Place {
        HKEY root;
        REGSAM view;
        RegistryLocation location;
    };
    // Per machine the runtime writes the 32-bit view (WOW6432Node on 64-bit
    // Windows); the 64-bit view is read as well, after it. The per-user key
    // is shared by both views.
    const Place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, RegistryLocation::machine_32bit_view},
                            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, RegistryLocation::machine_64bit_view},
                            {HKEY_CURRENT_USER, KEY_WOW64_32KEY, RegistryLocation::user}};
    std::vector<Registration> found;
    for (const Channel channel : channels) {
        for (const Place& place : places) {
            if (auto folder = registered_folder(place.root, place.view, channel)) {
                found.push_back(Registration{channel, place.location, std::move(*folder)});
            }
        }
    }
    return found;
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Loads the client DLL of the runtime in `folder` and finds its entry point.
Result<ClientRuntime> open_client(const std::string& folder) {
    if (!is_folder(to_wide(folder))) return fail("the folder " + folder + " does not exist");
    ClientRuntime runtime;
    runtime.dll = client_dll_path(folder, k_arch);
    const std::wstring dll = to_wide(runtime.dll);
    if (!is_file(dll)) return fail(runtime.dll + " is missing");
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, k_load_flags);
    if (module == nullptr) {
        return fail(runtime.dll + " could not be loaded (" +
                    hresult_error("LoadLibraryExW", HRESULT_FROM_WIN32(::GetLastError())).message() + ")");
    }
    runtime.create = os::win::find_function<std::remove_pointer_t<CreateEnvironmentInternalFn>>(module, k_entry_point);
    if (runtime.create == nullptr) {
        ::FreeLibrary(module);
        return fail(runtime.dll + " has no " + k_entry_point + " entry point");
    }
    return runtime;
}

// The ProductVersion of the DLL's version resource, in the US English,
// Unicode block where the runtime publishes it.
std::optional<std::string> product_version(const std::string& dll) {
    const std::wstring path = to_wide(dll);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
    void* text = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &text, &length) ||
        text == nullptr) {
        return std::nullopt;
    }
    // The length counts the terminator.
    std::wstring_view value(static_cast<const wchar_t*>(text), length);
    while (!value.empty() && value.back() == L'\0') value.remove_suffix(1);
    return to_utf8(value);
}

Result<ClientRuntime> open_fixed_folder(const std::string& given, const std::string& origin) {
    const std::filesystem::path program(program_path());
    const std::string folder = resolve_browser_folder(given, utf8(program.parent_path().wstring()));
    const std::string prefix = "WebView2 runtime found but not usable: " + origin + " names " + folder;
    if (is_edge_browser_folder(folder))
        return fail(prefix + ", a folder of the Edge browser, which WebView2 cannot use");
    const std::string dll = client_dll_path(folder, k_arch);
    if (!is_file(to_wide(dll))) return fail(prefix + ", where " + dll + " is missing");
    const auto version_text = product_version(dll);
    const auto version = version_text ? parse_runtime_version(*version_text) : std::nullopt;
    if (!version) return fail(prefix + ", whose " + dll + " has no ProductVersion of four numbers");
    if (*version < k_minimum_runtime) {
        return fail(prefix + ", whose version " + *version_text + " is older than " + to_string(k_minimum_runtime));
    }
    auto runtime = open_client(folder);
    if (!runtime) return fail(prefix + ", but " + runtime.error().message());
    runtime->version = *version_text;
    runtime->runtime_type = 1;
    return runtime;
}

// Microsoft's loader from the program's own folder, never from the search
// path, so a planted copy elsewhere cannot stand in for it. Accepted when it
// reports an installed runtime.
Result<wv2::CreateEnvironmentWithOptionsFn> open_loader_dll() {
    const std::wstring program = program_path();
    if (program.empty()) return fail("the program's own path is unknown");
    const std::wstring dll = std::filesystem::path(program).replace_filename(L"WebView2Loader.dll").wstring();
    if (!is_file(dll)) return fail("no WebView2Loader.dll beside the program");
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, k_load_flags);
    if (module == nullptr) {
        return fail("WebView2Loader.dll beside the program could not be loaded (" +
                    hresult_error("LoadLibraryExW", HRESULT_FROM_WIN32(::GetLastError())).message() + ")");
    }
    auto* const get_version = os::win::find_function<std::remove_pointer_t<wv2::GetAvailableBrowserVersionStringFn>>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    auto* const create = os::win::find_function<std::remove_pointer_t<wv2::CreateEnvironmentWithOptionsFn>>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    if (get_version == nullptr || create == nullptr) {
        ::FreeLibrary(module);
        return fail("WebView2Loader.dll beside the program lacks the loader's functions");
    }
    // Success alone is not enough: some loaders answer S_OK without a text.
    CoTaskString text;
    const HRESULT hr = get_version(nullptr, text.put());
    if (FAILED(hr) || text.get() == nullptr) {
        return fail("WebView2Loader.dll beside the program finds no runtime either (" +
                    hresult_error("GetAvailableCoreWebView2BrowserVersionString", FAILED(hr) ? hr : E_FAIL).message() +
                    ")");
    }
    return create;
}

}  // namespace

std::optional<PolicyValue> read_policy(PolicyRoot root, std::string_view setting, std::string_view name) {
    const std::wstring key_path = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\" + to_wide(setting);
    HKEY key = nullptr;
    // Policy keys are shared by both registry views; the 64-bit view is
    // named all the same, so that a 32-bit build reads the key group policy
    // writes on 64-bit Windows should it ever be redirected.
    if (::RegOpenKeyExW(root == PolicyRoot::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key_path.c_str(), 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring value_name = to_wide(name);
    std::optional<PolicyValue> value;
    DWORD number = 0;
    DWORD bytes = sizeof number;
    if (::RegGetValueW(key, nullptr, value_name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &bytes) == ERROR_SUCCESS) {
        value = static_cast<std::uint32_t>(number);
    } else if (auto text = string_value(key, value_name.c_str())) {
        value = std::move(*text);
    }
    ::RegCloseKey(key);
    return value;
}

ProcessIdentity process_identity() {
    return ProcessIdentity{app_user_model_id(), utf8(std::filesystem::path(program_path()).filename().wstring()),
                           process_elevated()};
}

SearchSettings process_search_settings() {
    return search_settings(environment_variable, read_policy, process_identity());
}

Result<ClientRuntime> find_client_runtime(const SearchSettings& settings) {
    if (settings.browser_folder) return open_fixed_folder(*settings.browser_folder, settings.browser_folder_origin);
    ClientRuntime runtime;
    const auto chosen = choose_runtime(registrations(settings.channels), settings.channels, settings.elevated,
                                       [&](const Candidate& candidate) -> Result<void> {
                                           auto opened = open_client(candidate.folder);
                                           if (!opened) return propagate(opened);
                                           runtime = std::move(*opened);
                                           return {};
                                       });
    if (!chosen) return propagate(chosen);
    runtime.version = version_text(chosen->version, chosen->channel);
    runtime.runtime_type = 0;
    return runtime;
}

Result<WebView2Loader> WebView2Loader::open() {
    WebView2Loader loader;
    loader.m_settings = process_search_settings();
    auto found = find_client_runtime(loader.m_settings);
    if (found) {
        loader.m_runtime = std::move(*found);
        return loader;
    }
    auto fallback = open_loader_dll();
    if (!fallback) return fail(found.error().message() + "; " + fallback.error().message());
    loader.m_loader_create = *fallback;
    return loader;
}

std::optional<std::string> WebView2Loader::user_data_folder() const {
    if (m_loader_create != nullptr) return std::nullopt;
    return m_settings.user_data_folder;
}

std::string WebView2Loader::browser_arguments(std::string_view own) const {
    if (m_loader_create != nullptr) return std::string(own);
    return browser_arguments_with(own, m_settings);
}

HRESULT WebView2Loader::create_environment(PCWSTR user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
                                           wv2::EnvironmentCompletedHandler* handler) const {
    if (m_loader_create != nullptr) return m_loader_create(nullptr, user_data_folder, options, handler);
    // Should the search now fail, the runtime found at start is still
    // loaded and gives its own error if its folder is gone.
    ClientRuntime runtime = *m_runtime;
    if (auto again = find_client_runtime(m_settings)) runtime = std::move(*again);
    std::wstring folder;
    if (m_settings.user_data_folder) {
        folder = to_wide(*m_settings.user_data_folder);
        user_data_folder = folder.c_str();
    }
    // Forwarded to the runtime already running on this user data folder, if
    // there is one, as the public function does.
    return runtime.create(true, runtime.runtime_type, user_data_folder, options, handler);
}

}  // namespace varnel::host::win
