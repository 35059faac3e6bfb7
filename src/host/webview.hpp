#pragma once

// What a web view host offers the page bridge, and the words both use for a
// page's traffic. The hosts (GTK + WebKitGTK, Win32 + WebView2) implement
// WebviewHost as part of Host (host.hpp); the bridge and its facilities see
// nothing else of them. Test fakes implement it alone.
//
// Threads: eval() and post() may be called from any thread; the queries only
// on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_message.hpp"

namespace varnel::host {

// Which window and web view a request or message came from, and the URL of
// the document in it at that moment (for messages: the sending document).
struct Caller {
    std::string window_label;
    std::string webview_label;
    std::string url;
    // The window serves its private schemes over https instead of http
    // (useHttpsScheme); only that scheme's form is one of ours.
    bool use_https_scheme = false;
};

// Answers one private-scheme request exactly once, possibly later and from
// any thread; the host hands the reply to the web view on the main thread.
// Dropping it unanswered makes the host fail the request with a 500.
using HttpResponder = std::function<void(HttpReply)>;

// Serves one private scheme. Main thread.
using SchemeHandler = std::function<void(HttpRequest, const Caller&, HttpResponder)>;

// How a page reaches the shell's private scheme N, which differs between
// engines:
// - WebView2 cannot register real custom schemes for fetch, so pages reach N
//   as "http://N.localhost/..." (or https under useHttpsScheme) and the host
//   intercepts those hosts;
// - WebKitGTK registers N as a URI scheme, so pages use "N://localhost/...".
// Either way the host hands requests on in the second form.
enum class SchemeForm {
    custom_scheme,        // N://localhost/... (WebKitGTK)
    localhost_subdomain,  // http://N.localhost/... or https:// (WebView2)
};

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

    // The window that holds a web view, or nothing. Main thread.
    [[nodiscard]] virtual std::optional<std::string> window_of(std::string_view webview_label) const = 0;

    // Labels of the web views that exist now, oldest first. Main thread.
    [[nodiscard]] virtual std::vector<std::string> webview_labels() const = 0;

    [[nodiscard]] bool has_webview(std::string_view webview_label) const {
        return window_of(webview_label).has_value();
    }
};

}  // namespace varnel::host
