#pragma once

// The read-only bundle every part of the shell shares, built once at start.

#include <memory>

#include "assets/asset_store.hpp"
#include "config/app_config.hpp"
#include "config/permission_set.hpp"

namespace varnel {

struct AppContext {
    AppConfig config;
    AssetStore assets;
    PermissionSet permissions;

    [[nodiscard]] const PackageIdentity& package() const noexcept { return config.package; }
};

// Builds the context from what is compiled into the program; `extra`
// admits a build's own facilities (see PermissionSet::application).
[[nodiscard]] Result<std::unique_ptr<AppContext>> build_app_context(const std::vector<FacilityPermissions>& extra = {});

}  // namespace varnel
