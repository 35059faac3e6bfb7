// Files dragged onto a Windows host's web view: the shell's drop target
// reports them as window events instead of the page receiving them.

#include "host/win/win_host.hpp"

#include "host/win/drop_target.hpp"

#include <algorithm>
#include <cstdio>

namespace varnel::host::win {

nlohmann::json WinHost::client_position(const View& view, POINT screen) const {
    ::ScreenToClient(view.window, &screen);
    return {{"x", screen.x}, {"y", screen.y}};
}

namespace {

bool of_this_process(HWND window) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process == ::GetCurrentProcessId();
}

}  // namespace

Result<void> WinHost::register_drop_target(View& view) {
    const std::string label = view.label;
    view.drop_target = make_drop_target(DropCallbacks{
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label))
                emit(WindowEventKind::drag_enter, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        },
        [this, label](POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_over, *v, {{"position", client_position(*v, at)}});
        },
        [this, label] {
            if (View* v = find(label)) emit(WindowEventKind::drag_leave, *v);
        },
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label))
                emit(WindowEventKind::drag_drop, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        }});
    // OLE looks for a drop target from the window under the cursor up through
    // its parents, so the container's covers every window inside it that has
    // none of its own. Without it the page would get no drop at all.
    if (HRESULT hr = add_drop_window(view, view.container); FAILED(hr)) {
        return std::unexpected(hresult_error("RegisterDragDrop", hr));
    }
    // The runtime's windows inside the container that exist by now; those it
    // makes later are added when they come (drop_window_changed).
    ::EnumChildWindows(
        view.container,
        [](HWND child, LPARAM data) -> BOOL {
            auto* v = reinterpret_cast<View*>(data);
            report_drop_refusal(add_drop_window(*v, child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&view));
    return {};
}

HRESULT WinHost::add_drop_window(View& view, HWND window) {
    if (std::ranges::find(view.drop_windows, window) != view.drop_windows.end()) return S_OK;
    // A window of another process (the browser's own) cannot take ours; the
    // container's serves it.
    if (!of_this_process(window)) return S_OK;
    const HRESULT hr = ::RegisterDragDrop(window, view.drop_target.get());
    if (SUCCEEDED(hr)) view.drop_windows.push_back(window);
    return hr;
}

void WinHost::drop_window_changed(View& view, HWND window, bool created) {
    if (!view.drop_target) return;
    if (created) {
        report_drop_refusal(add_drop_window(view, window));
    } else if (std::erase(view.drop_windows, window) > 0) {
        (void)::RevokeDragDrop(window);
    }
}

void WinHost::report_drop_refusal(HRESULT hr) {
    // The one place a refusal is let go: the container's target still takes
    // drops on that window, unless the runtime put one of its own there
    // (DRAGDROP_E_ALREADYREGISTERED), which then decides what a drop does.
    // Said on standard error, as nothing else would tell.
    if (SUCCEEDED(hr)) return;
    std::fprintf(stderr, "varnel: a window of the web view keeps its own drop handling: %s\n",
                 hresult_error("RegisterDragDrop", hr).message().c_str());
}

}  // namespace varnel::host::win
