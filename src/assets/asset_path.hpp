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

}  // namespace varnel
