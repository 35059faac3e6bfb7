#pragma once

// UTF-8 reading and repair, and percent-decoding into UTF-8: the one copy
// that the asset scheme, the IPC endpoint, event names and every JSON text
// written for a page rely on, so that they all read hostile bytes alike.

#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// Decodes one UTF-8 sequence at `i` and advances past it; nothing (and `i`
// unchanged) for a malformed one: overlong forms, surrogates, values past
// U+10FFFF, truncated sequences.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// True when all of `text` is well-formed UTF-8, as next_code_point reads it.
[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

// Replaces invalid UTF-8 in `bytes` with U+FFFD, one per maximal subpart
// (the WHATWG Encoding standard's decoder, and what the JSON writer's
// replacing mode does), so "\xED\xA0\x80" becomes three U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Percent-decodes `text` and repairs the bytes as utf8_lossy() does. A "%"
// not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

}  // namespace varnel
