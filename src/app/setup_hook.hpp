#pragma once

#include "app/application.hpp"

namespace varnel {

// The application's start-up hook: refuses new windows on the main web view
// and starts the background update check.
[[nodiscard]] Result<void> setup_hook(Application& app);

// The `updater` facility's place in the registration order until its page
// commands exist: it answers no command yet.
[[nodiscard]] bridge::Facility updater_placeholder_facility();

}  // namespace varnel
