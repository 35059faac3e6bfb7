/*
 * Checks path functions that follow POSIX rules, where `/` is the sole separator and root, and a
 * backslash or drive letter is an ordinary character. The tests are tables of literal inputs and
 * expected texts. They go from normalising and joining, through questions about the last part, to
 * confining a path so that it can be placed beneath a folder.
 */
#include <gtest/gtest.h>

#include "bridge/facilities/posix_path.hpp"

namespace varnel::bridge::posix_path {
namespace {

// Regression: the Linux host answered with Windows rules ("/work" + "a"
// gave "\work\a", a backslash split names). POSIX rules: only "/"
// separates, "/" is the only root, results are joined with "/".

struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(PosixPath, Normalize) {
    // A lone `.` stays, but `./` becomes empty: keeping its separator after dropping the dot would
    // give `/`, which is the root.
    const TextCase cases[] = {
        {"dot and dot-dot parts, trailing separator kept", "a/./b/../c/", "a/c/"},
        {"empty stays empty", "", ""},
        {"lone dot", ".", "."},
        {"lone dot-dot", "..", ".."},
        {"leading dot-dot of a relative path is kept", "../a", "../a"},
        {"dot-dot cannot climb above the root", "/../a", "/a"},
        {"doubled separators", "/a//b/", "/a/b/"},
        {"root alone", "/", "/"},
        {"current folder with a separator is not the root", "./", ""},
        {"a backslash is part of a name", "a\\b/../c\\d", "c\\d"},
        {"a drive-like name is only a name", "C:/x/../y", "C:/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize(c.input), c.expected);
        // Normalising twice must change nothing more: `a/./b/../c/` gives `a/c/`, and `a/c/` gives
        // itself.
        EXPECT_EQ(normalize(c.expected), c.expected);
    }
}

TEST(PosixPath, JoinAndPush) {
    struct JoinCase {
        const char* name;
        std::vector<std::string> parts;
        const char* expected;
    };
    // Joining nothing gives `.`, unlike normalising an empty text, which stays empty. The result
    // is as if the elements were concatenated and then normalised: `/x`, `..`, `y` becomes
    // `/x/../y` and ends as `/y`.
    const JoinCase joins[] = {
        {"empty element skipped", {"a", "", "b"}, "a/b"},
        {"nothing to join", {}, "."},
        {"only empty elements", {"", ""}, "."},
        {"element ending in a separator", {"a/", "b"}, "a/b"},
        {"dot-dot removes the previous part", {"/x", "..", "y"}, "/y"},
        {"a later absolute element is appended, as concatenation does", {"/a", "/b"}, "/a/b"},
        {"a backslash does not end an element", {"a\\", "b"}, "a\\/b"},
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
    // Unlike `join`, an absolute path replaces the base: `/work` with `/etc/x` gives `/etc/x`. An
    // empty path adds no separator.
    const PushCase pushes[] = {
        {"relative appended", "/work", "a", "/work/a"},
        {"no doubled separator", "/work/", "a", "/work/a"},
        {"absolute replaces", "/work", "/etc/x", "/etc/x"},
        {"drive-like name is relative", "/work", "D:\\y", "/work/D:\\y"},
        {"empty base", "", "a", "a"},
        {"empty path leaves the base", "/work", "", "/work"},
    };
    for (const auto& c : pushes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push(c.base, c.path), c.expected);
    }
}

TEST(PosixPath, LastPartQuestions) {
    struct Case {
        const char* name;
        const char* path;
        // nullopt asks for the plain base name; a given suffix is removed only when it matches, so
        // `.md` leaves `report.txt` whole.
        std::optional<std::string_view> ext;
        Result<std::string> dir, base, extension;
    };
    // Builds an expected failure, so one comparison covers both a value and the exact error text.
    const auto none = [](const char* text) { return Result<std::string>(fail(text)); };
    const auto no_parent = none("path does not have a parent");
    const auto no_base = none("path does not have a basename");
    const auto no_ext = none("path does not have an extension");
    // An empty parent and a missing one differ: `a.tar.gz` has an empty parent, while `/` and the
    // empty path fail. The extension starts after the last dot, so `a.tar.gz` gives `gz`, but a
    // name whose one dot leads it, such as `.profile`, has none.
    const Case cases[] = {
        {"plain file, matching ext", "dir/report.txt", ".txt", "dir", "report", "txt"},
        {"plain file, other ext", "dir/report.txt", ".md", "dir", "report.txt", "txt"},
        {"trailing separators ignored", "a/b//", std::nullopt, "a", "b", no_ext},
        {"trailing dot part ignored", "a/b/.", std::nullopt, "a", "b", no_ext},
        {"single relative part", "a.tar.gz", std::nullopt, "", "a.tar.gz", "gz"},
        {"leading-dot name has no extension", "home/.profile", std::nullopt, "home", ".profile", no_ext},
        {"backslash is not a separator", "dir\\report.txt", std::nullopt, "", "dir\\report.txt", "txt"},
        {"ends in dot-dot", "a/..", std::nullopt, "a", no_base, no_ext},
        {"root", "/", std::nullopt, no_parent, no_base, no_ext},
        {"child of the root", "/a", std::nullopt, "/", "a", no_ext},
        {"empty", "", std::nullopt, no_parent, no_base, no_ext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dirname(c.path), c.dir);
        EXPECT_EQ(basename(c.path, c.ext), c.base);
        EXPECT_EQ(extname(c.path), c.extension);
    }
}

TEST(PosixPath, IsAbsoluteAndConfine) {
    const std::pair<const char*, bool> absolute[] = {
        {"/a", true}, {"//a", true}, {"a", false}, {"", false}, {"C:\\a", false}, {"\\a", false},
    };
    for (const auto& [path, expected] : absolute) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_absolute(path), expected);
    }
    const TextCase confined[] = {
        {"dot-dot parts", "../../x", "_up_/_up_/x"},
        {"root, dot parts dropped", "/etc/./passwd", "_root_/etc/passwd"},
        {"plain", "assets/logo.png", "assets/logo.png"},
        {"empty", "", ""},
    };
    for (const auto& c : confined) {
        SCOPED_TRACE(c.name);
        const auto out = confine(c.input);
        EXPECT_EQ(out, c.expected);
        // A confined path has to stay relative, so `/etc/./passwd` turns its root into the name
        // `_root_`; otherwise pushing it onto a folder would replace that folder.
        EXPECT_FALSE(is_absolute(out));
    }
}

}  // namespace
}  // namespace varnel::bridge::posix_path
