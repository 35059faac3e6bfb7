/*
 * Covers the two syntaxes of glob_match and its running time. The full syntax knows stars,
 * question marks, bracket sets and backslash escapes; GlobSyntax::star_only keeps just the star.
 * In both, the pattern has to cover the whole text.
 */
#include <gtest/gtest.h>

#include "config/glob.hpp"

namespace varnel {
namespace {

// A star may match nothing, while a question mark needs exactly one character, so "m?in" refuses
// "min". A bracket that is never closed stands for itself instead of making the pattern invalid.
TEST(Glob, MatchesWholeLabelsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    } cases[] = {
        {"main", "main", true}, {"main", "Main", false}, {"main", "main2", false},         {"main", "", false},
        {"", "", true},         {"*", "", true},         {"*", "anything", true},          {"main*", "main2", true},
        {"m?in", "main", true}, {"m?in", "min", false},  {"[mn]ain", "nain", true},        {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true}, {"[a-c]x", "dx", false}, {"*a*b*c", "xaybzc", true},       {"*a*b*c", "xaybz", false},
        {"\\*", "*", true},     {"\\*", "a", false},     {"[unclosed", "[unclosed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(glob_match(c.pattern, c.text), c.expected);
    }
}

// The backslash does not escape here: "\*" is a literal backslash followed by a star, so it
// matches "\x" but not "*". A star also crosses slashes.
TEST(Glob, StarOnlySyntaxTakesEveryOtherCharacterLiterally) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    } cases[] = {
        {"a?c", "abc", false},
        {"a?c", "a?c", true},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"\\*", "\\x", true},
        {"\\*", "*", false},
        {"*.example.com", "a.example.com", true},
        {"/app/*", "/app/a/b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(glob_match(c.pattern, c.text, GlobSyntax::star_only), c.expected);
    }
}

TEST(Glob, PathologicalPatternStaysFast) {
    // A backtracking matcher would take exponential time here.
    const std::string text(5000, 'a');
    // The text has no b, so the match must fail however the stars share out the 5000 letters.
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", text));
}

}  // namespace
}  // namespace varnel
