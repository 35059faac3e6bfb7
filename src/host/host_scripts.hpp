#pragma once

// The page-side scripts of the hosts themselves, in scripts/*.js, embedded
// at build time. The bridge's own scripts come after them.

#include <string_view>

namespace varnel::host::scripts {

// Defines window.ipc, the page's channel to the shell, on either web view.
std::string_view ipc_object();

}  // namespace varnel::host::scripts
