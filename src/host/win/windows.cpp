// The Windows host's windows: making one with its web view, and closing
// them, one by one or all at the end.

#include "host/win/win_host.hpp"

#include <cmath>

#include "host/win/dpi_theme.hpp"
#include "host/win/task_dialogs.hpp"

namespace varnel::host::win {

namespace {

constexpr const char* k_missing_runtime = "Could not find the webview runtime, make sure it is installed";

}  // namespace

Result<void> WinHost::create_window(const WindowConfig& config, WebviewHooks hooks) {
    if (m_views.contains(config.label)) return fail("a window labelled " + config.label + " already exists");
    if (!m_runtime_present) {
        show_missing_runtime_dialog();
        return fail(k_missing_runtime);
    }

    auto owned = std::make_unique<View>();
    View& view = *owned;
    view.label = config.label;
    view.hooks = std::move(hooks);
    view.use_https_scheme = config.use_https_scheme;
    view.resizable = config.resizable;
    view.fixed_theme = config.theme;
    view.theme = config.theme.value_or(system_prefers_dark() ? Theme::dark : Theme::light);
    view.min_width = config.min_width.value_or(0);
    view.min_height = config.min_height.value_or(0);
    view.max_width = config.max_width.value_or(0);
    view.max_height = config.max_height.value_or(0);
    if (config.background_color) {
        const Rgba& c = *config.background_color;
        view.background = ::CreateSolidBrush(RGB(c.red, c.green, c.blue));
    }

    DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!config.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    style |= WS_CLIPCHILDREN;
    DWORD ex_style = 0;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

    // The configured size is logical and covers the client area.
    const double scale = scale_of(nullptr);
    RECT frame{0, 0, static_cast<LONG>(std::lround(config.width * scale)),
               static_cast<LONG>(std::lround(config.height * scale))};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int outer_width = frame.right - frame.left;
    const int outer_height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (config.center) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
        x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - outer_width) / 2;
        y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - outer_height) / 2;
    } else if (config.x && config.y) {
        x = static_cast<int>(std::lround(*config.x * scale));
        y = static_cast<int>(std::lround(*config.y * scale));
    }

    const std::wstring title = to_wide(config.title);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    view.window = ::CreateWindowExW(ex_style, k_window_class, title.c_str(), style, x, y, outer_width, outer_height,
                                    nullptr, nullptr, instance, nullptr);
    if (view.window == nullptr)
        return fail(hresult_error("CreateWindowExW", HRESULT_FROM_WIN32(::GetLastError())).message());
    view.last_dpi = dpi_of(view.window);
    if (!config.closable) ::EnableMenuItem(::GetSystemMenu(view.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    apply_theme(view);

    RECT client;
    ::GetClientRect(view.window, &client);
    view.container = ::CreateWindowExW(0, k_webview_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                       client.right, client.bottom, view.window, nullptr, instance, nullptr);
    if (view.container == nullptr) {
        ::DestroyWindow(view.window);
        return fail(hresult_error("CreateWindowExW", HRESULT_FROM_WIN32(::GetLastError())).message());
    }

    m_views.add(config.label, std::move(owned));
    if (config.visible)
        ::ShowWindow(view.window, config.maximized ? SW_SHOWMAXIMIZED : (config.focus ? SW_SHOW : SW_SHOWNA));

    if (auto created = create_webview(config.label, config); !created) {
        // The application never learnt of this window: it goes without
        // events, and without counting as the last window closed.
        if (auto failed = m_views.take(config.label)) close_detached(*failed);
        return created;
    }
    return {};
}

void WinHost::close_all_windows() {
    // Taken out of the table first: the window procedure then finds no view
    // for a window being destroyed, so WM_DESTROY and everything sent on the
    // way reach DefWindowProc and nothing erases from the table while it is
    // walked here.
    auto views = m_views.take_all();
    for (auto& [label, view] : views) close_detached(*view);
}

void WinHost::close_detached(View& view) {
    if (m_menus) m_menus->forget(view.window);
    for (HWND w : view.drop_windows) (void)::RevokeDragDrop(w);
    m_pending->drop_owner(view.label);
    if (view.controller) (void)view.controller->Close();
    if (::IsWindow(view.window)) ::DestroyWindow(view.window);
}

void WinHost::window_destroyed(View& view) {
    const std::string label = view.label;
    emit(WindowEventKind::destroyed, view);
    if (m_menus) m_menus->forget(view.window);
    for (HWND w : view.drop_windows) (void)::RevokeDragDrop(w);
    // Its page is gone: requests still waiting have no one to answer.
    m_pending->drop_owner(label);
    if (view.controller) (void)view.controller->Close();
    m_views.erase(label);
    if (m_views.empty()) request_exit(0);
}

}  // namespace varnel::host::win
