/*
 * Reads typed arguments out of a command call's body and turns each mismatch into an error naming
 * the key and the command. Every reader goes through find(), which locates the key and settles the
 * missing-key and bytes-payload cases, then checks the JSON type itself before converting. The
 * integer readers share one range-checked template. The channel reader parses a prefixed string
 * and asks the call's bridge for the channel. Nothing is changed in the call, so arguments can be
 * read in any order and more than once.
 */
#include <charconv>
#include <limits>

#include "bridge/bridge.hpp"
#include "bridge/facility.hpp"
#include "common/json_describe.hpp"

namespace varnel::bridge {

namespace {

template <class Int>
Result<Int> read_integer(const ArgReader& reader, std::string_view key, const nlohmann::json& value,
                         std::string_view expected) {
    // Unsigned values must be tested first, because is_number_integer() is true for them as well.
    // Read as int64, 18446744073709551615 would become -1 and pass as an i32.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // Both limits are compared as int64, which holds the whole range of the 32-bit types used
        // here. For u32, -1 is below the minimum 0 and is refused. A uint64_t instantiation would
        // break this, since its maximum turns into -1.
        if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
            v <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(v);
    } else {
        // Floating-point numbers end up here too, so 1.0 is refused as an integer.
        return std::unexpected(reader.error(key, invalid_type(value, expected)));
    }
    // Reached only by integers outside the range of Int, such as 2147483648 for i32.
    return std::unexpected(
        reader.error(key, "invalid value: integer `" + value.dump() + "`, expected " + std::string(expected)));
}

}  // namespace

Error ArgReader::error(std::string_view key, std::string_view reason) const {
    return Error("invalid args `" + std::string(key) + "` for command `" + m_call.command +
                 "`: " + std::string(reason));
}

// The pointer refers into the call's own body, so it is valid only while that body is neither
// moved nor changed. With `required` set, a successful result is never null; the readers rely on
// this when they dereference twice.
Result<const nlohmann::json*> ArgReader::find(std::string_view key, bool required) const {
    if (key.empty())
        return std::unexpected(
            error(key, "command " + m_call.command + " has an argument with no name with a non-optional value"));
    const auto* json = std::get_if<nlohmann::json>(&m_call.body);
    // A bytes payload is an error even for an optional key.
    if (!json)
        return std::unexpected(error(key, "command " + m_call.command + " expected a value for key " +
                                              std::string(key) + " but the IPC call used a bytes payload"));
    // A JSON body that is not an object counts as having no keys: optional readers get nothing,
    // required ones the missing-key error.
    if (json->is_object()) {
        auto it = json->find(key);
        if (it != json->end()) return &*it;
    }
    if (required)
        return std::unexpected(error(key, "command " + m_call.command + " missing required key " + std::string(key)));
    return nullptr;
}

// A key that is present with null succeeds and returns JSON null, while optional_value() reports
// it as absent.
Result<nlohmann::json> ArgReader::value(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    return **found;
}

Result<std::optional<nlohmann::json>> ArgReader::optional_value(std::string_view key) const {
    auto found = find(key, false);
    if (!found) return propagate(found);
    if (!*found || (*found)->is_null()) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>{**found};
}

Result<std::string> ArgReader::string(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    if (!(*found)->is_string()) return std::unexpected(error(key, invalid_type(**found, "a string")));
    return (*found)->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
    auto found = find(key, false);
    if (!found) return propagate(found);
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>{};
    if (!(*found)->is_string()) return std::unexpected(error(key, invalid_type(**found, "a string")));
    return std::optional<std::string>{(*found)->get<std::string>()};
}

Result<double> ArgReader::number(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    // Integers are accepted as well and converted to double, so those beyond 2^53 may lose
    // precision.
    if (!(*found)->is_number()) return std::unexpected(error(key, invalid_type(**found, "f64")));
    return (*found)->get<double>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    if (!(*found)->is_boolean()) return std::unexpected(error(key, invalid_type(**found, "a boolean")));
    return (*found)->get<bool>();
}

Result<std::int32_t> ArgReader::i32(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    return read_integer<std::int32_t>(*this, key, **found, "i32");
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    return read_integer<std::uint32_t>(*this, key, **found, "u32");
}

Result<Channel> ArgReader::channel(std::string_view key) const {
    auto found = find(key, true);
    if (!found) return propagate(found);
    const auto& value = **found;
    // The text also goes into the error message. Dumping with `replace` keeps invalid UTF-8 inside
    // a non-string value from throwing.
    const std::string text = value.is_string() ? value.get<std::string>()
                                               : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::uint32_t id = 0;
    bool ok = value.is_string() && text.starts_with(channel_argument_prefix);
    if (ok) {
        const char* first = text.data() + channel_argument_prefix.size();
        const char* last = text.data() + text.size();
        auto [end, ec] = std::from_chars(first, last, id);
        // The whole rest must be decimal digits that fit 32 bits: an empty ID, "12x", "-1" and
        // 4294967296 all fail.
        ok = first != last && ec == std::errc{} && end == last;
    }
    if (!ok)
        return std::unexpected(error(key, "invalid channel value `" + text + "`, expected a string in the `" +
                                              std::string(channel_argument_prefix) + "ID` format"));
    // Checked after the format, so a malformed value is reported as such even when the call has no
    // bridge.
    if (!m_call.bridge) return std::unexpected(error(key, "channels are not available here"));
    return m_call.bridge->make_channel(m_call.caller.webview_label, id);
}

}  // namespace varnel::bridge
