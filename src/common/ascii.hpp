#pragma once

// ASCII case for the texts of protocols and file systems (header names,
// media types, URL schemes, device names): the same in every locale, and
// only A to Z change; every other byte, UTF-8 included, stays as it is.

#include <algorithm>
#include <string_view>

namespace varnel::ascii {

[[nodiscard]] constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

[[nodiscard]] constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace varnel::ascii
