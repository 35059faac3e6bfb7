#pragma once

// Strict decoding of standard base64 (RFC 4648 alphabet, "=" padding
// required and canonical). Every fault is one of exactly four texts:
//   "Invalid symbol B, offset N."       a byte outside the alphabet, or a
//                                        "=" that is not trailing padding
//   "Invalid input length: N"           N symbols leave a lone 6-bit group
//   "Invalid last symbol B, offset N."  the last symbol carries set bits
//                                        that the output cannot hold
//   "Invalid padding"                   missing or surplus "="
// B is the byte's value in decimal, N a zero-based offset or a count.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace varnel::update {

[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

}  // namespace varnel::update
