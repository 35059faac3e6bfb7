// The Linux host's private schemes: each is a URI scheme of the web
// context, whose requests are handed to the scheme's handler as an
// HttpRequest; the HttpReply, made on any thread, answers them back on the
// main thread.

#include "host/gtk/gtk_host.hpp"

#include <libsoup/soup.h>

#include "host/webview_rules.hpp"

namespace varnel::host::gtk {

namespace {

struct SchemeSlot {
    GtkHost* host;
    std::string scheme;
};

void finish_with_reply(WebKitURISchemeRequest* request, const HttpReply& reply) {
    GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    // The phrase is a string literal, so its view ends in a NUL.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                          response_reason_phrase(reply.status).data());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        // A value WebKit would refuse is left out rather than failing the reply.
        if (!is_header_text(value) || !is_header_text(name)) continue;
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

std::string read_all(GInputStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[16384];
    while (true) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* slot = static_cast<SchemeSlot*>(data);
    slot->host->handle_scheme_request(request, slot->scheme);
}

}  // namespace

void GtkHost::handle_scheme_request(WebKitURISchemeRequest* request, const std::string& scheme) {
    WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
    View* view = webview != nullptr ? view_of(webview) : nullptr;
    const SchemeHandler* handler = nullptr;
    if (view != nullptr) {
        if (auto it = view->hooks.schemes.find(scheme); it != view->hooks.schemes.end()) handler = &it->second;
    }
    if (handler == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for %s", scheme.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    HttpRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    req.url = webkit_uri_scheme_request_get_uri(request);
    // A page call brings about eight fields; growing the list one by one
    // cost a move of every field per step.
    req.headers.reserve(16);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<HeaderList*>(data)->emplace_back(name, value);
            },
            &req.headers);
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    req.body = read_all(body);
    if (body != nullptr) g_object_unref(body);

    Caller caller{view->label, view->label, webkit_web_view_get_uri(webview) ? webkit_web_view_get_uri(webview) : "",
                  view->use_https_scheme};
    // The request is finished on the main thread only, through the table of
    // pending replies; the responder itself may go to any thread.
    std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
    HttpResponder responder = m_pending->add(
        view->label, [held = std::move(held)](const HttpReply& reply) { finish_with_reply(held.get(), reply); });
    (*handler)(std::move(req), caller, std::move(responder));
}

void GtkHost::register_schemes(WebKitWebContext* context, const WebviewHooks& hooks) {
    // Schemes belong to the context; each registration dispatches by web view.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& [scheme, handler] : hooks.schemes) {
        const std::string key = "scheme:" + scheme;
        if (g_object_get_data(G_OBJECT(context), key.c_str()) != nullptr) continue;
        auto* slot = new SchemeSlot{this, scheme};
        g_object_set_data_full(G_OBJECT(context), key.c_str(), slot,
                               [](gpointer p) { delete static_cast<SchemeSlot*>(p); });
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, slot, nullptr);
        // Secure so that an https page may use it, CORS-enabled so that the
        // page may fetch from it and read the answer.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

}  // namespace varnel::host::gtk
