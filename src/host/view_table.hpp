#pragma once

// The windows of a host, each with the record the host keeps for it (its
// View), by label and in the order they were made. Each window holds one
// web view labelled like it, so a label names both.
//
// Threads: main thread only, like the windows themselves.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::host {

template <class View>
class ViewTable {
public:
    using Map = std::map<std::string, std::unique_ptr<View>, std::less<>>;

    // The view labelled `label`, or nullptr.
    [[nodiscard]] View* find(std::string_view label) const {
        auto it = m_views.find(label);
        return it == m_views.end() ? nullptr : it->second.get();
    }

    // The first view, in label order, for which `match` holds, or nullptr.
    template <class Match>
    [[nodiscard]] View* find_if(Match match) const {
        for (const auto& [label, view] : m_views) {
            if (match(std::as_const(*view))) return view.get();
        }
        return nullptr;
    }

    [[nodiscard]] bool contains(std::string_view label) const { return m_views.contains(label); }
    [[nodiscard]] bool empty() const { return m_views.empty(); }

    // `label` itself when a view has it.
    [[nodiscard]] std::optional<std::string> label_of(std::string_view label) const {
        if (!m_views.contains(label)) return std::nullopt;
        return std::string(label);
    }

    [[nodiscard]] std::vector<std::string> labels_in_order() const { return m_order; }

    // Adds `view` under a label no view has yet, last in the order.
    View& add(const std::string& label, std::unique_ptr<View> view) {
        View& added = *m_views.emplace(label, std::move(view)).first->second;
        m_order.push_back(label);
        return added;
    }

    // Takes the view labelled `label` out of the table; nullptr when there
    // is none.
    std::unique_ptr<View> take(std::string_view label) {
        std::erase(m_order, label);
        auto it = m_views.find(label);
        if (it == m_views.end()) return nullptr;
        return std::move(m_views.extract(it).mapped());
    }

    // Drops the view labelled `label`, if any.
    void erase(std::string_view label) { take(label); }

    void clear() {
        m_views.clear();
        m_order.clear();
    }

    // Takes every view out, in label order.
    Map take_all() {
        m_order.clear();
        return std::exchange(m_views, {});
    }

    // Every view in label order; the table must not change while walked.
    [[nodiscard]] typename Map::const_iterator begin() const { return m_views.begin(); }
    [[nodiscard]] typename Map::const_iterator end() const { return m_views.end(); }

private:
    Map m_views;
    std::vector<std::string> m_order;  // labels in creation order
};

}  // namespace varnel::host
