/*
 * Answers a page's questions about windows, monitors and web views, and carries out one change,
 * the maximize toggle. Where a command takes a label, the handler first settles which one is
 * meant, the page's own when it names none, then asks the host through Services for the current
 * data and turns that into JSON; an unknown label becomes an error. The commands that read one
 * window's state come from the table state_queries, so a new one needs only an entry there.
 */
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/facilities/query_facilities.hpp"

namespace varnel::bridge {

namespace {

// nlohmann turns a braced list into an object when each element is a pair that starts with a
// string, so x 10 and y 20 give {"x":10,"y":20}.
Json position(host::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size(host::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor(const std::optional<host::MonitorInfo>& m) {
    // No monitor is an answer, not an error: the page gets null.
    if (!m) return nullptr;
    // Starts as null and becomes an object at the first assignment by key. Sizes and positions go
    // out unscaled beside the factor: width 1920 at 1.5 stays 1920.
    Json out;
    out["name"] = m->name ? Json(*m->name) : Json(nullptr);
    out["size"] = size(m->size);
    out["position"] = position(m->position);
    out["workArea"] = Json{{"position", position(m->work_area_position)}, {"size", size(m->work_area_size)}};
    out["scaleFactor"] = m->scale_factor;
    return out;
}

// "label" absent or empty: the window the calling page lives in.
Result<std::string> label_argument(const CommandCall& call, std::string_view key, const std::string& caller_default) {
    // Only an absent or empty label is replaced; whether another one exists is left to the host
    // query that follows. With main as the default, "" gives main and "about" gives about.
    auto label = ArgReader(call).optional_string(key);
    if (!label) return propagate(label);
    if (!*label || (*label)->empty()) return caller_default;
    return std::move(**label);
}

Result<host::WindowState> target_window(const CommandCall& call, const host::WindowQueries& windows) {
    auto label = label_argument(call, "label", call.caller.window_label);
    if (!label) return propagate(label);
    auto state = windows.window_state(*label);
    if (!state) return fail("window not found");
    return std::move(*state);
}

using StateQuery = Json (*)(const host::WindowState&, const host::WindowQueries&);

// The commands that read one window's state.
const std::pair<const char*, StateQuery> state_queries[] = {
    {"scale_factor", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.scale_factor); }},
    {"inner_position",
     [](const host::WindowState& s, const host::WindowQueries&) { return position(s.inner_position); }},
    {"outer_position",
     [](const host::WindowState& s, const host::WindowQueries&) { return position(s.outer_position); }},
    {"inner_size", [](const host::WindowState& s, const host::WindowQueries&) { return size(s.inner_size); }},
    {"outer_size", [](const host::WindowState& s, const host::WindowQueries&) { return size(s.outer_size); }},
    {"is_fullscreen", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.fullscreen); }},
    {"is_minimized", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.minimized); }},
    {"is_maximized", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.maximized); }},
    {"is_focused", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.focused); }},
    {"is_decorated", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.decorated); }},
    {"is_resizable", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.resizable); }},
    {"is_maximizable", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.maximizable); }},
    {"is_minimizable", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.minimizable); }},
    {"is_closable", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.closable); }},
    {"is_visible", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.visible); }},
    {"is_enabled", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.enabled); }},
    {"is_always_on_top", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.always_on_top); }},
    {"title", [](const host::WindowState& s, const host::WindowQueries&) { return Json(s.title); }},
    {"theme", [](const host::WindowState& s,
                 const host::WindowQueries&) { return Json(s.theme == Theme::dark ? "dark" : "light"); }},
    {"current_monitor",
     [](const host::WindowState& s, const host::WindowQueries&) { return monitor(s.current_monitor); }},
    {"primary_monitor",
     [](const host::WindowState&, const host::WindowQueries& w) { return monitor(w.primary_monitor()); }},
    {"available_monitors",
     [](const host::WindowState&, const host::WindowQueries& w) {
         // Created as an array, so that a host without monitors gives [] rather than null.
         Json out = Json::array();
         for (const auto& m : w.monitors()) out.push_back(monitor(m));
         return out;
     }},
    {"cursor_position",
     [](const host::WindowState&, const host::WindowQueries& w) {
         // The window state is not used, but the handler has looked it up already, so an unknown
         // label fails this command too.
         const auto [x, y] = w.cursor_position();
         return Json{{"x", x}, {"y", y}};
     }},
};

}  // namespace

Facility window_facility(std::shared_ptr<const Services> services) {
    // Looked up at each call rather than at registration. The handlers copy this function and with
    // it the shared pointer, which keeps the services alive as long as they are.
    const auto windows = [services]() -> host::WindowQueries& { return services->windows(); };
    Facility f;
    f.name = "window";
    f.permission_key = "core:window";
    for (const auto& [name, query] : state_queries) {
        // Each handler copies its function pointer, so nothing refers to the loop variables
        // afterwards.
        f.commands.emplace(name, [windows, query](CommandCall& call) -> Result<Json> {
            auto& w = windows();
            auto state = target_window(call, w);
            if (!state) return propagate(state);
            return query(*state, w);
        });
    }
    f.commands.emplace("monitor_from_point", [windows](CommandCall& call) -> Result<Json> {
        auto& w = windows();
        // The window must exist although its state plays no part in the answer; an unknown label
        // is reported before x and y are read.
        auto state = target_window(call, w);
        if (!state) return propagate(state);
        ArgReader args(call);
        auto x = args.number("x");
        if (!x) return propagate(x);
        auto y = args.number("y");
        if (!y) return propagate(y);
        return monitor(w.monitor_from_point(*x, *y));
    });
    f.commands.emplace("get_all_windows",
                       [windows](CommandCall&) -> Result<Json> { return Json(windows().window_labels()); });
    f.commands.emplace("internal_toggle_maximize", [windows](CommandCall& call) -> Result<Json> {
        // No state is fetched first, because the toggle itself reports an unknown label by
        // returning false. Success answers null.
        auto label = label_argument(call, "label", call.caller.window_label);
        if (!label) return propagate(label);
        if (!windows().toggle_maximize(*label)) return fail("window not found");
        return Json(nullptr);
    });
    return f;
}

Facility webview_facility(std::shared_ptr<const Services> services) {
    const auto windows = [services]() -> host::WindowQueries& { return services->windows(); };
    Facility f;
    f.name = "webview";
    f.permission_key = "core:webview";
    f.commands.emplace("get_all_webviews", [services](CommandCall&) -> Result<Json> {
        Json out = Json::array();
        auto& host = services->webviews();
        for (const auto& label : host.webview_labels()) {
            Json reference;
            // A web view for which the host names no window stays in the list with an empty
            // window_label.
            reference["window_label"] = host.window_of(label).value_or(std::string());
            reference["label"] = label;
            out.push_back(std::move(reference));
        }
        return out;
    });
    // internal_toggle_devtools is left out on purpose: the shell offers no
    // developer tools to pages, so routing answers "Command ... not found".
    const std::pair<const char*, Json (*)(const host::WebviewBounds&)> bounds_queries[] = {
        {"webview_position", [](const host::WebviewBounds& b) { return position(b.position); }},
        {"webview_size", [](const host::WebviewBounds& b) { return size(b.size); }},
    };
    // bounds_queries is local to this function, so the handlers must copy the pointer; a reference
    // into the array would dangle after the return.
    for (const auto& [name, query] : bounds_queries) {
        f.commands.emplace(name, [windows, query](CommandCall& call) -> Result<Json> {
            // The default here is the web view's label, not the window's, since bounds are looked
            // up by web view.
            auto label = label_argument(call, "label", call.caller.webview_label);
            if (!label) return propagate(label);
            auto bounds = windows().webview_bounds(*label);
            if (!bounds) return fail("webview not found");
            return query(*bounds);
        });
    }
    return f;
}

}  // namespace varnel::bridge
