// Files dragged onto a Windows host's web view: the shell's drop target
// reports them as window events instead of the page receiving them.

#include "host/win/win_host.hpp"

#include "host/win/drop_target.hpp"

namespace varnel::host::win {

nlohmann::json WinHost::client_position(const View& view, POINT screen) const {
    ::ScreenToClient(view.window, &screen);
    return {{"x", screen.x}, {"y", screen.y}};
}

void WinHost::register_drop_target(View& view) {
    const std::string label = view.label;
    view.drop_target = make_drop_target(DropCallbacks{
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_enter, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        },
        [this, label](POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_over, *v, {{"position", client_position(*v, at)}});
        },
        [this, label] {
            if (View* v = find(label)) emit(WindowEventKind::drag_leave, *v);
        },
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_drop, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        }});
    // The runtime's own windows sit inside the container; each gets the
    // target, as drops land on the innermost window.
    auto add = [&view](HWND w) {
        if (SUCCEEDED(::RegisterDragDrop(w, view.drop_target.get()))) view.drop_windows.push_back(w);
    };
    add(view.container);
    ::EnumChildWindows(
        view.container,
        [](HWND child, LPARAM data) -> BOOL {
            (*reinterpret_cast<decltype(add)*>(data))(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&add));
}

}  // namespace varnel::host::win
