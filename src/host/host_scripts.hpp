#pragma once

// The page-side scripts of the hosts themselves, in scripts/*.js, embedded
// at build time. The bridge's own scripts come after them.

#include <string_view>

namespace varnel::host::scripts {

// Defines window.ipc, the page's channel to the shell, on either web view.
std::string_view ipc_object();

// A template: the script in place of __VARNEL_TEMPLATE_script__ runs only
// in the top-level document, for a web view that runs injected scripts in
// every frame.
std::string_view top_frame_only();

}  // namespace varnel::host::scripts
