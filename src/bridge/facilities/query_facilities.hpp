#pragma once

// The page's query facilities: `window`, `webview`, `app`, `path`,
// `image`, `resources` and `menu`. There is deliberately no `tray`
// facility: the shell has no tray icon, so tray commands fail at routing
// with "plugin tray not found".
//
// Wiring, in the application (main thread, before the bridge's setup):
//
//   auto resources = std::make_shared<bridge::ResourceTables>();
//   bridge::register_query_facilities(bridge, {
//       .windows = [&]() -> host::WindowQueries& { return host; },
//       .menus = [&]() -> host::MenuBackend* { return host_menus.get(); },
//       .config = &context.config,
//       .resources = resources,
//       .os_name = std::string(host::host_platform().os_name),
//   });
//   ... and wherever the application calls bridge.webview_closed(label):
//   resources->drop_webview(label);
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
    // The host's window system; called on the main thread for each command,
    // so the host may be made after the facilities are registered.
    std::function<host::WindowQueries&()> windows;
    // The host's native menus; nullptr (or an empty function) when the host
    // has none: popup and the menu-bar commands then fail with
    // "menu error: ...", everything else works.
    std::function<host::MenuBackend*()> menus;
    // The compiled-in configuration; outlives the facilities.
    const AppConfig* config = nullptr;
    std::shared_ptr<ResourceTables> resources;
    PathFolders folders;
    // The OS name the host reports to pages; picks the path rules.
    std::string os_name;
    // What `bundle_type` answers; defaults to this build's package kind
    // (the CMake cache's VARNEL_PACKAGE_KIND, "unknown" meaning none).
    std::optional<std::optional<std::string>> bundle_type;
};

// Registers every facility of the shell in the order their page scripts
// must run: after the bridge's own event facility come the core's query
// facilities (the path facility's separators among them), then the
// application's facilities in the order given (updater, process, dialog:
// the dialog facility's alert replacement last).
void register_shell_facilities(Bridge& bridge, QueryFacilityOptions options,
                               std::vector<Facility> application_facilities);

// This build's package kind: "nsis" or "msi", nothing for "unknown".
[[nodiscard]] std::optional<std::string> build_bundle_type();

// The shell's own version, answered by "varnel_version".
[[nodiscard]] std::string_view shell_version();

[[nodiscard]] Facility window_facility(std::function<host::WindowQueries&()> windows);
[[nodiscard]] Facility webview_facility(std::function<host::WindowQueries&()> windows);
[[nodiscard]] Facility app_facility(const AppConfig& config, std::optional<std::string> bundle_type);
[[nodiscard]] Facility path_facility(const AppConfig& config, PathFolders folders, PathRules rules);
[[nodiscard]] Facility image_facility(std::shared_ptr<ResourceTables> resources);
[[nodiscard]] Facility resources_facility(std::shared_ptr<ResourceTables> resources);
[[nodiscard]] Facility menu_facility(std::shared_ptr<ResourceTables> resources,
                                     std::function<host::WindowQueries&()> windows,
                                     std::function<host::MenuBackend*()> menus);

// All seven, in the order above.
[[nodiscard]] std::vector<Facility> query_facilities(QueryFacilityOptions options);
void register_query_facilities(Bridge& bridge, QueryFacilityOptions options);

}  // namespace varnel::bridge
