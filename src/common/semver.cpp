/*
 * Turns version text into numbers and identifier lists, writes them back, and orders versions.
 * Parsing drives one Reader through a fixed sequence: three numbers with dots between, an optional
 * pre-release list, then an optional build list; the first failure is returned at once.
 * Identifiers stay text, so no integer type bounds their length. precedence() relies on parse()
 * having refused leading zeros in pre-release numbers, and total_order() looks at the build lists
 * only when precedence() finds a tie.
 */
#include "common/semver.hpp"

#include <algorithm>

namespace varnel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The hyphen belongs to identifiers, so "1.0.0-alpha-1" has the single identifier "alpha-1".
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::string describe(char c) {
    // Control characters, DEL and bytes beyond ASCII are not quoted, which keeps messages
    // printable and free of half a UTF-8 sequence.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return "character";
    return std::string("character '") + c + "'";
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Takes the whole run of digits before judging it, so an overlong number is reported as too
    // large, not as a stray character.
    Result<std::uint64_t> number(const char* what) {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && is_digit(m_text[m_pos])) ++m_pos;
        if (m_pos == start) {
            if (m_pos >= m_text.size()) return fail(std::string("unexpected end of input while parsing ") + what);
            return fail("unexpected " + describe(m_text[m_pos]) + " while parsing " + what);
        }
        if (m_pos - start > 1 && m_text[start] == '0') {
            return fail(std::string("invalid leading zero in ") + what);
        }
        std::uint64_t value = 0;
        for (std::size_t i = start; i < m_pos; ++i) {
            const std::uint64_t digit = static_cast<std::uint64_t>(m_text[i] - '0');
            // Tested before multiplying, as unsigned overflow would wrap unnoticed. With
            // 1844674407370955161 read so far, a last digit of 5 gives exactly the maximum and
            // passes; a 6 lowers the limit to 1844674407370955160 and fails.
            if (value > (UINT64_MAX - digit) / 10) return fail(std::string("value of ") + what + " exceeds u64::MAX");
            value = value * 10 + digit;
        }
        return value;
    }

    Result<void> dot(const char* after) {
        if (m_pos >= m_text.size()) return fail(std::string("unexpected end of input while parsing ") + after);
        if (m_text[m_pos] != '.') {
            return fail("unexpected " + describe(m_text[m_pos]) + " after " + after);
        }
        ++m_pos;
        return {};
    }

    // Starts just past the '-' or '+' and leaves the cursor on the first character that cannot
    // continue the list. A successful list has at least one entry and no empty ones, so an empty
    // list in a parsed SemVer means that the part was absent.
    Result<std::vector<std::string>> identifiers(bool pre_release) {
        const char* what = pre_release ? "pre-release identifier" : "build metadata";
        std::vector<std::string> out;
        while (true) {
            const std::size_t start = m_pos;
            while (m_pos < m_text.size() && is_ident_char(m_text[m_pos])) ++m_pos;
            const std::string_view ident = m_text.substr(start, m_pos - start);
            if (ident.empty()) {
                // A dot, a plus or the end here means an identifier is missing, as in "1.0.0-",
                // "1.0.0-a..b" or "1.0.0-+b".
                if (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '+') {
                    return fail("unexpected " + describe(m_text[m_pos]) + " while parsing " + what);
                }
                return fail(std::string("empty identifier segment in ") + what);
            }
            // "rc.01" is refused, but "0a" is not numeric and passes, and build metadata may keep
            // its zeros.
            if (pre_release && is_numeric(ident) && ident.size() > 1 && ident[0] == '0') {
                return fail("invalid leading zero in pre-release identifier");
            }
            out.emplace_back(ident);
            if (m_pos < m_text.size() && m_text[m_pos] == '.') {
                ++m_pos;
                continue;
            }
            return out;
        }
    }

    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    void skip() { ++m_pos; }
    bool done() const { return m_pos >= m_text.size(); }
    char current() const { return m_text[m_pos]; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

// Numbers rank below words, and words compare by character code: "9" is below "10" by length, "10"
// below "alpha", and "RC" below "alpha" because capitals come first.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_numeric(a);
    const bool b_num = is_numeric(b);
    if (a_num && b_num) {
        // No leading zeros, so a longer number is a larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    if (a_num) return std::strong_ordering::less;
    if (b_num) return std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Reader reader(text);
    SemVer v;
    auto major = reader.number("major version number");
    if (!major) return propagate(major);
    if (auto r = reader.dot("major version number"); !r) return propagate(r);
    auto minor = reader.number("minor version number");
    if (!minor) return propagate(minor);
    if (auto r = reader.dot("minor version number"); !r) return propagate(r);
    auto patch = reader.number("patch version number");
    if (!patch) return propagate(patch);
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // The pre-release must be looked for before the build part. A hyphen after '+' is build text:
    // "1.0.0+a-b" has no pre-release.
    if (reader.peek('-')) {
        reader.skip();
        auto pre = reader.identifiers(true);
        if (!pre) return propagate(pre);
        v.pre_release = std::move(*pre);
    }
    if (reader.peek('+')) {
        reader.skip();
        auto build = reader.identifiers(false);
        if (!build) return propagate(build);
        v.build = std::move(*build);
    }
    if (!reader.done()) {
        return fail("unexpected " + describe(reader.current()) + " after " +
                    (v.build.empty() ? (v.pre_release.empty() ? "patch version number" : "pre-release identifier")
                                     : "build metadata"));
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release ranks above one with.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // All shared identifiers are equal, so the longer list wins: "1.0.0-alpha" ranks below
    // "1.0.0-alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

namespace {

// Build identifiers may carry leading zeros: equal values then differ by
// length, and the longer one ranks higher.
std::strong_ordering compare_build_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_numeric(a);
    const bool b_num = is_numeric(b);
    if (a_num && b_num) {
        // Without leading zeros, length again stands for size: "010" becomes "10" and beats "9".
        // For all zeros find_first_not_of returns npos, which min() turns into the size, leaving
        // an empty view; "00" then beats "0" by its full length.
        const std::string_view av = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view bv = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        if (av.size() != bv.size()) return av.size() <=> bv.size();
        if (auto c = av <=> bv; c != 0) return c;
        return a.size() <=> b.size();
    }
    if (a_num) return std::strong_ordering::less;
    if (b_num) return std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

// The result is equal only for identical versions, so this order agrees with operator==.
std::strong_ordering total_order(const SemVer& a, const SemVer& b) {
    if (auto c = precedence(a, b); c != 0) return c;
    const std::size_t n = std::min(a.build.size(), b.build.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_build_identifier(a.build[i], b.build[i]); c != 0) return c;
    }
    return a.build.size() <=> b.build.size();
}

}  // namespace varnel
