// The Windows host: Win32 windows, each with one WebView2 web view, and the
// thread's message loop as the main loop. This file makes and ends the host
// and finds the runtime; the host's other parts live beside it (see
// win_host.hpp), one file a part.

#include "host/win/win_host.hpp"

#include <filesystem>

#include "host/win/dpi_theme.hpp"
#include "host/win/win_dialogs.hpp"
#include "os/known_folders.hpp"

namespace varnel::host {

namespace win {

WinHost* g_host = nullptr;

namespace {

constexpr int k_icon_resource = 32512;

// --- the loader --------------------------------------------------------------

// WebView2Loader.dll from the executable's own folder, never from the search
// path, so a planted copy elsewhere cannot stand in for it.
std::optional<Loader> load_loader() {
    wchar_t exe[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return std::nullopt;
    const std::wstring dll = std::filesystem::path(exe).replace_filename(L"WebView2Loader.dll").wstring();
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return std::nullopt;
    Loader loader;
    loader.get_version = reinterpret_cast<wv2::GetAvailableBrowserVersionStringFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    loader.create_environment = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (loader.get_version == nullptr || loader.create_environment == nullptr) return std::nullopt;
    return loader;
}

bool runtime_installed(const std::optional<Loader>& loader) {
    if (!loader) return false;
    win::CoTaskString version;
    return SUCCEEDED(loader->get_version(nullptr, version.put())) && version.get() != nullptr;
}

// A window class with its name and procedure; the caller adds the rest.
WNDCLASSEXW window_class_of(const wchar_t* name, WNDPROC procedure, HINSTANCE instance) {
    WNDCLASSEXW out{};
    out.cbSize = sizeof out;
    out.lpfnWndProc = procedure;
    out.hInstance = instance;
    out.lpszClassName = name;
    return out;
}

}  // namespace

WinHost::WinHost(HostOptions options) : m_options(std::move(options)) {
    // OLE (not just COM) because the drop target needs it; the result is
    // ignored as the runtime's own initialisation would be.
    (void)::OleInitialize(nullptr);
    enable_per_monitor_dpi();
    g_host = this;

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = window_class_of(k_window_class, window_proc, instance);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, whose macro is narrow without UNICODE
    window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXICON),
                                                         ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
                                                           ::GetSystemMetrics(SM_CXSMICON),
                                                           ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    ::RegisterClassExW(&window_class);
    const WNDCLASSEXW container_class = window_class_of(k_webview_class, container_proc, instance);
    ::RegisterClassExW(&container_class);
    const WNDCLASSEXW message_class = window_class_of(k_message_class, message_proc, instance);
    ::RegisterClassExW(&message_class);
    m_message_window =
        ::CreateWindowExW(0, k_message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    m_queue = std::make_shared<MainQueue>(m_message_window);
    // The responders keep the queue, never the host.
    m_pending = std::make_unique<PendingReplies>(
        [queue = m_queue](std::function<void()> work) { return queue->post(std::move(work)); });

    m_loader = load_loader();
    m_runtime_present = runtime_installed(m_loader);

    m_dialogs = make_win_dialog_backend(WinDialogEnvironment{
        [this](std::function<void()> work) { return post(std::move(work)); },
        [this](std::string_view label) -> void* {
            View* view = find(label);
            return view != nullptr ? view->window : nullptr;
        }});
    m_menus = make_win_menu_backend(
        [this](std::string_view label) -> HWND {
            View* view = find(label);
            return view != nullptr ? view->window : nullptr;
        },
        [this](std::function<void()> work) { return post(std::move(work)); });
}

WinHost::~WinHost() {
    m_accepting = false;
    m_queue->close();
    m_loop_ended = true;
    // Normally run() has closed them; this covers a host that never ran.
    m_pending->clear();
    close_all_windows();
    m_menus.reset();
    m_environments.clear();
    if (m_message_window != nullptr) ::DestroyWindow(m_message_window);
    g_host = nullptr;
    ::OleUninitialize();
}

}  // namespace win

std::unique_ptr<Host> create_host(HostOptions options) {
    auto host = std::make_unique<win::WinHost>(std::move(options));
    if (!host->ready()) return nullptr;
    return host;
}

HostPlatform host_platform() { return {"windows", SchemeForm::localhost_subdomain}; }

std::optional<std::string> default_profile_folder(std::string_view identifier) {
    auto base = known_folder(KnownFolder::local_app_data);
    if (!base) return std::nullopt;
    const std::filesystem::path folder = *base / std::filesystem::path(win::to_wide(identifier));
    return win::to_utf8(folder.wstring());
}

}  // namespace varnel::host
