#pragma once

// The invoke key and the permission set the bridge's tests are built with.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/facilities/process_facility.hpp"
#include "bridge/facility.hpp"
#include "config/permission_set.hpp"

namespace varnel::test_support {

// The invoke key every test bridge is built with; fuzz seeds carry it too,
// so that their calls get past the key check.
inline constexpr std::string_view test_key = "0123456789abcdefghij";

// The catalogue declared by the bridge's own facilities, the process
// facility and `facilities` (those a test registers), plus a facility
// "test" whose commands the tests define, granted to the windows "main",
// "second" and "quiet" for local pages.
inline PermissionSet test_permissions(std::vector<std::string> extra_grants = {},
                                      const std::vector<bridge::Facility>& facilities = {}) {
    std::vector<bridge::Facility> declaring{bridge::process_facility()};
    for (const auto& facility : facilities) {
        if (facility.name != "process") declaring.push_back(facility);
    }
    auto declared = bridge::declared_permissions(declaring);
    declared.push_back(
        {"test",
         {"echo", "reply", "missing", "channel", "big", "channel2", "stream", "header"},
         {"allow-echo", "allow-reply", "allow-missing", "allow-channel", "allow-channel2", "allow-header"}});
    declared.push_back({"nosuch", {"thing"}, {"allow-thing"}});
    declared.push_back({"tëst", {"ëcho"}, {"allow-ëcho"}});
    auto catalogue = PermissionCatalogue::shell(declared);
    if (!catalogue) throw std::runtime_error(catalogue.error().message());
    PermissionGrant grant;
    grant.permissions = {"core:default", "process:default", "test:default", "nosuch:default", "tëst:default"};
    for (auto& g : extra_grants) grant.permissions.push_back(std::move(g));
    grant.windows = {"main", "second", "quiet"};
    grant.context = OriginContext{OriginContext::Local{}};
    auto built = PermissionSet::build(*catalogue, {grant});
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
}

}  // namespace varnel::test_support
