// The Linux host's window signals: what they tell of a window (close
// request, destruction, size, position, focus, scale, theme), as window
// events.

#include "host/gtk/gtk_host.hpp"

#include "host/gtk/gtk_util.hpp"

namespace varnel::host::gtk {

namespace {

// TRUE stops GTK's default handling, which would destroy the window. FALSE lets it go on, and the
// destruction then reaches on_destroy. With no view there is nobody to ask, so the window closes.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return FALSE;
    return host->close_requested(*view) ? TRUE : FALSE;
}

void on_destroy(GtkWidget* window, gpointer data) { static_cast<GtkHost*>(data)->window_destroyed(window); }

// GTK reports moves and resizes through this one signal, in logical pixels. Both are scaled to
// physical ones and compared with the last values sent, so a pure move raises no `resized`. At
// scale 2, an 800x600 event gives 1600x1200.
gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return FALSE;
    const int scale = gtk_widget_get_scale_factor(window);
    const int width = event->width * scale, height = event->height * scale;
    const int x = event->x * scale, y = event->y * scale;
    if (width != view->last_width || height != view->last_height) {
        view->last_width = width;
        view->last_height = height;
        host->emit(WindowEventKind::resized, *view, {{"width", width}, {"height", height}});
    }
    if (x != view->last_x || y != view->last_y) {
        view->last_x = x;
        view->last_y = y;
        host->emit(WindowEventKind::moved, *view, {{"x", x}, {"y", y}});
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

// focus-in-event raises `focused`, focus-out-event `blurred`.
template <WindowEventKind Kind>
gboolean on_focus_change(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (View* view = host->view_of_window(window)) host->emit(Kind, *view);
    return FALSE;
}

void on_scale_factor(GtkWidget* window, GParamSpec*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(window);
    // A notification that leaves the scale as last reported raises no event.
    if (scale == view->last_scale) return;
    view->last_scale = scale;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    // The size is physical, worked out with the new scale: a logical 800x600 going from scale 1 to
    // 2 is sent as 1600x1200.
    host->emit(WindowEventKind::scale_changed, *view,
               {{"scaleFactor", scale}, {"size", {{"width", width * scale}, {"height", height * scale}}}});
}

}  // namespace

// Each handler gets the host as a bare pointer, so the host must outlive the window's signals.
void GtkHost::connect_window_events(GtkWidget* window) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change<WindowEventKind::focused>), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change<WindowEventKind::blurred>), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
}

void GtkHost::theme_changed() {
    // Read once, so every window is told the same theme.
    const bool dark = prefers_dark();
    for (const auto& [label, view] : m_views) emit(WindowEventKind::theme_changed, *view, dark ? "dark" : "light");
}

bool GtkHost::close_requested(View& view) {
    // The event goes out before the question, so it is sent even when the window stays open.
    // Without a callback the answer is false and the window closes.
    emit(WindowEventKind::close_requested, view);
    return m_options.callbacks.keep_open_on_close && m_options.callbacks.keep_open_on_close(view.label);
}

}  // namespace varnel::host::gtk
