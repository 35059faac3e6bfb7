#pragma once

// What the facilities reach of the shell: the host's windows, web views,
// dialogs and menus, and the configuration. One object, made by the
// application once its host exists and handed to each facility it makes.
//
// Threads: the host's parts are for the main thread, where the bridge
// calls facility handlers; config() for any thread.

#include "config/app_config.hpp"
#include "host/dialogs.hpp"
#include "host/menu_backend.hpp"
#include "host/webview.hpp"
#include "host/window_queries.hpp"

namespace varnel::bridge {

class Services {
public:
    struct HostParts {
        host::WebviewHost* webviews = nullptr;
        host::WindowQueries* windows = nullptr;
        host::DialogBackend* dialogs = nullptr;
        // nullptr when the host has no native menus.
        host::MenuBackend* menus = nullptr;
    };

    // `config` and the host's parts outlive the object. A part that a
    // test's facilities never reach may be left out.
    Services(const AppConfig& config, HostParts host) : m_config(config), m_host(host) {}

    [[nodiscard]] const AppConfig& config() const noexcept { return m_config; }
    [[nodiscard]] host::WebviewHost& webviews() const { return *m_host.webviews; }
    [[nodiscard]] host::WindowQueries& windows() const { return *m_host.windows; }
    [[nodiscard]] host::DialogBackend& dialogs() const { return *m_host.dialogs; }
    [[nodiscard]] host::MenuBackend* menus() const noexcept { return m_host.menus; }

private:
    const AppConfig& m_config;
    const HostParts m_host;
};

}  // namespace varnel::bridge
