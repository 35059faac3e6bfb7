/*
 * Feeds literal strings to the Windows path functions and compares the text, flag or error that
 * comes back, so no case depends on a real drive, share or folder. Most tests walk a table whose
 * rows carry a readable name, which SCOPED_TRACE prints when a row fails; the others trace the
 * input itself. Besides fixed results, the tests hold one rule across functions: a path that has
 * been normalised or joined must not change when it goes through normalisation again. A new row
 * therefore needs an expected value that is itself in normal form.
 */
#include <gtest/gtest.h>

#include "bridge/facilities/windows_path.hpp"

namespace varnel::bridge::windows_path {
namespace {

// Shared by the normalize and confine tables. The name is used only in the failure trace, so it
// can be reworded freely.
struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

// The rows pair removals with the cases where the same removal would change which file is meant.
// For example "C:/x/../y" loses its dot-dot, but "..\a" keeps it, because a relative path has no
// known parent to cancel.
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
        // Regressions: each of these changed again when normalised again.
        {"share prefix without a share gets no separator added", "\\\\srv", "\\\\srv"},
        {"verbatim prefix keeps its slash, not read as a separator", "\\\\?\\UNC\\a/b\\c\\d", "\\\\?\\UNC\\a/b\\c\\d"},
        {"verbatim share of server \"?\" is kept, not made a verbatim path", "\\\\?\\UNC\\?\\UNC\\srv\\sh",
         "\\\\?\\UNC\\?\\UNC\\srv\\sh"},
        {"drive-like first part stays relative once the dot before it goes", ".\\C:x", ".\\C:x"},
        // The verbatim prefix stays where the plain path would name another
        // file: Windows' device names, a trailing dot, the bare volume.
        {"verbatim device name keeps its prefix", "\\\\?\\C:\\dir\\NUL", "\\\\?\\C:\\dir\\NUL"},
        {"verbatim name ending in a dot keeps its prefix", "\\\\?\\C:\\a\\b.", "\\\\?\\C:\\a\\b."},
        {"verbatim volume keeps its prefix", "\\\\?\\C:", "\\\\?\\C:"},
        {"drive-like first part stays relative once dot-dot removes the part before it", "a\\..\\C:x", ".\\C:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize(c.input), c.expected);
        // The expected text is fed back in as input: "a/./b/../c/" gives "a\c\", and "a\c\" must
        // then come back as it is.
        EXPECT_EQ(normalize(c.expected), c.expected);
    }
}

// Regression: normalising, or joining, a result again changed it (a share
// prefix without a share grew one separator per pass; a verbatim prefix's
// "/" became a separator; a leading "." that went exposed a drive).
TEST(WindowsPath, NormalisingTwiceChangesNothing) {
    // These inputs have no expected text. They are damaged or nested prefixes for which only
    // stability is required, so the test holds whatever normal form is chosen.
    const char* inputs[] = {
        "\\\\?|",          "\\\\server\\\\share",        "\\\\?\\UNC",
        "\\\\?\\UNC\\srv", "\\\\?\\UNC\\server../\\a\\", "\\\\?\\UNC\\\\?\\UNC\\serveA\\share",
        ".\\C:.\\C:\\r\\",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        // lexical_normal and normalize are each compared with their own second pass, because
        // stability of one says nothing about the other.
        const std::string normal = lexical_normal(input);
        EXPECT_EQ(lexical_normal(normal), normal);
        const std::string normalized = normalize(input);
        EXPECT_EQ(normalize(normalized), normalized);
        // Appending a part can complete a prefix that was incomplete by itself, so the joined text
        // needs its own check.
        const std::string joined = join({input, "x"});
        EXPECT_EQ(lexical_normal(joined), joined);
    }
}

TEST(WindowsPath, JoinAndPush) {
    struct JoinCase {
        const char* name;
        std::vector<std::string> parts;
        const char* expected;
    };
    // join normalises what it puts together, so "C:\x", ".." and "y" give "C:\y". When no part has
    // any text the result is "." and not an empty string.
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
    // push lets the second path take over as much as it specifies: a drive or share replaces the
    // whole base, while a leading separator replaces all but the drive. "C:" with "x" must stay
    // "C:x", since a separator would turn a path relative to the drive's current folder into one
    // from its root.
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
        // Suffix for basename to strip, dot included. It goes only when it matches: ".txt" turns
        // "report.txt" into "report", ".md" leaves it whole. extname reports the extension without
        // the dot.
        std::optional<std::string_view> ext;
        // Each holds either text or an error, so a row can expect one question to fail while the
        // others succeed.
        Result<std::string> dir, base, extension;
    };
    // Wraps the error in a full Result, so that it can stand in a row where other rows have plain
    // text.
    const auto none = [](const char* text) { return Result<std::string>(fail(text)); };
    const auto no_parent = none("path does not have a parent");
    const auto no_base = none("path does not have a basename");
    const auto no_ext = none("path does not have an extension");
    // An empty parent and a missing parent differ: "a.tar.gz" succeeds with "", while "" and "C:\"
    // fail. "a/.." has the parent "a" but no base name.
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
        EXPECT_EQ(dirname(c.path), c.dir);
        EXPECT_EQ(basename(c.path, c.ext), c.base);
        EXPECT_EQ(extname(c.path), c.extension);
    }
}

// Absolute means independent of any current folder or drive. "C:a" still needs the drive's current
// folder and "\a" the current drive, so both are false. A digit is no drive letter, hence "1:\a"
// is false too.
TEST(WindowsPath, IsAbsolute) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\a", true},        {"c:/a", true},        {"C:a", false},   {"\\a", false},
        {"/a", false},          {"a", false},          {"", false},      {"\\\\srv\\share", true},
        {"\\\\?\\C:\\x", true}, {"\\\\.\\COM1", true}, {"1:\\a", false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_absolute(path), expected);
    }
}

TEST(WindowsPath, ConfineNeverLeavesTheBase) {
    // Parts that would leave the base become ordinary folder names: each leading dot-dot turns
    // into "_up_", and a drive, root or share prefix into a single "_root_". The server and share
    // names are dropped, so "\\srv\share\x" becomes "_root_\x".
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
        // This alone would let "\x" and "C:x" through, as is_absolute is false for both; the exact
        // comparison above covers those.
        EXPECT_FALSE(is_absolute(confined));
    }
}

}  // namespace
}  // namespace varnel::bridge::windows_path
