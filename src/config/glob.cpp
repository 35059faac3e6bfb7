/*
 * Matches a whole text against a wildcard pattern in one loop that walks both from left to right.
 * A bracket expression goes to a helper, which tests one character and reports where the pattern
 * resumes. On a mismatch the loop returns to the latest star and lets it take one more character;
 * without a star the match fails.
 */
#include "config/glob.hpp"

#include <optional>

namespace varnel {

namespace {

// Matches one bracket expression at pattern[p] (which is '[') against c.
// Returns the position after the closing ']' and whether c matched, or
// nothing when the bracket is not closed (then '[' is a literal).
struct SetMatch {
    std::size_t next;
    bool matched;
};

std::optional<SetMatch> match_set(std::string_view pattern, std::size_t p, char c) {
    std::size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // A ']' in first place is a member and does not close the set, so "[]a]" holds ']' and 'a'.
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char lo = pattern[i];
        if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
        char hi = lo;
        // A '-' just before the closing ']' is a plain member. For "[a-z]", i moves from 'a' to
        // 'z' here and the ++i below lands on ']'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = pattern[i + 2];
            if (hi == '\\' && i + 3 < pattern.size()) {
                hi = pattern[i + 3];
                ++i;
            }
            i += 2;
        }
        // Unsigned, so that bytes above 127 sort after ASCII even where char is signed.
        if (static_cast<unsigned char>(lo) <= static_cast<unsigned char>(c) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
            matched = true;
        }
        ++i;
    }
    if (i >= pattern.size()) return std::nullopt;
    return SetMatch{i + 1, matched != negate};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobSyntax syntax) noexcept {
    const bool full = syntax == GlobSyntax::full;
    // Iterative matcher with one backtrack point for the last '*': linear in
    // practice and never recursive, whatever the input.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (full && pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (full && pc == '[') {
                if (auto set = match_set(pattern, p, text[t])) {
                    if (set->matched) {
                        p = set->next;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                char literal = pc;
                std::size_t width = 1;
                if (full && pc == '\\' && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    width = 2;
                }
                if (literal == text[t]) {
                    p += width;
                    ++t;
                    continue;
                }
            }
        }
        if (!star_p) return false;
        // For "a*bc" on "abbc", 'c' fails at the second 'b'; the star then takes the first 'b' and
        // "bc" matches from index 2.
        p = *star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the text used up, only trailing stars may remain, as they match nothing.
    return p == pattern.size();
}

}  // namespace varnel
