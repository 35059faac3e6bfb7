// Page menus as Win32 menus, on a real (hidden) window under Wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/win/win_menus.hpp"

namespace varnel::host {
namespace {

// Leaves the enabled and checked flags at MenuNode's defaults, so a test that needs a greyed or
// ticked item sets them on the returned node before adding it to a parent. Children are stored by
// value: a change made after push_back does not reach the copy.
MenuNode item(std::string id, std::string text, MenuNodeKind kind = MenuNodeKind::item) {
    MenuNode node;
    node.kind = kind;
    node.id = std::move(id);
    node.text = std::move(text);
    return node;
}

class WinMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = ::CreateWindowExW(0, L"STATIC", L"menus", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use m_window
        // without checking it again.
        ASSERT_NE(m_window, nullptr) << "CreateWindowExW failed with " << ::GetLastError();
        // Only the label "main" leads to a window; any other gives null, which is how the tests
        // ask for a window that is not there. Posted work is stored in m_posted and never run, so
        // that list only shows whether the backend handed work over.
        m_menus =
            win::make_win_menu_backend([this](std::string_view label) { return label == "main" ? m_window : nullptr; },
                                       [this](std::function<void()> work) {
                                           m_posted.push_back(std::move(work));
                                           return true;
                                       });
    }
    void TearDown() override {
        // The backend goes first, while the window it was given through the label lookup still
        // exists.
        m_menus.reset();
        ::DestroyWindow(m_window);
    }

    // The id Windows shows for the n-th item of the bar's first submenu.
    UINT id_of(int index) const {
        // Looks the bar up afresh on each call, so after a bar has been replaced the id comes from
        // the new one. The index is a position counted from 0, separators included.
        HMENU sub = ::GetSubMenu(::GetMenu(m_window), 0);
        return ::GetMenuItemID(sub, index);
    }

    HWND m_window = nullptr;
    std::unique_ptr<win::WinMenuBackend> m_menus;
    std::vector<std::function<void()>> m_posted;
};

TEST_F(WinMenusTest, WindowMenuBarReportsClicksAndTogglesCheckItems) {
    MenuNode file = item("file", "File", MenuNodeKind::submenu);
    file.children.push_back(item("open", "Open"));
    MenuNode check = item("wrap", "Wrap", MenuNodeKind::check);
    check.checked = true;
    file.children.push_back(check);
    MenuNode separator;
    separator.kind = MenuNodeKind::predefined;
    separator.predefined = "Separator";
    file.children.push_back(separator);
    MenuNode disabled = item("quit", "Quit");
    disabled.enabled = false;
    file.children.push_back(disabled);
    MenuNode bar = item("bar", "", MenuNodeKind::menu);
    bar.children.push_back(file);

    std::vector<std::string> clicks;
    // The callback holds a reference to the local vector, and the backend outlives the test body
    // until TearDown. That works because clicks are reported only through on_command, which
    // TearDown does not call.
    ASSERT_TRUE(m_menus->set_window_menu("main", bar, [&](const std::string& id) { clicks.push_back(id); }));
    HMENU sub = ::GetSubMenu(::GetMenu(m_window), 0);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(::GetMenuItemCount(sub), 4);
    // Positions follow the order of the children: 0 is open, 1 wrap, 2 the separator and 3 quit.
    EXPECT_TRUE(::GetMenuState(sub, 3, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(::GetMenuState(sub, 2, MF_BYPOSITION) & MF_SEPARATOR);

    EXPECT_TRUE(m_menus->on_command(m_window, id_of(0)));
    // The id is kept because the state checks below look the item up by command, while id_of takes
    // a position.
    const UINT wrap = id_of(1);
    EXPECT_TRUE(::GetMenuState(sub, wrap, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(m_menus->on_command(m_window, wrap));
    EXPECT_FALSE(::GetMenuState(sub, wrap, MF_BYCOMMAND) & MF_CHECKED);  // toggled before the click is reported
    EXPECT_EQ(clicks, (std::vector<std::string>{"open", "wrap"}));

    // Commands that are not ours are left to the window.
    EXPECT_FALSE(m_menus->on_command(m_window, 9999));
    // An id that was accepted for the test window is refused with a null window: the id alone does
    // not decide.
    EXPECT_FALSE(m_menus->on_command(nullptr, id_of(0)));
}

TEST_F(WinMenusTest, ANewBarReplacesTheOldOne) {
    MenuNode first = item("bar", "", MenuNodeKind::menu);
    MenuNode a = item("a", "A", MenuNodeKind::submenu);
    a.children.push_back(item("a1", "A1"));
    first.children.push_back(a);
    MenuNode second = item("bar", "", MenuNodeKind::menu);
    MenuNode b = item("b", "B", MenuNodeKind::submenu);
    b.children.push_back(item("b1", "B1"));
    second.children.push_back(b);

    std::vector<std::string> clicks;
    // The prefix records which bar's callback ran, so a click on the new bar that reached the old
    // callback would show up as "1:".
    ASSERT_TRUE(m_menus->set_window_menu("main", first, [&](const std::string& id) { clicks.push_back("1:" + id); }));
    ASSERT_TRUE(m_menus->set_window_menu("main", second, [&](const std::string& id) { clicks.push_back("2:" + id); }));
    EXPECT_TRUE(m_menus->on_command(m_window, id_of(0)));
    EXPECT_EQ(clicks, (std::vector<std::string>{"2:b1"}));
}

TEST_F(WinMenusTest, MenusNeedAWindowThatIsShown) {
    const MenuNode menu = item("m", "", MenuNodeKind::menu);
    auto unknown = m_menus->popup("other", std::nullopt, menu, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "the window is not shown");
    // The test window was never shown: a context menu has nowhere to go.
    auto hidden = m_menus->popup("main", PhysicalPosition{1, 1}, menu, {});
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message(), "the window is not shown");
    // Both refusals happen before the backend posts anything.
    EXPECT_TRUE(m_posted.empty());
    EXPECT_FALSE(m_menus->set_window_menu("other", menu, {}));
}

}  // namespace
}  // namespace varnel::host
