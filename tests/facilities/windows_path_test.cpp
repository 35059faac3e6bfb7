/*
 * Pins the path facility's Windows rules, working on text alone: normalising, joining, splitting
 * off the last part, telling absolute paths and confining a path below a base. The inputs mix both
 * slashes, while rewritten paths come back with backslashes. No test touches the file system, so
 * the drives and shares named here need not exist.
 */
#include <gtest/gtest.h>

#include "bridge/facilities/windows_path.hpp"

namespace varnel::bridge::windows_path {
namespace {

// Shared by the tests that map one text to another; the name labels the case in a failure's trace.
struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Parts are resolved from left to right: in a/./b/../c/ the dot is dropped and b is cancelled by
// the dot-dot, leaving a and c, and the trailing separator survives. A dot-dot with nothing to
// cancel is kept in a relative path but dropped at a root. "./" becomes empty and not "\", which
// would turn a relative path into the root.
TEST(WindowsPath, Normalize) {
    const TextCase cases[] = {
        {"dot and dot-dot parts, trailing separator kept", "a/./b/../c/", "a\\c\\"},
        {"empty stays empty", "", ""},
        {"lone dot", ".", "."},
        {"lone dot-dot", "..", ".."},
        {"leading dot-dot of a relative path is kept", "../a", "..\\a"},
        {"dot-dot cannot climb above a root", "C:\\..\\a", "C:\\a"},
        {"drive with forward slashes", "C:/x/../y", "C:\\y"},
        {"drive-relative path keeps its drive", "C:a/../b", "C:b"},
        {"rooted without drive", "/a//b/", "\\a\\b\\"},
        {"root alone", "/", "\\"},
        {"current folder with a separator is not the root", "./", ""},
        {"share", "//srv/share/a/../b", "\\\\srv\\share\\b"},
        {"verbatim drive prefix removed", "\\\\?\\C:\\a\\.\\b", "C:\\a\\b"},
        {"verbatim share becomes a plain share", "\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
        {"other verbatim forms are kept", "\\\\?\\Volume{1}\\a", "\\\\?\\Volume{1}\\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize(c.input), c.expected);
    }
}

TEST(WindowsPath, JoinAndPush) {
    struct JoinCase {
        const char* name;
        std::vector<std::string> parts;
        const char* expected;
    };
    // The joined result is normalised too, so a dot-dot element removes the part before it. Having
    // nothing to join gives ".", unlike normalize, which leaves an empty text empty.
    const JoinCase joins[] = {
        {"empty element skipped", {"a", "", "b"}, "a\\b"},
        {"nothing to join", {}, "."},
        {"only empty elements", {"", ""}, "."},
        {"element ending in a separator", {"a/", "b"}, "a\\b"},
        {"dot-dot removes the previous part", {"C:\\x", "..", "y"}, "C:\\y"},
    };
    for (const auto& c : joins) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join(c.parts), c.expected);
    }

    struct PushCase {
        const char* name;
        const char* base;
        const char* path;
        const char* expected;
    };
    // How much of the base survives depends on the pushed path: a drive or share replaces it
    // whole, a leading separator keeps only its drive, and a relative path is appended. A bare
    // "C:" gets no separator, because "C:\x" would name the drive's root instead of its current
    // folder.
    const PushCase pushes[] = {
        {"relative appended", "C:\\base", "x", "C:\\base\\x"},
        {"no doubled separator", "C:\\base\\", "x", "C:\\base\\x"},
        {"absolute replaces", "C:\\base", "D:\\y", "D:\\y"},
        {"drive-relative replaces", "C:\\base", "D:y", "D:y"},
        {"rooted keeps the base's drive", "C:\\base", "\\y", "C:\\y"},
        {"share replaces", "C:\\base", "\\\\srv\\share", "\\\\srv\\share"},
        {"bare drive takes no separator", "C:", "x", "C:x"},
        {"empty path leaves the base", "C:\\base", "", "C:\\base"},
    };
    for (const auto& c : pushes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push(c.base, c.path), c.expected);
    }
}

TEST(WindowsPath, LastPartQuestions) {
    struct Case {
        const char* name;
        const char* path;
        // The suffix basename should strip, dot included. It is removed only when the name ends in
        // it, so ".md" leaves report.txt whole.
        std::optional<std::string_view> ext;
        Result<std::string> dir, base, extension;
    };
    // Wraps a message as a failed result, so that a case can state an expected failure in the same
    // column as a value.
    const auto none = [](const char* text) { return Result<std::string>(fail(text)); };
    const auto no_parent = none("path does not have a parent");
    const auto no_base = none("path does not have a basename");
    const auto no_ext = none("path does not have an extension");
    // A lone relative part has an empty parent, which is a success, while a root has no parent and
    // fails. The parent of "C:\a" keeps its separator, as "C:" alone would mean the current folder
    // of that drive. An extension comes without its dot and from the last dot only, so a.tar.gz
    // gives "gz".
    const Case cases[] = {
        {"plain file, matching ext", "dir/report.txt", ".txt", "dir", "report", "txt"},
        {"plain file, other ext", "dir/report.txt", ".md", "dir", "report.txt", "txt"},
        {"trailing separators ignored", "a/b//", std::nullopt, "a", "b", no_ext},
        {"trailing dot part ignored", "a/b/.", std::nullopt, "a", "b", no_ext},
        {"single relative part", "a.tar.gz", std::nullopt, "", "a.tar.gz", "gz"},
        {"leading-dot name has no extension", "home/.profile", std::nullopt, "home", ".profile", no_ext},
        {"dot in a folder name only", "dir.d/file", std::nullopt, "dir.d", "file", no_ext},
        {"ends in dot-dot", "a/..", std::nullopt, "a", no_base, no_ext},
        {"drive root", "C:\\", std::nullopt, no_parent, no_base, no_ext},
        {"drive root child", "C:\\a", std::nullopt, "C:\\", "a", no_ext},
        {"share root", "\\\\srv\\share\\", std::nullopt, no_parent, no_base, no_ext},
        {"empty", "", std::nullopt, no_parent, no_base, no_ext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole results are compared, so a value never passes for an expected failure.
        EXPECT_EQ(dirname(c.path), c.dir);
        EXPECT_EQ(basename(c.path, c.ext), c.base);
        EXPECT_EQ(extname(c.path), c.extension);
    }
}

// A drive counts only with a separator after it, and a leading separator only as part of a share
// or device prefix. "C:a" and "\a" still depend on the current folder or drive, and "1:" is not a
// drive letter.
TEST(WindowsPath, IsAbsolute) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\a", true},         {"c:/a", true},       {"C:a", false},           {"\\a", false},
        {"/a", false},           {"a", false},         {"", false},              {"\\\\srv\\share", true},
        {"\\\\?\\C:\\x", true},  {"\\\\.\\COM1", true}, {"1:\\a", false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_absolute(path), expected);
    }
}

// Parts that would climb or restart the path are turned into ordinary folder names. Each dot-dot
// becomes "_up_", so "..\..\x" gives "_up_\_up_\x", and a drive, share or leading separator
// becomes one "_root_". The server and share names are not kept.
TEST(WindowsPath, ConfineNeverLeavesTheBase) {
    const TextCase cases[] = {
        {"dot-dot parts", "..\\..\\x", "_up_\\_up_\\x"},
        {"drive root", "C:\\Windows", "_root_\\Windows"},
        {"rooted, dot parts dropped", "/etc/./passwd", "_root_\\etc\\passwd"},
        {"share", "\\\\srv\\share\\x", "_root_\\x"},
        {"plain", "assets/logo.png", "assets\\logo.png"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto confined = confine(c.input);
        EXPECT_EQ(confined, c.expected);
        // An absolute result would replace the base when pushed onto it, so this must hold for
        // every case, whatever its expected text.
        EXPECT_FALSE(is_absolute(confined));
    }
}

}  // namespace
}  // namespace varnel::bridge::windows_path
