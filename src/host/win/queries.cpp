// The Windows host's window queries: window state, monitors, the cursor,
// and the web view's bounds.

#include "host/win/win_host.hpp"

#include <cmath>

#include "host/win/dpi_theme.hpp"
#include "os/win/find_function.hpp"

namespace varnel::host::win {

namespace {

// If the monitor can no longer be queried, for instance because it was just unplugged, the result
// is a default MonitorInfo, not an error.
MonitorInfo monitor_info(HMONITOR monitor) {
    MonitorInfo out;
    MONITORINFOEXW info{};
    // The size of the EX structure is what makes Windows fill in szDevice as well.
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) return out;
    out.name = to_utf8(info.szDevice);
    // Coordinates are those of the virtual screen, so a monitor left of or above the primary one
    // has negative values.
    out.position = {info.rcMonitor.left, info.rcMonitor.top};
    out.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    out.work_area_position = {info.rcWork.left, info.rcWork.top};
    out.work_area_size = {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                          static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)};
    // Looked up once and kept: the library is never freed, so the pointer stays valid.
    // GetDpiForMonitor does not exist before Windows 8.1, hence the null test below.
    static auto* const get_dpi = os::win::find_function<HRESULT WINAPI(HMONITOR, int, UINT*, UINT*)>(
        ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor");
    UINT dpi_x = 0, dpi_y = 0;
    // Type 0 asks for the effective DPI, the one that follows the user's scaling setting; 144
    // gives a factor of 1.5.
    if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0, &dpi_x, &dpi_y)) && dpi_x != 0) {
        out.scale_factor = dpi_x / 96.0;
    } else {
        out.scale_factor = scale_of(nullptr);
    }
    return out;
}

}  // namespace

// Gathers the state from Windows at the time of the call, except for the theme, which is the one
// stored in the view. An unknown label gives nullopt.
std::optional<WindowState> WinHost::window_state(std::string_view label) const {
    const View* view = find(label);
    if (view == nullptr) return std::nullopt;
    HWND w = view->window;
    WindowState s;
    s.scale_factor = dpi_of(w) / 96.0;
    RECT client, frame;
    ::GetClientRect(w, &client);
    // A client rectangle starts at 0,0 in its own coordinates, so its right and bottom are the
    // size, and its place on the screen has to come from mapping this point.
    POINT origin{0, 0};
    ::ClientToScreen(w, &origin);
    ::GetWindowRect(w, &frame);
    s.inner_position = {origin.x, origin.y};
    s.inner_size = {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
    s.outer_position = {frame.left, frame.top};
    s.outer_size = {static_cast<std::uint32_t>(frame.right - frame.left),
                    static_cast<std::uint32_t>(frame.bottom - frame.top)};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_EXSTYLE));
    s.minimized = ::IsIconic(w) != FALSE;
    s.maximized = ::IsZoomed(w) != FALSE;
    s.focused = ::GetForegroundWindow() == w;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME; a window with only a border must not
    // count as decorated.
    s.decorated = (style & WS_CAPTION) == WS_CAPTION;
    s.resizable = (style & WS_THICKFRAME) != 0;
    s.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    s.minimizable = (style & WS_MINIMIZEBOX) != 0;
    const UINT close_state = ::GetMenuState(::GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND);
    // GetMenuState gives -1 when there is no such item. That value has the MF_GRAYED bit set too,
    // so it is tested first, and the window counts as closable.
    s.closable = close_state == static_cast<UINT>(-1) || (close_state & MF_GRAYED) == 0;
    s.visible = ::IsWindowVisible(w) != FALSE;
    s.enabled = ::IsWindowEnabled(w) != FALSE;
    s.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    const int length = ::GetWindowTextLengthW(w);
    // One more than the length leaves room for the terminator. The length may be larger than the
    // text really is, so the resize below cuts to the count copied.
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(w, title.data(), length + 1)));
    s.title = to_utf8(title).value_or(std::string());
    s.theme = view->theme;
    // The nearest monitor is taken, so a window lying outside them all still gets one.
    s.current_monitor = monitor_info(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST));
    return s;
}

std::vector<MonitorInfo> WinHost::monitors() const {
    std::vector<MonitorInfo> out;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            // The callback cannot capture, so the vector comes in through the LPARAM; the
            // enumeration ends before the call returns, which keeps the pointer to the local
            // valid.
            reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(monitor_info(monitor));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::optional<MonitorInfo> WinHost::primary_monitor() const {
    // The primary monitor's top left corner is the origin of the virtual screen.
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

std::optional<MonitorInfo> WinHost::monitor_from_point(double x, double y) const {
    // Rounds down instead of towards zero: x = -0.5 becomes -1, on the monitor to the left, where
    // a plain cast would give 0, on the primary one. A point on no monitor gives nullopt.
    HMONITOR monitor = ::MonitorFromPoint(POINT{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))},
                                          MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

std::pair<double, double> WinHost::cursor_position() const {
    // Stays the answer if the cursor cannot be read.
    POINT at{0, 0};
    ::GetCursorPos(&at);
    return {static_cast<double>(at.x), static_cast<double>(at.y)};
}

// The result says whether the window exists, not whether it changed.
bool WinHost::toggle_maximize(std::string_view label) {
    View* view = find(label);
    if (view == nullptr) return false;
    // A window that may not be resized is left as it is.
    if (!view->resizable) return true;
    ::ShowWindow(view->window, ::IsZoomed(view->window) ? SW_RESTORE : SW_MAXIMIZE);
    return true;
}

std::optional<WebviewBounds> WinHost::webview_bounds(std::string_view label) const {
    const View* view = find(label);
    if (view == nullptr) return std::nullopt;
    RECT bounds{};
    // Without a controller, or when it gives no bounds, the container's client area stands in,
    // with its position at 0,0.
    if (!view->controller || FAILED(view->controller->get_Bounds(&bounds))) ::GetClientRect(view->container, &bounds);
    return WebviewBounds{{bounds.left, bounds.top},
                         {static_cast<std::uint32_t>(bounds.right - bounds.left),
                          static_cast<std::uint32_t>(bounds.bottom - bounds.top)}};
}

}  // namespace varnel::host::win
