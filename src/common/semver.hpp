#pragma once

// Semantic Versioning 2.0.0: parsing and precedence.
//
// Precedence ignores build metadata, as the standard says; callers that must
// tell builds apart (the update check does) compare `build` themselves.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace varnel {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // dot-separated identifiers

    // Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]". Errors describe
    // the first problem, e.g. "unexpected character 'x' while parsing minor
    // version number".
    [[nodiscard]] static Result<SemVer> parse(std::string_view text);

    [[nodiscard]] std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Precedence per the standard (build metadata ignored).
[[nodiscard]] std::strong_ordering precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata as a tie-breaker compared the same way,
// except that no build part ranks lowest and equal numeric identifiers rank
// by length (more leading zeros is higher). The update check orders
// releases this way, so "1.0.1+2" is newer than "1.0.1+1".
[[nodiscard]] std::strong_ordering total_order(const SemVer& a, const SemVer& b);

}  // namespace varnel
