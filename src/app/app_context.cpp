#include "app/app_context.hpp"

#include "bridge/bridge_names.hpp"

namespace varnel {

Result<std::unique_ptr<AppContext>> build_app_context(const std::vector<FacilityPermissions>& extra) {
    auto config = AppConfig::load_embedded();
    if (!config) return propagate(config);
    auto permissions = PermissionSet::application(bridge::names::prefix, extra);
    if (!permissions) return propagate(permissions);
    return std::make_unique<AppContext>(
        AppContext{std::move(*config), AssetStore::embedded(), std::move(*permissions)});
}

}  // namespace varnel
