#pragma once

namespace varnel::bridge {

// Whether `c` is a letter or a number of any alphabet (Unicode general
// categories L* and N*).
[[nodiscard]] bool is_unicode_alnum(char32_t c) noexcept;

}  // namespace varnel::bridge
