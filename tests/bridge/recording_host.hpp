#pragma once

// A web view host that records what the bridge asks of it.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "config/permission_set.hpp"

namespace varnel::bridge::testing {

class RecordingHost final : public host::WebviewHost {
public:
    // web view label -> window label
    std::map<std::string, std::string, std::less<>> webviews{{"main", "main"}};

    bool eval(std::string_view webview_label, std::string script) override {
        std::lock_guard lock(m_mutex);
        m_evals.emplace_back(std::string(webview_label), std::move(script));
        return webviews.contains(webview_label);
    }
    bool post(std::function<void()> work) override {
        work();
        return true;
    }
    std::optional<std::string> window_of(std::string_view label) const override {
        auto it = webviews.find(label);
        if (it == webviews.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> webview_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, window] : webviews) out.push_back(label);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> take_evals() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_evals, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_evals;
};

class RecordingApp final : public AppControl {
public:
    void exit(int code) override {
        exit_code = code;
        if (on_exit) on_exit(code);
    }
    void restart() override { ++restarts; }

    std::optional<int> exit_code;
    int restarts = 0;
    // Called after recording, on the caller's thread: lets a test wait for
    // an exit asked from a worker.
    std::function<void(int)> on_exit;
};

// The shell's catalogue plus a facility "test" whose commands the tests
// define, granted to the windows "main", "second" and "quiet" for local pages.
inline PermissionSet test_permissions(std::vector<std::string> extra_grants = {}) {
    auto catalogue = PermissionCatalogue::shell("varnel");
    catalogue.facilities.push_back({"test", {"echo", "reply", "missing", "channel", "big", "channel2", "stream"},
                                     {"allow-echo", "allow-reply", "allow-missing", "allow-channel", "allow-channel2"}});
    catalogue.facilities.push_back({"nosuch", {"thing"}, {"allow-thing"}});
    catalogue.facilities.push_back({"tëst", {"ëcho"}, {"allow-ëcho"}});
    PermissionGrant grant;
    grant.permissions = {"core:default", "process:default", "test:default", "nosuch:default", "tëst:default"};
    for (auto& g : extra_grants) grant.permissions.push_back(std::move(g));
    grant.windows = {"main", "second", "quiet"};
    grant.context = OriginContext{OriginContext::Local{}};
    auto built = PermissionSet::build(catalogue, {grant});
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
}

inline constexpr std::string_view test_key = "0123456789abcdefghij";

}  // namespace varnel::bridge::testing
