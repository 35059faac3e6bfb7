#pragma once

// What the application does with the host's window events: the shell event
// the pages receive, and the state it forgets with a page or a web view.

#include <optional>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/facilities/resource_table.hpp"
#include "host/host.hpp"

namespace varnel {

// The suffix of the shell's event for `kind` ("varnel://" + suffix), or
// nothing for an event the pages never see.
[[nodiscard]] std::optional<std::string_view> window_event_suffix(host::WindowEventKind kind);

// Raises the event for the pages, then forgets what the event ends: a new
// document forgets the old page's listeners (they were registered by code
// that no longer runs, and would keep the window open for good); a
// destroyed web view forgets its listeners and its resources. Resources
// outlive a reload: a resource id stays valid until the page closes it.
// Main thread.
void route_window_event(bridge::Bridge& bridge, bridge::ResourceTables& resources, const host::WindowEvent& event);

}  // namespace varnel
