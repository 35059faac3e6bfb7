#pragma once

#include <memory>

#include "app/application.hpp"
#include "bridge/facilities/updater_facility.hpp"

namespace varnel {

// The application's start-up hook: refuses new windows on the main web view
// and starts the background update check on `updates`' settings.
[[nodiscard]] Result<void> setup_hook(Application& app, std::shared_ptr<bridge::UpdateCommands> updates);

}  // namespace varnel
