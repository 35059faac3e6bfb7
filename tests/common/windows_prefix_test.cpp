#include <gtest/gtest.h>

#include "common/windows_prefix.hpp"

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

}  // namespace
}  // namespace varnel::windows_path
