/*
 * Handles a window event in two separate steps: a name lookup decides whether pages hear of it,
 * then a second switch decides what the bridge and the resource tables forget.
 */
#include "app/window_events.hpp"

namespace varnel {

std::optional<std::string_view> window_event_suffix(host::WindowEventKind kind) {
    using K = host::WindowEventKind;
    // There is no default label, so a compiler can warn about a kind missing here; such a kind
    // would reach the final nullopt and raise no event.
    switch (kind) {
    case K::resized: return "resize";
    case K::moved: return "move";
    case K::focused: return "focus";
    case K::blurred: return "blur";
    case K::scale_changed: return "scale-change";
    case K::theme_changed: return "theme-changed";
    case K::close_requested: return "close-requested";
    case K::destroyed: return "destroyed";
    case K::drag_enter: return "drag-enter";
    case K::drag_over: return "drag-over";
    case K::drag_drop: return "drag-drop";
    case K::drag_leave: return "drag-leave";
    case K::page_loading: return std::nullopt;
    }
    return std::nullopt;
}

void route_window_event(bridge::Bridge& bridge, bridge::ResourceTables& resources, const host::WindowEvent& event) {
    // Emitted before anything is forgotten, so listeners registered under this label are still
    // there when its destroyed event goes out.
    if (auto suffix = window_event_suffix(event.kind))
        bridge.emit_window_event(event.window_label, *suffix, event.payload);
    switch (event.kind) {
    case host::WindowEventKind::page_loading: bridge.forget_page_listeners(event.window_label); break;
    case host::WindowEventKind::destroyed:
        bridge.forget_page_listeners(event.window_label);
        resources.drop_webview(event.window_label);
        break;
    default: break;
    }
}

}  // namespace varnel
