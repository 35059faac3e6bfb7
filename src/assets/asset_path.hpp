#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Turns a request path into the store's key with the Windows path rules, so
// that the store answers the same on every platform: "/" and "\" both
// separate parts, empty and "." parts vanish, ".." stays (and so matches no
// file: nothing can climb out of the store), a leading root is added.
//   "themes\\Line Theme.png", "themes//./Line Theme.png" -> "/themes/Line Theme.png"
[[nodiscard]] std::string to_asset_path(std::string_view path);

// Percent-decodes `text` and reads the bytes as UTF-8, replacing each invalid
// sequence with U+FFFD. A "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

// Replaces invalid UTF-8 in `bytes` with U+FFFD (maximal subparts, as the
// WHATWG Encoding standard decodes).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace varnel
