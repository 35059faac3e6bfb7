#pragma once

// Writes every script the shell evaluates in a page: the injected bridge
// scripts, callback runs, channel deliveries, and the event scripts. Every
// value goes in as a JSON literal; event names go in between single quotes
// unescaped, which only names that passed is_valid_event_name() allow.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channel.hpp"
#include "bridge/events.hpp"

namespace varnel::bridge {

struct ScriptOptions {
    std::string invoke_key;
    std::string os_name;
    bool custom_schemes = true;
    bool freeze_prototype = false;
};

class ScriptWriter {
public:
    explicit ScriptWriter(ScriptOptions options);

    // Named so that tests can load them one by one; hosts inject them all,
    // in this order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> init_scripts(
        std::string_view window_label, std::string_view webview_label, bool use_https_scheme,
        const std::vector<std::string_view>& facility_scripts) const;

    // JSON inlined above these sizes is slower for the engine than a fetch.
    static constexpr std::size_t inline_json_limit = 8192;
    static constexpr std::size_t inline_bytes_limit = 1024;
    // Above this, JSON.parse of a string literal parses faster than an
    // object literal of the same text.
    static constexpr std::size_t json_parse_threshold = 10240;
    // Engines cap string length near 2^30; a longer literal cannot load.
    static constexpr std::size_t max_literal_size = (std::size_t{1} << 30) - 2;

    // The script expression for a JSON text value.
    [[nodiscard]] static std::string value_expression(std::string_view json_text);
    [[nodiscard]] static std::string run_callback(std::uint32_t id, std::string_view expression);
    [[nodiscard]] static std::string bytes_array(std::string_view bytes);
    [[nodiscard]] static std::string console_error(std::string_view text);

    // Delivery of one payload to a callback: inline when small, otherwise
    // stored in `queue` and pulled by the page. With `index`, the value is
    // wrapped as a channel message {message, index}.
    [[nodiscard]] static std::string deliver(ChannelDataQueue& queue, const std::string& webview_label,
                                             std::uint32_t callback, ChannelDataQueue::Payload payload,
                                             std::optional<std::uint32_t> index);
    [[nodiscard]] static std::string channel_end(std::uint32_t callback, std::uint32_t index);

    [[nodiscard]] static std::string listen(std::string_view event, std::uint32_t listener_id,
                                            const DeliveryTarget& target, std::uint32_t handler);
    [[nodiscard]] static std::string unlisten(std::string_view event, std::uint32_t listener_id);
    [[nodiscard]] static std::string emit(std::string_view event, std::string_view payload_json,
                                          std::span<const std::uint32_t> ids);

    // JSON for scripts: invalid UTF-8 is replaced rather than failing.
    [[nodiscard]] static std::string json_literal(const nlohmann::json& value);

private:
    ScriptOptions m_options;
    std::string m_send;  // rendered once: the key and OS name do not vary
};

}  // namespace varnel::bridge
