// The Linux host's windows: making one around its web view, and what goes
// when one is destroyed.

#include "host/gtk/gtk_host.hpp"

#include "host/gtk/gtk_util.hpp"
#include "host/webview_rules.hpp"

namespace varnel::host::gtk {

Result<void> GtkHost::create_window(const WindowConfig& config, WebviewHooks hooks) {
    if (m_views.contains(config.label)) return fail("a window labelled " + config.label + " already exists");

    auto view = std::make_unique<View>();
    view->label = config.label;
    view->use_https_scheme = config.use_https_scheme;
    view->hooks = std::move(hooks);
    view->maximizable = config.maximizable;
    view->minimizable = config.minimizable;

    create_webview(*view, config);
    WebKitWebView* webview = view->webview;
    // The load starts first: WebKit launches the page's processes and
    // fetches the start page on its own, while this thread makes the window
    // around the web view (the theme, showing and realising the window take
    // tens of milliseconds). Nothing of the load reaches the shell before
    // this function returns, since WebKit reports it through the main loop.
    const std::string start = start_url(config, m_options.app_scheme, SchemeForm::custom_scheme);
    webkit_web_view_load_uri(webview, start.c_str());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
        GdkGeometry geometry{};
        int mask = 0;
        if (config.min_width || config.min_height) {
            geometry.min_width = static_cast<int>(config.min_width.value_or(0));
            geometry.min_height = static_cast<int>(config.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
            geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (config.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else if (config.x && config.y) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));
    }
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window), config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
    if (config.theme) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     *config.theme == Theme::dark ? TRUE : FALSE, nullptr);
    }
    if (config.background_color) set_window_background(window, *config.background_color);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    connect_window_events(window);

    m_views.add(config.label, std::move(view));
    if (auto icon = window_icon()) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus && config.visible) gtk_window_present(GTK_WINDOW(window));
    return {};
}

void GtkHost::window_destroyed(GtkWidget* window) {
    View* view = view_of_window(window);
    if (view == nullptr) return;
    // A copy, because erasing the view frees its label, which drop_owner still needs.
    const std::string label = view->label;
    // Sent while the view still exists, as the event is built from it.
    emit(WindowEventKind::destroyed, *view);
    m_views.erase(label);
    // Requests of the gone page are dropped unanswered: no page is left to
    // take the answer.
    m_pending->drop_owner(label);
    // The last window to go ends the main loop with exit code 0.
    if (m_views.empty()) request_exit(0);
}

}  // namespace varnel::host::gtk
