/*
 * Loads the embedded configuration and assets into a new context, whose permission set a separate
 * call then builds from the facilities' declarations.
 */
#include "app/app_context.hpp"

namespace varnel {

Result<std::unique_ptr<AppContext>> build_app_context() {
    auto config = AppConfig::load_embedded();
    if (!config) return propagate(config);
    return std::make_unique<AppContext>(AppContext{std::move(*config), AssetStore::embedded(), {}});
}

Result<void> grant_permissions(AppContext& context, const std::vector<FacilityPermissions>& declared) {
    auto permissions = PermissionSet::application(declared);
    if (!permissions) return propagate(permissions);
    // Assigned only after a successful build, so a failure leaves the context unchanged.
    context.permissions = std::move(*permissions);
    return {};
}

}  // namespace varnel
