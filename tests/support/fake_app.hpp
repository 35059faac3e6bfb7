#pragma once

// Application control for tests, fuzz targets and benchmarks: records the
// exit and restart requests instead of ending anything.

#include <functional>
#include <optional>

#include "bridge/app_control.hpp"

namespace varnel::test_support {

class FakeApp final : public bridge::AppControl {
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

}  // namespace varnel::test_support
