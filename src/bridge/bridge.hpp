#pragma once

// The page bridge: the shell's half of every page call, events and channels.
// One Bridge per process, made by the application and handed to the host.
//
// Host -> bridge (main thread): handle_ipc_request(), handle_message(),
// init_scripts(), keeps_open_on_close(), and emit()/emit_to() for window
// events. Facilities and other shell code may emit and answer from any
// thread. Bridge -> host: host::WebviewHost (host/webview.hpp) and
// AppControl (app_control.hpp).
//
// Lifetime: the host, the AppControl and the PermissionSet outlive the
// Bridge; the Bridge outlives every web view (responders, channels and
// posted work refer to it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/app_control.hpp"
#include "bridge/channel.hpp"
#include "bridge/events.hpp"
#include "bridge/facility.hpp"
#include "bridge/invoke.hpp"
#include "common/error.hpp"
#include "common/url.hpp"
#include "config/permission_set.hpp"
#include "host/webview.hpp"

namespace varnel::bridge {

class ScriptWriter;

struct BridgeOptions {
    // Written into the page scripts: "linux" (GTK host), "windows".
    std::string os_name;
    host::SchemeForm scheme_form = host::SchemeForm::custom_scheme;
    // Private schemes registered on every web view; calls from their pages
    // are Local. The application scheme and "ipc".
    std::vector<std::string> private_schemes{"varnel", "ipc"};
    // The configured frontend URL, if any: pages with its scheme, host and
    // port are Local too.
    std::optional<Url> frontend_url;
    bool freeze_prototype = false;
};

// A listener of the shell's own code (not a page): receives every matching
// emit, on the emitting thread.
using InternalListener = std::function<void(std::string_view event, const std::string& payload_json)>;

class Bridge {
public:
    // `invoke_key` is the process's key (invoke_key.hpp); it lives only here
    // and in the rendered scripts.
    Bridge(host::WebviewHost& host, AppControl& app, const PermissionSet& permissions, std::string invoke_key,
           BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registration and setup: before any web view exists, main thread.
    // Registering a name already present removes the earlier facility and
    // appends the new one. The event facility is registered by the
    // constructor.
    void register_facility(Facility facility);
    // Runs every setup step in registration order; the first failure is
    // returned as "<facility>: <text>".
    [[nodiscard]] Result<void> setup();

    // The scripts a web view injects into the main frame of every document
    // at document start, in order. Rendered once per web view.
    [[nodiscard]] std::vector<std::string> init_scripts(std::string_view window_label, std::string_view webview_label,
                                                        bool use_https_scheme = false) const;
    // The same, each with a short name ("marker", "send", "metadata",
    // "pattern", "ipc", "core", ...), for tools that load them one by one.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> named_init_scripts(
        std::string_view window_label, std::string_view webview_label, bool use_https_scheme = false) const;

    // The IPC endpoint ("ipc" scheme). Main thread; `respond` may be called
    // later from any thread.
    void handle_ipc_request(HttpRequest request, const host::Caller& caller, host::HttpResponder respond);

    // Text the page posted with window.ipc.postMessage. Main thread.
    void handle_message(std::string_view text, const host::Caller& caller);

    // Dispatches one call (both transports end here); the request carries
    // its origin. Main thread.
    void dispatch(InvokeRequest request, const host::Caller& caller, Responder responder);

    // Events. Any thread. Fails only for an invalid event name:
    // "only alphanumeric, '-', '/', ':', '_' permitted for event names: <name>".
    [[nodiscard]] Result<void> emit(std::string_view event, const nlohmann::json& payload);
    [[nodiscard]] Result<void> emit_to(const DeliveryTarget& target, std::string_view event,
                                       const nlohmann::json& payload);
    // The shell's event name for a suffix: "varnel://" + suffix.
    [[nodiscard]] static std::string shell_event(std::string_view suffix);

    // An event the shell raises for a window ("resize", "close-requested",
    // "drag-drop", ...), delivered to listeners with target Any, or Window or
    // WebviewWindow labelled `window_label`; drag events of a window with
    // exactly one web view go to AnyLabel(window_label) instead. Main thread.
    void emit_window_event(std::string_view window_label, std::string_view suffix, const nlohmann::json& payload);

    // Close rule: true when a page listens for "varnel://close-requested"
    // with a Window or WebviewWindow target labelled `window_label`; the
    // host then cancels the close (after raising the event) and the page
    // decides. An "Any" listener does not keep the window open.
    [[nodiscard]] bool keeps_open_on_close(std::string_view window_label) const;

    // Internal listeners. Any thread.
    std::uint32_t listen_internal(std::string_view event, InternalListener listener);
    void unlisten_internal(std::uint32_t id);

    // The page in this web view is gone, because a new document replaced it
    // or the web view closed: the listeners it registered are forgotten.
    void forget_page_listeners(std::string_view webview_label);

    // For facilities.
    [[nodiscard]] host::WebviewHost& host() noexcept { return m_host; }
    [[nodiscard]] AppControl& app() noexcept { return m_app; }
    [[nodiscard]] Channel make_channel(std::string webview_label, std::uint32_t callback_id);
    [[nodiscard]] ChannelDataQueue& data_queue() noexcept { return m_queue; }
    [[nodiscard]] ListenerTable& listeners() noexcept { return m_listeners; }
    [[nodiscard]] std::uint32_t next_listener_id() noexcept { return m_next_listener_id.fetch_add(1) + 1; }

private:
    struct Internal {
        std::uint32_t id;
        std::string event;
        InternalListener listener;
    };

    [[nodiscard]] CallOrigin classify(const Url& origin, bool use_https_scheme) const;
    // Url::parse of a call's origin (an IPC request's Origin header, or the
    // document URL of a message), which is the same text on every call of a
    // document: the last good parse is kept. Any thread.
    [[nodiscard]] Result<std::shared_ptr<const Url>> parse_origin(std::string_view text);
    // Compares a call's key with the process's; a wrong one is reported on
    // standard error (naming neither key) and the call must be dropped.
    [[nodiscard]] bool key_accepted(std::string_view key) const;
    [[nodiscard]] Result<void> emit_impl(const ListenerTable::Accepts& accepts, std::string_view event,
                                         const nlohmann::json& payload);
    void register_builtin_facilities();

    host::WebviewHost& m_host;
    AppControl& m_app;
    const PermissionSet& m_permissions;
    std::string m_invoke_key;
    BridgeOptions m_options;
    std::unique_ptr<ScriptWriter> m_scripts;

    std::mutex m_origin_mutex;
    std::string m_origin_text;
    std::shared_ptr<const Url> m_origin_url;

    mutable std::mutex m_facilities_mutex;
    std::vector<Facility> m_facilities;

    ChannelDataQueue m_queue;
    ListenerTable m_listeners;
    std::atomic<std::uint32_t> m_next_listener_id{0};

    std::mutex m_internal_mutex;
    std::vector<Internal> m_internal;
};

// Answers a dispatched call over HTTP (status, headers, body).
[[nodiscard]] HttpReply http_answer(InvokeResponse response);

}  // namespace varnel::bridge
