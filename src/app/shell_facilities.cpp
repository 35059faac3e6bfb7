/*
 * Assembles the update commands and the ordered facility list, filling in whatever resource tables
 * or update settings the caller left empty.
 */
#include "app/shell_facilities.hpp"

#include "bridge/facilities/dialog_facility.hpp"
#include "bridge/facilities/process_facility.hpp"

namespace varnel {

ShellFacilities shell_facilities(ShellFacilityOptions options) {
    if (!options.queries.resources) options.queries.resources = std::make_shared<bridge::ResourceTables>();
    options.queries.services = options.services;
    // The default update_context keeps this reference, so the configuration must outlive the
    // update commands and not just this call.
    const AppConfig& config = options.services->config();
    ShellFacilities out;
    // One resource table for every facility, so "plugin:resources|close"
    // releases updates too.
    if (!options.update_context) {
        options.update_context = [&config] { return update::UpdateContext::from_config(config); };
    }
    // The resource pointer is copied, not moved, because options.queries still needs it when it is
    // moved into the query facilities next.
    out.updates = bridge::UpdateCommands::create(
        {std::move(options.update_context), options.queries.resources, std::move(options.hand_off)});
    out.facilities = bridge::query_facilities(std::move(options.queries));
    out.facilities.push_back(out.updates->facility());
    out.facilities.push_back(bridge::process_facility());
    out.facilities.push_back(bridge::dialog_facility(options.services));
    for (auto& facility : options.extras) out.facilities.push_back(std::move(facility));
    return out;
}

}  // namespace varnel
