#pragma once

// Events between the page and the shell: whom an emit is addressed to, and
// the shell's table of page listeners.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace varnel::bridge {

struct DeliveryTarget {
    enum class Kind { any, any_label, app, window, webview, webview_window };
    Kind kind = Kind::any;
    std::string label;  // empty for any and app

    [[nodiscard]] static DeliveryTarget any() { return {}; }
    [[nodiscard]] static DeliveryTarget window(std::string label) { return {Kind::window, std::move(label)}; }

    // The page's form: {"kind": "Window", "label": "main"}. Errors are the
    // JSON reader's texts.
    [[nodiscard]] static Result<DeliveryTarget> from_json(const nlohmann::json& value);
    [[nodiscard]] nlohmann::json to_json() const;

    // Whether a listener registered with this target receives an emit to
    // `emit_target` (nothing: an emit without target).
    [[nodiscard]] bool accepts(const std::optional<DeliveryTarget>& emit_target) const;

    // Whether a listener registered with this target receives an event the
    // shell raises for window `window_label`: Any, or Window/WebviewWindow
    // with that label. Not the same as an emit to Window(label), which also
    // reaches AnyLabel and never WebviewWindow.
    [[nodiscard]] bool accepts_window_event(std::string_view window_label) const;

    friend bool operator==(const DeliveryTarget&, const DeliveryTarget&) = default;
};

// Letters and digits of any alphabet, "-", "/", ":" and "_"; the empty name
// passes. Event names go into scripts between single quotes unescaped, so
// this check is what keeps those scripts safe.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// The page listeners of every web view: label -> event -> listeners in
// registration order. One lock guards it; the bridge holds it while it
// collects the ids of one emit and hands the scripts to the host.
class ListenerTable {
public:
    struct Listener {
        std::uint32_t id;
        DeliveryTarget target;
    };

    void add(std::string_view webview, std::string_view event, std::uint32_t id, DeliveryTarget target);
    // Removing an unknown id changes nothing.
    void remove(std::string_view webview, std::string_view event, std::uint32_t id);
    void forget_webview(std::string_view webview);

    using Accepts = std::function<bool(const DeliveryTarget& listener_target)>;
    using Deliver = std::function<void(const std::string& webview, const std::vector<std::uint32_t>& ids)>;

    // Calls `deliver(webview, ids)` for every web view with at least one
    // listener for `event`, with the ids (in table order) whose target
    // `accepts`; the list may be empty. Runs under the lock, so scripts
    // handed to the host from `deliver` keep the table's order.
    void for_each_recipient(std::string_view event, const Accepts& accepts, const Deliver& deliver) const;

    // Whether some web view listens for `event` with a Window or
    // WebviewWindow target labelled `window_label`.
    [[nodiscard]] bool has_window_listener(std::string_view event, std::string_view window_label) const;

private:
    struct EventListeners {
        std::string event;
        std::vector<Listener> listeners;
    };
    struct WebviewListeners {
        std::string webview;
        std::vector<EventListeners> events;
    };
    mutable std::mutex m_mutex;
    std::vector<WebviewListeners> m_webviews;
};

}  // namespace varnel::bridge
