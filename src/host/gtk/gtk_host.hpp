#pragma once

// The Linux host's own declarations, shared by its files and by nothing
// else: the host object and the record it keeps per window.
//
// Everything here runs on the main thread (GTK allows no other) but post(),
// eval() and request_exit(), which any thread may call.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/pending_replies.hpp"
#include "host/view_table.hpp"

namespace varnel::host::gtk {

struct View {
    std::string label;                 // window and web view share the label
    GtkWidget* window = nullptr;       // owned by GTK as a toplevel
    WebKitWebView* webview = nullptr;  // owned by `window`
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

// Queues work to GLib's main loop while `accepting` holds; any thread.
bool post_to_main(const std::atomic<bool>& accepting, std::function<void()> work);

class GtkHost final : public Host {
public:
    explicit GtkHost(HostOptions options);
    ~GtkHost() override;

    GtkWindow* gtk_window_of(std::string_view label) const {
        View* view = m_views.find(label);
        return view == nullptr ? nullptr : GTK_WINDOW(view->window);
    }

    Result<void> create_window(const WindowConfig& config, WebviewHooks hooks) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> work) override;
    bool eval(std::string_view webview_label, std::string script) override;
    bool request_exit(int code) override;
    Result<void> refuse_new_windows(std::string_view webview_label) override;
    std::optional<std::string> window_of(std::string_view webview_label) const override {
        return m_views.label_of(webview_label);
    }
    std::vector<std::string> webview_labels() const override { return m_views.labels_in_order(); }
    DialogBackend& dialogs() override { return *m_dialogs; }
    MenuBackend* menus() override { return m_menus.get(); }

    // WindowQueries
    std::vector<std::string> window_labels() const override { return m_views.labels_in_order(); }
    std::optional<WindowState> window_state(std::string_view label) const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<MonitorInfo> monitor_from_point(double x, double y) const override;
    std::pair<double, double> cursor_position() const override;
    bool toggle_maximize(std::string_view label) override;
    std::optional<WebviewBounds> webview_bounds(std::string_view label) const override;

    // Called by the signal handlers.
    void handle_scheme_request(WebKitURISchemeRequest* request, const std::string& scheme);
    void emit(WindowEventKind kind, const View& view, nlohmann::json payload = nullptr) {
        if (m_options.callbacks.on_window_event)
            m_options.callbacks.on_window_event({kind, view.label, std::move(payload)});
    }
    View* view_of(WebKitWebView* webview) {
        return m_views.find_if([webview](const View& view) { return view.webview == webview; });
    }
    View* view_of_window(GtkWidget* window) {
        return m_views.find_if([window](const View& view) { return view.window == window; });
    }
    void window_destroyed(GtkWidget* window);
    void theme_changed();
    bool close_requested(View& view);

private:
    WebKitWebContext* context_for(const std::optional<std::string>& folder);
    // Registers the private schemes of `hooks` with `context` where they
    // are not yet.
    void register_schemes(WebKitWebContext* context, const WebviewHooks& hooks);
    // Makes the web view of `view`, with its scripts, settings and signals;
    // it is not yet in a window.
    void create_webview(View& view, const WindowConfig& config);
    void connect_window_events(GtkWidget* window);
    void connect_file_drops(WebKitWebView* webview);

    HostOptions m_options;
    ViewTable<View> m_views;
    std::unique_ptr<DialogBackend> m_dialogs;
    std::unique_ptr<MenuBackend> m_menus;
    std::map<std::string, WebKitWebContext*> m_contexts;  // data folder -> context
    std::mutex m_context_mutex;
    GMainLoop* m_loop = nullptr;
    // Whether the loop still takes work; shared with the responders of
    // pending scheme requests, which may outlive the host.
    std::shared_ptr<std::atomic<bool>> m_accepting = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<PendingReplies> m_pending;
    std::atomic<int> m_exit_code{0};
    // The host is made on the main thread.
    std::thread::id m_main_thread = std::this_thread::get_id();
    // Scripts handed to eval() that wait in the loop.
    std::atomic<int> m_queued_scripts{0};
};

}  // namespace varnel::host::gtk
