/*
 * Runs page calls against the registered facilities and delivers events to page and internal
 * listeners. A call passes the key check, the origin classification and the permission check, in
 * that order, before its handler is looked up and run. An event is checked for a valid name, then
 * goes to the matching web views as scripts, then to internal listeners. Facilities and internal
 * listeners each have their own mutex; setup and event delivery copy what they need and release it
 * before calling out, whereas dispatch holds the facilities mutex while the handler runs.
 */
#include "bridge/bridge.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>

#include "bridge/bridge_names.hpp"
#include "bridge/facilities/core_facilities.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/script_writer.hpp"
#include "bridge/text_util.hpp"

namespace varnel::bridge {

namespace {

// Both keys are 20 characters; comparing every byte keeps the time spent
// independent of where a guessed key first differs.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered with OR, so `diff` stays 0 only when every byte pair is equal, and
    // the loop has no early exit.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string invalid_shell_event_name(std::string_view name) {
    return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

}  // namespace

// The script writer is built from the members, since both parameters have been moved from by then.
// This relies on m_invoke_key and m_options being declared before m_scripts in the class.
Bridge::Bridge(host::WebviewHost& host, AppControl& app, const PermissionSet& permissions, std::string invoke_key,
               BridgeOptions options)
    : m_host(host),
      m_app(app),
      m_permissions(permissions),
      m_invoke_key(std::move(invoke_key)),
      m_options(std::move(options)),
      m_scripts(std::make_unique<ScriptWriter>(ScriptOptions{m_invoke_key, m_options.os_name,
                                                             m_options.scheme_form == host::SchemeForm::custom_scheme,
                                                             m_options.freeze_prototype})) {
    // The built-in facilities come first, so they lead the setup and script order, and a later
    // registration under the same name replaces them.
    register_builtin_facilities();
}

// Defined here because the header only forward-declares ScriptWriter, and destroying the
// unique_ptr needs the complete type.
Bridge::~Bridge() = default;

void Bridge::register_facility(Facility facility) {
    std::lock_guard lock(m_facilities_mutex);
    // Must run before the move below, which would leave `facility.name` unspecified for the
    // comparison.
    std::erase_if(m_facilities, [&](const Facility& f) { return f.name == facility.name; });
    m_facilities.push_back(std::move(facility));
}

Result<void> Bridge::setup() {
    // The steps are copied out so that they run without the mutex and may themselves register
    // facilities. A facility added that way is not set up in this pass.
    std::vector<std::pair<std::string, std::function<Result<void>(Bridge&)>>> steps;
    {
        std::lock_guard lock(m_facilities_mutex);
        for (const auto& f : m_facilities)
            if (f.setup) steps.emplace_back(f.name, f.setup);
    }
    // Stops at the first failure; steps that already ran are not undone.
    for (auto& [name, step] : steps)
        if (auto ok = step(*this); !ok) return fail(name + ": " + ok.error().message());
    return {};
}

std::vector<std::pair<std::string, std::string>> Bridge::named_init_scripts(std::string_view window_label,
                                                                            std::string_view webview_label,
                                                                            bool use_https_scheme) const {
    std::vector<std::string> facility_scripts;
    {
        std::lock_guard lock(m_facilities_mutex);
        for (const auto& f : m_facilities)
            if (f.script) facility_scripts.push_back(*f.script);
    }
    // These views point into `facility_scripts`, which must stay alive and unchanged until the
    // scripts are rendered.
    std::vector<std::string_view> views(facility_scripts.begin(), facility_scripts.end());
    return m_scripts->init_scripts(window_label, webview_label, use_https_scheme, views);
}

std::vector<std::string> Bridge::init_scripts(std::string_view window_label, std::string_view webview_label,
                                              bool use_https_scheme) const {
    std::vector<std::string> out;
    for (auto& [name, source] : named_init_scripts(window_label, webview_label, use_https_scheme))
        out.push_back(std::move(source));
    return out;
}

// Local means exactly the form in which the host serves its private
// schemes, and nothing looser: the scheme in use (not both http and https)
// and no port, since the host intercepts neither another scheme nor a
// port, and such a URL is somebody else's server.
CallOrigin Bridge::classify(const Url& origin, bool use_https_scheme) const {
    const auto& scheme = origin.scheme();
    const auto& host = origin.host();
    if (!origin.port()) {
        for (const auto& name : m_options.private_schemes) {
            // The length test makes name and suffix cover the whole host: ".localhost" has 10
            // characters, so "varnel" needs exactly 16. "varnel.x.localhost" starts and ends
            // correctly but has 18 and is refused.
            if (m_options.scheme_form == host::SchemeForm::localhost_subdomain) {
                if (scheme == (use_https_scheme ? "https" : "http") && host.size() == name.size() + 10 &&
                    host.starts_with(name) && host.ends_with(".localhost"))
                    return CallOrigin::local();
            } else if (scheme == name && host == "localhost") {
                return CallOrigin::local();
            }
        }
    }
    const bool http = scheme == "http" || scheme == "https";
    // The rule against ports does not apply to the configured frontend. Instead scheme, host and
    // port must all match it, and only http and https qualify.
    if (const auto& frontend = m_options.frontend_url; frontend && http && frontend->scheme() == scheme &&
                                                       frontend->host() == host &&
                                                       frontend->port_or_default() == origin.port_or_default())
        return CallOrigin::local();
    // Whatever matched no rule is remote and carries its origin text along, which the permission
    // check receives.
    return CallOrigin::remote(origin.text());
}

bool Bridge::key_accepted(std::string_view key) const {
    if (same_key(key, m_invoke_key)) return true;
    std::cerr << "varnel: dropped a page call that carried a wrong invoke key\n";
    return false;
}

// `request.origin` must be set for any call with the right key, because it is dereferenced without
// a test. Apart from a wrong key, each refusal sends the page a failure response.
void Bridge::dispatch(InvokeRequest request, const host::Caller& caller, Responder responder) {
    if (!key_accepted(request.invoke_key)) {
        // Must come before any other work: with a wrong key neither the origin nor the command is
        // looked at, and no failure text is sent.
        responder.abandon();
        return;
    }
    const CallOrigin origin = classify(*request.origin, caller.use_https_scheme);
    auto permissions = m_permissions.admit(request.command, caller.window_label, caller.webview_label, origin);

    constexpr std::string_view plugin_prefix = "plugin:";
    // A reference, not a copy. The views cut from it below are usable only until request.command
    // is moved into the call.
    const std::string& id = request.command;
    if (!id.starts_with(plugin_prefix)) {
        // The application registers no commands of its own.
        responder.respond(InvokeResponse::failure("Command " + id + " not found"));
        return;
    }
    // The channel fetch command is let through without a permission entry; its handler then
    // receives empty PermissionEntries.
    if (!permissions && id != names::channel_fetch_command) {
        responder.respond(InvokeResponse::failure("Command " + id + " not allowed by ACL"));
        return;
    }
    std::string_view rest = std::string_view(id).substr(plugin_prefix.size());
    // "plugin:event|listen" gives facility "event" and command "listen". Without a bar the
    // facility name is all of the rest and the command name stays empty; text after a second bar
    // plays no part in the lookup.
    const auto bar = rest.find('|');
    const std::string_view facility_name = rest.substr(0, bar);
    std::string_view command_name;
    if (bar != std::string_view::npos) {
        command_name = rest.substr(bar + 1);
        command_name = command_name.substr(0, command_name.find('|'));
    }

    // Held until the handler returns, which keeps `facility` and `handler` valid. The mutex is not
    // recursive, so a handler must not call register_facility(), setup() or the init script
    // functions on the same thread. Emitting is possible, as it uses other locks.
    std::lock_guard lock(m_facilities_mutex);
    auto facility = std::ranges::find(m_facilities, facility_name, &Facility::name);
    if (facility == m_facilities.end()) {
        responder.respond(InvokeResponse::failure("plugin " + std::string(facility_name) + " not found"));
        return;
    }
    auto handler = facility->commands.find(command_name);
    if (handler == facility->commands.end()) {
        responder.respond(InvokeResponse::failure("Command " + std::string(command_name) + " not found"));
        return;
    }
    // Made before the identifier moves: the name is a view into it.
    std::string command(command_name);
    // From here on `id`, `rest`, `facility_name` and `command_name` must not be used, since the
    // string they refer to has been moved away.
    CommandCall call{std::move(request.command),
                     std::move(command),
                     std::move(request.body),
                     std::move(request.headers),
                     caller,
                     origin,
                     permissions ? std::move(*permissions) : PermissionEntries{},
                     std::move(responder),
                     this};
    // A facility's library may throw; nothing may unwind into the host's
    // callback, and the page still gets its one answer.
    try {
        // An error becomes a failure response and a present value is sent at once. When take()
        // yields nothing, no answer is sent here.
        CommandResult result = handler->second(call);
        if (!result) {
            call.responder.respond(InvokeResponse::failure(result.error().message()));
        } else if (auto response = std::move(*result).take()) {
            call.responder.respond(std::move(*response));
        }
    } catch (const std::exception& e) {
        call.responder.respond(InvokeResponse::failure(e.what()));
    }
}

Channel Bridge::make_channel(std::string webview_label, std::uint32_t callback_id) {
    return Channel(Channel::Sink{&m_host, &m_queue}, std::move(webview_label), callback_id);
}

std::string Bridge::shell_event(std::string_view suffix) {
    return std::string(names::prefix) + "://" + std::string(suffix);
}

// `accepts` filters page listeners only. Internal listeners are chosen by event name alone, so
// they also receive events that emit_to() or a window event aims at particular pages.
Result<void> Bridge::emit_impl(const ListenerTable::Accepts& accepts, std::string_view event,
                               const nlohmann::json& payload) {
    if (!is_valid_event_name(event)) return fail(invalid_shell_event_name(event));
    // Written once, and only when somebody listens: most page emits reach
    // no listener, and encoding the payload was then a good part of their
    // cost.
    std::optional<std::string> payload_json;
    const auto payload_text = [&]() -> const std::string& {
        if (!payload_json) payload_json = ScriptWriter::json_literal(payload);
        return *payload_json;
    };
    m_listeners.for_each_recipient(event, accepts,
                                   [&](const std::string& webview, const std::vector<std::uint32_t>& ids) {
                                       // A web view that cannot take the script (closing) just misses it;
                                       // the others still get theirs.
                                       (void)m_host.eval(webview, ScriptWriter::emit(event, payload_text(), ids));
                                   });

    // Copied under the lock and called after it is released, so a listener may add or remove
    // listeners or emit again. A listener removed in the meantime can therefore still be called
    // once from this copy.
    std::vector<InternalListener> internal;
    {
        std::lock_guard lock(m_internal_mutex);
        for (const auto& l : m_internal)
            if (l.event == event) internal.push_back(l.listener);
    }
    // If no page took the event, the payload is encoded here for the first internal listener; with
    // none of those either, it is never encoded.
    for (const auto& listener : internal) listener(event, payload_text());
    return {};
}

Result<void> Bridge::emit(std::string_view event, const nlohmann::json& payload) {
    return emit_impl([](const DeliveryTarget&) { return true; }, event, payload);
}

// The listener's own target decides whether it accepts the given one, so the direction of this
// call matters.
Result<void> Bridge::emit_to(const DeliveryTarget& target, std::string_view event, const nlohmann::json& payload) {
    return emit_impl([&](const DeliveryTarget& listener) { return listener.accepts(target); }, event, payload);
}

void Bridge::emit_window_event(std::string_view window_label, std::string_view suffix, const nlohmann::json& payload) {
    const std::string event = shell_event(suffix);
    if (suffix.starts_with("drag-")) {
        const auto webviews = m_host.webview_labels();
        // Counts the web views whose window is this one. A label for which the host reports no
        // window compares unequal and is left out.
        const auto in_window = std::ranges::count_if(webviews, [&](const std::string& label) {
            return m_host.window_of(label) == std::optional<std::string>(window_label);
        });
        // With no web view or with several, a drag event takes the general window route below. The
        // return keeps a single web view from getting the event twice.
        if (in_window == 1) {
            (void)emit_to(DeliveryTarget{DeliveryTarget::Kind::any_label, std::string(window_label)}, event, payload);
            return;
        }
    }
    // Our own suffixes always form valid names.
    (void)emit_impl([&](const DeliveryTarget& listener) { return listener.accepts_window_event(window_label); }, event,
                    payload);
}

// Builds the name with shell_event(), as emit_window_event() does, so the listener looked up here
// is one the raised event would reach.
bool Bridge::keeps_open_on_close(std::string_view window_label) const {
    return m_listeners.has_window_listener(shell_event("close-requested"), window_label);
}

std::uint32_t Bridge::listen_internal(std::string_view event, InternalListener listener) {
    // Ids come from the counter that facilities can also draw on through next_listener_id(). It
    // starts at 1, so 0 is not handed out before the 32-bit counter wraps.
    const std::uint32_t id = next_listener_id();
    std::lock_guard lock(m_internal_mutex);
    m_internal.push_back({id, std::string(event), std::move(listener)});
    return id;
}

// An unknown id removes nothing and is no error.
void Bridge::unlisten_internal(std::uint32_t id) {
    std::lock_guard lock(m_internal_mutex);
    std::erase_if(m_internal, [id](const Internal& l) { return l.id == id; });
}

void Bridge::forget_page_listeners(std::string_view webview_label) { m_listeners.forget_webview(webview_label); }

// Lists the commands of the built-in facilities and of `facilities` under their permission keys,
// without needing a Bridge. Duplicates are not filtered, so `facilities` should not contain the
// built-in ones again.
std::vector<FacilityPermissions> declared_permissions(const std::vector<Facility>& facilities) {
    std::vector<FacilityPermissions> out;
    const auto declare = [&out](const Facility& facility) {
        // A facility without a permission key declares nothing, so its commands do not appear in
        // the result.
        if (facility.permission_key.empty()) return;
        std::vector<std::string> commands;
        for (const auto& [command, handler] : facility.commands) commands.push_back(command);
        out.push_back(FacilityPermissions::declared(facility.permission_key, std::move(commands)));
    };
    declare(event_facility());
    declare(channel_facility());
    for (const auto& facility : facilities) declare(facility);
    return out;
}

// Keep this list in step with declared_permissions(), which names the same two facilities; one
// added only here would have its commands missing from the declarations.
void Bridge::register_builtin_facilities() {
    register_facility(event_facility());
    register_facility(channel_facility());
}

}  // namespace varnel::bridge
