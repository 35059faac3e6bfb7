#pragma once

// A web view host for tests, fuzz targets and benchmarks: a table of web
// views and the windows that hold them, scripts recorded instead of run,
// and posted work run at once on the calling thread.
//
// Threads: eval() may be called from any thread; what it records is guarded
// by a mutex. `webviews` is plain data: change it only while no other
// thread uses the host.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/webview.hpp"

namespace varnel::test_support {

class FakeHost final : public host::WebviewHost {
public:
    // One script handed to eval(): web view label, script.
    using Eval = std::pair<std::string, std::string>;

    // What eval() keeps: every script, or only their number (for loops that
    // would otherwise hold millions of scripts).
    enum class Keep { scripts, count };

    explicit FakeHost(Keep keep = Keep::scripts) : m_keep(keep) {}

    // web view label -> window label
    std::map<std::string, std::string, std::less<>> webviews{{"main", "main"}};

    // Records the script whatever the label, and answers as a host does:
    // false when no such web view exists.
    bool eval(std::string_view webview_label, std::string script) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_eval_count;
            if (m_keep == Keep::scripts) m_evals.emplace_back(std::string(webview_label), std::move(script));
        }
        m_recorded.notify_all();
        return webviews.contains(webview_label);
    }

    bool post(std::function<void()> work) override {
        work();
        return true;
    }

    std::optional<std::string> window_of(std::string_view webview_label) const override {
        auto it = webviews.find(webview_label);
        if (it == webviews.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> webview_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, window] : webviews) out.push_back(label);
        return out;
    }

    // The scripts recorded since the last take, oldest first.
    std::vector<Eval> take_evals() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_evals, {});
    }

    // Waits until at least one script is recorded or `timeout` has passed,
    // then takes what there is (possibly nothing).
    std::vector<Eval> wait_for_evals(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_recorded.wait_for(lock, timeout, [&] { return !m_evals.empty(); });
        return std::exchange(m_evals, {});
    }

    // Every script handed over since construction, taken or not.
    [[nodiscard]] std::size_t eval_count() const {
        std::lock_guard lock(m_mutex);
        return m_eval_count;
    }

private:
    const Keep m_keep;
    mutable std::mutex m_mutex;
    std::condition_variable m_recorded;
    std::vector<Eval> m_evals;
    std::size_t m_eval_count = 0;
};

}  // namespace varnel::test_support
