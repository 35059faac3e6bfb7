// The Windows host: Win32 windows, each with one WebView2 web view, and the
// thread's message loop as the main loop. This file makes and ends the host
// and finds the runtime; the host's other parts live beside it (see
// win_host.hpp), one file a part.

#include "host/win/win_host.hpp"

#include <cstdio>
#include <filesystem>

#include "host/win/dpi_theme.hpp"
#include "host/win/win_dialogs.hpp"
#include "os/known_folders.hpp"

namespace varnel::host {

namespace win {

WinHost* g_host = nullptr;

namespace {

constexpr int k_icon_resource = 32512;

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
    window_class.hCursor =
        ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, whose macro is narrow without UNICODE
    window_class.hIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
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

    if (auto loader = WebView2Loader::open()) {
        m_loader = std::move(*loader);
        m_runtime_present = true;
    } else {
        // The missing-runtime dialog follows when a window is made; this
        // line says whether nothing was found or what was found is broken.
        std::fprintf(stderr, "%s\n", loader.error().message().c_str());
    }

    m_dialogs = make_win_dialog_backend(
        WinDialogEnvironment{[this](std::function<void()> work) { return post(std::move(work)); },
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
    auto base = os::known_folder(os::KnownFolder::local_app_data);
    if (!base) return std::nullopt;
    const std::filesystem::path folder = *base / std::filesystem::path(win::to_wide(identifier));
    return win::to_utf8(folder.wstring());
}

}  // namespace varnel::host
