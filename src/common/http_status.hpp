#pragma once

// The standard reason phrases of HTTP status codes (the IANA registry's
// names, as HTTP libraries spell them).

#include <optional>
#include <string_view>

namespace varnel {

// Nothing for a code the registry does not name. A phrase is a view of a
// string literal: static, and followed by a NUL.
[[nodiscard]] std::optional<std::string_view> standard_reason_phrase(long status) noexcept;

}  // namespace varnel
