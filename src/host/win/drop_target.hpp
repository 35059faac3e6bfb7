#pragma once

// The shell's own drop target for files dragged onto a web view: it reports
// the drag to the host instead of letting the page receive the files.
// Registered on the web view's windows; OLE calls it on the main thread.

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "host/win/com.hpp"

namespace varnel::host::win {

struct DropCallbacks {
    // Positions are screen coordinates in physical pixels.
    std::function<void(std::vector<std::string> paths, POINT at)> enter;
    std::function<void(POINT at)> over;
    std::function<void()> leave;
    std::function<void(std::vector<std::string> paths, POINT at)> drop;
};

[[nodiscard]] ComPtr<IDropTarget> make_drop_target(DropCallbacks callbacks);

// The files a drag carries (CF_HDROP), as UTF-8 paths; empty for anything
// else.
[[nodiscard]] std::vector<std::string> dropped_paths(IDataObject* data);

}  // namespace varnel::host::win
