/*
 * Converts file names between GLib's encoding and UTF-8, copying each GLib-allocated result into a
 * string before freeing it.
 */
#include "host/gtk/file_names.hpp"

#include <glib.h>

namespace varnel::host::gtk {

std::string file_name_to_utf8(const char* file_name) {
    if (file_name == nullptr) return {};
    gchar* text = g_filename_display_name(file_name);
    std::string out(text);
    g_free(text);
    return out;
}

std::string file_name_from_utf8(std::string_view utf8) {
    gsize written = 0;
    gchar* name = g_filename_from_utf8(utf8.data(), static_cast<gssize>(utf8.size()), nullptr, &written, nullptr);
    // Null means the conversion failed; the input bytes are then returned as they came.
    if (name == nullptr) return std::string(utf8);
    std::string out(name, written);
    g_free(name);
    return out;
}

}  // namespace varnel::host::gtk
