// The channel facility: a page fetches data a channel queued for it when it
// was too large to send inline.

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/core_facilities.hpp"
#include "bridge/text_util.hpp"

namespace varnel::bridge {

namespace {

CommandResult fetch(CommandCall& call) {
    const auto* header = find_header(call.headers, names::channel_id_header);
    std::optional<std::uint32_t> id;
    if (header && is_visible_text(*header)) id = parse_u32(*header);
    if (!id) return fail("missing channel id header");
    auto payload = call.bridge->data_queue().take(call.caller.webview_label, *id);
    if (!payload) return fail("data not found");
    if (auto* json = std::get_if<InvokeResponse::Json>(&*payload)) {
        return Answer::response(InvokeResponse::json_text(std::move(json->text)));
    }
    return Answer::response(InvokeResponse::raw(std::move(std::get<RawBytes>(*payload).bytes)));
}

}  // namespace

Facility channel_facility() {
    Facility f;
    f.name = std::string(names::channel_facility);
    f.commands.emplace("fetch", fetch);
    return f;
}

}  // namespace varnel::bridge
