#pragma once

// Files compiled into the program by the build (see src/config/CMakeLists.txt).

#include <string_view>

namespace varnel::embedded {

// The configuration document chosen at build time (VARNEL_CONFIG_FILE).
std::string_view config_document();

// The window icon as 32 x 32 RGBA pixels (4096 bytes).
std::string_view window_icon_rgba();

}  // namespace varnel::embedded
