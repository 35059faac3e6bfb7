#pragma once

// Small text helpers shared by the endpoint and the event checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/http_message.hpp"
#include "common/error.hpp"

namespace varnel::bridge {

// The first header named `name`, compared without regard to ASCII case.
[[nodiscard]] const std::string* find_header(const HeaderList& headers, std::string_view name);

// Tab and the visible ASCII range (with space), as an HTTP header value must
// be to be read as text.
[[nodiscard]] bool is_visible_text(std::string_view value);

// An unsigned 32-bit decimal number with an optional leading "+".
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);

// Parses JSON text; errors are the reader's texts. Nesting deeper than
// 128 levels is refused ("recursion limit exceeded"): the reader itself
// copes, but copying or writing such a value recurses once per level and
// would overflow the stack of whoever handles it next.
[[nodiscard]] Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace varnel::bridge
