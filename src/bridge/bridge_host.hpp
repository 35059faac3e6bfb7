#pragma once

// The seam between the page bridge and a web view host. The bridge never
// includes a host header: a host (GTK + WebKitGTK, Win32 + WebView2, or a
// test fake) implements WebviewHost and AppControl, and calls the Bridge
// (bridge.hpp) with the types below.
//
// Threads: the host calls the bridge on its main thread. The bridge calls
// WebviewHost::eval(), post() and AppControl from any thread; the queries
// (has_webview, window_of, webview_labels) only from the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Which window and web view a request or message came from, and the URL of
// the document in it at that moment (for messages: the sending document).
struct CallerContext {
    std::string window_label;
    std::string webview_label;
    std::string url;
    // The window serves its private schemes over https instead of http
    // (useHttpsScheme); only that scheme's form is one of ours.
    bool use_https_scheme = false;
};

// What the bridge needs from the host. Owned by the host; it must outlive
// the Bridge.
class WebviewHost {
public:
    virtual ~WebviewHost() = default;

    // Evaluates `script` in the main frame of web view `webview_label`. Any
    // thread: the host queues it to the main thread, and scripts for one web
    // view run in the order they were handed over. False when the web view or
    // the loop is gone (the script is dropped).
    virtual bool eval(std::string_view webview_label, std::string script) = 0;

    // Queues `work` to the main thread, in order. Any thread. False when the
    // loop is gone (the work is dropped, never run).
    [[nodiscard]] virtual bool post(std::function<void()> work) = 0;

    // Main thread only.
    [[nodiscard]] virtual bool has_webview(std::string_view webview_label) const = 0;
    [[nodiscard]] virtual std::optional<std::string> window_of(std::string_view webview_label) const = 0;
    [[nodiscard]] virtual std::vector<std::string> webview_labels() const = 0;
};

// Ending the process, offered to the `process` facility (and to the startup
// update). Implemented by the host/application; any thread.
class AppControl {
public:
    virtual ~AppControl() = default;

    // Ends the main loop with `code`; when the loop is gone, runs the exit
    // clean-up and ends the process at once with `code`.
    virtual void exit(int code) = 0;

    // Sets the restart-on-exit flag and ends the main loop; afterwards the
    // program starts itself again with the same arguments and exits with 0.
    virtual void restart() = 0;
};

// How pages address a private scheme N (the application scheme, "ipc"),
// which differs between engines:
// - WebView2 cannot register real custom schemes for fetch, so pages reach N
//   as "http://N.localhost/..." (or https under useHttpsScheme) and the host
//   intercepts those hosts;
// - WebKitGTK registers N as a URI scheme, so pages use "N://localhost/...".
// The origin classification and the page's convertFileSrc follow this.
enum class PrivateSchemeStyle {
    localhost_subdomain,  // Windows / WebView2
    custom_scheme,        // Linux / WebKitGTK
};

// One request to the IPC endpoint, as the page made it. `url` is
// "ipc://localhost/" + the percent-encoded command identifier (the Windows
// host rewrites "http://ipc.localhost/" to this form first).
struct HttpRequest {
    std::string method;
    std::string url;
    HeaderList headers;
    std::string body;
};

struct HttpReply {
    int status = 200;
    HeaderList headers;  // in order; Content-Type among them when there is a body
    std::string body;
};

// Answers one IPC request, exactly once, possibly later and from any thread;
// the host marshals the reply to the main thread. For a call with a wrong
// invoke key the bridge drops it unanswered, and the host then fails the
// request however its engine does that.
using HttpResponder = std::function<void(HttpReply)>;

}  // namespace varnel::bridge
