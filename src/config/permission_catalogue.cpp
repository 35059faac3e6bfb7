// The permission catalogue of the facilities this shell knows: for each one,
// its commands (each has an "allow-" and a "deny-" permission) and its
// default set. The application's table is resolved from these default sets,
// so adding a command to a facility's default set here is how it becomes
// callable from the application's own pages.
//
// Commands outside the default sets are listed where the shell knows them,
// so that a grant naming them resolves; nothing grants them today.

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
        for (auto& c : permission) {
            if (c == '_') c = '-';
        }
        out.push_back(std::move(permission));
    }
    return out;
}

Names with(Names base, std::initializer_list<const char*> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

}  // namespace

PermissionCatalogue PermissionCatalogue::shell(std::string_view bridge_prefix) {
    std::string version_command;
    for (char c : bridge_prefix) version_command += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    version_command += "_version";

    const Names app_default{"version",           "name",           version_command, "identifier", "bundle_type",
                            "register_listener", "remove_listener"};
    const Names event_default{"listen", "unlisten", "emit", "emit_to"};
    const Names image_default{"new", "from_bytes", "from_path", "rgba", "size"};
    const Names menu_default{"new",
                             "append",
                             "prepend",
                             "insert",
                             "remove",
                             "remove_at",
                             "items",
                             "get",
                             "popup",
                             "create_default",
                             "set_as_app_menu",
                             "set_as_window_menu",
                             "text",
                             "set_text",
                             "is_enabled",
                             "set_enabled",
                             "set_accelerator",
                             "set_as_windows_menu_for_nsapp",
                             "set_as_help_menu_for_nsapp",
                             "is_checked",
                             "set_checked",
                             "set_icon"};
    const Names path_default{"resolve_directory", "resolve", "normalize", "join",
                             "dirname",           "extname", "basename",  "is_absolute"};
    const Names resources_default{"close"};
    const Names tray_default{"new",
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
    const Names webview_default{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
    const Names window_default{"get_all_windows",    "scale_factor",
                               "inner_position",     "outer_position",
                               "inner_size",         "outer_size",
                               "is_fullscreen",      "is_minimized",
                               "is_maximized",       "is_focused",
                               "is_decorated",       "is_resizable",
                               "is_maximizable",     "is_minimizable",
                               "is_closable",        "is_visible",
                               "is_enabled",         "title",
                               "current_monitor",    "primary_monitor",
                               "monitor_from_point", "available_monitors",
                               "cursor_position",    "theme",
                               "is_always_on_top",   "internal_toggle_maximize"};

    PermissionCatalogue catalogue;
    catalogue.facilities = {
        {"core:app",
         with(app_default, {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                            "fetch_data_store_identifiers", "remove_data_store"}),
         allow_all(app_default)},
        {"core:event", event_default, allow_all(event_default)},
        {"core:image", image_default, allow_all(image_default)},
        {"core:menu", menu_default, allow_all(menu_default)},
        {"core:path", path_default, allow_all(path_default)},
        {"core:resources", resources_default, allow_all(resources_default)},
        {"core:tray", tray_default, allow_all(tray_default)},
        {"core:webview",
         with(webview_default, {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
                                "set_webview_position", "set_webview_focus", "set_webview_zoom", "reparent"}),
         allow_all(webview_default)},
        {"core:window",
         with(window_default, {"create",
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
                               "set_theme"}),
         allow_all(window_default)},
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
        {"dialog",
         {"message", "open", "save"},
         {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
        {"log", {"log"}, {"allow-log"}},
        {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
        {"updater",
         {"check", "download", "install", "download_and_install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    return catalogue;
}

}  // namespace varnel
