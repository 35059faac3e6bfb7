#pragma once

// Native menus on Windows: context menus (TrackPopupMenu) and window menu
// bars (SetMenu), built from the menu facility's snapshots. Main thread only.

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "host/menu_backend.hpp"

namespace varnel::host::win {

class WinMenuBackend : public MenuBackend {
public:
    // A command from a window's menu bar (WM_COMMAND from a menu). True when
    // it was one of ours.
    virtual bool on_command(HWND window, UINT id) = 0;
    // The window is going; its menu bar goes with it.
    virtual void forget(HWND window) = 0;
};

// `window` gives the HWND of a label (nullptr when there is none); `post`
// queues work to the main thread, where a context menu runs its own modal
// loop after the facility's call has returned.
[[nodiscard]] std::unique_ptr<WinMenuBackend> make_win_menu_backend(std::function<HWND(std::string_view label)> window,
                                                                    std::function<bool(std::function<void()>)> post);

}  // namespace varnel::host::win
