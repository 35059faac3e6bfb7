/*
 * Assembles the page's query facilities from one set of options, filling in defaults first so that
 * the facilities built afterwards share the same state.
 */
#include "bridge/facilities/query_facilities.hpp"

namespace varnel::bridge {

std::vector<Facility> query_facilities(QueryFacilityOptions options) {
    // Image, resources and menu must receive the same tables, so that an id added through one can
    // be found through another.
    if (!options.resources) options.resources = std::make_shared<ResourceTables>();
    // The outer optional says whether the caller chose; a chosen but empty inner value stands and
    // isn't replaced by the build's kind.
    const std::optional<std::string> bundle_type = options.bundle_type ? *options.bundle_type : build_bundle_type();
    std::vector<Facility> out;
    const AppConfig& config = options.services->config();
    out.push_back(window_facility(options.services));
    out.push_back(webview_facility(options.services));
    out.push_back(app_facility(config, bundle_type));
    out.push_back(path_facility(config, std::move(options.folders), path_rules_for(options.os_name)));
    out.push_back(image_facility(options.resources));
    out.push_back(resources_facility(options.resources));
    out.push_back(menu_facility(options.resources, options.services));
    return out;
}

}  // namespace varnel::bridge
