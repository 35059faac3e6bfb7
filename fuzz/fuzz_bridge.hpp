#pragma once

// The bridge the bridge's fuzz targets drive, made fresh for each input: the
// tests' fake host with web views "main" (window "main") and "second"
// (window "other"), the tests' application control, the application's
// permission set as the bridge's own facilities and the process facility
// declare it, the tests' invoke key, the Linux page scripts and the process
// facility.

#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/process_facility.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "fuzz_support.hpp"
#include "test_permissions.hpp"

namespace varnel::fuzz {

// Built once: every input is checked against the same set.
inline const PermissionSet& application_permissions() {
    static const PermissionSet set = [] {
        auto built = PermissionSet::application(bridge::declared_permissions({bridge::process_facility()}));
        if (!built) broken("the application's permission set builds", __FILE__, __LINE__);
        return std::move(*built);
    }();
    return set;
}

inline bridge::BridgeOptions linux_options() {
    bridge::BridgeOptions options;
    options.os_name = "linux";
    return options;
}

struct FuzzBridge {
    test_support::FakeHost host;
    test_support::FakeApp app;
    bridge::Bridge bridge{host, app, application_permissions(), std::string(test_support::test_key), linux_options()};

    FuzzBridge() {
        host.webviews.emplace("second", "other");
        bridge.register_facility(bridge::process_facility());
    }
};

}  // namespace varnel::fuzz
