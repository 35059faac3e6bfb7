#include "app/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/window_events.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/query_facilities.hpp"
#include "host/process.hpp"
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

Application::Application(const AppContext& context, std::string invoke_key)
    : m_context(context),
      m_invoke_key(std::move(invoke_key)),
      m_app_scheme(context.assets, std::string(bridge::names::app_scheme)) {}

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
    host::HostOptions options;
    options.identifier = m_context.config.identifier;
    options.app_scheme = std::string(bridge::names::app_scheme);
    options.callbacks.on_window_event = [this](const host::WindowEvent& event) { on_window_event(event); };
    options.callbacks.keep_open_on_close = [this](std::string_view label) {
        return m_bridge->keeps_open_on_close(label);
    };
    m_host = host::create_host(std::move(options));
    if (!m_host) return fail("cannot open the display");

    bridge::BridgeOptions bridge_options;
    const host::HostPlatform platform = host::host_platform();
    bridge_options.os_name = std::string(platform.os_name);
    bridge_options.scheme_style = platform.scheme_form == host::SchemeForm::custom_scheme
                                      ? bridge::PrivateSchemeStyle::custom_scheme
                                      : bridge::PrivateSchemeStyle::localhost_subdomain;
    bridge_options.freeze_prototype = m_context.config.security.freeze_prototype;
    m_bridge = std::make_unique<bridge::Bridge>(*this, *this, m_context.permissions, m_invoke_key,
                                                std::move(bridge_options));
    // The shell core's own facilities (window, webview, app, path, image,
    // resources and menu; no tray), then the application's.
    bridge::QueryFacilityOptions queries;
    queries.windows = [this]() -> host::WindowQueries& { return *m_host; };
    queries.menus = [this]() { return m_host->menus(); };
    queries.config = &m_context.config;
    queries.resources = m_resources;
    queries.os_name = std::string(platform.os_name);
    bridge::register_shell_facilities(*m_bridge, std::move(queries), std::exchange(m_facilities, {}));
    if (auto setup = m_bridge->setup(); !setup) {
        return fail("error while running the application: " + setup.error().message());
    }

    const int code = m_host->run([this] { on_ready(); });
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
        if (auto created = create_window(window); !created) return stop(created.error());
    }
    m_context.assets.setup();
    if (m_setup_hook) {
        if (auto hooked = m_setup_hook(*this); !hooked) return stop(hooked.error());
    }
}

Result<void> Application::create_window(const WindowConfig& config) {
    host::WebviewHooks hooks;
    hooks.init_scripts = m_bridge->init_scripts(config.label, config.label, config.use_https_scheme);
    const std::string origin = origin_for(config, bridge::names::app_scheme, host::host_platform().scheme_form);
    hooks.schemes.emplace(std::string(bridge::names::app_scheme),
                          [this, origin](host::SchemeRequest request, const host::CallerInfo&,
                                         host::SchemeResponder respond) {
                              SchemeResponse r = m_app_scheme.serve(request.url, origin);
                              respond(host::SchemeReply{r.status, std::move(r.headers), std::move(r.body)});
                          });
    hooks.schemes.emplace(std::string(bridge::names::ipc_scheme),
                          [this, https = config.use_https_scheme](host::SchemeRequest request,
                                                                  const host::CallerInfo& caller,
                                                                  host::SchemeResponder respond) {
                              m_bridge->handle_ipc_request(
                                  bridge::HttpRequest{std::move(request.method), std::move(request.url),
                                                      std::move(request.headers), std::move(request.body)},
                                  bridge::CallerContext{caller.window_label, caller.webview_label, caller.url, https},
                                  [respond = std::move(respond)](bridge::HttpReply reply) {
                                      respond(host::SchemeReply{reply.status, std::move(reply.headers),
                                                                std::move(reply.body)});
                                  });
                          });
    hooks.on_message = [this, https = config.use_https_scheme](std::string text, const host::CallerInfo& caller) {
        m_bridge->handle_message(text,
                                 bridge::CallerContext{caller.window_label, caller.webview_label, caller.url, https});
    };
    if (auto created = m_host->create_window(config, std::move(hooks)); !created) return created;
    (void)m_bridge->emit(bridge::Bridge::shell_event("window-created"), {{"label", config.label}});
    (void)m_bridge->emit(bridge::Bridge::shell_event("webview-created"), {{"label", config.label}});
    return {};
}

void Application::on_window_event(const host::WindowEvent& event) {
    route_window_event(*m_bridge, *m_resources, event);
}

bool Application::eval(std::string_view webview_label, std::string script) {
    return m_host && m_host->eval(webview_label, std::move(script));
}

bool Application::post(std::function<void()> work) { return m_host && m_host->post(std::move(work)); }

bool Application::has_webview(std::string_view webview_label) const {
    return m_host && m_host->window_of(webview_label).has_value();
}

std::optional<std::string> Application::window_of(std::string_view webview_label) const {
    return m_host ? m_host->window_of(webview_label) : std::nullopt;
}

std::vector<std::string> Application::webview_labels() const {
    return m_host ? m_host->webview_labels() : std::vector<std::string>{};
}

void Application::exit(int code) {
    if (m_host && m_host->request_exit(code)) return;
    // The loop is gone already: end at once with the code asked for.
    std::fflush(nullptr);
    std::exit(code);
}

void Application::restart() {
    m_restart_on_exit.store(true);
    if (m_host && m_host->request_exit(k_restart_exit_code)) return;
    (void)os::relaunch_self();
    std::fflush(nullptr);
    std::exit(0);
}

host::DialogBackend& Application::dialogs() { return m_host->dialogs(); }

Result<void> Application::refuse_new_windows(std::string_view webview_label) {
    return m_host->refuse_new_windows(webview_label);
}

}  // namespace varnel
