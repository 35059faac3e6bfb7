// The facilities the shell registers, made in their one place, and the
// permission set built from what they declare.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/shell_facilities.hpp"
#include "bridge/bridge.hpp"
#include "bridge/page_scripts.hpp"
#include "config/app_config.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel {
namespace {

// The configuration is loaded on the first call and kept in a static, so every test works from one
// object and a reference to it stays valid until the process ends.
const AppConfig& config() {
    static const AppConfig loaded = AppConfig::load_embedded().value();
    return loaded;
}

// The shell's facilities, as the program makes them; no host behind them.
ShellFacilities make_shell() {
    // Each call makes a new, independent set. Besides the facilities the result holds `updates`,
    // which both callers in this file shut down once they have made their use of the set.
    ShellFacilityOptions options;
    options.services = std::make_shared<bridge::Services>(config(), bridge::Services::HostParts{});
    // The system name is fixed, so the facilities are made with the same value whichever system
    // runs the test.
    options.queries.os_name = "windows";
    return shell_facilities(std::move(options));
}

// A shared read-only list for the tests that only look at names, keys and commands. A test that
// has to move facilities out calls make_shell itself, since nothing can be moved from this const
// vector.
const std::vector<bridge::Facility>& shell() {
    static const auto made = [] {
        auto shell = make_shell();
        // The updates are shut down while the shell that owns them is still whole; only the
        // facilities outlive this lambda.
        shell.updates->shut_down();
        // The explicit move is needed: a member of a local is not moved on return by itself, so
        // without it the vector would be copied.
        return std::move(shell.facilities);
    }();
    return made;
}

// Built once from what the facilities declare, not from a hand-written list, so a changed
// declaration shows up in the tests below as a changed key. A failure to build is reported in
// whichever test asks for the set first.
const PermissionSet& application_set() {
    static const PermissionSet set = [] {
        auto built = PermissionSet::application(bridge::declared_permissions(shell()));
        // EXPECT rather than ASSERT, because ASSERT leaves with a bare return, which does not
        // compile in a lambda that returns a value.
        EXPECT_TRUE(built) << built.error().message();
        return std::move(*built);
    }();
    return set;
}

// Reduces the answer of admit to yes or no. The web view comes last here, unlike in admit, so that
// it can have a default; most cases differ only in command, window or origin.
bool admitted(std::string_view command, std::string_view window, const CallOrigin& origin,
              std::string_view webview = "main") {
    return application_set().admit(command, window, webview, origin).has_value();
}

// Compares the whole set in both directions: a key that is missing and a key that was granted by
// accident both fail. Adding or removing a command therefore means changing this table and both
// counts of 97.
TEST(ShellFacilities, PermissionSetIsTheTableOfNinetySevenKeys) {
    const std::set<std::string> expected = [] {
        std::set<std::string> out;
        // Builds the full identifier from its two parts, so "dialog" with "open" becomes
        // "plugin:dialog|open".
        auto add = [&](const char* facility, std::initializer_list<const char*> commands) {
            for (const char* c : commands) out.insert(std::string("plugin:") + facility + "|" + c);
        };
        add("app",
            {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "varnel_version"});
        add("dialog", {"message", "open", "save"});
        add("event", {"emit", "emit_to", "listen", "unlisten"});
        add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
        add("menu", {"append",
                     "create_default",
                     "get",
                     "insert",
                     "is_checked",
                     "is_enabled",
                     "items",
                     "new",
                     "popup",
                     "prepend",
                     "remove",
                     "remove_at",
                     "set_accelerator",
                     "set_as_app_menu",
                     "set_as_help_menu_for_nsapp",
                     "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp",
                     "set_checked",
                     "set_enabled",
                     "set_icon",
                     "set_text",
                     "text"});
        add("path",
            {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
        add("process", {"exit", "restart"});
        add("resources", {"close"});
        add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                     "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
        add("updater", {"check", "download", "download_and_install", "install"});
        add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
        add("window", {"available_monitors",
                       "current_monitor",
                       "cursor_position",
                       "get_all_windows",
                       "inner_position",
                       "inner_size",
                       "internal_toggle_maximize",
                       "is_always_on_top",
                       "is_closable",
                       "is_decorated",
                       "is_enabled",
                       "is_focused",
                       "is_fullscreen",
                       "is_maximizable",
                       "is_maximized",
                       "is_minimizable",
                       "is_minimized",
                       "is_resizable",
                       "is_visible",
                       "monitor_from_point",
                       "outer_position",
                       "outer_size",
                       "primary_monitor",
                       "scale_factor",
                       "theme",
                       "title"});
        return out;
    }();
    // Checks the table itself first. A name written twice would vanish in the set and leave 96,
    // which stops the test before a misleading comparison.
    ASSERT_EQ(expected.size(), 97u);
    const auto keys = application_set().allowed_commands();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    // The comparison above goes through a set, which hides repeats; the size of the original list
    // shows that no key is reported twice.
    EXPECT_EQ(keys.size(), 97u);

    // Every key has exactly one entry: window "main", no web view patterns,
    // local context, no scope.
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // The web view name is one that no entry could list, so being admitted here shows that an
        // empty web view list matches any web view.
        auto entries = application_set().admit(key, "main", "anything", CallOrigin::local());
        ASSERT_TRUE(entries);
        // These two checks are ASSERTs because the lines after them dereference the result and
        // read its first entry.
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0]->windows, std::vector<std::string>{"main"});
        EXPECT_TRUE((*entries)[0]->webviews.empty());
        EXPECT_FALSE((*entries)[0]->scope_id);
    }
}

// Starts from a call that is admitted and changes one thing at a time: the origin, the window
// label or the identifier. Matching is exact, so "Main", "main2", an empty label, other letter
// case and a trailing blank are all refused, with no trimming or prefix match.
TEST(ShellFacilities, PermissionSetDecidesByWindowOriginAndExactIdentifier) {
    const auto local = CallOrigin::local();
    const auto remote = CallOrigin::remote("https://app.brimdal.net/");
    struct Case {
        const char* name;
        const char* command;
        const char* window;
        CallOrigin origin;
        bool expected;
    } cases[] = {
        {"local page in main", "plugin:window|title", "main", local, true},
        {"remote web application", "plugin:window|title", "main", remote, false},
        {"remote dialog", "plugin:dialog|open", "main", remote, false},
        {"window label Main", "plugin:window|title", "Main", local, false},
        {"window label main2", "plugin:window|title", "main2", local, false},
        {"empty window label", "plugin:window|title", "", local, false},
        {"absent command", "plugin:window|start_dragging", "main", local, false},
        {"ask is not a command", "plugin:dialog|ask", "main", local, false},
        {"confirm is not a command", "plugin:dialog|confirm", "main", local, false},
        {"log is not granted", "plugin:log|log", "main", local, false},
        {"app_show absent", "plugin:app|app_show", "main", local, false},
        {"identifier case", "plugin:Window|title", "main", local, false},
        {"command case", "plugin:window|Title", "main", local, false},
        {"trailing blank", "plugin:window|title ", "main", local, false},
        {"message via ask and confirm", "plugin:dialog|message", "main", local, true},
        {"shell version command", "plugin:app|varnel_version", "main", local, true},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since all cases share the one EXPECT below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admitted(c.command, c.window, c.origin), c.expected);
    }
    // The web view's own label does not matter: no entry lists web views.
    EXPECT_TRUE(admitted("plugin:window|title", "main", local, "some-other-webview"));
}

// A handler whose facility's key names another facility would be granted
// under an identifier that never reaches it.
TEST(ShellFacilities, EveryCommandAFacilityImplementsIsGranted) {
    const auto keys = application_set().allowed_commands();
    const std::set<std::string> table(keys.begin(), keys.end());
    // Counts the handlers over all facilities for the sum at the end: 97 keys less the 4, 11 and 3
    // without a handler leave 79. A new handler for one of those keys breaks the sum, and its
    // group's number must then go down.
    std::size_t commands = 0;
    for (const auto& facility : shell()) {
        SCOPED_TRACE(facility.name);
        // Dropping the five characters of "core:" must leave the facility's name, so "core:window"
        // belongs to "window". A key without that prefix must equal the name as it stands.
        EXPECT_EQ(
            facility.permission_key.starts_with("core:") ? facility.permission_key.substr(5) : facility.permission_key,
            facility.name);
        for (const auto& [command, handler] : facility.commands) {
            // The identifier is made from the facility's name, not from its permission key, so
            // this checks the name a call would use against what was granted.
            EXPECT_TRUE(table.contains("plugin:" + facility.name + "|" + command)) << command;
            ++commands;
        }
    }
    // Beside the implemented ones, the table has the event facility's four
    // and the admitted commands nothing implements: tray (11),
    // register_listener, remove_listener, internal_toggle_devtools.
    EXPECT_EQ(commands + 4 + 11 + 3, table.size());
}

// The dialog facility's alert replacement used to run before the path
// facility's separators, because the application's facilities were
// registered before the core's.
TEST(ShellFacilities, FacilityScriptsRunEventThenPathThenDialog) {
    test_support::FakeHost host;
    test_support::FakeApp app;
    // An empty set is enough, because the test only collects scripts and sends no command. It
    // stands before the bridge, as do the host and the application, so that all three outlive it.
    const PermissionSet permissions;
    bridge::Bridge bridge(host, app, permissions, std::string(test_support::test_key), {});
    // A set of its own, because the loop below moves each facility into the bridge.
    auto made = make_shell();
    std::string path_script;
    for (auto& facility : made.facilities) {
        // Read before the move on the next line, which leaves the facility's contents unspecified.
        // A facility without a script gives empty text.
        if (facility.name == "path") path_script = facility.script.value_or("");
        bridge.register_facility(std::move(facility));
    }
    made.updates->shut_down();
    // Guards the comparison below: if the path facility were absent or had no script, path_script
    // would be empty and the search would fail here.
    ASSERT_NE(path_script.find("delimiter"), std::string::npos);

    std::vector<std::string> facility_scripts;
    // The bridge returns other scripts too; only those named "facility" are kept, in the order
    // they came. The loop variable is not const so that the source can be moved out.
    for (auto& [name, source] : bridge.named_init_scripts("main", "main"))
        if (name == "facility") facility_scripts.push_back(std::move(source));
    // Comparing whole vectors checks the order and the number together: a fourth facility script
    // fails as surely as two that changed places.
    EXPECT_EQ(facility_scripts, (std::vector<std::string>{std::string(bridge::scripts::event_facility()), path_script,
                                                          std::string(bridge::scripts::dialog_facility())}));
}

}  // namespace
}  // namespace varnel
