#pragma once

// The page's query facilities: `window`, `webview`, `app`, `path`,
// `image`, `resources` and `menu`. There is deliberately no `tray`
// facility: the shell has no tray icon, so tray commands fail at routing
// with "plugin tray not found".
//
// The application makes them, with the rest of its facilities, in
// app/shell_facilities.cpp.
//
// Every command runs on the main thread, where the bridge calls facility
// handlers, and answers at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/facilities/resource_table.hpp"
#include "bridge/facility.hpp"
#include "bridge/services.hpp"
#include "config/app_config.hpp"
#include "os/known_folders.hpp"
#include "host/menu_backend.hpp"
#include "host/window_queries.hpp"

namespace varnel::bridge {

// Where the path facility's base directories come from. Each member left
// empty uses the operating system.
struct PathFolders {
    std::function<std::optional<std::filesystem::path>(os::KnownFolder)> known;
    std::function<Result<std::filesystem::path>()> executable_dir;
    std::function<Result<std::filesystem::path>()> temp_dir;
    std::function<Result<std::filesystem::path>()> current_dir;
};

// The rules the path facility reads and writes paths with: those of the
// host's file system.
enum class PathRules { windows, posix };

// The rules for a host by the OS name it reports to pages
// (host::host_platform().os_name): "windows" reads Windows paths, every
// other host POSIX ones.
[[nodiscard]] PathRules path_rules_for(std::string_view os_name);

struct QueryFacilityOptions {
    // The host's windows and menus, and the configuration. A host without
    // native menus makes popup and the menu-bar commands fail with
    // "menu error: ...", everything else works.
    std::shared_ptr<const Services> services;
    std::shared_ptr<ResourceTables> resources;
    PathFolders folders;
    // The OS name the host reports to pages; picks the path rules.
    std::string os_name;
    // What `bundle_type` answers; defaults to this build's package kind
    // (the CMake cache's VARNEL_PACKAGE_KIND, "unknown" meaning none).
    std::optional<std::optional<std::string>> bundle_type;
};

// This build's package kind: "nsis" or "msi", nothing for "unknown".
[[nodiscard]] std::optional<std::string> build_bundle_type();

// The shell's own version, answered by "varnel_version".
[[nodiscard]] std::string_view shell_version();

[[nodiscard]] Facility window_facility(std::shared_ptr<const Services> services);
[[nodiscard]] Facility webview_facility(std::shared_ptr<const Services> services);
[[nodiscard]] Facility app_facility(const AppConfig& config, std::optional<std::string> bundle_type);
[[nodiscard]] Facility path_facility(const AppConfig& config, PathFolders folders, PathRules rules);
[[nodiscard]] Facility image_facility(std::shared_ptr<ResourceTables> resources);
[[nodiscard]] Facility resources_facility(std::shared_ptr<ResourceTables> resources);
[[nodiscard]] Facility menu_facility(std::shared_ptr<ResourceTables> resources,
                                     std::shared_ptr<const Services> services);

// All seven, in the order above.
[[nodiscard]] std::vector<Facility> query_facilities(QueryFacilityOptions options);

}  // namespace varnel::bridge
