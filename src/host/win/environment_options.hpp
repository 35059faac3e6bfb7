#pragma once

// Our implementation of the WebView2 environment options: what the runtime
// is told when an environment is created (browser arguments, language,
// tracking prevention, extensions). The object answers the option versions
// it knows, each through a vtable of its own, and refuses the rest, which
// leaves those options at the runtime's defaults.

#include <string>

#include "host/win/com.hpp"
#include "host/win/webview2.hpp"

namespace varnel::host::win {

struct EnvironmentSettings {
    std::wstring browser_arguments;
    std::wstring language;  // a locale name, e.g. "en-US" or "de"
    bool tracking_prevention = true;
    bool browser_extensions = false;
};

[[nodiscard]] ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentSettings settings);

}  // namespace varnel::host::win
