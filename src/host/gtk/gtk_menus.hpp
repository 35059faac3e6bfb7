#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "host/menu_backend.hpp"

namespace varnel::host::gtk {

// GTK context menus for the page's menu facility. Main thread only.
//
// popup shows a GtkMenu over the window (at the given physical position, or
// at the pointer). Check items toggle natively; predefined items other than
// the separator are shown with their text and report their id like any
// other item. set_window_menu is not offered: the host's windows hold the
// web view directly, with no place for a menu bar, so it fails with a
// reason the facility passes on as "menu error: ...".
//
// `window` maps a window label to its GtkWindow (nullptr when unknown).
std::unique_ptr<MenuBackend> make_menu_backend(std::function<GtkWindow*(std::string_view label)> window);

}  // namespace varnel::host::gtk
