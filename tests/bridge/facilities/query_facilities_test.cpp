#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"
#include "bridge/bridge.hpp"
#include "bridge/facilities/query_facilities.hpp"
#include "bridge/page_scripts.hpp"
#include "fake_window_system.hpp"

namespace varnel::bridge {
namespace {

using test_support::FakeMenus;
using test_support::FakeWindows;
using Json = nlohmann::json;

// Both callers are local pages and differ in window and web view, which decides what an absent
// label means and whose resource ids are valid.
const host::Caller in_main{"main", "main", "ipc://localhost/"};
const host::Caller in_second{"second", "second", "ipc://localhost/"};

// A 1920 by 1080 monitor whose work area starts 32 lower, leaving 1080 - 32 = 1048 in height. `x`
// moves both areas, so monitors can stand side by side.
host::MonitorInfo monitor(std::string name, std::int32_t x) {
    return {std::move(name), {1920, 1080}, {x, 0}, {x, 32}, {1920, 1048}, 1.5};
}
// The text for `monitor("DP-1", 0)`. Answers are compared as text, so the order of keys matters as
// well as their values.
const char* const monitor_json =
    R"({"name":"DP-1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
    R"("workArea":{"position":{"x":0,"y":32},"size":{"width":1920,"height":1048}},"scaleFactor":1.5})";

// u8string gives char8_t text, which does not convert to std::string, so the bytes are copied
// over. Unlike `string()`, it gives UTF-8 whatever the system's narrow encoding is.
std::string utf8(const std::filesystem::path& p) {
    auto text = p.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The query facilities as far as the permission set needs them: their
// command names.
std::vector<Facility> declaring_query_facilities() {
    static const AppConfig config{};
    QueryFacilityOptions options;
    options.services = std::make_shared<Services>(config, Services::HostParts{});
    return query_facilities(std::move(options));
}

class QueryFacilities : public ::testing::Test {
protected:
    void SetUp() override {
        config.package.name = "Varnel";
        config.package.version_text = "0.1.0";
        config.identifier = "net.brimdal.varnel";
        host.webviews = {{"main", "main"}, {"second", "second"}};

        host::WindowState main_state;
        main_state.title = "Main";
        main_state.inner_size = {1280, 800};
        main_state.outer_position = {-8, 10};
        main_state.maximized = true;
        main_state.theme = Theme::dark;
        main_state.current_monitor = monitor("DP-1", 0);
        // No monitor is set, so `current_monitor` answers null for this window.
        host::WindowState second_state;
        second_state.title = "Second";
        windows.windows = {{"main", main_state}, {"second", second_state}};
        windows.webviews = {{"main", {{0, 0}, {1280, 800}}}, {"second", {{4, 6}, {300, 200}}}};
        windows.all_monitors = {monitor("DP-1", 0), monitor("HDMI-1", 1920)};
        windows.cursor = {12.5, -3};

        // Folder lookups return fixed Windows paths, so results do not depend on the machine
        // running the tests. The lambda captures `this` and reads the fixture's members when a
        // command runs.
        folders.known = [this](os::KnownFolder k) -> std::optional<std::filesystem::path> {
            if (k == os::KnownFolder::local_app_data) return local;
            if (k == os::KnownFolder::roaming_app_data) return roaming;
            return std::nullopt;  // as if the system could not report it
        };
        folders.executable_dir = [] {
            return Result<std::filesystem::path>(std::filesystem::path("C:\\Program Files\\Varnel"));
        };
        folders.temp_dir = [] { return Result<std::filesystem::path>(fail("no temp")); };
        // The error is looked up at each call, so a test can set `current_dir_error` after the
        // bridge is built.
        folders.current_dir = [this]() -> Result<std::filesystem::path> {
            if (current_dir_error) return fail(*current_dir_error);
            return std::filesystem::path("C:\\work");
        };
        // Last, because the facility options take `folders` as it stands now.
        make_bridge(permissions);
    }

    void make_bridge(const PermissionSet& set, std::optional<std::optional<std::string>> bundle_type = std::nullopt) {
        BridgeOptions bridge_options;
        bridge_options.os_name = os_name;
        bridge = std::make_unique<Bridge>(host, app, set, std::string(test_support::test_key), bridge_options);
        QueryFacilityOptions options;
        options.services = std::make_shared<Services>(config, Services::HostParts{&host, &windows, nullptr, menus});
        options.resources = resources;
        options.folders = folders;
        options.os_name = os_name;
        options.bundle_type = std::move(bundle_type);
        for (auto& facility : query_facilities(std::move(options))) bridge->register_facility(std::move(facility));
    }

    // The answer's JSON text as sent, or "error: " + the rejection text.
    std::string call(std::string_view command, Json args = Json::object(), const host::Caller& caller = in_main,
                     std::string_view origin = "ipc://localhost") {
        InvokeRequest request;
        request.command = std::string(command);
        request.origin = std::make_shared<const Url>(*Url::parse(origin));
        request.body = std::move(args);
        request.invoke_key = std::string(test_support::test_key);
        // Stays in place if the responder has not run by the time `dispatch` returns, so an
        // unanswered command fails the comparison with a clear text.
        std::string out = "<no answer>";
        bridge->dispatch(std::move(request), caller, Responder([&](InvokeResponse r) {
                             if (auto* json = std::get_if<InvokeResponse::Json>(&r.value))
                                 out = json->text;
                             else if (auto* failure = std::get_if<InvokeResponse::Failure>(&r.value))
                                 out = "error: " + failure->value.get<std::string>();
                             else
                                 out = "<raw bytes>";
                         }));
        return out;
    }

    // Fills the picture with bytes of value 7, four per pixel; 1 by 2 gives 8 bytes. The product
    // is computed in size_t, so on a 64-bit build large sizes are not cut to 32 bits.
    std::uint32_t new_image(std::uint32_t width, std::uint32_t height, const host::Caller& caller = in_main) {
        const auto answer =
            call("plugin:image|new",
                 {{"rgba", std::vector<int>(std::size_t{width} * height * 4, 7)}, {"width", width}, {"height", height}},
                 caller);
        // A rejection text is not JSON, so a failed creation throws here and ends the test rather
        // than returning a bogus id.
        return Json::parse(answer).get<std::uint32_t>();
    }

    struct Case {
        const char* name;
        const char* command;
        Json args;
        host::Caller caller;
        std::string expected;
    };
    // SCOPED_TRACE adds the case name to a failure, and EXPECT lets the remaining cases run. Cases
    // share the fixture, so one that changes state affects those after it.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(call(c.command, c.args, c.caller), c.expected);
        }
    }

    test_support::FakeHost host;
    test_support::FakeApp app;
    PermissionSet permissions = test_support::test_permissions({}, declaring_query_facilities());
    AppConfig config;
    FakeWindows windows;
    host::MenuBackend* menus = nullptr;  // none unless a test gives some
    std::shared_ptr<ResourceTables> resources = std::make_shared<ResourceTables>();
    // The host's OS name, which picks the path rules.
    std::string os_name = "windows";
    const std::filesystem::path local{"C:\\Users\\u\\AppData\\Local"};
    const std::filesystem::path roaming{"C:\\Users\\u\\AppData\\Roaming"};
    std::optional<std::string> current_dir_error;
    PathFolders folders;
    std::unique_ptr<Bridge> bridge;
};

TEST_F(QueryFacilities, WindowQueriesFollowTheLabelRules) {
    const Json absent = Json::object();
    // An absent and an empty label both mean the caller's window, while a wrong type or an unknown
    // name is an error. A monitor that is missing answers null rather than failing. The cursor is
    // a float position, so -3 is written as -3.0; window positions are integers.
    run({
        {"absent label means the caller's window", "plugin:window|title", absent, in_main, R"("Main")"},
        {"empty label means the caller's window", "plugin:window|title", {{"label", ""}}, in_main, R"("Main")"},
        {"caller in another window", "plugin:window|title", absent, in_second, R"("Second")"},
        {"named window", "plugin:window|title", {{"label", "second"}}, in_main, R"("Second")"},
        {"unknown window", "plugin:window|inner_size", {{"label", "nope"}}, in_main, "error: window not found"},
        {"label of the wrong type",
         "plugin:window|title",
         {{"label", 5}},
         in_main,
         "error: invalid args `label` for command `title`: invalid type: integer `5`, expected a string"},
        {"size shape", "plugin:window|inner_size", absent, in_main, R"({"width":1280,"height":800})"},
        {"signed position", "plugin:window|outer_position", absent, in_main, R"({"x":-8,"y":10})"},
        {"state flag", "plugin:window|is_maximized", absent, in_main, "true"},
        {"theme", "plugin:window|theme", absent, in_main, R"("dark")"},
        {"monitor in key order", "plugin:window|current_monitor", absent, in_main, monitor_json},
        {"no monitor", "plugin:window|current_monitor", absent, in_second, "null"},
        {"primary monitor", "plugin:window|primary_monitor", absent, in_second, monitor_json},
        {"monitor at a fractional point",
         "plugin:window|monitor_from_point",
         {{"x", 100.5}, {"y", 5}},
         in_main,
         monitor_json},
        {"no monitor at a point", "plugin:window|monitor_from_point", {{"x", -5}, {"y", 5}}, in_main, "null"},
        {"point not a number",
         "plugin:window|monitor_from_point",
         {{"x", "1"}, {"y", 5}},
         in_main,
         "error: invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected f64"},
        {"point missing",
         "plugin:window|monitor_from_point",
         {{"x", 1}},
         in_main,
         "error: invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
        {"cursor as float position", "plugin:window|cursor_position", absent, in_main, R"({"x":12.5,"y":-3.0})"},
        {"all windows", "plugin:window|get_all_windows", absent, in_main, R"(["main","second"])"},
        {"toggle maximize of an unknown window",
         "plugin:window|internal_toggle_maximize",
         {{"label", "nope"}},
         in_main,
         "error: window not found"},
    });
    // Both monitors in full. The second starts at x = 1920, and its work area moves with it.
    EXPECT_EQ(
        call("plugin:window|available_monitors"),
        std::string("[") + monitor_json + "," +
            R"({"name":"HDMI-1","size":{"width":1920,"height":1080},"position":{"x":1920,"y":0},)"
            R"("workArea":{"position":{"x":1920,"y":32},"size":{"width":1920,"height":1048}},"scaleFactor":1.5}])");
    EXPECT_EQ(call("plugin:window|internal_toggle_maximize", {{"label", ""}}, in_second), "null");
    // Exactly one entry: the unknown window in the table above was refused without anything being
    // toggled.
    EXPECT_EQ(windows.toggled, std::vector<std::string>{"second"});
}

TEST_F(QueryFacilities, WebviewAppAndMissingCommands) {
    const Json absent = Json::object();
    config.package.name = "Varnel";
    // A command that a known plugin does not offer is refused by its bare name, while an unknown
    // plugin is named itself: `plugin tray not found`. The permission set lets these calls get
    // that far, so what is seen here is the lookup and not a permission refusal.
    run({
        {"every web view with its window", "plugin:webview|get_all_webviews", absent, in_main,
         R"([{"window_label":"main","label":"main"},{"window_label":"second","label":"second"}])"},
        {"caller's web view",
         "plugin:webview|webview_size",
         {{"label", ""}},
         in_second,
         R"({"width":300,"height":200})"},
        {"named web view", "plugin:webview|webview_position", {{"label", "second"}}, in_main, R"({"x":4,"y":6})"},
        {"unknown web view", "plugin:webview|webview_size", {{"label", "nope"}}, in_main, "error: webview not found"},
        {"devtools toggle not offered", "plugin:webview|internal_toggle_devtools", absent, in_main,
         "error: Command internal_toggle_devtools not found"},
        {"name", "plugin:app|name", absent, in_main, R"("Varnel")"},
        {"version", "plugin:app|version", absent, in_main, R"("0.1.0")"},
        {"identifier", "plugin:app|identifier", absent, in_main, R"("net.brimdal.varnel")"},
        {"shell version", "plugin:app|varnel_version", absent, in_main, R"("0.1.0")"},
        {"listeners not offered", "plugin:app|register_listener", absent, in_main,
         "error: Command register_listener not found"},
        {"listeners not offered", "plugin:app|remove_listener", absent, in_main,
         "error: Command remove_listener not found"},
        {"no tray", "plugin:tray|new", absent, in_main, "error: plugin tray not found"},
    });
}

TEST_F(QueryFacilities, BundleTypeNamesThePackageKind) {
    // nullopt here becomes an engaged outer optional in `make_bridge`, so it reports no kind and
    // does not fall back to the build's.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"nsis", R"("nsis")"}, {"msi", R"("msi")"}, {std::nullopt, "null"}};
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(expected);
        make_bridge(permissions, kind);
        EXPECT_EQ(call("plugin:app|bundle_type"), expected);
    }
    // Without an override the build's configured kind is reported.
    make_bridge(permissions);
    // The expected value depends on how the build was configured; the kind `unknown` is reported
    // as null.
    const std::string configured = CONFIGURED_PACKAGE_KIND;
    EXPECT_EQ(call("plugin:app|bundle_type"), configured == "unknown" ? "null" : "\"" + configured + "\"");
}

TEST_F(QueryFacilities, RemotePagesAreRefusedAndLocalOnesAnswered) {
    auto application = PermissionSet::application(declared_permissions(declaring_query_facilities()));
    ASSERT_TRUE(application);
    make_bridge(*application);
    // The caller is the same local one as in the last check, and the request's origin is what
    // differs. The refusal therefore hangs on the origin, even though the caller's own URL is
    // local.
    EXPECT_EQ(call("plugin:window|inner_size", Json::object(), in_main, "https://app.example.com"),
              "error: Command plugin:window|inner_size not allowed by ACL");
    EXPECT_EQ(call("plugin:path|normalize", {{"path", "a"}}, in_main, "https://app.example.com"),
              "error: Command plugin:path|normalize not allowed by ACL");
    EXPECT_EQ(call("plugin:window|inner_size"), R"({"width":1280,"height":800})");
}

// Covers the path commands under Windows rules, with the folders set in SetUp. Expected texts are
// mostly JSON inside raw strings, where `\\` stands for one backslash in the path.
TEST_F(QueryFacilities, PathCommands) {
    // A path pushed onto a folder is not normalised: `a/b` keeps its slash. An absolute one
    // replaces the folder and loses its `\\?\` prefix on the way. Directory 11 confines instead:
    // in `C:\..\./x` the root becomes `_root_`, `..` becomes `_up_`, the dot goes and `x` stays.
    // Folders that the lookups cannot give and numbers that name nothing have the same answer,
    // `unknown path`, so the temp folder's own error text is not passed on.
    run({
        // Joined with the host's rules, whatever separator the build's
        // own file-system library would use.
        {"logs folder",
         "plugin:path|resolve_directory",
         {{"directory", 17}},
         in_main,
         R"("C:\\Users\\u\\AppData\\Local\\net.brimdal.varnel\\logs")"},
        {"roaming identifier folder",
         "plugin:path|resolve_directory",
         {{"directory", 13}},
         in_main,
         R"("C:\\Users\\u\\AppData\\Roaming\\net.brimdal.varnel")"},
        {"relative path joined",
         "plugin:path|resolve_directory",
         {{"directory", 5}, {"path", "a/b"}},
         in_main,
         Json(utf8(local) + "\\a/b").dump()},
        {"absolute path replaces",
         "plugin:path|resolve_directory",
         {{"directory", 5}, {"path", "\\\\?\\D:\\x"}},
         in_main,
         R"("D:\\x")"},
        {"program folder confines the path",
         "plugin:path|resolve_directory",
         {{"directory", 11}, {"path", "C:\\..\\./x"}},
         in_main,
         R"("C:\\Program Files\\Varnel\\_root_\\_up_\\x")"},
        {"program folder: a drive-like part stays a name",
         "plugin:path|resolve_directory",
         {{"directory", 11}, {"path", "./D:/x"}},
         in_main,
         R"("C:\\Program Files\\Varnel\\D:\\x")"},
        {"19 names nothing", "plugin:path|resolve_directory", {{"directory", 19}}, in_main, "error: unknown path"},
        {"20 names nothing", "plugin:path|resolve_directory", {{"directory", 20}}, in_main, "error: unknown path"},
        {"22 names nothing", "plugin:path|resolve_directory", {{"directory", 22}}, in_main, "error: unknown path"},
        {"unreported known folder",
         "plugin:path|resolve_directory",
         {{"directory", 1}},
         in_main,
         "error: unknown path"},
        {"unreported temp folder",
         "plugin:path|resolve_directory",
         {{"directory", 12}},
         in_main,
         "error: unknown path"},
        {"resolve from the current folder",
         "plugin:path|resolve",
         {{"paths", {"a", "..", "b/"}}},
         in_main,
         R"("C:\\work\\b")"},
        {"resolve onto an absolute element", "plugin:path|resolve", {{"paths", {"a", "D:\\z"}}}, in_main, R"("D:\\z")"},
        {"join", "plugin:path|join", {{"paths", {"a", "", "b"}}}, in_main, R"("a\\b")"},
        {"join of nothing", "plugin:path|join", {{"paths", Json::array()}}, in_main, R"(".")"},
        {"join of a non-text",
         "plugin:path|join",
         {{"paths", {"a", 1}}},
         in_main,
         "error: invalid args `paths` for command `join`: invalid type: integer `1`, expected a string"},
        {"normalize", "plugin:path|normalize", {{"path", "a/./b/../c/"}}, in_main, R"("a\\c\\")"},
        {"basename with ext",
         "plugin:path|basename",
         {{"path", "x/report.txt"}, {"ext", ".txt"}},
         in_main,
         R"("report")"},
        {"basename, other ext",
         "plugin:path|basename",
         {{"path", "x/report.txt"}, {"ext", ".md"}},
         in_main,
         R"("report.txt")"},
        {"dirname of a root", "plugin:path|dirname", {{"path", "C:\\"}}, in_main, "error: path does not have a parent"},
        {"extname", "plugin:path|extname", {{"path", "a/b.tar.gz"}}, in_main, R"("gz")"},
        {"is_absolute", "plugin:path|is_absolute", {{"path", "C:\\x"}}, in_main, "true"},
        {"missing path", "plugin:path|normalize", Json::object(), in_main,
         "error: invalid args `path` for command `normalize`: command normalize missing required key path"},
    });
    // The folder function reads this member when called, so the existing bridge sees it. Here the
    // system's text is kept in the answer, unlike a failed lookup in `resolve_directory`.
    current_dir_error = "No such file or directory (os error 2)";
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"a"}}}),
              "error: failed to read current dir: No such file or directory (os error 2)");
}

TEST_F(QueryFacilities, PathScriptDefinesSeparators) {
    // The scripts for a web view carry the path constants as JavaScript source, where `"\\"` is a
    // string of one backslash. Finding the text in one script is enough, as their number and order
    // are not part of the check.
    const auto scripts = bridge->init_scripts("main", "main");
    const bool found = std::ranges::any_of(
        scripts, [](const std::string& s) { return s.find(R"(sep: "\\", delimiter: ";")") != std::string::npos; });
    EXPECT_TRUE(found);
}

// Regression: a Linux host answered with Windows rules and separators
// (resolve("/work", "a") gave "\work\a", the page's sep was "\").
TEST_F(QueryFacilities, PathCommandsFollowAPosixHost) {
    // The name and folder functions are set first and take effect with the `make_bridge` call
    // below; the bridge from SetUp still follows Windows rules.
    os_name = "linux";
    folders.known = [](os::KnownFolder k) -> std::optional<std::filesystem::path> {
        if (k == os::KnownFolder::local_app_data) return std::filesystem::path("/home/u/.local/share");
        return std::nullopt;
    };
    folders.executable_dir = [] { return Result<std::filesystem::path>(std::filesystem::path("/opt/varnel")); };
    folders.current_dir = [] { return Result<std::filesystem::path>(std::filesystem::path("/work")); };
    make_bridge(permissions);
    // `/../x` confined gives `_root_/_up_/x`, a backslash stays inside a name, and `C:\x` is
    // relative. `resolve` starts from `/work`: `a` is added, `..` removes it and `b/` leaves
    // `/work/b` without its trailing separator, which `normalize` would keep.
    run({
        {"logs folder",
         "plugin:path|resolve_directory",
         {{"directory", 17}},
         in_main,
         R"("/home/u/.local/share/net.brimdal.varnel/logs")"},
        {"relative path joined",
         "plugin:path|resolve_directory",
         {{"directory", 5}, {"path", "a/b"}},
         in_main,
         R"("/home/u/.local/share/a/b")"},
        {"absolute path replaces",
         "plugin:path|resolve_directory",
         {{"directory", 5}, {"path", "/etc/x"}},
         in_main,
         R"("/etc/x")"},
        {"program folder confines the path",
         "plugin:path|resolve_directory",
         {{"directory", 11}, {"path", "/../x"}},
         in_main,
         R"("/opt/varnel/_root_/_up_/x")"},
        {"resolve from the current folder", "plugin:path|resolve", {{"paths", {"a"}}}, in_main, R"("/work/a")"},
        {"resolve with dot-dot", "plugin:path|resolve", {{"paths", {"a", "..", "b/"}}}, in_main, R"("/work/b")"},
        {"join", "plugin:path|join", {{"paths", {"a", "", "b"}}}, in_main, R"("a/b")"},
        {"normalize keeps backslashes in names",
         "plugin:path|normalize",
         {{"path", "a\\b/./c/"}},
         in_main,
         R"("a\\b/c/")"},
        {"dirname", "plugin:path|dirname", {{"path", "/a/b"}}, in_main, R"("/a")"},
        {"dirname of the root", "plugin:path|dirname", {{"path", "/"}}, in_main, "error: path does not have a parent"},
        {"is_absolute", "plugin:path|is_absolute", {{"path", "/x"}}, in_main, "true"},
        {"a drive is not absolute", "plugin:path|is_absolute", {{"path", "C:\\x"}}, in_main, "false"},
    });
    const auto scripts = bridge->init_scripts("main", "main");
    EXPECT_TRUE(std::ranges::any_of(
        scripts, [](const std::string& s) { return s.find(R"(sep: "/", delimiter: ":")") != std::string::npos; }));
}

TEST_F(QueryFacilities, ImagesAndResourceRelease) {
    // 1 by 2 pixels, so width and height cannot be swapped unnoticed.
    const auto rid = new_image(1, 2);
    const auto id = std::to_string(rid);
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), R"({"width":1,"height":2})");
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), Json(std::vector<int>(8, 7)).dump());
    // Ids belong to the web view that made them.
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}, in_second), "error: The resource id " + id + " is invalid.");

    // Closing frees the id at once. A second close and a later use both give the same error as the
    // id did from the other web view.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), "null");
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), "error: The resource id " + id + " is invalid.");
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), "error: The resource id " + id + " is invalid.");

    run({
        {"too few bytes",
         "plugin:image|new",
         {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         in_main,
         "error: image error: 1 x 1 pixels need 4 RGBA bytes, got 3"},
        {"not a byte",
         "plugin:image|new",
         {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         in_main,
         "error: invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
        {"no decoders",
         "plugin:image|from_path",
         {{"path", "a.png"}},
         in_main,
         "error: reading a picture from a path needs picture-format support, which this build leaves out; pass "
         "RGBA pixels to image new instead"},
    });

    // Dropping a web view releases what its page held.
    const auto kept = new_image(1, 1, in_second);
    // The table is called directly; the bridge and its page stay in place, so the error comes from
    // the released id and not from a missing web view.
    resources->drop_webview("second");
    EXPECT_EQ(call("plugin:image|size", {{"rid", kept}}, in_second),
              "error: The resource id " + std::to_string(kept) + " is invalid.");
}

// Builds a menu of three items, then checks lookups, refused changes, the default menu and
// successful changes in that order. The refused commands come while the content is still known, so
// comparing the listing before and after shows that nothing changed.
TEST_F(QueryFacilities, MenusAreHeldAsResources) {
    // An item's kind follows from its fields: with `checked` it is a check item, with `item` a
    // predefined one, and with just an id and text a plain one.
    const Json options = {{"items",
                           {{{"id", "open"}, {"text", "Open"}},
                            {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                            {{"item", "Separator"}}}}};
    // `new` answers an array with the resource id first and the menu's own id second.
    const auto made =
        Json::parse(call("plugin:menu|new", {{"kind", "Menu"}, {"options", options}, {"handler", "__CHANNEL__:42"}}));
    ASSERT_TRUE(made.is_array()) << made;
    const auto menu = made[0].get<std::uint32_t>();
    const Json menu_args = {{"rid", menu}, {"kind", "Menu"}};

    const auto items_text = call("plugin:menu|items", menu_args);
    // ordered_json keeps the keys as they were sent, so `items[1].dump()` can be compared as text
    // with the answer of `get` further down.
    const auto items = nlohmann::ordered_json::parse(items_text);
    ASSERT_EQ(items.size(), 3u) << items;
    EXPECT_EQ(items[0]["id"], "open");
    EXPECT_EQ(items[1]["kind"], "Check");
    EXPECT_EQ(items[2]["kind"], "Predefined");
    const auto open = items[0]["rid"].get<std::uint32_t>();
    const auto wrap = items[1]["rid"].get<std::uint32_t>();

    const auto made_sub = Json::parse(call("plugin:menu|new", {{"kind", "Submenu"}, {"handler", "__CHANNEL__:43"}}));
    const auto sub = made_sub[0].get<std::uint32_t>();
    const auto picture = new_image(1, 1);
    // The same text is expected whether an id is gone or belongs to another kind of object, so the
    // answer does not tell the two apart.
    const auto invalid = [](std::uint32_t rid) {
        return "error: The resource id " + std::to_string(rid) + " is invalid.";
    };

    // Looking up an id checks its kind too: `open` is a MenuItem and is invalid as a Check.
    // Positions are treated differently by command: inserting at 4 in a menu of 3 is an error,
    // while removing at 3, one past the last index 2, answers null. A popup looks up its window
    // before the menus backend, so an unknown window is reported even though this host has no
    // native menus.
    run({
        {"text of an item", "plugin:menu|text", {{"rid", open}, {"kind", "MenuItem"}}, in_main, R"("Open")"},
        {"id under the wrong kind", "plugin:menu|text", {{"rid", open}, {"kind", "Check"}}, in_main, invalid(open)},
        {"picture id as a menu", "plugin:menu|items", {{"rid", picture}, {"kind", "Menu"}}, in_main, invalid(picture)},
        {"check state", "plugin:menu|is_checked", {{"rid", wrap}}, in_main, "true"},
        {"check state of a plain item", "plugin:menu|is_checked", {{"rid", open}}, in_main, invalid(open)},
        {"a menu has no text", "plugin:menu|text", menu_args, in_main, "error: menu error: a Menu has no text"},
        {"unknown kind",
         "plugin:menu|text",
         {{"rid", open}, {"kind", "Tray"}},
         in_main,
         "error: invalid args `kind` for command `text`: unknown variant `Tray`, expected one of `Menu`, `MenuItem`, "
         "`Predefined`, `Submenu`, `Check`, `Icon`"},
        {"menu inside a menu",
         "plugin:menu|append",
         {{"rid", sub}, {"kind", "Submenu"}, {"items", {{menu, "Menu"}}}},
         in_main,
         "error: menu error: a menu cannot be placed inside another menu"},
        {"submenu inside itself",
         "plugin:menu|append",
         {{"rid", sub}, {"kind", "Submenu"}, {"items", {{sub, "Submenu"}}}},
         in_main,
         "error: menu error: a submenu cannot contain itself"},
        {"insert past the end",
         "plugin:menu|insert",
         {{"rid", menu}, {"kind", "Menu"}, {"items", {{sub, "Submenu"}}}, {"position", 4}},
         in_main,
         "error: menu error: position 4 is past the end of a menu with 3 items"},
        {"get by id", "plugin:menu|get", {{"rid", menu}, {"kind", "Menu"}, {"id", "wrap"}}, in_main, items[1].dump()},
        {"remove_at past the end",
         "plugin:menu|remove_at",
         {{"rid", menu}, {"kind", "Menu"}, {"position", 3}},
         in_main,
         "null"},
        {"predefined needs its item",
         "plugin:menu|new",
         {{"kind", "Predefined"}, {"handler", "__CHANNEL__:44"}},
         in_main,
         "error: menu error: a predefined item needs `item`"},
        {"handler is required",
         "plugin:menu|new",
         {{"kind", "MenuItem"}},
         in_main,
         "error: invalid args `handler` for command `new`: command new missing required key handler"},
        {"popup without native menus", "plugin:menu|popup", menu_args, in_main,
         "error: menu error: this host has no native menus"},
        {"popup over an unknown window",
         "plugin:menu|popup",
         {{"rid", menu}, {"kind", "Menu"}, {"window", "nope"}},
         in_main,
         "error: window not found"},
    });

    // Failed commands changed nothing; a failed new left no object behind.
    EXPECT_EQ(call("plugin:menu|items", menu_args), items_text);

    // The default menu's predefined items all exist.
    const auto standard = Json::parse(call("plugin:menu|create_default"));
    ASSERT_TRUE(standard.is_array()) << standard;
    const auto top = Json::parse(call("plugin:menu|items", {{"rid", standard[0]}, {"kind", "Menu"}}));
    // These counts fix the layout of the default menu: five entries at the top and eight in the
    // second of them, so a change to that menu has to be made here as well.
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(Json::parse(call("plugin:menu|items", {{"rid", top[1]["rid"]}, {"kind", "Submenu"}})).size(), 8u);

    EXPECT_EQ(call("plugin:menu|set_checked", {{"rid", wrap}, {"checked", false}}), "null");
    EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", wrap}}), "false");
    EXPECT_EQ(call("plugin:menu|prepend", {{"rid", menu}, {"kind", "Menu"}, {"items", {{sub, "Submenu"}}}}), "null");
    // The submenu was put in front, so it is at position 0. The answer describes the removed item;
    // its id is the one generated by `new`, as no id was given.
    EXPECT_EQ(
        call("plugin:menu|remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 0}}),
        R"({"rid":)" + std::to_string(sub) + R"(,"id":")" + made_sub[1].get<std::string>() + R"(","kind":"Submenu"})");
}

TEST_F(QueryFacilities, NativeMenusShowTheModelAndReportClicks) {
    FakeMenus native;
    menus = &native;
    make_bridge(permissions);
    const Json options = {
        {"items", {{{"id", "open"}, {"text", "Open"}}, {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}}}}};
    const auto menu = Json::parse(
        call("plugin:menu|new", {{"kind", "Menu"}, {"options", options}, {"handler", "__CHANNEL__:42"}}))[0];

    ASSERT_EQ(
        call("plugin:menu|popup", {{"rid", menu}, {"kind", "Menu"}, {"at", {{"Logical", {{"x", 10}, {"y", 4}}}}}}),
        "null");
    ASSERT_TRUE(native.popped);
    EXPECT_EQ(native.popped->window, "main");
    EXPECT_EQ(native.popped->at, (host::PhysicalPosition{10, 4}));  // main's scale factor is 1
    ASSERT_EQ(native.popped->menu.children.size(), 2u);
    EXPECT_EQ(native.popped->menu.children[1].kind, host::MenuNodeKind::check);

    // A click reaches the page on the handler channel, and a check item
    // flips its state.
    host.take_evals();
    native.popped->click("wrap");
    const auto evals = host.take_evals();
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(evals[0].first, "main");
    EXPECT_NE(evals[0].second.find("42"), std::string::npos) << evals[0].second;
    EXPECT_NE(evals[0].second.find(R"("wrap")"), std::string::npos) << evals[0].second;
    const auto items = Json::parse(call("plugin:menu|items", {{"rid", menu}, {"kind", "Menu"}}));
    EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", items[1]["rid"]}}), "true");

    // An installed bar is refreshed after a change to its menu.
    ASSERT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", menu}, {"window", "second"}}), "null");
    ASSERT_EQ(call("plugin:menu|set_text", {{"rid", items[0]["rid"]}, {"kind", "MenuItem"}, {"text", "Open…"}}),
              "null");
    ASSERT_TRUE(native.bars.contains("second"));
    EXPECT_EQ(native.bars["second"].menu.children[0].text, "Open…");
    EXPECT_FALSE(native.bars.contains("main"));
}

}  // namespace
}  // namespace varnel::bridge
