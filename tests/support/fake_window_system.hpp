/*
 * Answers window, monitor and cursor queries from public fields that a test fills in, and keeps
 * the menus it is handed instead of showing them. Each query reads the fields afresh, so a change
 * shows in the next call. The click callback is stored with its menu, which lets a test play the
 * user's choice by calling it. Nothing here takes a lock, so the fields must not change while
 * another thread is querying.
 */
#pragma once

// A window system and a menu backend that answer from plain data, for the
// facilities that query windows and show menus.

#include <map>
#include <string>

#include "host/menu_backend.hpp"
#include "host/window_queries.hpp"

namespace varnel::test_support {

class FakeWindows final : public host::WindowQueries {
public:
    std::map<std::string, host::WindowState, std::less<>> windows;
    std::map<std::string, host::WebviewBounds, std::less<>> webviews;
    std::vector<host::MonitorInfo> all_monitors;
    std::pair<double, double> cursor{0, 0};
    std::vector<std::string> toggled;

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, state] : windows) out.push_back(label);
        return out;
    }
    std::optional<host::WindowState> window_state(std::string_view label) const override {
        auto it = windows.find(label);
        if (it == windows.end()) return std::nullopt;
        return it->second;
    }
    std::vector<host::MonitorInfo> monitors() const override { return all_monitors; }
    // The order of all_monitors matters: its first entry counts as the primary one.
    std::optional<host::MonitorInfo> primary_monitor() const override {
        if (all_monitors.empty()) return std::nullopt;
        return all_monitors.front();
    }
    std::optional<host::MonitorInfo> monitor_from_point(double x, double y) const override {
        for (const auto& m : all_monitors) {
            // Right and bottom edges are excluded, so a point on a shared edge belongs to one
            // monitor: with widths of 1920 side by side, x = 1920 falls to the second. Where
            // monitors overlap, the earlier entry wins.
            if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width &&
                y < m.position.y + m.size.height)
                return m;
        }
        return std::nullopt;
    }
    std::pair<double, double> cursor_position() const override { return cursor; }
    bool toggle_maximize(std::string_view label) override {
        if (!windows.contains(label)) return false;
        // Only the request is recorded, in call order; the state in `windows` stays as the test
        // set it.
        toggled.emplace_back(label);
        return true;
    }
    std::optional<host::WebviewBounds> webview_bounds(std::string_view label) const override {
        auto it = webviews.find(label);
        if (it == webviews.end()) return std::nullopt;
        return it->second;
    }
};

class FakeMenus final : public host::MenuBackend {
public:
    struct Shown {
        std::string window;
        std::optional<host::PhysicalPosition> at;
        host::MenuNode menu;
        host::MenuClick click;
    };
    std::optional<Shown> popped;
    std::map<std::string, Shown, std::less<>> bars;

    Result<void> popup(std::string_view window, std::optional<host::PhysicalPosition> at, const host::MenuNode& menu,
                       host::MenuClick click) override {
        // A later popup replaces this one, so a test that shows several must look at each before
        // the next.
        popped = Shown{std::string(window), at, menu, std::move(click)};
        return {};
    }
    Result<void> set_window_menu(std::string_view window, const host::MenuNode& menu, host::MenuClick click) override {
        // Keyed by window, so setting a menu again replaces that window's earlier one. A bar has
        // no position, hence the nullopt.
        bars[std::string(window)] = Shown{std::string(window), std::nullopt, menu, std::move(click)};
        return {};
    }
};

}  // namespace varnel::test_support
