#pragma once

// The Windows host's own declarations, shared by its files and by nothing
// else: the host object, the record it keeps per window, the main thread's
// work queue and the window classes.
//
// Everything here runs on the main thread, a single-threaded COM apartment;
// the runtime raises its events there too. Work from other threads reaches
// it through a hidden message window and the queue (MainQueue::post).

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "host/pending_replies.hpp"
#include "host/view_table.hpp"
#include "host/win/com.hpp"
#include "host/win/webview2.hpp"
#include "host/win/webview2_loader.hpp"
#include "host/win/win_menus.hpp"
#include "os/win/wide.hpp"

namespace varnel::host::win {

// The backend speaks UTF-16 to Windows through the OS layer's conversions.
using os::win::to_utf8;
using os::win::to_wide;

inline constexpr const wchar_t* k_window_class = L"VarnelWindow";
inline constexpr const wchar_t* k_webview_class = L"VarnelWebView";
inline constexpr const wchar_t* k_message_class = L"VarnelMessages";
inline constexpr UINT k_run_queue_message = WM_APP + 1;
inline constexpr UINT k_exit_message = WM_APP + 2;

// Text the runtime handed over, or "" when there is none or it is not
// valid UTF-16.
inline std::string utf8_or_empty(const wchar_t* text) {
    if (text == nullptr) return {};
    return to_utf8(text).value_or(std::string());
}

struct View {
    std::string label;  // window and web view share the label
    HWND window = nullptr;
    HWND container = nullptr;  // child window that hosts the web view
    WebviewHooks hooks;
    bool use_https_scheme = false;
    bool resizable = true;
    std::optional<Theme> fixed_theme;
    Theme theme = Theme::light;
    double min_width = 0, min_height = 0, max_width = 0, max_height = 0;  // logical, 0 = none
    HBRUSH background = nullptr;
    ComPtr<wv2::ICoreWebView2Environment> environment;
    ComPtr<wv2::ICoreWebView2Controller> controller;
    ComPtr<wv2::ICoreWebView2> webview;
    ComPtr<IDropTarget> drop_target;
    std::vector<HWND> drop_windows;
    bool refusing_new_windows = false;
    // Main-frame navigations under way, by the runtime's id: the address,
    // for the report of one that fails, and whether it turned into a
    // download (which ends it without a page and is no failure).
    struct Navigation {
        std::string address;
        bool download = false;
    };
    std::map<UINT64, Navigation> navigations;
    UINT last_dpi = 96;
    std::optional<bool> webview_visible;  // as last told to the controller

    ~View() {
        if (background != nullptr) ::DeleteObject(background);
    }
};

// The main thread's work queue, run from the hidden message window. It is
// shared with what may outlive the host (a scheme responder kept by a
// worker): once closed it refuses work, so a late post reaches nothing.
class MainQueue {
public:
    explicit MainQueue(HWND window) : m_window(window) {}

    // Any thread. False once closed or when the window takes no message.
    bool post(std::function<void()> work);

    // Main thread: no work is taken from now on; what is queued stays.
    void close();

    // Main thread: the next queued work, if any.
    std::function<void()> take();

private:
    HWND m_window;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_open = true;
};

class WinHost;

// The window procedures find their host through this pointer; there is one
// host per process and it lives on the main thread.
extern WinHost* g_host;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK container_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class WinHost final : public Host {
public:
    explicit WinHost(HostOptions options);
    ~WinHost() override;

    [[nodiscard]] bool ready() const { return m_message_window != nullptr; }

    Result<void> create_window(const WindowConfig& config, WebviewHooks hooks) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> work) override;
    bool eval(std::string_view webview_label, std::string script) override;
    bool request_exit(int code) override;
    bool exit_requested() const override { return m_exit_requested.load() || m_quit_seen; }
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

    // Called by the window procedures.
    LRESULT on_window_message(View& view, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queue();
    View* view_of_window(HWND window) {
        return m_views.find_if([window](const View& view) { return view.window == window; });
    }
    View* find(std::string_view label) const { return m_views.find(label); }
    View* view_of_container(HWND container) {
        return m_views.find_if([container](const View& view) { return view.container == container; });
    }
    // A window inside a web view's container was made or is going: the
    // runtime makes its own there whenever it likes.
    void drop_window_changed(View& view, HWND window, bool created);

private:
    void emit(WindowEventKind kind, const View& view, nlohmann::json payload = nullptr) {
        // Once the loop has ended the application may be tearing down what
        // the callbacks reach; windows still going then tell nobody.
        if (m_loop_ended) return;
        if (m_options.callbacks.on_window_event)
            m_options.callbacks.on_window_event({kind, view.label, std::move(payload)});
    }
    // Closes every window, with no events (the loop has ended).
    void close_all_windows();
    // Closes a view already taken out of the table: the window procedure
    // finds no view for its window, so nothing is emitted on the way.
    void close_detached(View& view);
    Result<ComPtr<wv2::ICoreWebView2Environment>> environment_for(const std::optional<std::string>& folder,
                                                                  const WindowConfig& config);
    // Runs the loop while it waits for the runtime: the window may be closed
    // meanwhile, so it finds its view by label after every wait.
    Result<void> create_webview(const std::string& label, const WindowConfig& config);
    Result<void> apply_settings(View& view, const WindowConfig& config);
    Result<void> install_hooks(View& view);
    // The shell's drop target on the web view's container and the windows
    // inside it; an error when the container refuses it.
    Result<void> register_drop_target(View& view);
    static HRESULT add_drop_window(View& view, HWND window);
    static void report_drop_refusal(HRESULT hr);
    void handle_resource_request(View& view, wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void resize_webview(View& view);
    void apply_theme(View& view);
    // Tells the controller whether the web view shows: only while its window
    // is shown and not minimised, so the runtime throttles a page nobody sees.
    Result<void> sync_visibility(View& view, bool window_shown);
    void follow_window_visibility(View& view, bool window_shown);
    void window_destroyed(View& view);
    nlohmann::json client_position(const View& view, POINT screen) const;

    // Waits for an asynchronous runtime call while keeping the thread's
    // windows responsive. False when the loop was asked to end meanwhile.
    // Anything may happen during the wait, windows closing included, and
    // the call may complete after a wait that ended early: `done` and all
    // that the completion writes live in state its handler owns, never on
    // the waiting frame.
    bool pump_until(const bool& done);

    HostOptions m_options;
    std::optional<WebView2Loader> m_loader;
    bool m_runtime_present = false;
    HWND m_message_window = nullptr;
    std::unique_ptr<DialogBackend> m_dialogs;
    std::unique_ptr<WinMenuBackend> m_menus;
    ViewTable<View> m_views;

    // Data folder ("" for none) -> environment, shared by the web views
    // that use the folder.
    std::map<std::wstring, ComPtr<wv2::ICoreWebView2Environment>> m_environments;
    std::mutex m_environment_mutex;

    std::shared_ptr<MainQueue> m_queue;
    // Scheme requests waiting for their answer; the runtime's objects stay
    // here, on the main thread, while the answer is made anywhere.
    std::unique_ptr<PendingReplies> m_pending;
    std::atomic<bool> m_accepting{true};
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exit_requested{false};
    bool m_quit_seen = false;
    int m_quit_code = 0;
    bool m_loop_ended = false;
};

}  // namespace varnel::host::win
