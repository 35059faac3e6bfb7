#pragma once

// The per-process invoke key: 16 bytes from the OS's cryptographic random
// source, written in Z85 (20 characters). Pages present it on every call; it
// is compared as exact text and never logged or stored.

#include <span>
#include <string>

#include "common/error.hpp"

namespace varnel::bridge {

[[nodiscard]] Result<std::string> generate_invoke_key();

// Z85 (ZeroMQ RFC 32): each group of 4 bytes, big-endian, as 5 characters.
// The size of `bytes` must be a multiple of 4.
[[nodiscard]] std::string z85_encode(std::span<const std::byte> bytes);

}  // namespace varnel::bridge
