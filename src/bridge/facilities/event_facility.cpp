// The event facility: pages listen, unlisten and emit.

#include <optional>

#include "bridge/bridge.hpp"
#include "bridge/facilities/core_facilities.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/script_writer.hpp"

namespace varnel::bridge {

namespace {

constexpr std::string_view invalid_page_event_name =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// An empty name passes the check. Listen, unlisten and emit all read the name here before building
// a script or an event from it.
Result<std::string> event_name(const ArgReader& args) {
    auto name = args.string("event");
    if (!name) return name;
    if (!is_valid_event_name(*name)) return std::unexpected(args.error("event", invalid_page_event_name));
    return name;
}

// Keeps the reader's reason but reports it as an error of `target`.
Result<DeliveryTarget> target_arg(const ArgReader& args) {
    auto value = args.value("target");
    if (!value) return propagate(value);
    auto target = DeliveryTarget::from_json(*value);
    if (!target) return std::unexpected(args.error("target", target.error().message()));
    return target;
}

// All arguments are read before an id is drawn, so a refused call uses up no id and leaves no
// script or table entry behind.
CommandResult listen(CommandCall& call) {
    ArgReader args(call);
    auto event = event_name(args);
    if (!event) return propagate(event);
    auto target = target_arg(args);
    if (!target) return propagate(target);
    auto handler = args.u32("handler");
    if (!handler) return propagate(handler);
    Bridge& bridge = *call.bridge;
    const std::uint32_t id = bridge.next_listener_id();
    (void)bridge.host().eval(call.caller.webview_label, ScriptWriter::listen(*event, id, *target, *handler));
    // Adding comes last because it moves the target, which the script writer reads above.
    bridge.listeners().add(call.caller.webview_label, *event, id, std::move(*target));
    // The page passes this id back as `eventId` to unlisten.
    return Json(id);
}

// An id that is not in the table is no error: the script is still handed to the host and the
// answer is null.
CommandResult unlisten(CommandCall& call) {
    ArgReader args(call);
    auto event = event_name(args);
    if (!event) return propagate(event);
    auto id = args.u32("eventId");
    if (!id) return propagate(id);
    Bridge& bridge = *call.bridge;
    (void)bridge.host().eval(call.caller.webview_label, ScriptWriter::unlisten(*event, *id));
    bridge.listeners().remove(call.caller.webview_label, *event, *id);
    return nullptr;
}

// Both emit commands end here; `with_target` makes a `target` argument required, and without it
// one the page sends is ignored.
CommandResult emit(CommandCall& call, bool with_target) {
    ArgReader args(call);
    std::optional<DeliveryTarget> target;
    if (with_target) {
        auto t = target_arg(args);
        if (!t) return propagate(t);
        target = std::move(*t);
    }
    auto event = event_name(args);
    if (!event) return propagate(event);
    auto payload = args.optional_value("payload");
    if (!payload) return propagate(payload);
    // A missing payload is sent as null.
    const nlohmann::json value = payload->value_or(nullptr);
    auto sent = target ? call.bridge->emit_to(*target, *event, value) : call.bridge->emit(*event, value);
    if (!sent) return propagate(sent);
    return nullptr;
}

}  // namespace

Facility event_facility() {
    Facility f;
    f.name = "event";
    f.permission_key = "core:event";
    f.script = std::string(scripts::event_facility());
    f.commands.emplace("listen", listen);
    f.commands.emplace("unlisten", unlisten);
    f.commands.emplace("emit", [](CommandCall& call) { return emit(call, false); });
    f.commands.emplace("emit_to", [](CommandCall& call) { return emit(call, true); });
    return f;
}

}  // namespace varnel::bridge
