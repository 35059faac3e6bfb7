#pragma once

// How the shell names a JSON value it did not expect, in the messages pages
// and update servers read: "invalid type: integer `5`, expected a string".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnel {

// `string "abc"`, `integer `5``, `map`, `sequence`, `null`, ... Text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes.
template <class BasicJson>
[[nodiscard]] std::string describe_json(const BasicJson& value) {
    using Type = typename BasicJson::value_t;
    switch (value.type()) {
    case Type::string: return "string " + value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
    case Type::boolean: return "boolean `" + value.dump() + "`";
    case Type::number_integer:
    case Type::number_unsigned: return "integer `" + value.dump() + "`";
    case Type::number_float: return "floating point `" + value.dump() + "`";
    case Type::object: return "map";
    case Type::array: return "sequence";
    case Type::null: return "null";
    default: return "unsupported value";
    }
}

// "invalid type: <described value>, expected <expected>".
template <class BasicJson>
[[nodiscard]] std::string invalid_type(const BasicJson& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

}  // namespace varnel
