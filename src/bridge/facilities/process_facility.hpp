#pragma once

// The `process` facility: `exit` (required 32-bit `code`) and `restart`,
// both through the application's AppControl.

#include "bridge/facility.hpp"

namespace varnel::bridge {

[[nodiscard]] Facility process_facility();

}  // namespace varnel::bridge
