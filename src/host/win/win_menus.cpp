/*
 * Builds native menus from trees of menu nodes and turns a chosen command id back into the node's
 * own item id for the click callback. A recursive builder fills the menu and an id table together,
 * with numbering starting again for each menu. A context menu lives for a single queued call that
 * shows it, destroys it and then reports the choice. A menu bar is kept per window, and its
 * choices arrive later through the window procedure.
 */
#include "host/win/win_menus.hpp"

#include <map>
#include <string>

#include "os/win/wide.hpp"

namespace varnel::host::win {

using os::win::to_wide;

namespace {

// An HMENU tree with the item ids it hands out: id -> the facility's item id.
struct BuiltMenu {
    // Nothing frees this handle when the struct goes away. Whoever holds the struct calls
    // DestroyMenu, except where the system destroys the menu along with its window.
    HMENU handle = nullptr;
    std::map<UINT, std::string> items;
    std::map<UINT, bool> checks;  // check items, by id
};

void append_children(HMENU menu, const MenuNode& node, BuiltMenu& built, UINT& next_id);

// Submenus recurse through append_children with the same table and counter, so ids are unique
// across the whole tree. Item A, a submenu holding B, then item C get 1, 2 and 3; the submenu
// itself takes no id.
void append_item(HMENU menu, const MenuNode& node, BuiltMenu& built, UINT& next_id) {
    if (node.kind == MenuNodeKind::predefined && node.predefined == "Separator") {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        return;
    }
    std::wstring text = to_wide(node.text);
    // Windows draws the text after a tab in a separate shortcut column. This only displays the
    // accelerator; it does not make the key work.
    if (node.accelerator) text += L"\t" + to_wide(*node.accelerator);
    UINT flags = MF_STRING | (node.enabled ? MF_ENABLED : MF_GRAYED);
    if (node.kind == MenuNodeKind::submenu) {
        HMENU sub = ::CreatePopupMenu();
        // Filled before it is attached. Once attached, the submenu belongs to its parent, and
        // destroying the parent destroys it too.
        append_children(sub, node, built, next_id);
        ::AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        return;
    }
    const UINT id = next_id++;
    if (node.kind == MenuNodeKind::check) {
        flags |= node.checked ? MF_CHECKED : MF_UNCHECKED;
        built.checks[id] = node.checked;
    }
    built.items[id] = node.id;
    ::AppendMenuW(menu, flags, id, text.c_str());
}

void append_children(HMENU menu, const MenuNode& node, BuiltMenu& built, UINT& next_id) {
    for (const auto& child : node.children) append_item(menu, child, built, next_id);
}

class WinMenus final : public WinMenuBackend {
public:
    WinMenus(std::function<HWND(std::string_view)> window, std::function<bool(std::function<void()>)> post)
        : m_window(std::move(window)), m_post(std::move(post)) {}

    ~WinMenus() override {
        // SetMenu(nullptr) detaches the bar first, so a window that is still alive is not left
        // holding a destroyed menu.
        for (auto& [window, bar] : m_bars) {
            if (::IsWindow(window)) ::SetMenu(window, nullptr);
            ::DestroyMenu(bar.menu.handle);
        }
    }

    Result<void> popup(std::string_view window_label, std::optional<PhysicalPosition> at, const MenuNode& menu,
                       MenuClick on_click) override {
        HWND window = m_window(window_label);
        if (window == nullptr || !::IsWindowVisible(window)) return fail("the window is not shown");
        // Shared because std::function needs a copyable callable, and because this method still
        // needs the handle if the post is refused.
        auto built = std::make_shared<BuiltMenu>();
        built->handle = ::CreatePopupMenu();
        if (built->handle == nullptr) return fail("CreatePopupMenu failed");
        // Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is
        // dismissed without a choice.
        UINT next_id = 1;
        append_children(built->handle, menu, *built, next_id);
        POINT point{};
        // A given position is relative to the window's client area and is converted, since
        // TrackPopupMenu wants screen coordinates. The pointer position already is one.
        if (at) {
            point = {at->x, at->y};
            ::ClientToScreen(window, &point);
        } else {
            ::GetCursorPos(&point);
        }
        // The menu runs a modal loop of its own; the facility's call answers
        // first, and the click comes later.
        const bool queued = m_post([window, built, point, click = std::move(on_click)] {
            // Without the foreground the menu would not close on a click
            // elsewhere.
            ::SetForegroundWindow(window);
            const UINT chosen = static_cast<UINT>(
                ::TrackPopupMenu(built->handle, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0, window, nullptr));
            ::DestroyMenu(built->handle);
            if (auto it = built->items.find(chosen); chosen != 0 && it != built->items.end() && click)
                click(it->second);
        });
        // The queued call would have destroyed the menu; refused, it never runs, so the menu is
        // destroyed here.
        if (!queued) {
            ::DestroyMenu(built->handle);
            return fail("the main loop is gone");
        }
        return {};
    }

    Result<void> set_window_menu(std::string_view window_label, const MenuNode& menu, MenuClick on_click) override {
        HWND window = m_window(window_label);
        if (window == nullptr) return fail("the window is not shown");
        WindowBar bar;
        bar.menu.handle = ::CreateMenu();
        if (bar.menu.handle == nullptr) return fail("CreateMenu failed");
        UINT next_id = 1;
        append_children(bar.menu.handle, menu, bar.menu, next_id);
        bar.click = std::move(on_click);
        // The new bar is installed before the old one is touched, so a failure leaves the window
        // with its old menu. SetMenu does not destroy the menu it replaces, which is why the old
        // handle is destroyed below.
        if (!::SetMenu(window, bar.menu.handle)) {
            ::DestroyMenu(bar.menu.handle);
            return fail("SetMenu failed");
        }
        ::DrawMenuBar(window);
        if (auto old = m_bars.find(window); old != m_bars.end()) {
            ::DestroyMenu(old->second.menu.handle);
            m_bars.erase(old);
        }
        m_bars.emplace(window, std::move(bar));
        return {};
    }

    // False for a window without a bar or an id that is not in its table, which lets the window
    // procedure pass the command on to the system.
    bool on_command(HWND window, UINT id) override {
        auto bar = m_bars.find(window);
        if (bar == m_bars.end()) return false;
        auto item = bar->second.menu.items.find(id);
        if (item == bar->second.menu.items.end()) return false;
        // Windows does not toggle a check mark by itself, so the stored state is flipped and then
        // shown before the click is reported.
        if (auto check = bar->second.menu.checks.find(id); check != bar->second.menu.checks.end()) {
            check->second = !check->second;
            ::CheckMenuItem(bar->second.menu.handle, id, MF_BYCOMMAND | (check->second ? MF_CHECKED : MF_UNCHECKED));
        }
        // Copies: the click may replace this very menu.
        const std::string item_id = item->second;
        const MenuClick click = bar->second.click;
        if (click) click(item_id);
        return true;
    }

    void forget(HWND window) override {
        // The system destroys a window's menu with the window.
        m_bars.erase(window);
    }

private:
    struct WindowBar {
        BuiltMenu menu;
        MenuClick click;
    };

    std::function<HWND(std::string_view)> m_window;
    std::function<bool(std::function<void()>)> m_post;
    std::map<HWND, WindowBar> m_bars;
};

}  // namespace

std::unique_ptr<WinMenuBackend> make_win_menu_backend(std::function<HWND(std::string_view label)> window,
                                                      std::function<bool(std::function<void()>)> post) {
    return std::make_unique<WinMenus>(std::move(window), std::move(post));
}

}  // namespace varnel::host::win
