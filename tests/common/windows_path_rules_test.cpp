#include <gtest/gtest.h>

#include <string>

#include "common/windows_path_rules.hpp"

namespace varnel::windows_path {
namespace {

// The path facility reads prefixes as Windows does; the asset store reads
// request paths, where only backslashes start a share or a device and a
// drive is an ordinary name. Both go through one parser, so the rule sets
// must agree wherever they should.
TEST(WindowsPrefix, ReadsEachFormUnderBothRuleSets) {
    constexpr PrefixRules request_paths{.slash_introduces = false, .drives = false};
    struct Case {
        const char* path;
        PrefixKind kind;
        std::size_t end;
        PrefixKind request_kind;
        std::size_t request_end;
    } cases[] = {
        {"", PrefixKind::none, 0, PrefixKind::none, 0},
        {"C:\\x", PrefixKind::disk, 2, PrefixKind::none, 0},
        {"\\\\server\\share\\x", PrefixKind::unc, 14, PrefixKind::unc, 14},
        {"\\\\server/share/x", PrefixKind::unc, 14, PrefixKind::unc, 14},
        {"//server/share/x", PrefixKind::unc, 14, PrefixKind::none, 0},
        {"\\\\\\x", PrefixKind::none, 0, PrefixKind::none, 0},
        {"\\\\.\\pipe\\x", PrefixKind::device, 8, PrefixKind::device, 8},
        {"\\\\./pipe", PrefixKind::device, 8, PrefixKind::unc, 8},
        {"//./pipe", PrefixKind::device, 8, PrefixKind::none, 0},
        {"\\\\?\\C:\\x", PrefixKind::verbatim_disk, 6, PrefixKind::verbatim_disk, 6},
        {"\\\\?\\C:x\\y", PrefixKind::verbatim, 7, PrefixKind::verbatim, 7},
        {"\\\\?\\UNC\\s\\sh\\x", PrefixKind::verbatim_unc, 12, PrefixKind::verbatim_unc, 12},
        {"\\\\?\\a/b\\c", PrefixKind::verbatim, 7, PrefixKind::verbatim, 7},
        {"\\\\?/x", PrefixKind::unc, 5, PrefixKind::unc, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Prefix windows = parse_prefix(c.path);
        EXPECT_EQ(windows.kind, c.kind);
        EXPECT_EQ(windows.end, c.end);
        const Prefix request = parse_prefix(c.path, request_paths);
        EXPECT_EQ(request.kind, c.request_kind);
        EXPECT_EQ(request.end, c.request_end);
    }
}

// The file dialogs hand back what the system returns, the path facility
// what the page wrote: both drop "\\?\" only where the plain path names the
// same file, as Windows rewrites plain paths before opening them.
TEST(WindowsPlainForm, DropsTheVerbatimPrefixOnlyWhereThePlainPathNamesTheSameFile) {
    const std::string u_umlaut = "\xC3\xBC";        // one UTF-16 unit
    const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
    std::string many_umlauts, many_astral;
    for (int i = 0; i < 200; ++i) many_umlauts += u_umlaut;
    for (int i = 0; i < 129; ++i) many_astral += astral;
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"drive", "\\\\?\\C:\\Users\\me\\file.txt", "C:\\Users\\me\\file.txt"},
        {"drive root", "\\\\?\\C:\\", "C:\\"},
        {"share", "\\\\?\\UNC\\server\\share\\file.txt", "\\\\server\\share\\file.txt"},
        {"plain path stays", "C:\\plain\\already.txt", "C:\\plain\\already.txt"},
        {"device name", "\\\\?\\C:\\dir\\NUL", "\\\\?\\C:\\dir\\NUL"},
        {"device name with an extension, any case", "\\\\?\\C:\\dir\\com1.txt", "\\\\?\\C:\\dir\\com1.txt"},
        {"device name with blanks before the extension", "\\\\?\\C:\\CON .log", "\\\\?\\C:\\CON .log"},
        {"device name as a folder", "\\\\?\\C:\\Lpt9\\x", "\\\\?\\C:\\Lpt9\\x"},
        {"names that only start like devices", "\\\\?\\C:\\COM10\\console", "C:\\COM10\\console"},
        // The names Windows reserves beyond the first DOS set.
        {"port 0", "\\\\?\\C:\\COM0", "\\\\?\\C:\\COM0"},
        {"port with a superscript digit", "\\\\?\\C:\\lpt\xC2\xB2.txt", "\\\\?\\C:\\lpt\xC2\xB2.txt"},
        {"console input", "\\\\?\\C:\\dir\\conin$", "\\\\?\\C:\\dir\\conin$"},
        {"console output", "\\\\?\\C:\\CONOUT$.log", "\\\\?\\C:\\CONOUT$.log"},
        {"superscript 4 is no port", "\\\\?\\C:\\COM\xE2\x81\xB4", "C:\\COM\xE2\x81\xB4"},
        {"trailing dot", "\\\\?\\C:\\dir\\trailing.", "\\\\?\\C:\\dir\\trailing."},
        {"trailing blank", "\\\\?\\C:\\dir\\trailing ", "\\\\?\\C:\\dir\\trailing "},
        {"wildcard", "\\\\?\\C:\\dir\\a?b", "\\\\?\\C:\\dir\\a?b"},
        {"slash is a name character", "\\\\?\\UNC\\a/b\\c\\d", "\\\\?\\UNC\\a/b\\c\\d"},
        {"dot-dot part", "\\\\?\\C:\\dir\\..\\x", "\\\\?\\C:\\dir\\..\\x"},
        {"empty part", "\\\\?\\C:\\dir\\\\x", "\\\\?\\C:\\dir\\\\x"},
        {"volume name has no plain spelling", "\\\\?\\Volume{01234567-0000-0000-0000-000000000000}\\x",
         "\\\\?\\Volume{01234567-0000-0000-0000-000000000000}\\x"},
        // Regressions: the path facility made these plain, naming another
        // file or none.
        {"bare drive is the volume, not its current folder", "\\\\?\\C:", "\\\\?\\C:"},
        {"share without a server", "\\\\?\\UNC\\", "\\\\?\\UNC\\"},
        {"server named \"?\"", "\\\\?\\UNC\\?\\UNC\\srv\\sh", "\\\\?\\UNC\\?\\UNC\\srv\\sh"},
        // The limit counts UTF-16 units with the terminating zero.
        {"259 units", "\\\\?\\C:\\" + std::string(256, 'a'), "C:\\" + std::string(256, 'a')},
        {"260 units", "\\\\?\\C:\\" + std::string(257, 'a'), "\\\\?\\C:\\" + std::string(257, 'a')},
        {"more bytes than units", "\\\\?\\C:\\" + many_umlauts, "C:\\" + many_umlauts},
        {"characters past U+FFFF count two units", "\\\\?\\C:\\" + many_astral, "\\\\?\\C:\\" + many_astral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain_form(c.path), c.expected);
    }
}

}  // namespace
}  // namespace varnel::windows_path
