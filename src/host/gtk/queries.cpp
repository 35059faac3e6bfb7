// The Linux host's window queries: window state, monitors, the cursor, and
// the web view's bounds. GTK speaks in logical pixels; the answers are
// physical, scaled by the window's or the monitor's factor.

#include "host/gtk/gtk_host.hpp"

#include "host/gtk/gtk_util.hpp"

namespace varnel::host::gtk {

namespace {

// Converts a monitor's logical geometry with that monitor's own factor: 1920x1080 at scale 2 is
// reported as 3840x2160, and its position is multiplied likewise.
MonitorInfo monitor_info(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // The work area is the part that panels and docks leave free.
    gdk_monitor_get_workarea(monitor, &work);
    MonitorInfo info;
    // GDK may not know the model; the name then keeps its default.
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.size = {static_cast<std::uint32_t>(geometry.width * scale),
                 static_cast<std::uint32_t>(geometry.height * scale)};
    info.position = {geometry.x * scale, geometry.y * scale};
    info.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                           static_cast<std::uint32_t>(work.height * scale)};
    info.work_area_position = {work.x * scale, work.y * scale};
    info.scale_factor = scale;
    return info;
}

}  // namespace

// Fills the state in two passes: first what GtkWindow knows by itself, then, once the window is
// realized, the more exact figures from its GdkWindow. An unknown label gives nullopt.
std::optional<WindowState> GtkHost::window_state(std::string_view label) const {
    const View* found = m_views.find(label);
    if (found == nullptr) return std::nullopt;
    const View& view = *found;
    GtkWindow* window = GTK_WINDOW(view.window);
    const int scale = gtk_widget_get_scale_factor(view.window);
    WindowState state;
    state.scale_factor = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    // Without a GdkWindow there is no frame to measure, so outer and inner start out equal.
    state.outer_size = state.inner_size;
    state.inner_position = {x * scale, y * scale};
    state.outer_position = state.inner_position;
    // Null until the window is realized; the state flags and the current monitor then keep their
    // defaults.
    if (GdkWindow* gdk = gtk_widget_get_window(view.window)) {
        GdkRectangle frame{};
        // The frame extents include the window manager's title bar and borders, which makes them
        // the outer rectangle. The origin read below is where the content starts.
        gdk_window_get_frame_extents(gdk, &frame);
        state.outer_position = {frame.x * scale, frame.y * scale};
        state.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                            static_cast<std::uint32_t>(frame.height * scale)};
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(gdk, &origin_x, &origin_y);
        state.inner_position = {origin_x * scale, origin_y * scale};
        const GdkWindowState flags = gdk_window_get_state(gdk);
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
        // The monitor is converted with its own factor, not with the window's.
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) {
            state.current_monitor = monitor_info(monitor);
        }
    }
    state.focused = gtk_window_is_active(window) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    // These two come from the host's own record of the window, not from GTK.
    state.maximizable = view.maximizable;
    state.minimizable = view.minimizable;
    state.closable = gtk_window_get_deletable(window) != FALSE;
    state.visible = gtk_widget_get_visible(view.window) != FALSE;
    state.enabled = gtk_widget_get_sensitive(view.window) != FALSE;
    // The title is null when none was set, and a std::string must not be made from null.
    const char* title = gtk_window_get_title(window);
    state.title = title != nullptr ? title : "";
    state.theme = prefers_dark() ? Theme::dark : Theme::light;
    return state;
}

std::vector<MonitorInfo> GtkHost::monitors() const {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the list is empty, which also makes monitor_from_point answer nullopt.
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    }
    return out;
}

std::optional<MonitorInfo> GtkHost::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a configured primary output (Xvfb among them) name
    // none; the first monitor is then the one the desktop starts on.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    // Still null when the display has no monitors at all.
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

// Takes physical pixels, as monitors() reports them. Left and top edges belong to a monitor, right
// and bottom edges do not: with two monitors 1920 wide side by side, x = 1920 is on the second one
// only. Where monitors overlap, the first in GDK's order wins.
std::optional<MonitorInfo> GtkHost::monitor_from_point(double x, double y) const {
    for (const auto& monitor : monitors()) {
        // The widths are unsigned, so the sums are made in double: a monitor at -1920 that is 1280
        // wide ends at -640, where unsigned 32-bit arithmetic would wrap to 4294966656.
        if (x >= monitor.position.x && y >= monitor.position.y && x < monitor.position.x + double(monitor.size.width) &&
            y < monitor.position.y + double(monitor.size.height)) {
            return monitor;
        }
    }
    return std::nullopt;
}

// Gives the pointer's position on the screen in physical pixels. With no display or no pointer it
// is 0, 0, which a caller cannot tell from the real top left corner.
std::pair<double, double> GtkHost::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {0, 0};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return {0, 0};
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    int scale = 1;
    // The lookup takes whole pixels, but the answer keeps the fraction: 400.5 on a monitor of
    // scale 2 becomes 801. If no monitor is found the factor stays 1.
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y))) {
        scale = gdk_monitor_get_scale_factor(monitor);
    }
    return {x * scale, y * scale};
}

// False means only that the label is unknown. A window of fixed size is left as it is and still
// gives true.
bool GtkHost::toggle_maximize(std::string_view label) {
    const View* view = m_views.find(label);
    if (view == nullptr) return false;
    GtkWindow* window = GTK_WINDOW(view->window);
    if (!gtk_window_get_resizable(window)) return true;
    // Both calls are requests to the window manager, so window_state may show the old state for a
    // while after this returns.
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
    return true;
}

std::optional<WebviewBounds> GtkHost::webview_bounds(std::string_view label) const {
    const View* view = m_views.find(label);
    if (view == nullptr) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(view->webview);
    const int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation{};
    // The allocation is counted from the containing window, not from the screen, so moving the
    // window does not change the bounds. It is logical, hence the scaling below.
    gtk_widget_get_allocation(widget, &allocation);
    return WebviewBounds{
        {allocation.x * scale, allocation.y * scale},
        {static_cast<std::uint32_t>(allocation.width * scale), static_cast<std::uint32_t>(allocation.height * scale)}};
}

}  // namespace varnel::host::gtk
