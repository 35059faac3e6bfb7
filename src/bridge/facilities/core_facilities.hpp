#pragma once

// The facilities every bridge registers itself: events between pages and
// the shell, and the channel data fetch.

#include "bridge/facility.hpp"

namespace varnel::bridge {

[[nodiscard]] Facility event_facility();
[[nodiscard]] Facility channel_facility();

}  // namespace varnel::bridge
