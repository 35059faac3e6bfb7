/*
 * Builds the facility that tells a page about the application. The answers are turned into JSON
 * once, when app_facility runs, so every command returns a copy of a fixed value and a later
 * change to the configuration does not show.
 */
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/query_facilities.hpp"

#ifndef VARNEL_SHELL_VERSION
#error "VARNEL_SHELL_VERSION must be set by the build"
#endif

namespace varnel::bridge {

std::string_view shell_version() { return VARNEL_SHELL_VERSION; }

Facility app_facility(const AppConfig& config, std::optional<std::string> bundle_type) {
    Facility f;
    f.name = "app";
    f.permission_key = "core:app";
    // A missing bundle type is answered as null, so the command exists either way.
    const std::pair<std::string, Json> answers[] = {
        {"name", Json(config.package.name)},
        {"version", Json(config.package.version_text)},
        {"identifier", Json(config.identifier)},
        {"bundle_type", bundle_type ? Json(*bundle_type) : Json(nullptr)},
        {std::string(names::prefix) + "_version", Json(std::string(shell_version()))},
    };
    // register_listener and remove_listener are left out: the shell raises no
    // application-level events a page could listen to.
    for (const auto& [name, value] : answers)
        f.commands.emplace(name, [value](CommandCall&) -> Result<Json> { return value; });
    return f;
}

}  // namespace varnel::bridge
