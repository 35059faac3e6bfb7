// The Linux host: GTK3 windows with one WebKitGTK web view each.
//
// Platform differences from the Windows host, on purpose:
// - Pages reach a private scheme N as "N://localhost/..." (WebView2 reaches
//   it as "http://N.localhost/..."); WebKitGTK hands us the URL in the form
//   the scheme handlers expect, so no rewriting is needed.
// - The message channel is a WebKit script message handler named "ipc";
//   window.ipc.postMessage forwards to it.
// - Dialogs run on the main thread (GTK allows no other), see gtk_dialogs.cpp.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "host/gtk/file_names.hpp"
#include "host/gtk/gtk_dialogs.hpp"
#include "host/gtk/gtk_menus.hpp"
#include "host/gtk/gtk_util.hpp"
#include "host/host.hpp"
#include "host/webview_rules.hpp"

namespace varnel::host {

namespace {

// Created once per web view at document start, before the bridge's own
// scripts: a frozen window.ipc whose postMessage reaches the shell.
constexpr const char* k_ipc_object_script =
    "Object.defineProperty(window, 'ipc', {value: Object.freeze({postMessage: function (message) {"
    " window.webkit.messageHandlers.ipc.postMessage(message); }}), writable: false, configurable: false});";

struct View {
    std::string label;  // window and web view share the label
    GtkWidget* window = nullptr;        // owned by GTK as a toplevel
    WebKitWebView* webview = nullptr;   // owned by `window`
    WebviewHooks hooks;
    // Told to the bridge with every call: the form of our private schemes
    // that counts as the shell's own.
    bool use_https_scheme = false;
    bool refuse_new_windows = false;
    bool maximizable = true;
    bool minimizable = true;
    // File drags over the web view, which the shell reports instead of the
    // page receiving them.
    enum class DragStep { none, entering, over, dropping } drag_step = DragStep::none;
    double drag_x = 0, drag_y = 0;
    guint leave_source = 0;
    int last_width = -1, last_height = -1, last_x = INT32_MIN, last_y = INT32_MIN;
    int last_scale = 0;
};

class GtkHost;

struct SchemeSlot {
    GtkHost* host;
    std::string scheme;
};

class GtkHost final : public Host {
public:
    explicit GtkHost(HostOptions options)
        : m_options(std::move(options)),
          m_dialogs(gtk::make_dialog_backend([this](std::string_view label) { return gtk_window_of(label); })),
          m_menus(gtk::make_menu_backend([this](std::string_view label) { return gtk_window_of(label); })) {}

    GtkWindow* gtk_window_of(std::string_view label) const {
        auto it = m_views.find(label);
        return it == m_views.end() ? nullptr : GTK_WINDOW(it->second->window);
    }

    ~GtkHost() override {
        for (auto& [folder, context] : m_contexts) g_object_unref(context);
        if (m_loop != nullptr) g_main_loop_unref(m_loop);
    }

    Result<void> create_window(const WindowConfig& config, WebviewHooks hooks) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> work) override;
    bool eval(std::string_view webview_label, std::string script) override;
    bool request_exit(int code) override;
    Result<void> refuse_new_windows(std::string_view webview_label) override;
    std::optional<std::string> window_of(std::string_view webview_label) const override;
    std::vector<std::string> webview_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, view] : m_views) out.push_back(label);
        return out;
    }
    DialogBackend& dialogs() override { return *m_dialogs; }
    MenuBackend* menus() override { return m_menus.get(); }

    // WindowQueries
    std::vector<std::string> window_labels() const override { return m_order; }
    std::optional<WindowState> window_state(std::string_view label) const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<MonitorInfo> monitor_from_point(double x, double y) const override;
    std::pair<double, double> cursor_position() const override;
    bool toggle_maximize(std::string_view label) override;
    std::optional<WebviewBounds> webview_bounds(std::string_view label) const override;

    void handle_scheme_request(WebKitURISchemeRequest* request, const std::string& scheme);
    void emit(WindowEventKind kind, const View& view, nlohmann::json payload = nullptr) {
        if (m_options.callbacks.on_window_event) m_options.callbacks.on_window_event({kind, view.label, std::move(payload)});
    }
    View* view_of(WebKitWebView* webview) {
        for (auto& [label, view] : m_views) {
            if (view->webview == webview) return view.get();
        }
        return nullptr;
    }
    View* view_of_window(GtkWidget* window) {
        for (auto& [label, view] : m_views) {
            if (view->window == window) return view.get();
        }
        return nullptr;
    }
    void window_destroyed(GtkWidget* window);
    void theme_changed() {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        for (const auto& [label, view] : m_views) emit(WindowEventKind::theme_changed, *view, dark ? "dark" : "light");
    }
    bool close_requested(View& view) {
        emit(WindowEventKind::close_requested, view);
        return m_options.callbacks.keep_open_on_close && m_options.callbacks.keep_open_on_close(view.label);
    }

private:
    WebKitWebContext* context_for(const std::optional<std::string>& folder);

    HostOptions m_options;
    std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;  // main thread only
    std::unique_ptr<DialogBackend> m_dialogs;
    std::unique_ptr<MenuBackend> m_menus;
    std::vector<std::string> m_order;  // window labels in creation order
    std::map<std::string, WebKitWebContext*> m_contexts;                // data folder -> context
    std::mutex m_context_mutex;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_accepting{true};
    std::atomic<int> m_exit_code{0};
};

// --- posting work to the main loop -----------------------------------------

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (const std::exception& e) {
        // Nothing may unwind into GLib; a failing closure is a bug, report it.
        std::fprintf(stderr, "varnel: posted work failed: %s\n", e.what());
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool GtkHost::post(std::function<void()> work) {
    if (!m_accepting.load()) return false;
    // g_idle_add is thread-safe and sources of one priority run in the order
    // they were added, which keeps scripts in the order they were handed over.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
    return true;
}

bool GtkHost::eval(std::string_view webview_label, std::string script) {
    return post([this, label = std::string(webview_label), script = std::move(script)] {
        auto it = m_views.find(label);
        if (it == m_views.end()) return;  // the web view is gone; the script has no page to run in
        webkit_web_view_evaluate_javascript(it->second->webview, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

bool GtkHost::request_exit(int code) {
    if (!m_accepting.load() || m_loop == nullptr) return false;
    m_exit_code.store(code);
    g_main_loop_quit(m_loop);  // thread-safe
    return true;
}

int GtkHost::run(std::function<void()> on_ready) {
    m_loop = g_main_loop_new(nullptr, FALSE);
    const gulong theme_handler = g_signal_connect(
        gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](GtkSettings*, GParamSpec*, gpointer data) { static_cast<GtkHost*>(data)->theme_changed(); }),
        this);
    post([on_ready = std::move(on_ready)] { on_ready(); });
    g_main_loop_run(m_loop);
    m_accepting.store(false);
    g_signal_handler_disconnect(gtk_settings_get_default(), theme_handler);
    // Windows go before the process does, so WebKit flushes the profile.
    for (auto& [label, view] : m_views) {
        g_signal_handlers_disconnect_matched(view->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(view->window);
    }
    m_views.clear();
    m_order.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return m_exit_code.load();
}

void GtkHost::window_destroyed(GtkWidget* window) {
    View* view = view_of_window(window);
    if (view == nullptr) return;
    const std::string label = view->label;
    emit(WindowEventKind::destroyed, *view);
    m_views.erase(label);
    std::erase(m_order, label);
    if (m_views.empty()) request_exit(0);
}

// --- private schemes ---------------------------------------------------------

void finish_with_reply(WebKitURISchemeRequest* request, const HttpReply& reply) {
    GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), std::string(response_reason_phrase(reply.status)).c_str());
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

// One pending scheme request. The responder may run on any thread and at any
// time; the reply is always written on the main thread. A responder dropped
// without an answer still gets the request answered (unanswered_reply), so
// the page's fetch settles.
struct PendingRequest {
    GtkHost* host;
    WebKitURISchemeRequest* request;  // strong reference
    std::atomic<bool> answered{false};

    ~PendingRequest() {
        if (answered.load()) return;
        auto* req = request;
        const bool queued = host->post([req] {
            finish_with_reply(req, unanswered_reply());
            g_object_unref(req);
        });
        // When the loop is gone the request dies with the process.
        if (!queued) return;
    }
};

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
    auto pending = std::make_shared<PendingRequest>(this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    Responder responder = [pending](HttpReply reply) {
        if (pending->answered.exchange(true)) return;  // one answer only
        auto* scheme_request = pending->request;
        const bool queued = pending->host->post([scheme_request, reply = std::move(reply)] {
            finish_with_reply(scheme_request, reply);
            g_object_unref(scheme_request);
        });
        if (!queued) return;  // the loop ended; the page is gone with it
    };
    (*handler)(std::move(req), caller, std::move(responder));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* slot = static_cast<SchemeSlot*>(data);
    slot->host->handle_scheme_request(request, slot->scheme);
}

// --- web views -----------------------------------------------------------------

WebKitWebContext* GtkHost::context_for(const std::optional<std::string>& folder) {
    std::lock_guard lock(m_context_mutex);
    const std::string key = folder.value_or("");
    if (auto it = m_contexts.find(key); it != m_contexts.end()) return it->second;
    WebKitWebContext* context = nullptr;
    if (folder) {
        const std::string cache = *folder + "/cache";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", folder->c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        const std::string cookies = *folder + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_object_unref(data);
    } else {
        context = webkit_web_context_new_ephemeral();
    }
    m_contexts.emplace(key, context);
    return context;
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return FALSE;
    return host->close_requested(*view) ? TRUE : FALSE;
}

void on_destroy(GtkWidget* window, gpointer data) { static_cast<GtkHost*>(data)->window_destroyed(window); }

gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return FALSE;
    const int scale = gtk_widget_get_scale_factor(window);
    const int width = event->width * scale, height = event->height * scale;
    const int x = event->x * scale, y = event->y * scale;
    if (width != view->last_width || height != view->last_height) {
        view->last_width = width;
        view->last_height = height;
        host->emit(WindowEventKind::resized, *view, {{"width", width}, {"height", height}});
    }
    if (x != view->last_x || y != view->last_y) {
        view->last_x = x;
        view->last_y = y;
        host->emit(WindowEventKind::moved, *view, {{"x", x}, {"y", y}});
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (View* view = host->view_of_window(window)) host->emit(WindowEventKind::focused, *view);
    return FALSE;
}

gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (View* view = host->view_of_window(window)) host->emit(WindowEventKind::blurred, *view);
    return FALSE;
}

void on_scale_factor(GtkWidget* window, GParamSpec*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of_window(window);
    if (view == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(window);
    if (scale == view->last_scale) return;
    view->last_scale = scale;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    host->emit(WindowEventKind::scale_changed, *view,
               {{"scaleFactor", scale}, {"size", {{"width", width * scale}, {"height", height * scale}}}});
}

gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(webview);
    if (view != nullptr && view->refuse_new_windows && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A new document in the main frame ends the old page, and with it the
// listeners its scripts registered. The stage is "committed", the only one
// that is both certain and early enough:
// - "started" is too early: a provisional load may never replace the page
//   (a download, a 204 answer, a navigation cancelled or superseded), and
//   the old page, still running, would lose its listeners;
// - "finished" is too late: the new document's scripts run while it
//   parses, before the load finishes, and the listeners they register
//   would be dropped with the old ones.
// The web process reports the commit before it runs any script of the new
// document, over the same ordered channel that carries that document's
// scheme requests and messages, so no call of the new page can reach us
// ahead of it. Same-document changes (fragments, history.pushState) commit
// no new document and keep the listeners.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent load_event, gpointer data) {
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    auto* host = static_cast<GtkHost*>(data);
    if (View* view = host->view_of(webview)) host->emit(WindowEventKind::page_loading, *view);
}

// No web view is ever handed back for a new-window request: window.open gets
// null and nothing opens, whether or not the refusal was installed yet.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* pair = static_cast<std::pair<GtkHost*, WebKitWebView*>*>(data);
    View* view = pair->first->view_of(pair->second);
    if (view == nullptr || !view->hooks.on_message) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;  // the channel carries text only
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(view->webview);
    view->hooks.on_message(text, Caller{view->label, view->label, uri != nullptr ? uri : "", view->use_https_scheme});
    g_free(text);
}

void apply_settings(WebKitWebView* webview, const WindowConfig& config) {
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // Developer tools stay off in this build whatever the window asks for.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page restored from the back-forward cache keeps its scripts' state,
    // listeners included, yet its load commits like a new document and the
    // shell forgets those listeners. Without the cache every history step
    // loads a fresh document that registers its listeners again.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    // WebKitGTK has no zoom hot keys of its own; zoom happens only when the
    // embedder asks for it, which we never do.
}


// --- files dragged onto the web view ----------------------------------------
//
// Our handlers run before WebKit's own (they are class handlers that run
// last) and stop the emission, so the page never sees a file drop; the shell
// reports drag-enter/over/drop/leave instead. GTK sends "drag-leave" right
// before "drag-drop" too, so a leave is reported only if no drop follows.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

nlohmann::json drag_position(GtkWidget* widget, double x, double y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", x * scale}, {"y", y * scale}};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !offers_files(context)) return FALSE;
    if (view->leave_source != 0) {
        g_source_remove(view->leave_source);
        view->leave_source = 0;
    }
    view->drag_x = x;
    view->drag_y = y;
    if (view->drag_step == View::DragStep::none) {
        // The paths come with the data, which drag-enter carries.
        view->drag_step = View::DragStep::entering;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (view->drag_step == View::DragStep::over) {
        host->emit(WindowEventKind::drag_over, *view, {{"position", drag_position(widget, x, y)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean emit_pending_leave(gpointer data) {
    auto* pair = static_cast<std::pair<GtkHost*, WebKitWebView*>*>(data);
    if (View* view = pair->first->view_of(pair->second)) {
        view->leave_source = 0;
        if (view->drag_step != View::DragStep::dropping && view->drag_step != View::DragStep::none) {
            view->drag_step = View::DragStep::none;
            pair->first->emit(WindowEventKind::drag_leave, *view);
        }
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || view->drag_step == View::DragStep::none) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (view->leave_source == 0) {
        view->leave_source = g_timeout_add_full(G_PRIORITY_DEFAULT, 50, emit_pending_leave,
                                                new std::pair<GtkHost*, WebKitWebView*>(host, WEBKIT_WEB_VIEW(widget)),
                                                [](gpointer p) { delete static_cast<std::pair<GtkHost*, WebKitWebView*>*>(p); });
    }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !offers_files(context)) return FALSE;
    if (view->leave_source != 0) {
        g_source_remove(view->leave_source);
        view->leave_source = 0;
    }
    view->drag_step = View::DragStep::dropping;
    view->drag_x = x;
    view->drag_y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || view->drag_step == View::DragStep::none) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.push_back(gtk::file_name_to_utf8(path));
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    const nlohmann::json position = drag_position(widget, view->drag_x, view->drag_y);
    if (view->drag_step == View::DragStep::entering) {
        view->drag_step = View::DragStep::over;
        host->emit(WindowEventKind::drag_enter, *view, {{"paths", paths}, {"position", position}});
    } else if (view->drag_step == View::DragStep::dropping) {
        view->drag_step = View::DragStep::none;
        gtk_drag_finish(context, TRUE, FALSE, time);
        host->emit(WindowEventKind::drag_drop, *view, {{"paths", paths}, {"position", position}});
    }
}

}  // namespace

Result<void> GtkHost::create_window(const WindowConfig& config, WebviewHooks hooks) {
    if (m_views.contains(config.label)) return fail("a window labelled " + config.label + " already exists");

    auto view = std::make_unique<View>();
    view->label = config.label;
    view->use_https_scheme = config.use_https_scheme;
    view->hooks = std::move(hooks);
    view->maximizable = config.maximizable;
    view->minimizable = config.minimizable;

    std::optional<std::string> folder = config.data_directory;
    if (!folder && !config.incognito) folder = default_profile_folder(m_options.identifier);
    WebKitWebContext* context = config.incognito ? webkit_web_context_new_ephemeral() : context_for(folder);

    // Schemes belong to the context; each registration dispatches by web view.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& [scheme, handler] : view->hooks.schemes) {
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

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(k_ipc_object_script);
    for (const auto& source : view->hooks.init_scripts) add_script(source);

    GtkWidget* webview_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                        "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (config.incognito) g_object_unref(context);  // the web view holds it
    auto* webview = WEBKIT_WEB_VIEW(webview_widget);
    view->webview = webview;
    apply_settings(webview, config);

    auto* message_data = new std::pair<GtkHost*, WebKitWebView*>(this, webview);
    g_signal_connect_data(content, "script-message-received::ipc", G_CALLBACK(on_script_message), message_data,
                          [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkHost*, WebKitWebView*>*>(p); },
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), this);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), this);
    if (config.drag_drop_enabled) {
        g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(webview, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    if (config.background_color) {
        const GdkRGBA colour{config.background_color->red / 255.0, config.background_color->green / 255.0,
                             config.background_color->blue / 255.0, config.background_color->alpha / 255.0};
        webkit_web_view_set_background_color(webview, &colour);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
        GdkGeometry geometry{};
        int mask = 0;
        if (config.min_width || config.min_height) {
            geometry.min_width = static_cast<int>(config.min_width.value_or(0));
            geometry.min_height = static_cast<int>(config.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
            geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (config.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else if (config.x && config.y) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));
    }
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window), config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
    if (config.theme) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     *config.theme == Theme::dark ? TRUE : FALSE, nullptr);
    }
    if (auto icon = gtk::window_icon()) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    if (config.background_color) gtk::set_window_background(window, *config.background_color);

    gtk_container_add(GTK_CONTAINER(window), webview_widget);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);

    const std::string start = start_url(config, m_options.app_scheme, SchemeForm::custom_scheme);
    m_views.emplace(config.label, std::move(view));
    m_order.push_back(config.label);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus && config.visible) gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(webview, start.c_str());
    return {};
}

Result<void> GtkHost::refuse_new_windows(std::string_view webview_label) {
    auto it = m_views.find(webview_label);
    if (it == m_views.end()) return fail("no web view labelled " + std::string(webview_label));
    it->second->refuse_new_windows = true;
    return {};
}

std::optional<std::string> GtkHost::window_of(std::string_view webview_label) const {
    auto it = m_views.find(webview_label);
    if (it == m_views.end()) return std::nullopt;
    return it->second->label;
}

namespace {

MonitorInfo monitor_info(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.size = {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)};
    info.position = {geometry.x * scale, geometry.y * scale};
    info.work_area_size = {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)};
    info.work_area_position = {work.x * scale, work.y * scale};
    info.scale_factor = scale;
    return info;
}

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

}  // namespace

std::optional<WindowState> GtkHost::window_state(std::string_view label) const {
    auto it = m_views.find(label);
    if (it == m_views.end()) return std::nullopt;
    const View& view = *it->second;
    GtkWindow* window = GTK_WINDOW(view.window);
    const int scale = gtk_widget_get_scale_factor(view.window);
    WindowState state;
    state.scale_factor = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    state.outer_size = state.inner_size;
    state.inner_position = {x * scale, y * scale};
    state.outer_position = state.inner_position;
    if (GdkWindow* gdk = gtk_widget_get_window(view.window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        state.outer_position = {frame.x * scale, frame.y * scale};
        state.outer_size = {static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)};
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(gdk, &origin_x, &origin_y);
        state.inner_position = {origin_x * scale, origin_y * scale};
        const GdkWindowState flags = gdk_window_get_state(gdk);
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) {
            state.current_monitor = monitor_info(monitor);
        }
    }
    state.focused = gtk_window_is_active(window) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    state.maximizable = view.maximizable;
    state.minimizable = view.minimizable;
    state.closable = gtk_window_get_deletable(window) != FALSE;
    state.visible = gtk_widget_get_visible(view.window) != FALSE;
    state.enabled = gtk_widget_get_sensitive(view.window) != FALSE;
    const char* title = gtk_window_get_title(window);
    state.title = title != nullptr ? title : "";
    state.theme = prefers_dark() ? Theme::dark : Theme::light;
    return state;
}

std::vector<MonitorInfo> GtkHost::monitors() const {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    }
    return out;
}

std::optional<MonitorInfo> GtkHost::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a configured primary output (Xvfb among them) name
    // none; the first monitor is then the one the desktop starts on.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

std::optional<MonitorInfo> GtkHost::monitor_from_point(double x, double y) const {
    for (const auto& monitor : monitors()) {
        if (x >= monitor.position.x && y >= monitor.position.y && x < monitor.position.x + double(monitor.size.width) &&
            y < monitor.position.y + double(monitor.size.height)) {
            return monitor;
        }
    }
    return std::nullopt;
}

std::pair<double, double> GtkHost::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {0, 0};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return {0, 0};
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    int scale = 1;
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y))) {
        scale = gdk_monitor_get_scale_factor(monitor);
    }
    return {x * scale, y * scale};
}

bool GtkHost::toggle_maximize(std::string_view label) {
    auto it = m_views.find(label);
    if (it == m_views.end()) return false;
    GtkWindow* window = GTK_WINDOW(it->second->window);
    if (!gtk_window_get_resizable(window)) return true;
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
    return true;
}

std::optional<WebviewBounds> GtkHost::webview_bounds(std::string_view label) const {
    auto it = m_views.find(label);
    if (it == m_views.end()) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(it->second->webview);
    const int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    return WebviewBounds{{allocation.x * scale, allocation.y * scale},
                         {static_cast<std::uint32_t>(allocation.width * scale),
                          static_cast<std::uint32_t>(allocation.height * scale)}};
}

std::unique_ptr<Host> create_host(HostOptions options) {
    // GTK must start on the main thread before any window exists.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<GtkHost>(std::move(options));
}

HostPlatform host_platform() { return {"linux", SchemeForm::custom_scheme}; }

std::optional<std::string> default_profile_folder(std::string_view identifier) {
    // The Linux counterpart of Local AppData: $XDG_DATA_HOME, else
    // ~/.local/share (GLib resolves both).
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return std::nullopt;
    return std::string(base) + "/" + std::string(identifier);
}

}  // namespace varnel::host
