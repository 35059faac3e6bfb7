#pragma once

// A scan of JSON text for how deeply its arrays and objects nest, without
// parsing it. Readers refuse deep documents before parsing them: parsing,
// copying and writing a JSON value recurse once per level, so a few hundred
// kilobytes of "[" from a page or a server would overflow the stack.

#include <string_view>

namespace varnel {

// True when no array or object in `text` (brackets inside strings do not
// count) lies deeper than `max_depth` levels.
[[nodiscard]] bool json_nesting_within(std::string_view text, int max_depth) noexcept;

}  // namespace varnel
