#pragma once

// Small helpers shared by the query facilities.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace varnel::bridge::detail {

// An integer JSON value that is not negative (however it was stored).
std::optional<std::uint64_t> non_negative(const nlohmann::json& value);

}  // namespace varnel::bridge::detail
