/*
 * Turns a tree of MenuNode into GTK menu widgets and shows it over a window, one menu at a time.
 * build_menu and build_item call each other, so submenus nest as the nodes do. Items that report
 * clicks share one callback and carry their own id, so a click runs from GTK's "activate" signal
 * through on_activate to the callback given to popup. The backend keeps the shown menu until the
 * next popup, or its own end, drops it.
 */
#include "host/gtk/gtk_menus.hpp"

#include <algorithm>
#include <string>

namespace varnel::host::gtk {

namespace {

// What an item's "activate" handler needs; owned by the signal connection
// and freed with it.
struct Activation {
    // Shared by the whole menu tree: the callback lives until the last connection that refers to
    // it is freed.
    std::shared_ptr<MenuClick> click;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    // Calling an empty std::function throws, so a menu without a callback ignores the click.
    if (*a->click) (*a->click)(a->id);
}

// GLib calls this when the closure goes, which happens at the latest when the item is destroyed.
void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

GtkWidget* build_menu(const MenuNode& node, const std::shared_ptr<MenuClick>& click);

GtkWidget* build_item(const MenuNode& node, const std::shared_ptr<MenuClick>& click) {
    // A separator returns before any signal is connected, so its id is never reported.
    if (node.kind == MenuNodeKind::predefined && node.predefined == "Separator") return gtk_separator_menu_item_new();
    GtkWidget* item = nullptr;
    if (node.kind == MenuNodeKind::check) {
        item = gtk_check_menu_item_new_with_label(node.text.c_str());
        // This must come before the handler is connected: setting a check item active emits
        // "activate", which would report a click nobody made.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked ? TRUE : FALSE);
    } else {
        item = gtk_menu_item_new_with_label(node.text.c_str());
    }
    gtk_widget_set_sensitive(item, node.enabled ? TRUE : FALSE);
    if (node.kind == MenuNodeKind::submenu) {
        // An item that opens a submenu gets no handler; only the items inside it report.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(node, click));
    } else {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{click, node.id},
                              free_activation, GConnectFlags{});
    }
    return item;
}

GtkWidget* build_menu(const MenuNode& node, const std::shared_ptr<MenuClick>& click) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& child : node.children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(child, click));
    // New widgets start hidden. For a GtkMenu this shows the items but not the menu itself, which
    // appears when it is popped up.
    gtk_widget_show_all(menu);
    return menu;
}

class GtkMenus final : public MenuBackend {
public:
    explicit GtkMenus(std::function<GtkWindow*(std::string_view)> window) : m_window(std::move(window)) {}
    ~GtkMenus() override { drop_shown(); }
    GtkMenus(const GtkMenus&) = delete;
    GtkMenus& operator=(const GtkMenus&) = delete;

    Result<void> popup(std::string_view window_label, std::optional<PhysicalPosition> at, const MenuNode& menu,
                       MenuClick on_click) override {
        GtkWindow* window = m_window(window_label);
        // A window has no GdkWindow until it is realized, and the menu is placed against that.
        // Failing here, before drop_shown, leaves the previous menu untouched.
        if (window == nullptr || gtk_widget_get_window(GTK_WIDGET(window)) == nullptr)
            return fail("the window is not shown");
        // The menu stays alive until the next popup: an item's "activate"
        // arrives after the menu has already been deactivated.
        drop_shown();
        m_shown = build_menu(menu, std::make_shared<MenuClick>(std::move(on_click)));
        // A new widget's reference is floating; sinking it makes m_shown an owner, so the menu
        // outlives the detach in drop_shown.
        g_object_ref_sink(m_shown);
        gtk_menu_attach_to_widget(GTK_MENU(m_shown), GTK_WIDGET(window), nullptr);
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        GdkRectangle rect{0, 0, 1, 1};
        if (at) {
            // GTK places in logical pixels.
            const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
            // The division drops the fraction: at scale 2, a physical x of 301 becomes 150.
            rect.x = at->x / scale;
            rect.y = at->y / scale;
        } else {
            // Not gtk_menu_popup_at_pointer: the call arrives through the web
            // view's IPC, so there is no current GDK event for it to use.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
            GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            // The answer is relative to the window and already logical, so it is not divided. With
            // no pointer, the rectangle stays at the window's top left corner.
            if (pointer != nullptr) gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
        }
        // The menu's top left corner meets the rectangle's. The call returns while the menu is
        // still open; the choice comes later through the callback.
        gtk_menu_popup_at_rect(GTK_MENU(m_shown), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               nullptr);
        return {};
    }

    Result<void> set_window_menu(std::string_view, const MenuNode&, MenuClick) override {
        return fail("window menu bars are not available on this host");
    }

private:
    void drop_shown() {
        if (m_shown == nullptr) return;
        // Detaching gives up the window's reference, destroying frees the items with their
        // Activation records, and the last unref gives up our own.
        gtk_menu_detach(GTK_MENU(m_shown));
        gtk_widget_destroy(m_shown);
        g_object_unref(m_shown);
        m_shown = nullptr;
    }

    std::function<GtkWindow*(std::string_view)> m_window;
    GtkWidget* m_shown = nullptr;
};

}  // namespace

std::unique_ptr<MenuBackend> make_menu_backend(std::function<GtkWindow*(std::string_view label)> window) {
    return std::make_unique<GtkMenus>(std::move(window));
}

}  // namespace varnel::host::gtk
