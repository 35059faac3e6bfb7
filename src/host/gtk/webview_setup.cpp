// The Linux host's web views: the web context a web view is made in, the
// web view itself, its settings, and the hooks that connect its page to the
// shell (scripts, messages, new windows, new documents, failed loads).

#include "host/gtk/gtk_host.hpp"

#include <cstdio>

#include "host/host_scripts.hpp"
#include "host/webview_rules.hpp"

namespace varnel::host::gtk {

namespace {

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

// A main-frame load that fails leaves WebKit's error page and one line on
// stderr naming the address and why. A cancelled load (replaced by another,
// or stopped) and one that became a download are no failures.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
    if (error == nullptr || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    std::fprintf(stderr, "%s\n", failed_load_report(failing_uri != nullptr ? failing_uri : "", error->message).c_str());
    return FALSE;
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

}  // namespace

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

void GtkHost::create_webview(View& view, const WindowConfig& config) {
    std::optional<std::string> folder = config.data_directory;
    if (!folder && !config.incognito) folder = default_profile_folder(m_options.identifier);
    WebKitWebContext* context = config.incognito ? webkit_web_context_new_ephemeral() : context_for(folder);
    register_schemes(context, view.hooks);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(std::string(scripts::ipc_object()));
    for (const auto& source : view.hooks.init_scripts) add_script(source);

    GtkWidget* webview_widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (config.incognito) g_object_unref(context);  // the web view holds it
    auto* webview = WEBKIT_WEB_VIEW(webview_widget);
    view.webview = webview;
    apply_settings(webview, config);

    auto* message_data = new std::pair<GtkHost*, WebKitWebView*>(this, webview);
    g_signal_connect_data(
        content, "script-message-received::ipc", G_CALLBACK(on_script_message), message_data,
        [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkHost*, WebKitWebView*>*>(p); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), this);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    if (config.drag_drop_enabled) connect_file_drops(webview);

    if (config.background_color) {
        const GdkRGBA colour{config.background_color->red / 255.0, config.background_color->green / 255.0,
                             config.background_color->blue / 255.0, config.background_color->alpha / 255.0};
        webkit_web_view_set_background_color(webview, &colour);
    }
}

Result<void> GtkHost::refuse_new_windows(std::string_view webview_label) {
    View* view = m_views.find(webview_label);
    if (view == nullptr) return fail("no web view labelled " + std::string(webview_label));
    view->refuse_new_windows = true;
    return {};
}

}  // namespace varnel::host::gtk
