#pragma once

#include <string_view>

namespace varnel {

// The one word every bridge name a page sees is formed from: header names
// ("Varnel-Callback"), page globals ("__VARNEL_INTERNALS__"), event names
// ("varnel://resize"), the drag-region attribute, the shell-version command
// and, as it stands, the application scheme's name.
inline constexpr std::string_view k_bridge_prefix = "varnel";
inline constexpr std::string_view k_app_scheme = "varnel";
inline constexpr std::string_view k_ipc_scheme = "ipc";

}  // namespace varnel
