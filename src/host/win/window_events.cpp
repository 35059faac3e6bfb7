// The Windows host's window procedure: what a window's messages do to its
// web view (size, position, visibility, focus, scale, theme, size limits,
// menu commands, closing), and the window events they raise.

#include "host/win/win_host.hpp"

#include <cmath>

#include "host/win/dpi_theme.hpp"

namespace varnel::host::win {

// The container fills the client area from its origin, so the same rectangle serves both the
// container within the window and the web view within the container.
void WinHost::resize_webview(View& view) {
    RECT client;
    ::GetClientRect(view.window, &client);
    ::MoveWindow(view.container, 0, 0, client.right, client.bottom, TRUE);
    if (view.controller) (void)view.controller->put_Bounds(RECT{0, 0, client.right, client.bottom});
}

// Brings the web view's visibility in line with the window: visible only when the window is shown
// and not minimized. The cached flag saves repeated calls and changes only after put_IsVisible
// succeeds, so a failed change is tried again on the next call.
Result<void> WinHost::sync_visibility(View& view, bool window_shown) {
    if (!view.controller) return {};
    const bool visible = window_shown && ::IsIconic(view.window) == FALSE;
    if (view.webview_visible == visible) return {};
    if (HRESULT hr = view.controller->put_IsVisible(visible ? TRUE : FALSE); FAILED(hr)) {
        return std::unexpected(hresult_error("put_IsVisible", hr));
    }
    view.webview_visible = visible;
    return {};
}

void WinHost::follow_window_visibility(View& view, bool window_shown) {
    // A refused change leaves the web view as it was, which costs only
    // throttling; the next change of the window tries again.
    (void)sync_visibility(view, window_shown);
}

void WinHost::apply_theme(View& view) { use_dark_title_bar(view.window, view.theme == Theme::dark); }

// Cases that return have dealt with the message completely; those that break also get the system's
// default handling at the end.
LRESULT WinHost::on_window_message(View& view, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE: {
        // Minimizing and restoring arrive as WM_SIZE, so visibility is brought up to date here as
        // well. A minimized window raises no resized event, as its client size then says nothing
        // useful.
        follow_window_visibility(view, ::IsWindowVisible(view.window) != FALSE);
        resize_webview(view);
        if (wparam != SIZE_MINIMIZED) {
            emit(WindowEventKind::resized, view, {{"width", LOWORD(lparam)}, {"height", HIWORD(lparam)}});
        }
        return 0;
    }
    case WM_MOVE: {
        // WebView2 cannot see its parent window move and has to be told, or its dialogs and
        // accessibility positions go stale.
        if (view.controller) (void)view.controller->NotifyParentWindowPositionChanged();
        RECT frame;
        ::GetWindowRect(view.window, &frame);
        // Reports the outer frame's corner on the screen; the message's own lparam would give the
        // client area's corner.
        emit(WindowEventKind::moved, view, {{"x", frame.left}, {"y", frame.top}});
        return 0;
    }
    case WM_SHOWWINDOW:
        // Sent before the change; the window is not yet what wparam says.
        follow_window_visibility(view, wparam != FALSE);
        break;
    case WM_SETFOCUS:
        // Focus lands on the host window, so it is handed on; otherwise keystrokes would not reach
        // the page.
        if (view.controller) (void)view.controller->MoveFocus(wv2::move_focus_programmatic);
        return 0;
    // Goes on to DefWindowProc, which gives an activated window the keyboard focus and so leads to
    // WM_SETFOCUS above.
    case WM_ACTIVATE:
        emit(LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::blurred : WindowEventKind::focused, view);
        break;
    case WM_DPICHANGED: {
        // Stored before the window is resized, because SetWindowPos can send WM_GETMINMAXINFO,
        // which computes the size limits from this value. A DPI of 144 gives a scale of 144 / 96 =
        // 1.5.
        view.last_dpi = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(view.window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client;
        ::GetClientRect(view.window, &client);
        emit(WindowEventKind::scale_changed, view,
             {{"scaleFactor", view.last_dpi / 96.0}, {"size", {{"width", client.right}, {"height", client.bottom}}}});
        return 0;
    }
    case WM_SETTINGCHANGE:
        // The lparam may be null, hence the check before it is read as a string. A window with a
        // configured theme ignores the system's choice.
        if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet" &&
            !view.fixed_theme) {
            const Theme theme = system_prefers_dark() ? Theme::dark : Theme::light;
            // The system can send this message several times for one switch; comparing with the
            // stored theme raises a single event.
            if (theme != view.theme) {
                view.theme = theme;
                apply_theme(view);
                emit(WindowEventKind::theme_changed, view, theme == Theme::dark ? "dark" : "light");
            }
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const double scale = view.last_dpi / 96.0;
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(view.window, GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(view.window, GWL_EXSTYLE));
        // Turns a logical client size into the physical outer size Windows expects. At 120 DPI the
        // scale is 1.25, so 400 by 300 becomes 500 by 375 before the frame is added.
        auto outer = [&](double w, double h) {
            RECT r{0, 0, static_cast<LONG>(std::lround(w * scale)), static_cast<LONG>(std::lround(h * scale))};
            ::AdjustWindowRectEx(&r, style, FALSE, ex_style);
            return POINT{r.right - r.left, r.bottom - r.top};
        };
        // An unset limit is 0. One minimum is enough, since a zero for the other merely allows the
        // client area to shrink away in that direction. The maximum needs both, because a zero
        // there would pin that side to the bare frame.
        if (view.min_width > 0 || view.min_height > 0) info->ptMinTrackSize = outer(view.min_width, view.min_height);
        if (view.max_width > 0 && view.max_height > 0) info->ptMaxTrackSize = outer(view.max_width, view.max_height);
        return 0;
    }
    case WM_ERASEBKGND:
        if (view.background != nullptr) {
            RECT client;
            ::GetClientRect(view.window, &client);
            ::FillRect(reinterpret_cast<HDC>(wparam), &client, view.background);
            // Nonzero tells Windows the background is already painted. Without a brush of its own,
            // the window gets the default erasing.
            return 1;
        }
        break;
    case WM_COMMAND:
        // Commands from the window's menu bar: no control, no accelerator.
        if (HIWORD(wparam) == 0 && lparam == 0 && m_menus && m_menus->on_command(view.window, LOWORD(wparam))) return 0;
        break;
    case WM_CLOSE:
        // The event goes out before the callback is asked. Returning without DestroyWindow is what
        // keeps the window open.
        emit(WindowEventKind::close_requested, view);
        if (m_options.callbacks.keep_open_on_close && m_options.callbacks.keep_open_on_close(view.label)) return 0;
        ::DestroyWindow(view.window);
        // DestroyWindow delivers WM_DESTROY before it returns, and that erases the view, so
        // nothing may use the view from here on.
        return 0;
    // Erases the view, so this must return at once; the default call below would read a freed
    // object.
    case WM_DESTROY: window_destroyed(view); return 0;
    default: break;
    }
    return ::DefWindowProcW(view.window, message, wparam, lparam);
}

// Messages sent while CreateWindowExW is still running find no view, since create_window adds it
// to the table afterwards. They get the default handling, as do those of windows already taken out
// of the table.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_host != nullptr) {
        if (View* view = g_host->view_of_window(window)) {
            try {
                return g_host->on_window_message(*view, message, wparam, lparam);
            } catch (...) {
                // A callback's failure never unwinds through the system.
                return 0;
            }
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Passes each reported child window, whose handle is in lparam, to the host with a flag saying
// whether it was created or destroyed. The default handling follows in either case.
LRESULT CALLBACK container_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Sent for windows made or destroyed anywhere inside the container, the
    // runtime's included, unless they opt out.
    if (message == WM_PARENTNOTIFY && (LOWORD(wparam) == WM_CREATE || LOWORD(wparam) == WM_DESTROY) &&
        g_host != nullptr) {
        if (View* view = g_host->view_of_container(window)) {
            try {
                g_host->drop_window_changed(*view, reinterpret_cast<HWND>(lparam), LOWORD(wparam) == WM_CREATE);
            } catch (...) {
                // Nothing unwinds through the system.
            }
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace varnel::host::win
