// The page's menus. The model (menus, items, check and icon items,
// submenus, predefined items) lives here, each object held as a resource of
// the calling web view; a host's MenuBackend only ever sees snapshots of it.
//
// JSON forms chosen here:
//   item reference (items, get, remove_at): {"rid": n, "id": text, "kind": kind}
//   new / create_default answer: [rid, id]
//   "items" entries: [rid, kind] of an existing object, or an options object
//   for a new one (kind from its keys: "item" Predefined, "items" Submenu,
//   "checked" Check, "icon" Icon, otherwise MenuItem)
//   "icon": an image resource id, or {"rgba", "width", "height"}
//   "at": {"x", "y"} or {"Physical": {"x", "y"}} (physical pixels inside the
//   window), or {"Logical": {"x", "y"}} (scaled by the window's factor)
//
// Closing the resource id of an item does not take it out of the menus
// that hold it; it only ends the page's handle on it.
//
// All of this runs on the main thread: commands are handled there and the
// backend reports clicks there.

#include <atomic>
#include <map>

#include "bridge/bridge.hpp"
#include "bridge/facilities/command_util.hpp"
#include "bridge/facilities/image_resource.hpp"
#include "bridge/facilities/query_facilities.hpp"
#include "common/json_describe.hpp"

namespace varnel::bridge {

namespace {

using host::MenuNodeKind;

// One type stands for a menu and for everything that can sit in it; `kind` tells which fields
// count, and the others keep their defaults. Entries are shared: the web view's resource table and
// the `children` lists refer to the same object, so a change made through a resource id shows up
// in each menu that holds the entry.
class MenuEntry final : public Resource {
public:
    MenuNodeKind kind = MenuNodeKind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<host::MenuIcon> icon;
    // A name from predefined_items, such as "SelectAll". It stays empty for the other kinds.
    std::string predefined;
    // Kept in display order; the positions in commands are indexes into this list. It must not
    // lead back to the entry itself, because snapshot, contains and find_id recurse through it
    // without a depth limit. check_place is what keeps it free of cycles, so insertions have to go
    // through it first.
    std::vector<std::shared_ptr<MenuEntry>> children;
    std::optional<Channel> handler;
    // Stays 0 until create has added the entry to the resource table, since the table gives out
    // the id.
    ResourceId rid = 0;
};

using EntryPtr = std::shared_ptr<MenuEntry>;

// Read in both directions: kind_name writes these names into answers and parse_kind accepts them
// from the page. A new kind needs a row here, or it would be reported as "MenuItem" and refused on
// the way in.
const std::pair<MenuNodeKind, std::string_view> kind_names[] = {
    {MenuNodeKind::menu, "Menu"},       {MenuNodeKind::item, "MenuItem"}, {MenuNodeKind::predefined, "Predefined"},
    {MenuNodeKind::submenu, "Submenu"}, {MenuNodeKind::check, "Check"},   {MenuNodeKind::icon, "Icon"},
};

std::string_view kind_name(MenuNodeKind kind) {
    for (const auto& [k, name] : kind_names)
        if (k == kind) return name;
    return "MenuItem";
}

// The match is exact, so "Check" is accepted and "check" is not. The failure is a bare reason:
// target and the "new" command tie it to their "kind" argument, while read_item passes it on as it
// is.
Result<MenuNodeKind> parse_kind(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        for (const auto& [k, name] : kind_names)
            if (name == text) return k;
        return fail("unknown variant `" + text +
                    "`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
    }
    return fail(invalid_type(value, "a menu item kind"));
}

bool is_container(MenuNodeKind k) { return k == MenuNodeKind::menu || k == MenuNodeKind::submenu; }
bool has_text(MenuNodeKind k) { return k != MenuNodeKind::menu; }
// The enabled state, which submenus have too. Menus and predefined items do not, although a
// predefined item does have a text. These predicates guard the commands that read or change a
// field; create does not consult them.
bool has_state(MenuNodeKind k) {
    return k == MenuNodeKind::item || k == MenuNodeKind::check || k == MenuNodeKind::icon || k == MenuNodeKind::submenu;
}
bool has_accelerator(MenuNodeKind k) {
    return k == MenuNodeKind::item || k == MenuNodeKind::check || k == MenuNodeKind::icon;
}

// The prefix is more than wording: the "new" command looks for it to tell menu errors from faults
// in the options it was given. Change both places together.
Error menu_error(std::string_view reason) { return Error("menu error: " + std::string(reason)); }

// Default texts of predefined items, as the page names them.
const std::pair<std::string_view, std::string_view> predefined_items[] = {
    {"Separator", ""},
    {"Copy", "Copy"},
    {"Cut", "Cut"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"},
    {"Hide", "Hide"},
    {"HideOthers", "Hide Others"},
    {"ShowAll", "Show All"},
    {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
    {"About", "About"},
    {"Services", "Services"},
};

Json reference(const MenuEntry& e) {
    Json out;
    out["rid"] = e.rid;
    out["id"] = e.id;
    out["kind"] = kind_name(e.kind);
    return out;
}

// Builds the whole tree below `e` by value, so the backend's nodes do not change when the model
// does; a new snapshot has to be sent for that. The initializer is positional and must follow the
// member order of host::MenuNode, with the empty children list last.
host::MenuNode snapshot(const MenuEntry& e) {
    host::MenuNode node{e.kind, e.id, e.text, e.enabled, e.checked, e.accelerator, e.icon, e.predefined, {}};
    for (const auto& child : e.children) node.children.push_back(snapshot(*child));
    return node;
}

// Compares addresses, not ids, and counts the container as containing itself. check_place relies
// on that to refuse putting a submenu directly into itself.
bool contains(const MenuEntry& container, const MenuEntry& target) {
    if (&container == &target) return true;
    for (const auto& child : container.children)
        if (contains(*child, target)) return true;
    return false;
}

// Searches depth first and tests the root before its children. If several entries share an id, the
// first in that order is returned.
EntryPtr find_id(const EntryPtr& root, std::string_view id) {
    if (root->id == id) return root;
    for (const auto& child : root->children)
        if (auto found = find_id(child, id)) return found;
    return nullptr;
}

// One instance is shared by all the menu commands, whichever web view calls them, so generated ids
// and the installed bars are common to all callers. The entries themselves are found through each
// web view's own resource table.
struct MenuState {
    std::shared_ptr<ResourceTables> resources;
    std::function<host::WindowQueries&()> windows;
    std::function<host::MenuBackend*()> menus;
    std::atomic<std::uint64_t> next_id{0};
    // Menus installed as window menu bars, reinstalled after every change so
    // that the bar shows the model.
    std::map<std::string, std::weak_ptr<MenuEntry>, std::less<>> installed;

    // Null when the host offers no menus. Callers must test for it: reinstall then does nothing,
    // while install and "popup" answer with an error.
    [[nodiscard]] host::MenuBackend* backend() const { return menus ? menus() : nullptr; }
    // Increments before use, so the first id is "varnel-menu-1" and the next "varnel-menu-2".
    std::string generated_id() { return "varnel-menu-" + std::to_string(++next_id); }
};

// The page's clicks on `root`'s items reach each item's handler channel.
host::MenuClick click_handler(const EntryPtr& root) {
    // The callback holds the menu weakly, so a backend that keeps it does not keep the menu alive.
    // The item is looked up at click time rather than captured, so a click on an item that has
    // since been removed, or on a menu that is gone, is dropped.
    return [weak = std::weak_ptr<MenuEntry>(root)](const std::string& item_id) {
        auto menu = weak.lock();
        if (!menu) return;
        auto item = find_id(menu, item_id);
        if (!item) return;
        // The model is toggled before the page hears of the click, so an "is_checked" sent in
        // reply already sees the new state. The toggle happens whether or not the item has a
        // handler.
        if (item->kind == MenuNodeKind::check) item->checked = !item->checked;
        // The message is the id as a JSON string: a click on `save` sends "save" with its quotes.
        if (item->handler) item->handler->send_json(nlohmann::json(item_id).dump());
    };
}

// Sends every installed menu that is still alive, without asking which one changed: an entry can
// be nested in several menus, and it does not know which ones hold it.
void reinstall(MenuState& state) {
    auto* backend = state.backend();
    if (!backend) return;
    for (auto it = state.installed.begin(); it != state.installed.end();) {
        auto menu = it->second.lock();
        if (!menu) {
            // The menu has expired, so there is nothing left to show for this window. erase
            // returns the following element, which is why this path skips the increment at the end
            // of the loop.
            it = state.installed.erase(it);
            continue;
        }
        // A bar that cannot be refreshed keeps showing its earlier state;
        // the change itself has been made and is what later reads report.
        (void)backend->set_window_menu(it->first, snapshot(*menu), click_handler(menu));
        ++it;
    }
}

// The working state of a single command call: argument reading, the caller's resource table, and
// the list of objects made so far. It keeps a reference to the call, so it must not outlive it.
class MenuCommands {
public:
    // `state` is moved from here, so the table is looked up through m_state. That works because
    // m_state is declared before m_table and members are initialized in declaration order; keep
    // that order.
    MenuCommands(std::shared_ptr<MenuState> state, CommandCall& call)
        : m_state(std::move(state)),
          m_call(call),
          m_args(call),
          m_table(m_state->resources->table(call.caller.webview_label)) {}

    // "rid" of the given kind ("kind" argument when `kind` is not given).
    Result<EntryPtr> target(std::optional<MenuNodeKind> kind = std::nullopt) {
        auto rid = m_args.u32("rid");
        if (!rid) return propagate(rid);
        // Without a fixed kind the page has to say which kind it means, and a bad name is reported
        // against its "kind" argument. With a fixed kind the "kind" argument is not read at all.
        if (!kind) {
            auto value = m_args.value("kind");
            if (!value) return propagate(value);
            auto parsed = parse_kind(*value);
            if (!parsed) return std::unexpected(m_args.error("kind", parsed.error().message()));
            kind = *parsed;
        }
        return entry(*rid, *kind);
    }

    Result<EntryPtr> entry(ResourceId rid, MenuNodeKind kind) {
        auto e = m_table->get<MenuEntry>(rid);
        if (!e) return propagate(e);
        // The stated kind must be the one the object was made with. Commands that ask for a fixed
        // kind, such as "set_checked", change the entry without looking at its kind again and
        // depend on this test.
        if ((*e)->kind != kind) return std::unexpected(invalid_resource(rid));
        return std::move(*e);
    }

    // Makes an object of `kind` from the page's options and holds it.
    Result<EntryPtr> create(MenuNodeKind kind, const nlohmann::json& options, const std::optional<Channel>& handler) {
        // Null means no options were given, and the entry keeps its defaults. Other values that
        // are not objects are refused.
        if (!options.is_null() && !options.is_object()) return fail(invalid_type(options, "menu item options"));
        auto e = std::make_shared<MenuEntry>();
        e->kind = kind;
        e->handler = handler;
        // A key set to null is treated as if it were absent, so {"id": null} gets a generated id
        // instead of a type error.
        const auto get = [&](const char* key) -> const nlohmann::json* {
            if (!options.is_object()) return nullptr;
            auto it = options.find(key);
            return it == options.end() || it->is_null() ? nullptr : &*it;
        };
        if (auto* v = get("id")) {
            if (!v->is_string()) return fail(invalid_type(*v, "a string for `id`"));
            e->id = v->get<std::string>();
        } else {
            e->id = m_state->generated_id();
        }
        if (kind == MenuNodeKind::predefined) {
            auto* item = get("item");
            if (!item) return std::unexpected(menu_error("a predefined item needs `item`"));
            // The item may be a plain name such as "Copy", or an object with a single key such as
            // {"About": {...}}, of which only the key is used. Any other shape gives an empty
            // name, which is not in the table and so ends in the unknown item error.
            auto name = item->is_object() && item->size() == 1 ? item->items().begin().key()
                        : item->is_string()                    ? item->get<std::string>()
                                                               : std::string();
            const auto* known = std::ranges::find(predefined_items, std::string_view(name),
                                                  &std::pair<std::string_view, std::string_view>::first);
            if (known == std::end(predefined_items))
                return std::unexpected(menu_error("unknown predefined item `" + name + "`"));
            e->predefined = name;
            e->text = std::string(known->second);
        }
        // Read after the predefined branch so that a text from the page replaces the default one:
        // {"item": "Quit", "text": "Leave"} keeps the predefined name "Quit" but shows "Leave".
        if (auto* v = get("text")) {
            if (!v->is_string()) return fail(invalid_type(*v, "a string for `text`"));
            e->text = v->get<std::string>();
        }
        // Both flags follow the same rule, so the loop pairs each key with a pointer to the member
        // it fills. An absent flag keeps its default: enabled is true and checked is false.
        for (auto [key, field] :
             {std::pair{"enabled", &MenuEntry::enabled}, std::pair{"checked", &MenuEntry::checked}}) {
            if (auto* v = get(key)) {
                if (!v->is_boolean())
                    return fail("invalid type: " + describe_json(*v) + ", expected a boolean for `" + key + "`");
                (*e).*field = v->get<bool>();
            }
        }
        if (auto* v = get("accelerator")) {
            if (!v->is_string()) return fail(invalid_type(*v, "a string for `accelerator`"));
            e->accelerator = v->get<std::string>();
        }
        if (auto* v = get("icon")) {
            auto icon = read_icon(*v);
            if (!icon) return propagate(icon);
            e->icon = std::move(*icon);
        }
        if (auto* v = get("items")) {
            if (!is_container(kind)) return std::unexpected(menu_error("only menus and submenus hold items"));
            // This recurses: read_items calls read_item, which calls create for each inline
            // options object. Children made that way get this entry's handler, while existing ones
            // named by [rid, kind] keep their own.
            auto children = read_items(*v, handler);
            if (!children) return propagate(children);
            for (auto& child : *children) {
                // The position is the current end of the list, so the children keep the order in
                // which the page gave them.
                if (auto added = place(*e, e->children.size(), child); !added) return propagate(added);
            }
        }
        // The entry joins the table only after all its options have been accepted. If something
        // above fails, it goes away with the local pointer, and inline children made by then are
        // released by rollback.
        auto rid = m_table->add(e);
        if (!rid) return propagate(rid);
        e->rid = *rid;
        // Must be recorded for each object added, or a later failure in the same command would
        // leave it in the table with no id ever given to the page.
        m_created.push_back(*rid);
        return e;
    }

    Result<std::optional<host::MenuIcon>> read_icon(const nlohmann::json& value) {
        // Null gives an empty optional, which is a success. "set_icon" uses this to take an icon
        // away.
        if (value.is_null()) return std::optional<host::MenuIcon>{};
        std::shared_ptr<Image> image;
        // A non-negative number is taken as the id of an Image in the caller's table. The range
        // test comes before the cast, because a larger number would otherwise wrap around to some
        // other id. What does not pass is read as an inline picture instead.
        if (const auto rid = detail::non_negative(value); rid && *rid <= UINT32_MAX) {
            auto held = m_table->get<Image>(static_cast<ResourceId>(*rid));
            if (!held) return propagate(held);
            image = std::move(*held);
        } else {
            auto made = image_from_json(value);
            if (!made) return std::unexpected(menu_error(made.error().message()));
            image = std::move(*made);
        }
        return std::optional<host::MenuIcon>{host::MenuIcon{image->width(), image->height(), image->rgba()}};
    }

    // Entries of an "items" list: [rid, kind] or options for a new object.
    Result<std::vector<EntryPtr>> read_items(const nlohmann::json& value, const std::optional<Channel>& handler) {
        if (!value.is_array()) return fail(invalid_type(value, "a sequence of items"));
        std::vector<EntryPtr> out;
        for (const auto& item : value) {
            auto e = read_item(item, handler);
            if (!e) return propagate(e);
            out.push_back(std::move(*e));
        }
        return out;
    }

    Result<EntryPtr> read_item(const nlohmann::json& item, const std::optional<Channel>& handler) {
        // The first element counts as a resource id only in an array of exactly two. Other arrays,
        // and ids that are negative or do not fit 32 bits, fall through to the type error at the
        // end.
        const auto rid = item.is_array() && item.size() == 2 ? detail::non_negative(item[0]) : std::nullopt;
        if (rid && *rid <= UINT32_MAX) {
            auto kind = parse_kind(item[1]);
            if (!kind) return propagate(kind);
            return entry(static_cast<ResourceId>(*rid), *kind);
        }
        if (item.is_object()) {
            // The order of the tests decides when several keys are present: {"checked": true,
            // "icon": 5} becomes a Check, and anything with "item" is Predefined. Presence alone
            // counts here, so {"icon": null} makes an Icon item that has no icon yet.
            const auto kind = item.contains("item")      ? MenuNodeKind::predefined
                              : item.contains("items")   ? MenuNodeKind::submenu
                              : item.contains("checked") ? MenuNodeKind::check
                              : item.contains("icon")    ? MenuNodeKind::icon
                                                         : MenuNodeKind::item;
            return create(kind, item, handler);
        }
        return fail(invalid_type(item, "[rid, kind] or item options"));
    }

    // Whether `child` may go into `container` at `position`.
    Result<void> check_place(const MenuEntry& container, std::size_t position, const MenuEntry& child) const {
        if (child.kind == MenuNodeKind::menu)
            return std::unexpected(menu_error("a menu cannot be placed inside another menu"));
        // If submenu A holds B, placing A into B would close a loop. contains(A, B) finds B below
        // A and refuses; placing A into A is caught the same way.
        if (contains(child, container)) return std::unexpected(menu_error("a submenu cannot contain itself"));
        // A position equal to the size is allowed and means the end: a menu with 3 items accepts 0
        // to 3.
        if (position > container.children.size()) {
            return std::unexpected(menu_error("position " + std::to_string(position) +
                                              " is past the end of a menu with " +
                                              std::to_string(container.children.size()) + " items"));
        }
        return {};
    }

    // For one entry at a time, as create uses it. add_items does not call this, because it has to
    // check its whole batch before it inserts the first entry.
    Result<void> place(MenuEntry& container, std::size_t position, const EntryPtr& child) {
        if (auto ok = check_place(container, position, *child); !ok) return ok;
        container.children.insert(container.children.begin() + static_cast<std::ptrdiff_t>(position), child);
        return {};
    }

    // A failed command leaves nothing behind: objects it made are released.
    void rollback() {
        // Covers only what this call made. Existing objects that the command referred to by id are
        // not in the list and stay open.
        for (ResourceId rid : m_created) (void)m_table->close(rid);
        m_created.clear();
    }

    // Where a window label argument points (absent or empty: the caller's).
    Result<std::string> window(std::string_view key) {
        auto label = m_args.optional_string(key);
        if (!label) return propagate(label);
        // The inner test matters because an empty label is treated like an absent one. The chosen
        // name is then looked up, so callers get the label of a window that exists.
        std::string name = *label && !(*label)->empty() ? **label : m_call.caller.window_label;
        if (!m_state->windows().window_state(name)) return fail("window not found");
        return name;
    }

    // Returns an empty optional when "at" is absent. `window_label` should be the window the menu
    // will open in, since logical coordinates are scaled by that window's factor.
    Result<std::optional<host::PhysicalPosition>> position(std::string_view window_label) {
        auto at = m_args.optional_value("at");
        if (!at) return propagate(at);
        if (!*at) return std::optional<host::PhysicalPosition>{};
        // `xy` first points at the whole argument and moves inside it if there is a single
        // "Physical" or "Logical" key. A bare {"x", "y"} has two keys, so it stays where it is and
        // counts as physical, with a scale of 1.
        const nlohmann::json* xy = &**at;
        double scale = 1.0;
        if (xy->is_object() && xy->size() == 1 && xy->contains("Physical")) {
            xy = &(*xy)["Physical"];
        } else if (xy->is_object() && xy->size() == 1 && xy->contains("Logical")) {
            xy = &(*xy)["Logical"];
            if (auto state = m_state->windows().window_state(window_label)) scale = state->scale_factor;
        }
        // Checked after unwrapping, so one test covers all three forms, including a "Physical"
        // whose value is not an object. The error describes the argument as the page sent it.
        if (!xy->is_object() || !xy->contains("x") || !xy->contains("y") || !(*xy)["x"].is_number() ||
            !(*xy)["y"].is_number())
            return std::unexpected(m_args.error("at", invalid_type(**at, "a position")));
        // Scales first, then cuts the fraction off towards zero. A logical x of 10 at factor 1.5
        // gives 15, and 11 gives 16 from 16.5.
        return std::optional<host::PhysicalPosition>{
            host::PhysicalPosition{static_cast<std::int32_t>((*xy)["x"].get<double>() * scale),
                                   static_cast<std::int32_t>((*xy)["y"].get<double>() * scale)}};
    }

    Result<Json> install(const EntryPtr& menu, const std::vector<std::string>& windows) {
        auto* backend = m_state->backend();
        if (!backend) return std::unexpected(menu_error("this host has no native menus"));
        // Windows are set one after another, and the first failure ends the command. Those set
        // before it keep the new menu and stay in `installed`.
        for (const auto& label : windows) {
            if (auto set = backend->set_window_menu(label, snapshot(*menu), click_handler(menu)); !set)
                return std::unexpected(menu_error(set.error().message()));
            // Recorded only once the backend has accepted the menu, replacing what was noted for
            // that window before. The entry is weak, so being installed does not keep a menu
            // alive.
            m_state->installed[label] = menu;
        }
        return Json(nullptr);
    }

    const ArgReader& args() const { return m_args; }
    MenuState& state() { return *m_state; }

private:
    std::shared_ptr<MenuState> m_state;
    CommandCall& m_call;
    ArgReader m_args;
    std::shared_ptr<ResourceTable> m_table;
    // The ids this call has added to the table, nested objects included.
    std::vector<ResourceId> m_created;
};

using MenuCommand = std::function<Result<Json>(MenuCommands&, CommandCall&)>;

// A command that changes the model: installed menu bars are refreshed
// after it succeeds.
struct CommandSpec {
    const char* name;
    bool changes_model;
    MenuCommand run;
};

// Shared by the commands that change one field. `e` may be a failed lookup, so callers can pass
// target() straight in. `allowed` then refuses kinds without the field before `change` runs, which
// leaves the entry untouched on error.
Result<Json> set_field(Result<EntryPtr> e, bool (*allowed)(MenuNodeKind), std::string_view what,
                       const std::function<Result<void>(MenuEntry&)>& change) {
    if (!e) return propagate(e);
    if (!allowed((*e)->kind))
        return std::unexpected(menu_error("a " + std::string(kind_name((*e)->kind)) + " has no " + std::string(what)));
    if (auto changed = change(**e); !changed) return propagate(changed);
    return Json(nullptr);
}

// The reading counterpart of set_field, with the same kind test and the same error text.
Result<Json> read_field(Result<EntryPtr> e, bool (*allowed)(MenuNodeKind), std::string_view what,
                        const std::function<Json(const MenuEntry&)>& read) {
    if (!e) return propagate(e);
    if (!allowed((*e)->kind))
        return std::unexpected(menu_error("a " + std::string(kind_name((*e)->kind)) + " has no " + std::string(what)));
    return read(**e);
}

// Finds the entry that "rid" and "kind" name and requires it to be a menu or a submenu. The item
// commands start here, so they can use `children` without testing the kind again.
Result<EntryPtr> container(MenuCommands& m) {
    auto e = m.target();
    if (!e) return e;
    if (!is_container((*e)->kind))
        return std::unexpected(menu_error("a " + std::string(kind_name((*e)->kind)) + " holds no items"));
    return e;
}

// Common to "append", "prepend" and "insert". An empty `at` means the end, while 0 is a real
// position and means the front.
Result<Json> add_items(MenuCommands& m, std::optional<std::size_t> at) {
    auto menu = container(m);
    if (!menu) return propagate(menu);
    std::size_t position = at.value_or((*menu)->children.size());
    auto items_value = m.args().value("items");
    if (!items_value) return propagate(items_value);
    // Inline options objects are made with the container's own handler.
    auto items = m.read_items(*items_value, (*menu)->handler);
    if (!items) return propagate(items);
    // Check every placement first so that a failure changes nothing.
    for (std::size_t i = 0; i < items->size(); ++i) {
        // Identity is what counts here: the same existing object listed twice, or already in this
        // menu, is refused, but two inline objects with equal options are separate entries. The
        // same item may still sit in a different menu.
        const auto& child = *(*items)[i];
        if (std::ranges::count((*items), (*items)[i]) > 1 ||
            std::ranges::find((*menu)->children, (*items)[i]) != (*menu)->children.end())
            return std::unexpected(menu_error("an item can be in a menu only once"));
        // Nothing has been inserted yet, so one position, that of the first item, is right for the
        // whole batch.
        if (auto ok = m.check_place(**menu, position, child); !ok) return propagate(ok);
    }
    auto& children = (*menu)->children;
    // Inserting the range at once keeps the page's order: a and b put at 1 into x, y give x, a, b,
    // y.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), items->begin(), items->end());
    return Json(nullptr);
}

std::vector<CommandSpec> command_specs() {
    return {
        {"append", true, [](MenuCommands& m, CommandCall&) { return add_items(m, std::nullopt); }},
        {"prepend", true, [](MenuCommands& m, CommandCall&) { return add_items(m, 0); }},
        {"insert", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto position = m.args().u32("position");
             if (!position) return propagate(position);
             return add_items(m, *position);
         }},
        {"remove", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = container(m);
             if (!menu) return propagate(menu);
             auto item = m.args().value("item");
             if (!item) return propagate(item);
             // Only the [rid, kind] form makes sense here. read_item would turn an options object
             // into a new entry, and that could not be in the menu.
             if (!item->is_array()) return std::unexpected(m.args().error("item", invalid_type(*item, "[rid, kind]")));
             auto e = m.read_item(*item, std::nullopt);
             if (!e) return propagate(e);
             auto& children = (*menu)->children;
             // Looks at direct children only. An item inside a submenu has to be removed through
             // that submenu.
             auto it = std::ranges::find(children, *e);
             if (it == children.end()) return std::unexpected(menu_error("the item is not in this menu"));
             children.erase(it);
             return Json(nullptr);
         }},
        {"remove_at", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = container(m);
             if (!menu) return propagate(menu);
             auto position = m.args().u32("position");
             if (!position) return propagate(position);
             auto& children = (*menu)->children;
             // A position past the end is not an error; the answer is null, as there was nothing
             // to remove.
             if (*position >= children.size()) return Json(nullptr);
             // Keeps its own reference, because the menu may be the last holder if the page has
             // already closed the item's id, and the entry is still needed for the answer.
             auto removed = children[*position];
             children.erase(children.begin() + *position);
             return reference(*removed);
         }},
        {"items", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = container(m);
             if (!menu) return propagate(menu);
             Json out = Json::array();
             for (const auto& child : (*menu)->children) out.push_back(reference(*child));
             return out;
         }},
        {"get", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = container(m);
             if (!menu) return propagate(menu);
             auto id = m.args().string("id");
             if (!id) return propagate(id);
             // Starts from the children so that the menu's own id does not match. Each child is
             // searched to its full depth, so items inside submenus are found too.
             for (const auto& child : (*menu)->children) {
                 if (auto found = find_id(child, *id)) return reference(*found);
             }
             return Json(nullptr);
         }},
        {"popup", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = container(m);
             if (!menu) return propagate(menu);
             auto window = m.window("window");
             if (!window) return propagate(window);
             auto at = m.position(*window);
             if (!at) return propagate(at);
             auto* backend = m.state().backend();
             if (!backend) return std::unexpected(menu_error("this host has no native menus"));
             // The popup is a one-time snapshot and is not noted in `installed`, so later changes
             // to the model are not sent to it. Clicks on it still go through the live model.
             if (auto shown = backend->popup(*window, *at, snapshot(**menu), click_handler(*menu)); !shown)
                 return std::unexpected(menu_error(shown.error().message()));
             return Json(nullptr);
         }},
        {"set_as_app_menu", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             // Windows and Linux have no application-wide menu bar: the
             // application menu is every window's bar.
             auto menu = m.target(MenuNodeKind::menu);
             if (!menu) return propagate(menu);
             // Uses the windows that exist at this moment. One opened later gets no bar from this
             // call.
             return m.install(*menu, m.state().windows().window_labels());
         }},
        {"set_as_window_menu", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto menu = m.target(MenuNodeKind::menu);
             if (!menu) return propagate(menu);
             auto window = m.window("window");
             if (!window) return propagate(window);
             return m.install(*menu, {*window});
         }},
        {"text", false,
         [](MenuCommands& m, CommandCall&) {
             return read_field(m.target(), has_text, "text", [](const MenuEntry& e) { return Json(e.text); });
         }},
        {"set_text", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto text = m.args().string("text");
             if (!text) return propagate(text);
             return set_field(m.target(), has_text, "text", [&](MenuEntry& e) -> Result<void> {
                 e.text = *text;
                 return {};
             });
         }},
        {"is_enabled", false,
         [](MenuCommands& m, CommandCall&) {
             return read_field(m.target(), has_state, "enabled state",
                               [](const MenuEntry& e) { return Json(e.enabled); });
         }},
        {"set_enabled", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto enabled = m.args().boolean("enabled");
             if (!enabled) return propagate(enabled);
             return set_field(m.target(), has_state, "enabled state", [&](MenuEntry& e) -> Result<void> {
                 e.enabled = *enabled;
                 return {};
             });
         }},
        {"set_accelerator", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto accelerator = m.args().optional_string("accelerator");
             if (!accelerator) return propagate(accelerator);
             return set_field(m.target(), has_accelerator, "accelerator", [&](MenuEntry& e) -> Result<void> {
                 // An absent accelerator arrives as an empty optional, so this also removes one
                 // that was set.
                 e.accelerator = *accelerator;
                 return {};
             });
         }},
        {"is_checked", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             // The fixed kind makes any other item an invalid resource here, instead of the "has
             // no ..." error that read_field gives.
             auto e = m.target(MenuNodeKind::check);
             if (!e) return propagate(e);
             return Json((*e)->checked);
         }},
        {"set_checked", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto checked = m.args().boolean("checked");
             if (!checked) return propagate(checked);
             auto e = m.target(MenuNodeKind::check);
             if (!e) return propagate(e);
             (*e)->checked = *checked;
             return Json(nullptr);
         }},
        {"set_icon", true,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto value = m.args().optional_value("icon");
             if (!value) return propagate(value);
             // An absent "icon" is turned into null, which read_icon answers with an empty
             // optional, so calling this without an icon clears the one in place.
             auto icon = m.read_icon(value->value_or(nullptr));
             if (!icon) return propagate(icon);
             return set_field(
                 m.target(), [](MenuNodeKind k) { return k == MenuNodeKind::icon; }, "icon",
                 [&](MenuEntry& e) -> Result<void> {
                     e.icon = *icon;
                     return {};
                 });
         }},
        // macOS's application-menu roles; there is nothing to do elsewhere,
        // but the id must still name a submenu.
        {"set_as_windows_menu_for_nsapp", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto e = m.target(MenuNodeKind::submenu);
             if (!e) return propagate(e);
             return Json(nullptr);
         }},
        {"set_as_help_menu_for_nsapp", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto e = m.target(MenuNodeKind::submenu);
             if (!e) return propagate(e);
             return Json(nullptr);
         }},
        {"new", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             auto kind_value = m.args().value("kind");
             if (!kind_value) return propagate(kind_value);
             auto kind = parse_kind(*kind_value);
             if (!kind) return std::unexpected(m.args().error("kind", kind.error().message()));
             auto options = m.args().optional_value("options");
             if (!options) return propagate(options);
             auto handler = m.args().channel("handler");
             if (!handler) return propagate(handler);
             auto e = m.create(*kind, options->value_or(nullptr), *handler);
             if (!e) {
                 // Menu errors go to the page as they are. Other failures from create, such as a
                 // wrong type for `text`, are bare reasons and are reported against the "options"
                 // argument.
                 if (e.error().message().starts_with("menu error: ")) return propagate(e);
                 return std::unexpected(m.args().error("options", e.error().message()));
             }
             return Json{(*e)->rid, (*e)->id};
         }},
        {"create_default", false,
         [](MenuCommands& m, CommandCall&) -> Result<Json> {
             const auto predefined = [](const char* name) { return nlohmann::json{{"item", name}}; };
             const auto submenu = [](const char* text, nlohmann::json items) {
                 return nlohmann::json{{"text", text}, {"items", std::move(items)}};
             };
             // Written in the same JSON form a page would send, so create builds it by the usual
             // path: entries with "items" become submenus and those with "item" become predefined
             // items. The texts of the items come from predefined_items.
             const nlohmann::json options{
                 {"items",
                  {submenu("File", {predefined("CloseWindow"), predefined("Quit")}),
                   submenu("Edit",
                           {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                            predefined("Copy"), predefined("Paste"), predefined("Separator"), predefined("SelectAll")}),
                   submenu("View", {predefined("Fullscreen")}),
                   submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                                      predefined("CloseWindow")}),
                   submenu("Help", {predefined("About")})}}};
             // No handler is given, so clicks on these items send nothing to the page. The answer
             // names only the menu itself, though each nested object has its own id, which "items"
             // or "get" can report.
             auto e = m.create(MenuNodeKind::menu, options, std::nullopt);
             if (!e) return propagate(e);
             return Json{(*e)->rid, (*e)->id};
         }},
    };
}

}  // namespace

Facility menu_facility(std::shared_ptr<ResourceTables> resources, std::shared_ptr<const Services> services) {
    auto state = std::make_shared<MenuState>();
    state->resources = std::move(resources);
    // Both lambdas hold `services` and ask it again on each use, so nothing is fetched while the
    // facility is being built.
    state->windows = [services]() -> host::WindowQueries& { return services->windows(); };
    state->menus = [services] { return services->menus(); };
    Facility f;
    f.name = "menu";
    f.permission_key = "core:menu";
    for (auto& command : command_specs()) {
        f.commands.emplace(command.name, [state, command](CommandCall& call) -> Result<Json> {
            // A fresh MenuCommands for each call keeps the list of created ids separate, so a
            // failure rolls back this call's objects and no others.
            MenuCommands m(state, call);
            auto result = command.run(m, call);
            if (!result) m.rollback();
            // Runs after the command has returned, so the bars get the finished model in one go. A
            // refresh that fails does not alter the result.
            if (result && command.changes_model) reinstall(*state);
            return result;
        });
    }
    return f;
}

}  // namespace varnel::bridge
