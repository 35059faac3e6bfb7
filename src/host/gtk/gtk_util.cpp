/*
 * Reads the compiled-in icon and GTK's dark theme setting, and gives single windows a background
 * colour through CSS.
 */
#include "host/gtk/gtk_util.hpp"

#include <cstdio>

namespace varnel::host::gtk {

GObjectPtr<GdkPixbuf> window_icon() {
    const std::string_view rgba = DefaultWindowIcon::rgba();
    // Four bytes a pixel, rows without padding; any other size would make the pixbuf read past the
    // data, so there is no icon then.
    if (rgba.size() != DefaultWindowIcon::width * DefaultWindowIcon::height * 4) return nullptr;
    // The bytes are not copied, so the icon data must outlive the pixbuf.
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, DefaultWindowIcon::width,
                                                  DefaultWindowIcon::height, DefaultWindowIcon::width * 4);
    g_bytes_unref(bytes);
    return GObjectPtr<GdkPixbuf>(pixbuf);
}

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

void set_window_background(GtkWidget* window, const Rgba& colour) {
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", colour.red, colour.green,
                  colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // A provider added to a widget's own style context styles that widget alone, not its children.
    // The context keeps its own reference, so ours can go.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace varnel::host::gtk
