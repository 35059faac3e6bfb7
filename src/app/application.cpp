#include "app/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "app/window_events.hpp"
#include "bridge/bridge_names.hpp"
#include "os/process.hpp"
#include "host/webview_rules.hpp"

namespace varnel {

namespace {

// The origin the application scheme names in its answers: that of the
// window's pages.
std::string origin_for(const WindowConfig& config, std::string_view app_scheme, host::SchemeForm form) {
    if (config.url.kind == WindowUrl::Kind::app) return host::app_origin(app_scheme, form, config.use_https_scheme);
    if (config.url.kind == WindowUrl::Kind::custom) {
        const Url& url = *config.url.url;
        if (form == host::SchemeForm::custom_scheme) return url.scheme() + "://" + url.host();
        return host::app_origin(url.scheme(), form, config.use_https_scheme);
    }
    return window_origin(*config.url.url, config.use_https_scheme);
}

}  // namespace

Result<std::unique_ptr<Application>> Application::create(const AppContext& context, std::string invoke_key) {
    std::unique_ptr<Application> app(new Application(context, std::move(invoke_key)));
    if (!app->m_host) return fail("cannot open the display");
    return app;
}

Application::Application(const AppContext& context, std::string invoke_key)
    : m_context(context),
      m_invoke_key(std::move(invoke_key)),
      m_app_scheme(context.assets, std::string(bridge::names::app_scheme)) {
    host::HostOptions options;
    options.identifier = m_context.config.identifier;
    options.app_scheme = std::string(bridge::names::app_scheme);
    // Window events and close requests come only while the loop runs, and
    // so once run() has made the bridge.
    options.callbacks.on_window_event = [this](const host::WindowEvent& event) { on_window_event(event); };
    options.callbacks.keep_open_on_close = [this](std::string_view label) {
        return m_bridge->keeps_open_on_close(label);
    };
    m_host = host::create_host(std::move(options));
    if (!m_host) return;
    m_services = std::make_shared<const bridge::Services>(
        m_context.config, bridge::Services::HostParts{m_host.get(), m_host.get(), &m_host->dialogs(), m_host->menus()});
}

Application::~Application() {
    // The host first: its windows and callbacks reach the bridge, so the
    // bridge must outlive it. While it goes, m_host is already empty, and
    // whatever the bridge asks of it later finds no host.
    m_host.reset();
    m_bridge.reset();
}

void Application::register_facility(bridge::Facility facility) {
    // A name registered again replaces the earlier entry and moves to the end.
    std::erase_if(m_facilities, [&](const bridge::Facility& f) { return f.name == facility.name; });
    m_facilities.push_back(std::move(facility));
}

Result<int> Application::run() {
    bridge::BridgeOptions bridge_options;
    const host::HostPlatform platform = host::host_platform();
    bridge_options.os_name = std::string(platform.os_name);
    bridge_options.scheme_form = platform.scheme_form;
    bridge_options.freeze_prototype = m_context.config.security.freeze_prototype;
    m_bridge = std::make_unique<bridge::Bridge>(*m_host, *this, m_context.permissions, m_invoke_key,
                                                std::move(bridge_options));
    for (auto& facility : std::exchange(m_facilities, {})) m_bridge->register_facility(std::move(facility));
    if (auto setup = m_bridge->setup(); !setup) {
        return fail("error while running the application: " + setup.error().message());
    }

    int code = 0;
    try {
        code = m_host->run([this] { on_ready(); });
    } catch (const std::exception& error) {
        return fail("Failed to setup app: " + std::string(error.what()));
    } catch (...) {
        return fail("Failed to setup app: an unknown exception");
    }
    if (m_fatal) return std::unexpected(*m_fatal);
    if (m_restart_on_exit.load()) {
        // A failed relaunch is ignored: the user starts the program again.
        (void)os::relaunch_self();
        return 0;
    }
    return code;
}

void Application::on_ready() {
    auto stop = [this](const Error& error) {
        m_fatal = Error("Failed to setup app: " + error.message());
        m_host->request_exit(1);
    };
    for (const auto& window : m_context.config.windows) {
        if (!window.create) continue;
        if (auto created = create_window(window); !created) {
            // The user closed the window, or something ended the loop, while
            // its web view was being made: the program ends as asked.
            if (m_host->exit_requested()) return;
            return stop(created.error());
        }
    }
    m_context.assets.setup();
    // The hook runs after the windows are made because setup_hook() fails unless a window labelled
    // main exists.
    if (m_setup_hook) {
        if (auto hooked = m_setup_hook(*this); !hooked) return stop(hooked.error());
    }
}

Result<void> Application::create_window(const WindowConfig& config) {
    host::WebviewHooks hooks;
    hooks.init_scripts = m_bridge->init_scripts(config.label, config.label, config.use_https_scheme);
    const std::string origin = origin_for(config, bridge::names::app_scheme, host::host_platform().scheme_form);
    hooks.schemes.emplace(std::string(bridge::names::app_scheme),
                          [this, origin](HttpRequest request, const host::Caller&, host::HttpResponder respond) {
                              respond(m_app_scheme.serve(request.url, origin));
                          });
    hooks.schemes.emplace(std::string(bridge::names::ipc_scheme),
                          [this](HttpRequest request, const host::Caller& caller, host::HttpResponder respond) {
                              m_bridge->handle_ipc_request(std::move(request), caller, std::move(respond));
                          });
    hooks.on_message = [this](std::string_view text, const host::Caller& caller) {
        m_bridge->handle_message(text, caller);
    };
    if (auto created = m_host->create_window(config, std::move(hooks)); !created) return created;
    (void)m_bridge->emit(bridge::Bridge::shell_event("window-created"), {{"label", config.label}});
    (void)m_bridge->emit(bridge::Bridge::shell_event("webview-created"), {{"label", config.label}});
    return {};
}

void Application::on_window_event(const host::WindowEvent& event) {
    route_window_event(*m_bridge, *m_resources, event);
}

void Application::exit(int code) {
    // An accepted request returns to the caller, which keeps running while the loop winds down;
    // before run() there is no host and the process ends here.
    if (m_host && m_host->request_exit(code)) return;
    // The loop is gone already: end at once with the code asked for.
    std::fflush(nullptr);
    // std::exit does not unwind the stack, so the Application living in run_program() is not
    // destroyed and the clean-up after run() is skipped.
    std::exit(code);
}

void Application::restart() {
    // Set before the exit request, because run() may read the flag as soon as the loop ends. It is
    // atomic since the startup update calls this from a worker thread.
    m_restart_on_exit.store(true);
    if (m_host && m_host->request_exit(k_restart_exit_code)) return;
    (void)os::relaunch_self();
    std::fflush(nullptr);
    std::exit(0);
}

}  // namespace varnel
