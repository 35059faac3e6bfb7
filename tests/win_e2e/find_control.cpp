// Where a dialog's button is on the screen, for a test that clicks it: keys
// sent to Wine through an X server without a window manager reach no
// window, but a click does.
//
//   varnel_find_control.exe TITLE ID
//
// waits up to 20 s for a shown top-level window titled TITLE that has a
// shown, enabled control with the dialog id ID among its descendants, and
// writes the control's centre in screen coordinates as "X Y". Ends with 1
// when there is none by then.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    const wchar_t* title;
    int id;
    HWND control = nullptr;
};

BOOL CALLBACK visit_child(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (::GetDlgCtrlID(child) == search->id && ::IsWindowVisible(child) && ::IsWindowEnabled(child)) {
        search->control = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK visit_top(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    if (::IsWindowVisible(window) && std::wcscmp(title, search->title) == 0) {
        ::EnumChildWindows(window, visit_child, data);
    }
    return search->control == nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: varnel_find_control TITLE ID\n");
        return 2;
    }
    Search search{argv[1], static_cast<int>(std::wcstol(argv[2], nullptr, 10))};
    for (int tries = 0; tries < 200; ++tries) {
        search.control = nullptr;
        ::EnumWindows(visit_top, reinterpret_cast<LPARAM>(&search));
        RECT r{};
        if (search.control != nullptr && ::GetWindowRect(search.control, &r)) {
            std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
            return 0;
        }
        ::Sleep(100);
    }
    std::fprintf(stderr, "no shown window titled \"%ls\" with an enabled control %d\n", argv[1], search.id);
    return 1;
}
