#include <gtest/gtest.h>

#include <glib.h>

#include "host/gtk/file_names.hpp"

namespace varnel::host::gtk {
namespace {

// The file-name encoding here is GLib's default, UTF-8 (G_FILENAME_ENCODING
// unset), as on every usual Linux system.
//
// Regression: names from the GTK file chooser and from file drops went to
// the page as raw bytes, so a name that is not UTF-8 became invalid JSON
// text (or failed the answer).
TEST(GtkFileNames, NamesReachThePageAsValidUtf8) {
    struct Case {
        const char* name;
        const char* raw;
        const char* expected;
    };
    const Case cases[] = {
        {"UTF-8 name unchanged", "/tmp/caf\xc3\xa9 \xe2\x82\xac.txt", "/tmp/caf\xc3\xa9 \xe2\x82\xac.txt"},
        {"Latin-1 byte is replaced, not passed on", "/tmp/caf\xe9.txt", "/tmp/caf\xef\xbf\xbd.txt"},
        {"each bad byte replaced on its own", "/tmp/\xff\xfe", "/tmp/\xef\xbf\xbd\xef\xbf\xbd"},
        {"truncated sequence", "/tmp/a\xe2\x82", "/tmp/a\xef\xbf\xbd\xef\xbf\xbd"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = file_name_to_utf8(c.raw);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    }
}

}  // namespace
}  // namespace varnel::host::gtk
