// The permission catalogue of the shell. A facility's commands come from the
// facility itself (each has an "allow-" and a "deny-" permission, and its
// "allow-" permission is in the facility's default set); this file adds only
// what no facility's code declares: the commands the shell knows but does
// not implement, the dialog facility's ask and confirm permissions, and the
// facilities the shell has no code for (tray, log).
//
// Commands outside the default sets are listed so that a grant naming them
// resolves; nothing grants them today.

#include <algorithm>
#include <string>

#include "config/permission_set.hpp"

namespace varnel {

namespace {

using Names = std::vector<std::string>;

// Each command's "allow-" permission: "set_title" -> "allow-set-title".
Names allow_all(const Names& commands) {
    Names out;
    for (const auto& command : commands) {
        std::string permission = "allow-" + command;
        std::ranges::replace(permission, '_', '-');
        out.push_back(std::move(permission));
    }
    return out;
}

Names with(Names base, const Names& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// What no facility declares, by facility key.
std::vector<FacilityPermissions> undeclared() {
    // Admitted, so that a page gets the routing answer rather than the
    // refusal, but not implemented.
    const Names app_unimplemented{"register_listener", "remove_listener"};
    const Names webview_unimplemented{"internal_toggle_devtools"};
    const Names tray{"new",
                     "get_by_id",
                     "remove_by_id",
                     "set_icon",
                     "set_menu",
                     "set_tooltip",
                     "set_title",
                     "set_visible",
                     "set_temp_dir_path",
                     "set_icon_as_template",
                     "set_show_menu_on_left_click"};
    return {
        {"core:app",
         with(app_unimplemented, {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                                  "fetch_data_store_identifiers", "remove_data_store"}),
         allow_all(app_unimplemented)},
        {"core:tray", tray, allow_all(tray)},
        {"core:webview",
         with(webview_unimplemented, {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
                                      "set_webview_position", "set_webview_focus", "set_webview_zoom", "reparent"}),
         allow_all(webview_unimplemented)},
        {"core:window",
         {"create",
          "start_dragging",
          "start_resize_dragging",
          "set_title",
          "close",
          "destroy",
          "minimize",
          "unminimize",
          "maximize",
          "unmaximize",
          "toggle_maximize",
          "show",
          "hide",
          "center",
          "set_size",
          "set_position",
          "set_focus",
          "set_fullscreen",
          "set_decorations",
          "set_always_on_top",
          "set_icon",
          "set_theme"},
         {}},
        // Both stand for the command "message" (see the resolver).
        {"dialog", {}, {"allow-ask", "allow-confirm"}},
        {"log", {"log"}, {"allow-log"}},
    };
}

}  // namespace

FacilityPermissions FacilityPermissions::declared(std::string key, std::vector<std::string> commands) {
    auto default_set = allow_all(commands);
    return {std::move(key), std::move(commands), std::move(default_set)};
}

Result<PermissionCatalogue> PermissionCatalogue::shell(const std::vector<FacilityPermissions>& declared) {
    PermissionCatalogue catalogue;
    for (const auto& facility : declared) {
        if (std::ranges::find(catalogue.facilities, facility.key, &FacilityPermissions::key) !=
            catalogue.facilities.end()) {
            return fail("two facilities declare the permissions of " + facility.key);
        }
        catalogue.facilities.push_back(facility);
    }
    for (auto& extra : undeclared()) {
        auto it = std::ranges::find(catalogue.facilities, extra.key, &FacilityPermissions::key);
        if (it == catalogue.facilities.end()) {
            catalogue.facilities.push_back(std::move(extra));
            continue;
        }
        // A command is written once: in its facility, or here when no
        // facility implements it.
        for (const auto& command : extra.commands) {
            if (std::ranges::find(it->commands, command) != it->commands.end()) {
                return fail("the command " + command + " of " + extra.key +
                            " is implemented by its facility and listed as not implemented");
            }
        }
        it->commands.insert(it->commands.end(), extra.commands.begin(), extra.commands.end());
        it->default_set.insert(it->default_set.end(), extra.default_set.begin(), extra.default_set.end());
    }
    // "core" groups every core facility's default set.
    FacilityPermissions core{"core", {}, {}};
    for (const auto& facility : catalogue.facilities) {
        if (facility.key.starts_with("core:")) core.default_set.push_back(facility.key + ":default");
    }
    catalogue.facilities.push_back(std::move(core));
    return catalogue;
}

}  // namespace varnel
