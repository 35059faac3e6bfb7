#pragma once

// File names between GLib and the page. GTK's file chooser and file drops
// hand over names in GLib's file-name encoding: raw bytes, which on Linux
// need not be UTF-8 (G_FILENAME_ENCODING names the charset; without it
// they are taken as UTF-8). The page and every JSON text take UTF-8 only.

#include <string>
#include <string_view>

namespace varnel::host::gtk {

// A file name as GLib holds it, as UTF-8 text: converted from the
// file-name encoding when it is valid there; otherwise each byte that does
// not convert becomes U+FFFD, as g_filename_display_name does. Never
// passes invalid UTF-8 on; the result may name no file when bytes were
// replaced.
[[nodiscard]] std::string file_name_to_utf8(const char* file_name);

// A page's UTF-8 path in GLib's file-name encoding, for GTK calls that take
// file names; unchanged when the encoding cannot hold it.
[[nodiscard]] std::string file_name_from_utf8(std::string_view utf8);

}  // namespace varnel::host::gtk
