// The bare side of the web view benchmark: WebKitGTK alone, serving the
// same pages (bench/frontend) with handlers that do nothing but answer, in a
// persistent profile as the real program's. Its ipc
// scheme answers every POST as our bridge answers an emit ("null", with the
// same headers); its message handler answers each message by running the
// page's callback. What it takes to start, to hold the page open, and to
// answer is the floor our program is measured against
// (bench/webview_compare.py).
//
// Prints the same JSON line as varnel_bench_program.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webview_bench_support.hpp"

namespace varnel::embedded {
std::string_view bench_html();
std::string_view channel_html();
std::string_view bench_js();
}  // namespace varnel::embedded

namespace {

// Written by on_bench while the main loop runs and read by main once it has ended. It stays null
// if the page never reports, so a single is_object() test covers both silence and a malformed
// report.
nlohmann::json result;

// Finishes the request with a copy of the body, so callers may pass temporaries. The body must be
// text without NUL bytes: g_strdup stops at the first one, while the size counts the whole string.
void answer(WebKitURISchemeRequest* request, std::string body, const char* content_type,
            std::initializer_list<std::pair<const char*, const char*>> headers) {
    const auto size = static_cast<gint64>(body.size());
    // GBytes takes over the copy and releases it with g_free, which is why the copy comes from
    // g_strdup.
    GBytes* bytes = g_bytes_new_take(g_strdup(body.c_str()), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(list, name, value);
    // The response takes ownership of the header list, so unlike the stream and the response it is
    // not released here.
    webkit_uri_scheme_response_set_http_headers(response, list);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Reads the whole body synchronously. A request without a body gives an empty string, and a read
// error (-1) ends the loop like the end of the stream (0), keeping what came before.
std::string body_of(WebKitURISchemeRequest* request) {
    std::string out;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) return out;
    char buffer[16384];
    gssize n = 0;
    while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    g_object_unref(body);
    return out;
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path == "/bench.js") {
        answer(request, std::string(varnel::embedded::bench_js()), "text/javascript", {});
    } else {
        // Every path other than /bench.js and /channel.html gets the main bench page; there is no
        // "not found" answer.
        const bool channel = path == "/channel.html";
        answer(request, std::string(channel ? varnel::embedded::channel_html() : varnel::embedded::bench_html()),
               "text/html", {});
    }
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
    (void)body_of(request);
    answer(request, "null", "application/json",
           {{"Content-Type", "application/json"},
            {"Varnel-Response", "ok"},
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", "Varnel-Response"}});
}

void on_bench(WebKitURISchemeRequest* request, gpointer loop) {
    if (std::string_view(webkit_uri_scheme_request_get_uri(request)).ends_with("/result")) {
        // With exceptions off, bad JSON gives a discarded value, which is not an object and makes
        // main exit with 1.
        result = nlohmann::json::parse(body_of(request), nullptr, false);
        // Measured here because the window is still open; main destroys it after the loop.
        if (result.is_object()) result["pss_kib"] = varnel::bench::tree_pss_kib(getpid());
        // Quitting only makes the loop return after this callback, so the answer below is still
        // handed over.
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
    }
    answer(request, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
}

// Finds the call's id by text search instead of parsing JSON. The 11 skipped characters are the
// length of "callback": with its quotes and colon, so {"callback":7,"x":1} yields 7 and runs
// window.__bareAnswer(7, null). Without that key the id is 0.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer webview) {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    char* text = jsc_value_to_string(value);
    const char* callback = std::strstr(text, "\"callback\":");
    const unsigned long id = callback != nullptr ? std::strtoul(callback + 11, nullptr, 10) : 0;
    g_free(text);
    const std::string script = "window.__bareAnswer(" + std::to_string(id) + ", null)";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webview), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bare webview bench: no display\n");
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // A persistent profile, as the real program keeps one.
    const std::string folder = std::string(g_get_user_data_dir()) + "/varnel-bench-bare";
    const std::string cache = folder + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    const std::string cookies = folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::pair<const char*, WebKitURISchemeRequestCallback> schemes[] = {
        {"varnel", on_page}, {"ipc", on_ipc}, {"bench", on_bench}};
    for (const auto& [scheme, callback] : schemes) {
        // All three handlers receive the loop as user data, but only on_bench uses it.
        webkit_web_context_register_uri_scheme(context, scheme, callback, loop, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* webview = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The signal detail must match the handler name registered next; connecting first means no
    // message can arrive unheard.
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), webview);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    g_object_unref(content);
    g_object_unref(context);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);  // the real program's window
    gtk_container_add(GTK_CONTAINER(window), webview);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), "varnel://localhost/bench.html");
    // A page that never reports must not hang the run.
    g_timeout_add_seconds(
        180,
        [](gpointer l) {
            // Leaves the result null, so a timeout ends in the error exit below.
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    g_main_loop_unref(loop);
    if (!result.is_object()) {
        std::fprintf(stderr, "bare webview bench: the page did not report\n");
        return 1;
    }
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
