#include "bridge/facilities/command_util.hpp"

namespace varnel::bridge::detail {

std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace varnel::bridge::detail
