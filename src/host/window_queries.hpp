#pragma once

// What the page's window and web view queries ask of the window system.
// Implemented by each host; every call is made on the main thread (facility
// commands run there) and answers at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace varnel::host {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct MonitorInfo {
    std::optional<std::string> name;
    PhysicalSize size;
    PhysicalPosition position;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
};

// A snapshot of one window, physical pixels throughout.
struct WindowState {
    double scale_factor = 1.0;
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
    std::string title;
    Theme theme = Theme::light;
    std::optional<MonitorInfo> current_monitor;
};

struct WebviewBounds {
    PhysicalPosition position;  // inside its window
    PhysicalSize size;
};

class WindowQueries {
public:
    virtual ~WindowQueries() = default;

    // Labels of the open windows, in creation order.
    [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
    // Nothing when no window has this label.
    [[nodiscard]] virtual std::optional<WindowState> window_state(std::string_view label) const = 0;

    [[nodiscard]] virtual std::vector<MonitorInfo> monitors() const = 0;
    [[nodiscard]] virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    // The monitor containing the point (physical pixels), if any.
    [[nodiscard]] virtual std::optional<MonitorInfo> monitor_from_point(double x, double y) const = 0;
    // The mouse pointer on the screen, physical pixels.
    [[nodiscard]] virtual std::pair<double, double> cursor_position() const = 0;

    // Maximizes a resizable window that is not maximized and restores one
    // that is; leaves a window that is not resizable alone. False when no
    // window has this label.
    virtual bool toggle_maximize(std::string_view label) = 0;

    // Nothing when no web view has this label.
    [[nodiscard]] virtual std::optional<WebviewBounds> webview_bounds(std::string_view label) const = 0;
};

}  // namespace varnel::host
