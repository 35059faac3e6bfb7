#pragma once

// Every facility of the shell, made in this one place, in the order their
// page scripts must run: after the bridge's own event facility come the
// query facilities (window, webview, app, path, image, resources, menu; the
// path facility's separators among them), then updater, process and dialog
// (the dialog facility's alert replacement last), then a build's own
// facilities. There is deliberately no tray facility: tray commands fail at
// routing with "plugin tray not found".
//
// The permission set is built from what these facilities declare
// (bridge::declared_permissions), so adding a command to a facility is all
// it takes to make it callable from the application's own pages.

#include <functional>
#include <memory>
#include <vector>

#include "bridge/facilities/query_facilities.hpp"
#include "bridge/facilities/updater_facility.hpp"
#include "bridge/facility.hpp"
#include "host/dialogs.hpp"

namespace varnel {

struct ShellFacilityOptions {
    // What every facility reaches of the shell.
    std::shared_ptr<const bridge::Services> services;
    // The query facilities' resource tables (shared with the updater) and
    // folders; their services are the ones above.
    bridge::QueryFacilityOptions queries;
    // The update commands' settings; empty: read from the configuration.
    std::function<Result<update::UpdateContext>()> update_context;
    // The update commands' installer hand-off; empty for the real one.
    std::function<update::HandOff()> hand_off;
    // A build's own facilities, registered last.
    std::vector<bridge::Facility> extras;
};

struct ShellFacilities {
    // In registration order.
    std::vector<bridge::Facility> facilities;
    // The updater facility's commands, which the start-up update and the
    // end of the program reach too.
    std::shared_ptr<bridge::UpdateCommands> updates;
};

// Main thread, before the bridge exists.
[[nodiscard]] ShellFacilities shell_facilities(ShellFacilityOptions options);

}  // namespace varnel
