#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "host/dialogs.hpp"

namespace varnel::host::gtk {

// GTK dialogs. GTK is single-threaded, so unlike the Windows host's dialogs
// these run on the main thread: they are modal to their owner but the main
// loop keeps running underneath, and callers that must wait (the startup
// prompt) block their own worker thread, never the main thread.
//
// `owner` maps a window label to its GtkWindow (nullptr when unknown).
std::unique_ptr<DialogBackend> make_dialog_backend(std::function<GtkWindow*(std::string_view label)> owner);

}  // namespace varnel::host::gtk
