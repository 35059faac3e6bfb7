#pragma once

// Native display of the page's menus. The menu facility keeps the menus
// themselves (items, texts, check states); a host that can show menus
// implements MenuBackend and receives a snapshot of a menu each time one
// must be shown or installed. A host without one leaves the facility's
// display commands failing with "menu error: ...".
//
// Threads: main thread only, for every call and every click callback.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "host/window_queries.hpp"

namespace varnel::host {

struct MenuIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

enum class MenuNodeKind { menu, submenu, item, check, icon, predefined };

struct MenuNode {
    MenuNodeKind kind = MenuNodeKind::item;
    std::string id;  // reported back on click
    std::string text;
    bool enabled = true;
    bool checked = false;                    // check items
    std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+S"
    std::optional<MenuIcon> icon;            // icon items
    // Predefined items: "Separator", "Copy", "Cut", "Paste", "SelectAll",
    // "Undo", "Redo", "Minimize", "Maximize", "Fullscreen", "Hide",
    // "HideOthers", "ShowAll", "CloseWindow", "Quit", "About", "Services".
    std::string predefined;
    std::vector<MenuNode> children;  // menus and submenus
};

// The id of the item the user chose. Check items have already toggled
// their native state when this runs.
using MenuClick = std::function<void(const std::string& item_id)>;

class MenuBackend {
public:
    virtual ~MenuBackend() = default;

    // Shows `menu` as a context menu over the window, at `at` (physical
    // pixels inside the window) or at the mouse pointer. Answers as soon as
    // the menu is up; `on_click` runs later, at most once.
    [[nodiscard]] virtual Result<void> popup(std::string_view window_label, std::optional<PhysicalPosition> at,
                                             const MenuNode& menu, MenuClick on_click) = 0;

    // Installs `menu` as the window's menu bar, replacing any earlier one.
    [[nodiscard]] virtual Result<void> set_window_menu(std::string_view window_label, const MenuNode& menu,
                                                       MenuClick on_click) = 0;
};

}  // namespace varnel::host
