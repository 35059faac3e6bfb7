#pragma once

#include <string_view>

namespace varnel {

// The content type by the file's first bytes (magic numbers of common file
// types), or an empty view when no signature matches.
[[nodiscard]] std::string_view sniff_content_type(std::string_view bytes) noexcept;

// The content type by the text after the last "." of `path` (the whole path
// when it has none), from the fixed extension table; "text/html" for every
// extension not in it. Extensions compare exactly: "PNG" is not "png".
[[nodiscard]] std::string_view content_type_by_extension(std::string_view path) noexcept;

}  // namespace varnel
