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

// Builds the context from what is compiled into the program. Its permission
// set stays empty (every call refused) until grant_permissions() fills it:
// the facilities, made once the configuration is there, declare it.
[[nodiscard]] Result<std::unique_ptr<AppContext>> build_app_context();

// The application's permission set from the facilities' declarations
// (PermissionSet::application). Before the bridge exists.
[[nodiscard]] Result<void> grant_permissions(AppContext& context, const std::vector<FacilityPermissions>& declared);

}  // namespace varnel
