#include "bridge/facilities/query_facilities.hpp"

#include "bridge/bridge.hpp"

namespace varnel::bridge {

std::vector<Facility> query_facilities(QueryFacilityOptions options) {
    if (!options.resources) options.resources = std::make_shared<ResourceTables>();
    const std::optional<std::string> bundle_type = options.bundle_type ? *options.bundle_type : build_bundle_type();
    std::vector<Facility> out;
    out.push_back(window_facility(options.windows));
    out.push_back(webview_facility(options.windows));
    out.push_back(app_facility(*options.config, bundle_type));
    out.push_back(path_facility(*options.config, std::move(options.folders), path_rules_for(options.os_name)));
    out.push_back(image_facility(options.resources));
    out.push_back(resources_facility(options.resources));
    out.push_back(menu_facility(options.resources, options.windows, options.menus));
    return out;
}

void register_query_facilities(Bridge& bridge, QueryFacilityOptions options) {
    for (auto& facility : query_facilities(std::move(options))) bridge.register_facility(std::move(facility));
}

void register_shell_facilities(Bridge& bridge, QueryFacilityOptions options,
                               std::vector<Facility> application_facilities) {
    register_query_facilities(bridge, std::move(options));
    for (auto& facility : application_facilities) bridge.register_facility(std::move(facility));
}

}  // namespace varnel::bridge
