#pragma once

// The operating-system services the portable core needs. Each platform folder
// (linux/, win/) implements these; the core never includes a platform header.
//
// Every function here may be called from any thread.

#include <cstddef>
#include <span>

#include "common/error.hpp"

namespace varnel::os {

// Fills `out` from the OS's cryptographically secure random source
// (getrandom on Linux, ProcessPrng on Windows).
[[nodiscard]] Result<void> random_bytes(std::span<std::byte> out);

}  // namespace varnel::os
