/*
 * Reads single JSON values for commands and reports type mismatches in one wording. The argument
 * readers pass on a lookup error unchanged and use describe to name what was found instead of the
 * expected type.
 */
#include "bridge/facilities/command_util.hpp"

namespace varnel::bridge::detail {

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        // Invalid UTF-8 is dumped with replacement characters, since the default handler would
        // throw while an error text is being built.
        return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::null: return "null";
    default: return "unsupported value";
    }
}

Result<std::optional<std::string>> optional_string(const ArgReader& args, std::string_view key) {
    auto value = args.optional_value(key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>{};
    if (!(*value)->is_string())
        return std::unexpected(args.error(key, "invalid type: " + describe(**value) + ", expected a string"));
    return std::optional<std::string>{(*value)->get<std::string>()};
}

std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
    // The unsigned test comes first because a value above the int64 range would not survive the
    // signed read. 7 passes in either storage; -1 and 7.0 give nothing.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

Result<double> number(const ArgReader& args, std::string_view key) {
    auto value = args.value(key);
    if (!value) return std::unexpected(value.error());
    if (!value->is_number()) return std::unexpected(args.error(key, "invalid type: " + describe(*value) + ", expected f64"));
    // Integers pass too and are converted, so 3 reads as 3.0.
    return value->get<double>();
}

}  // namespace varnel::bridge::detail
