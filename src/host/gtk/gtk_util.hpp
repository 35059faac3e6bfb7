#pragma once

// Small GTK helpers shared by the Linux host's files.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "config/app_config.hpp"

namespace varnel::host::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The compiled-in window icon as a pixbuf.
GObjectPtr<GdkPixbuf> window_icon();

// True when GTK is set to prefer the dark theme.
[[nodiscard]] bool prefers_dark();

// Paints the window itself in `colour`, so nothing lighter flashes before
// the web view draws.
void set_window_background(GtkWidget* window, const Rgba& colour);

}  // namespace varnel::host::gtk
