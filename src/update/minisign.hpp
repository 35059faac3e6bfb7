#pragma once

// minisign signature check of a downloaded package.
//
// Both texts are base64 of the files minisign writes: the public-key file
// (comment line, then base64 of algorithm + key id + Ed25519 key) and the
// signature file (comment, base64 of algorithm + key id + signature,
// "trusted comment: ...", base64 of the global signature). "Ed" signs the
// bytes themselves, "ED" their BLAKE2b-512 digest; both are accepted.
//
// The checks run in a fixed order and the first failure ends the check:
// base64 of the key, key file layout, base64 of the signature, signature
// file layout, algorithm, key id, the signature over the package, then the
// global signature over signature + trusted comment. Fails closed: success
// only when both Ed25519 verifications pass. Callable from any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace varnel::update {

[[nodiscard]] Result<void> verify_package_signature(std::span<const std::uint8_t> package,
                                                    std::string_view signature_base64,
                                                    std::string_view public_key_base64);

}  // namespace varnel::update
