#pragma once

// A web view host (GTK + WebKitGTK on Linux, Win32 + WebView2 on Windows):
// windows, their web views and the main loop. It knows nothing of the bridge
// or the asset store: the application hands it plain callbacks (WebviewHooks)
// per web view and drives it through Host; the bridge sees only the
// WebviewHost part (webview.hpp).
//
// Threads: create_window(), run() and every callback the host makes run on
// the main thread. post(), eval() and request_exit() may be called from any
// thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "host/dialogs.hpp"
#include "host/menu_backend.hpp"
#include "host/webview.hpp"
#include "host/window_queries.hpp"

namespace varnel::host {

struct WebviewHooks {
    // Injected into the main frame of every document before its own scripts,
    // in this order.
    std::vector<std::string> init_scripts;
    // Private schemes served by the shell, by scheme name. They answer
    // without network access.
    std::map<std::string, SchemeHandler, std::less<>> schemes;
    // Text posted by the page with window.ipc.postMessage: a view of the
    // engine's copy, valid during the call.
    std::function<void(std::string_view text, const Caller&)> on_message;
};

enum class WindowEventKind {
    resized,
    moved,
    focused,
    blurred,
    scale_changed,
    theme_changed,
    close_requested,
    destroyed,
    drag_enter,
    drag_over,
    drag_drop,
    drag_leave,
    // The main frame of the window's web view starts a new document (a
    // navigation or a reload, not a same-document change such as a
    // fragment or history.pushState), before any script of that document
    // runs. Every page-side state of the old document is gone with it.
    // Each window holds one web view labelled like it, so window_label
    // names the web view too. Pages never see this event.
    page_loading,
};

struct WindowEvent {
    WindowEventKind kind;
    std::string window_label;
    // Event-specific data: sizes and positions in physical pixels, the scale
    // factor, the theme name, dropped paths with the position.
    nlohmann::json payload;
};

struct HostCallbacks {
    // Every window event, on the main thread.
    std::function<void(const WindowEvent&)> on_window_event;
    // Asked when the user asks to close a window; true keeps it open (the
    // page has a listener that decides).
    std::function<bool(std::string_view window_label)> keep_open_on_close;
};

struct HostOptions {
    // Names the default profile folder (inside the user's local data folder).
    std::string identifier;
    // The application scheme, where windows with an application page start.
    std::string app_scheme;
    HostCallbacks callbacks;
};

class Host : public WebviewHost, public WindowQueries {
public:
    virtual ~Host() = default;

    // Creates the window described by `config` with one web view labelled
    // like the window, installs `hooks` and navigates to the start URL.
    // Main thread, after run() has called on_ready.
    [[nodiscard]] virtual Result<void> create_window(const WindowConfig& config, WebviewHooks hooks) = 0;

    // Runs the main loop until it is asked to end; calls `on_ready` once on
    // the main thread as soon as the loop runs. Returns the exit code: 0 when
    // the last window closed, else the code given to request_exit(). An
    // exception that escapes `on_ready` is a failed start: it ends the loop,
    // and run() throws it again once the windows are closed.
    virtual int run(std::function<void()> on_ready) = 0;

    // Ends the main loop with `code`. False when the loop is already gone.
    virtual bool request_exit(int code) = 0;

    // True once the main loop was asked to end. A host whose window creation
    // waits for its web view while the loop runs fails that creation when
    // the window is closed or the loop is asked to end meanwhile; the caller
    // then stops instead of treating it as a failure. A host that never
    // waits there keeps this default. Main thread.
    [[nodiscard]] virtual bool exit_requested() const { return false; }

    // Makes the web view refuse every request for a new window: nothing
    // opens and the page does not navigate. Main thread.
    [[nodiscard]] virtual Result<void> refuse_new_windows(std::string_view webview_label) = 0;

    // The native dialogs of this host. Main thread.
    [[nodiscard]] virtual DialogBackend& dialogs() = 0;

    // The native menus of this host, or nullptr when it has none. Main thread.
    [[nodiscard]] virtual MenuBackend* menus() = 0;
};

// The backend of this build.
[[nodiscard]] std::unique_ptr<Host> create_host(HostOptions options);

// What the pages of this build's host see of the platform.
struct HostPlatform {
    std::string_view os_name;  // as the page's OS queries report it
    SchemeForm scheme_form;
};
[[nodiscard]] HostPlatform host_platform();

// The folder where a web view without a configured data folder keeps its
// profile: the user's local application data folder joined with the
// identifier, or nothing when that folder cannot be resolved.
[[nodiscard]] std::optional<std::string> default_profile_folder(std::string_view identifier);

}  // namespace varnel::host
