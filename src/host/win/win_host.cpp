// The Windows host: Win32 windows, each with one WebView2 web view, and the
// thread's message loop as the main loop.
//
// Everything here runs on the main thread, a single-threaded COM apartment;
// the runtime raises its events there too. Work from other threads reaches
// it through a hidden message window and a queue.

#include <windows.h>
#include <dwmapi.h>
#include <ole2.h>
#include <shlwapi.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "os/known_folders.hpp"
#include "host/pending_replies.hpp"
#include "host/host.hpp"
#include "host/webview_rules.hpp"
#include "host/win/com.hpp"
#include "host/win/drop_target.hpp"
#include "host/win/environment_options.hpp"
#include "host/win/webview2.hpp"
#include "host/win/webview2_loader.hpp"
#include "host/win/win_dialogs.hpp"
#include "host/win/win_menus.hpp"
#include "os/win/wide.hpp"

namespace varnel::host {

namespace {

using win::ComPtr;
using win::hresult_error;
using win::make_handler;
using win::to_utf8;
using win::to_wide;

constexpr const wchar_t* k_window_class = L"VarnelWindow";
constexpr const wchar_t* k_webview_class = L"VarnelWebView";
constexpr const wchar_t* k_message_class = L"VarnelMessages";
constexpr UINT k_run_queue_message = WM_APP + 1;
constexpr UINT k_exit_message = WM_APP + 2;
constexpr int k_icon_resource = 32512;
// DWMWA_USE_IMMERSIVE_DARK_MODE, for Windows 10 20H1 and later.
constexpr DWORD k_dark_mode_attribute = 20;

// Created once per web view at document start, before the bridge's own
// scripts: a frozen window.ipc whose postMessage reaches the shell.
constexpr const char* k_ipc_object_script =
    "Object.defineProperty(window, 'ipc', {value: Object.freeze({postMessage: function (message) {"
    " window.chrome.webview.postMessage(message); }}), writable: false, configurable: false});";

constexpr const char* k_missing_runtime = "Could not find the webview runtime, make sure it is installed";

std::string utf8_or_empty(const wchar_t* text) {
    if (text == nullptr) return {};
    return to_utf8(text).value_or(std::string());
}

// --- DPI and theme -----------------------------------------------------------

void enable_per_monitor_dpi() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context != nullptr && set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    ::SetProcessDPIAware();
}

UINT dpi_of(HWND window) {
    using GetDpiFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window != nullptr && get_dpi != nullptr) {
        if (UINT dpi = get_dpi(window); dpi != 0) return dpi;
    }
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

double scale_of(HWND window) { return dpi_of(window) / 96.0; }

bool system_prefers_dark() {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

// --- views -------------------------------------------------------------------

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
    bool post(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_open) return false;
            m_work.push_back(std::move(work));
        }
        return ::PostMessageW(m_window, k_run_queue_message, 0, 0) != FALSE;
    }

    // Main thread: no work is taken from now on; what is queued stays.
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }

    // Main thread: the next queued work, if any.
    std::function<void()> take() {
        std::lock_guard lock(m_mutex);
        if (m_work.empty()) return nullptr;
        auto work = std::move(m_work.front());
        m_work.pop_front();
        return work;
    }

private:
    HWND m_window;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_open = true;
};

class WinHost;

// The window procedures find their host through this pointer; there is one
// host per process and it lives on the main thread.
WinHost* g_host = nullptr;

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
    Result<void> refuse_new_windows(std::string_view webview_label) override;
    std::optional<std::string> window_of(std::string_view webview_label) const override;
    std::vector<std::string> webview_labels() const override { return m_order; }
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

    // Called by the window procedures.
    LRESULT on_window_message(View& view, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queue();
    View* view_of_window(HWND window) {
        for (auto& [label, view] : m_views) {
            if (view->window == window) return view.get();
        }
        return nullptr;
    }
    View* find(std::string_view label) const {
        auto it = m_views.find(label);
        return it == m_views.end() ? nullptr : it->second.get();
    }

private:
    void emit(WindowEventKind kind, const View& view, nlohmann::json payload = nullptr) {
        // Once the loop has ended the application may be tearing down what
        // the callbacks reach; windows still going then tell nobody.
        if (m_loop_ended) return;
        if (m_options.callbacks.on_window_event) m_options.callbacks.on_window_event({kind, view.label, std::move(payload)});
    }
    // Closes every window, with no events (the loop has ended).
    void close_all_windows();
    // Closes a view already taken out of the table: the window procedure
    // finds no view for its window, so nothing is emitted on the way.
    void close_detached(View& view);
    Result<ComPtr<wv2::ICoreWebView2Environment>> environment_for(const std::optional<std::string>& folder,
                                                                    const WindowConfig& config);
    Result<void> create_webview(View& view, const WindowConfig& config);
    Result<void> apply_settings(View& view, const WindowConfig& config);
    Result<void> install_hooks(View& view);
    void register_drop_target(View& view);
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
    bool pump_until(const bool& done);

    HostOptions m_options;
    std::optional<win::WebView2Loader> m_loader;
    bool m_runtime_present = false;
    HWND m_message_window = nullptr;
    std::unique_ptr<DialogBackend> m_dialogs;
    std::unique_ptr<win::WinMenuBackend> m_menus;
    std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;
    std::vector<std::string> m_order;  // window labels in creation order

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
    bool m_quit_seen = false;
    int m_quit_code = 0;
    bool m_loop_ended = false;
};

WinHost::WinHost(HostOptions options) : m_options(std::move(options)) {
    // OLE (not just COM) because the drop target needs it; the result is
    // ignored as the runtime's own initialisation would be.
    (void)::OleInitialize(nullptr);
    enable_per_monitor_dpi();
    g_host = this;

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, whose macro is narrow without UNICODE
    window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXICON),
                                                         ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
                                                           ::GetSystemMetrics(SM_CXSMICON),
                                                           ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.lpszClassName = k_window_class;
    ::RegisterClassExW(&window_class);

    WNDCLASSEXW container_class{};
    container_class.cbSize = sizeof container_class;
    container_class.lpfnWndProc = container_proc;
    container_class.hInstance = instance;
    container_class.lpszClassName = k_webview_class;
    ::RegisterClassExW(&container_class);

    WNDCLASSEXW message_class{};
    message_class.cbSize = sizeof message_class;
    message_class.lpfnWndProc = message_proc;
    message_class.hInstance = instance;
    message_class.lpszClassName = k_message_class;
    ::RegisterClassExW(&message_class);
    m_message_window =
        ::CreateWindowExW(0, k_message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    m_queue = std::make_shared<MainQueue>(m_message_window);
    // The responders keep the queue, never the host.
    m_pending = std::make_unique<PendingReplies>(
        [queue = m_queue](std::function<void()> work) { return queue->post(std::move(work)); });

    if (auto loader = win::WebView2Loader::open()) {
        m_loader = std::move(*loader);
        m_runtime_present = true;
    } else {
        // The missing-runtime dialog follows when a window is made; this
        // line says whether nothing was found or what was found is broken.
        std::fprintf(stderr, "%s\n", loader.error().message().c_str());
    }

    m_dialogs = win::make_win_dialog_backend(win::WinDialogEnvironment{
        [this](std::function<void()> work) { return post(std::move(work)); },
        [this](std::string_view label) -> void* {
            View* view = find(label);
            return view != nullptr ? view->window : nullptr;
        }});
    m_menus = win::make_win_menu_backend(
        [this](std::string_view label) -> HWND {
            View* view = find(label);
            return view != nullptr ? view->window : nullptr;
        },
        [this](std::function<void()> work) { return post(std::move(work)); });
}

WinHost::~WinHost() {
    m_accepting = false;
    m_queue->close();
    m_loop_ended = true;
    // Normally run() has closed them; this covers a host that never ran.
    m_pending->clear();
    close_all_windows();
    m_menus.reset();
    m_environments.clear();
    if (m_message_window != nullptr) ::DestroyWindow(m_message_window);
    g_host = nullptr;
    ::OleUninitialize();
}

// --- main loop and queue ------------------------------------------------------

int WinHost::run(std::function<void()> on_ready) {
    (void)post(std::move(on_ready));
    MSG msg;
    while (!m_quit_seen) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            m_quit_code = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    m_accepting = false;
    m_queue->close();
    // Work queued before the end still runs, answers included; later posts
    // are refused.
    run_queue();
    m_loop_ended = true;
    // Requests still waiting go with their web views, released here on the
    // main thread; an answer made later finds the queue closed.
    m_pending->clear();
    // The windows go while the application that owns the host is whole,
    // as on every other way out of the loop, and with no events: what
    // they would reach may go as soon as run() returns.
    close_all_windows();
    m_environments.clear();
    return m_exit_code.load();
}

void WinHost::close_all_windows() {
    // Taken out of the table first: the window procedure then finds no view
    // for a window being destroyed, so WM_DESTROY and everything sent on the
    // way reach DefWindowProc and nothing erases from the table while it is
    // walked here.
    auto views = std::exchange(m_views, {});
    m_order.clear();
    for (auto& [label, view] : views) close_detached(*view);
}

void WinHost::close_detached(View& view) {
    if (m_menus) m_menus->forget(view.window);
    for (HWND w : view.drop_windows) (void)::RevokeDragDrop(w);
    m_pending->drop_owner(view.label);
    if (view.controller) (void)view.controller->Close();
    if (::IsWindow(view.window)) ::DestroyWindow(view.window);
}

bool WinHost::pump_until(const bool& done) {
    MSG msg;
    while (!done) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The loop was asked to end: hand the request on to run().
            m_quit_seen = true;
            m_quit_code = static_cast<int>(msg.wParam);
            ::PostQuitMessage(m_quit_code);
            return false;
        }
        if (got < 0) return false;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

bool WinHost::post(std::function<void()> work) { return m_queue->post(std::move(work)); }

void WinHost::run_queue() {
    while (auto work = m_queue->take()) {
        try {
            work();
        } catch (...) {
            // Posted work reports its own errors; nothing unwinds into the
            // message loop.
        }
    }
}

bool WinHost::request_exit(int code) {
    if (!m_accepting.load()) return false;
    m_exit_code = code;
    return ::PostMessageW(m_message_window, k_exit_message, static_cast<WPARAM>(code), 0) != FALSE;
}

bool WinHost::eval(std::string_view webview_label, std::string script) {
    return post([this, label = std::string(webview_label), script = std::move(script)] {
        View* view = find(label);
        if (view == nullptr || !view->webview) return;
        const std::wstring wide = to_wide(script);
        auto done = make_handler<wv2::ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
        // A script the runtime refuses is lost like one that throws in the page.
        (void)view->webview->ExecuteScript(wide.c_str(), done.get());
    });
}

// --- windows -----------------------------------------------------------------

Result<void> WinHost::create_window(const WindowConfig& config, WebviewHooks hooks) {
    if (m_views.contains(config.label)) return fail("a window labelled " + config.label + " already exists");
    if (!m_runtime_present) {
        win::show_missing_runtime_dialog();
        return fail(k_missing_runtime);
    }

    auto owned = std::make_unique<View>();
    View& view = *owned;
    view.label = config.label;
    view.hooks = std::move(hooks);
    view.use_https_scheme = config.use_https_scheme;
    view.resizable = config.resizable;
    view.fixed_theme = config.theme;
    view.theme = config.theme.value_or(system_prefers_dark() ? Theme::dark : Theme::light);
    view.min_width = config.min_width.value_or(0);
    view.min_height = config.min_height.value_or(0);
    view.max_width = config.max_width.value_or(0);
    view.max_height = config.max_height.value_or(0);
    if (config.background_color) {
        const Rgba& c = *config.background_color;
        view.background = ::CreateSolidBrush(RGB(c.red, c.green, c.blue));
    }

    DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!config.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    style |= WS_CLIPCHILDREN;
    DWORD ex_style = 0;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

    // The configured size is logical and covers the client area.
    const double scale = scale_of(nullptr);
    RECT frame{0, 0, static_cast<LONG>(std::lround(config.width * scale)),
               static_cast<LONG>(std::lround(config.height * scale))};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int outer_width = frame.right - frame.left;
    const int outer_height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (config.center) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
        x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - outer_width) / 2;
        y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - outer_height) / 2;
    } else if (config.x && config.y) {
        x = static_cast<int>(std::lround(*config.x * scale));
        y = static_cast<int>(std::lround(*config.y * scale));
    }

    const std::wstring title = to_wide(config.title);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    view.window = ::CreateWindowExW(ex_style, k_window_class, title.c_str(), style, x, y, outer_width, outer_height,
                                    nullptr, nullptr, instance, nullptr);
    if (view.window == nullptr) return fail(hresult_error("CreateWindowExW", HRESULT_FROM_WIN32(::GetLastError())).message());
    view.last_dpi = dpi_of(view.window);
    if (!config.closable) ::EnableMenuItem(::GetSystemMenu(view.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    apply_theme(view);

    RECT client;
    ::GetClientRect(view.window, &client);
    view.container = ::CreateWindowExW(0, k_webview_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                       client.right, client.bottom, view.window, nullptr, instance, nullptr);
    if (view.container == nullptr) {
        ::DestroyWindow(view.window);
        return fail(hresult_error("CreateWindowExW", HRESULT_FROM_WIN32(::GetLastError())).message());
    }

    m_views.emplace(config.label, std::move(owned));
    m_order.push_back(config.label);
    if (config.visible) ::ShowWindow(view.window, config.maximized ? SW_SHOWMAXIMIZED : (config.focus ? SW_SHOW : SW_SHOWNA));

    if (auto created = create_webview(view, config); !created) {
        // The application never learnt of this window: it goes without
        // events, and without counting as the last window closed.
        auto failed = m_views.extract(config.label);
        std::erase(m_order, config.label);
        if (failed) close_detached(*failed.mapped());
        return created;
    }
    return {};
}

Result<ComPtr<wv2::ICoreWebView2Environment>> WinHost::environment_for(const std::optional<std::string>& folder,
                                                                         const WindowConfig& config) {
    const std::wstring key = folder ? to_wide(*folder) : std::wstring();
    {
        std::lock_guard lock(m_environment_mutex);
        if (auto it = m_environments.find(key); it != m_environments.end()) return it->second;
    }
    auto options = win::make_environment_options(win::EnvironmentSettings{
        to_wide(browser_arguments(config)), win::user_interface_language(), true, false});

    bool done = false;
    HRESULT outcome = E_FAIL;
    ComPtr<wv2::ICoreWebView2Environment> environment;
    auto handler = make_handler<wv2::EnvironmentCompletedHandler>(
        [&](HRESULT result, wv2::ICoreWebView2Environment* created) {
            outcome = result;
            environment = ComPtr<wv2::ICoreWebView2Environment>::borrow(created);
            done = true;
            return S_OK;
        });
    const HRESULT started =
        m_loader->create_environment(key.empty() ? nullptr : key.c_str(), options.get(), handler.get());
    if (FAILED(started)) return std::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions", started));
    if (!pump_until(done)) return fail("the main loop ended while the web view environment was being created");
    if (FAILED(outcome) || !environment) {
        return std::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions", FAILED(outcome) ? outcome : E_FAIL));
    }
    std::lock_guard lock(m_environment_mutex);
    return m_environments.emplace(key, environment).first->second;
}

Result<void> WinHost::create_webview(View& view, const WindowConfig& config) {
    std::optional<std::string> folder = config.data_directory;
    if (!folder) folder = default_profile_folder(m_options.identifier);
    auto environment = environment_for(folder, config);
    if (!environment) return std::unexpected(environment.error());
    view.environment = *environment;

    const wv2::Color colour = [&] {
        const Rgba c = config.background_color.value_or(Rgba{255, 255, 255, 255});
        return wv2::Color{c.alpha, c.red, c.green, c.blue};
    }();

    bool done = false;
    HRESULT outcome = E_FAIL;
    auto handler = make_handler<wv2::ControllerCompletedHandler>(
        [&](HRESULT result, wv2::ICoreWebView2Controller* created) {
            outcome = result;
            view.controller = ComPtr<wv2::ICoreWebView2Controller>::borrow(created);
            done = true;
            return S_OK;
        });
    HRESULT started = E_NOINTERFACE;
    const char* call = "CreateCoreWebView2Controller";
    // With options where the runtime has them, so the background colour is
    // there from the first frame.
    if (auto environment10 = view.environment.as<wv2::ICoreWebView2Environment10>()) {
        ComPtr<wv2::ICoreWebView2ControllerOptions> options;
        if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
            if (auto options3 = options.as<wv2::ICoreWebView2ControllerOptions3>(); options3 && config.background_color) {
                (void)options3->put_DefaultBackgroundColor(colour);
            }
            call = "CreateCoreWebView2ControllerWithOptions";
            started = environment10->CreateCoreWebView2ControllerWithOptions(view.container, options.get(), handler.get());
        }
    }
    if (started == E_NOINTERFACE) {
        call = "CreateCoreWebView2Controller";
        started = view.environment->CreateCoreWebView2Controller(view.container, handler.get());
    }
    if (FAILED(started)) return std::unexpected(hresult_error(call, started));
    if (!pump_until(done)) return fail("the main loop ended while the web view was being created");
    if (FAILED(outcome) || !view.controller) return std::unexpected(hresult_error(call, FAILED(outcome) ? outcome : E_FAIL));

    if (HRESULT hr = view.controller->get_CoreWebView2(view.webview.put()); FAILED(hr) || !view.webview) {
        return std::unexpected(hresult_error("get_CoreWebView2", FAILED(hr) ? hr : E_POINTER));
    }
    if (auto controller2 = view.controller.as<wv2::ICoreWebView2Controller2>(); controller2 && config.background_color) {
        if (HRESULT hr = controller2->put_DefaultBackgroundColor(colour); FAILED(hr)) {
            return std::unexpected(hresult_error("put_DefaultBackgroundColor", hr));
        }
    }
    if (config.drag_drop_enabled) {
        if (auto controller4 = view.controller.as<wv2::ICoreWebView2Controller4>()) {
            if (HRESULT hr = controller4->put_AllowExternalDrop(FALSE); FAILED(hr)) {
                return std::unexpected(hresult_error("put_AllowExternalDrop", hr));
            }
        }
    }
    resize_webview(view);
    if (auto shown = sync_visibility(view, ::IsWindowVisible(view.window) != FALSE); !shown) return shown;

    if (auto applied = apply_settings(view, config); !applied) return applied;
    if (auto installed = install_hooks(view); !installed) return installed;
    if (config.drag_drop_enabled) register_drop_target(view);

    const std::wstring start = to_wide(start_url(config, m_options.app_scheme, SchemeForm::localhost_subdomain));
    if (HRESULT hr = view.webview->Navigate(start.c_str()); FAILED(hr)) {
        return std::unexpected(hresult_error("Navigate", hr));
    }
    if (config.focus && config.visible) (void)view.controller->MoveFocus(wv2::move_focus_programmatic);
    return {};
}

Result<void> WinHost::apply_settings(View& view, const WindowConfig& config) {
    ComPtr<wv2::ICoreWebView2Settings> settings;
    if (HRESULT hr = view.webview->get_Settings(settings.put()); FAILED(hr) || !settings) {
        return std::unexpected(hresult_error("get_Settings", FAILED(hr) ? hr : E_POINTER));
    }
    auto check = [](const char* call, HRESULT hr) -> Result<void> {
        if (FAILED(hr)) return std::unexpected(hresult_error(call, hr));
        return {};
    };
    const BOOL zoom = config.zoom_hotkeys_enabled ? TRUE : FALSE;
    Result<void> r = check("put_IsScriptEnabled", settings->put_IsScriptEnabled(config.javascript_disabled ? FALSE : TRUE));
    if (r) r = check("put_IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE));
    if (r) r = check("put_AreDefaultContextMenusEnabled", settings->put_AreDefaultContextMenusEnabled(TRUE));
    if (r) r = check("put_IsZoomControlEnabled", settings->put_IsZoomControlEnabled(zoom));
    // Developer tools stay off in this build whatever the window asks.
    if (r) r = check("put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(FALSE));
    // The newer settings are skipped on runtimes that lack them.
    if (auto settings2 = settings.as<wv2::ICoreWebView2Settings2>(); r && settings2 && config.user_agent) {
        r = check("put_UserAgent", settings2->put_UserAgent(to_wide(*config.user_agent).c_str()));
    }
    if (auto settings4 = settings.as<wv2::ICoreWebView2Settings4>(); r && settings4) {
        r = check("put_IsGeneralAutofillEnabled", settings4->put_IsGeneralAutofillEnabled(TRUE));
    }
    if (auto settings5 = settings.as<wv2::ICoreWebView2Settings5>(); r && settings5) {
        r = check("put_IsPinchZoomEnabled", settings5->put_IsPinchZoomEnabled(zoom));
    }
    if (auto settings6 = settings.as<wv2::ICoreWebView2Settings6>(); r && settings6) {
        r = check("put_IsSwipeNavigationEnabled", settings6->put_IsSwipeNavigationEnabled(FALSE));
    }
    if (auto settings9 = settings.as<wv2::ICoreWebView2Settings9>(); r && settings9) {
        r = check("put_IsNonClientRegionSupportEnabled", settings9->put_IsNonClientRegionSupportEnabled(TRUE));
    }
    if (!r) return r;
    if (auto webview13 = view.webview.as<wv2::ICoreWebView2_13>()) {
        ComPtr<wv2::ICoreWebView2Profile> profile;
        if (SUCCEEDED(webview13->get_Profile(profile.put())) && profile) {
            const auto scheme = view.theme == Theme::dark ? wv2::color_scheme_dark : wv2::color_scheme_light;
            if (HRESULT hr = profile->put_PreferredColorScheme(scheme); FAILED(hr)) {
                return std::unexpected(hresult_error("put_PreferredColorScheme", hr));
            }
        }
    }
    return {};
}

Result<void> WinHost::install_hooks(View& view) {
    wv2::EventToken token{};
    // A script counts only for documents created after the runtime has
    // completed adding it, which it does later and on its own time. The
    // additions are counted here and waited for before this returns, so
    // the first navigation already has the bridge. Shared with the
    // handlers, which may run after a wait that ended early.
    struct Additions {
        std::size_t waiting = 0;
        HRESULT failure = S_OK;
        bool settled = false;  // every addition completed, or one failed
    };
    auto additions = std::make_shared<Additions>();
    auto add_script = [&](const std::string& source) -> Result<void> {
        auto done = make_handler<wv2::AddScriptCompletedHandler>([additions](HRESULT result, LPCWSTR) {
            if (FAILED(result) && SUCCEEDED(additions->failure)) additions->failure = result;
            if (--additions->waiting == 0 || FAILED(result)) additions->settled = true;
            return S_OK;
        });
        ++additions->waiting;
        if (HRESULT hr = view.webview->AddScriptToExecuteOnDocumentCreated(to_wide(source).c_str(), done.get());
            FAILED(hr)) {
            return std::unexpected(hresult_error("AddScriptToExecuteOnDocumentCreated", hr));
        }
        return {};
    };
    if (auto added = add_script(k_ipc_object_script); !added) return added;
    for (const auto& source : view.hooks.init_scripts) {
        if (auto added = add_script(source); !added) return added;
    }

    const std::string label = view.label;
    auto on_message = make_handler<wv2::WebMessageReceivedHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            View* v = find(label);
            if (v == nullptr || args == nullptr || !v->hooks.on_message) return S_OK;
            win::CoTaskString text, source;
            // Only strings are messages of the page's channel.
            if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.get() == nullptr) return S_OK;
            (void)args->get_Source(source.put());
            auto message = to_utf8(text.get());
            if (!message) return S_OK;
            v->hooks.on_message(std::move(*message), Caller{label, label, utf8_or_empty(source.get()), v->use_https_scheme});
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_WebMessageReceived(on_message.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_WebMessageReceived", hr));
    }

    // The host's own new-window handler: windows are never created with a
    // new-window callback, so it leaves every request to the runtime's
    // default until the web view is told to refuse them. Marked handled
    // with no new window given, the runtime opens nothing and the page's
    // window.open gets no window. The refusal is a flag read here rather
    // than a handler added later, so it cannot fail to take hold.
    auto on_new_window = make_handler<wv2::NewWindowRequestedHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            View* v = find(label);
            if (v != nullptr && v->refusing_new_windows && args != nullptr) {
                if (HRESULT hr = args->put_Handled(TRUE); FAILED(hr)) return hr;
            }
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_NewWindowRequested(on_new_window.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_NewWindowRequested", hr));
    }

    // A new document in the main frame ends the old page and the listeners
    // its scripts registered. ContentLoading is raised for the main frame
    // before any script of the new document runs, the injected ones
    // included, and only once the navigation commits to a new document:
    // a download, a cancelled navigation or a same-document change (a
    // fragment, history.pushState) raises none and keeps the page.
    auto on_content_loading = make_handler<wv2::ContentLoadingHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2ContentLoadingEventArgs*) {
            if (View* v = find(label)) emit(WindowEventKind::page_loading, *v);
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_ContentLoading(on_content_loading.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_ContentLoading", hr));
    }

    // window.close() in the page asks like the close button does.
    auto on_close = make_handler<wv2::WindowCloseRequestedHandler>([this, label](wv2::ICoreWebView2*, IUnknown*) {
        if (View* v = find(label)) ::PostMessageW(v->window, WM_CLOSE, 0, 0);
        return S_OK;
    });
    if (HRESULT hr = view.webview->add_WindowCloseRequested(on_close.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_WindowCloseRequested", hr));
    }

    if (!view.hooks.schemes.empty()) {
        auto webview22 = view.webview.as<wv2::ICoreWebView2_22>();
        for (const auto& [scheme, handler] : view.hooks.schemes) {
            const std::wstring filter = to_wide(private_scheme_filter(scheme, view.use_https_scheme));
            HRESULT hr = webview22 ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                         filter.c_str(), wv2::resource_context_all, wv2::request_source_kinds_all)
                                   : view.webview->AddWebResourceRequestedFilter(filter.c_str(), wv2::resource_context_all);
            if (FAILED(hr)) return std::unexpected(hresult_error("AddWebResourceRequestedFilter", hr));
        }
        auto on_request = make_handler<wv2::WebResourceRequestedHandler>(
            [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (View* v = find(label); v != nullptr && args != nullptr) handle_resource_request(*v, args);
                return S_OK;
            });
        if (HRESULT hr = view.webview->add_WebResourceRequested(on_request.get(), &token); FAILED(hr)) {
            return std::unexpected(hresult_error("add_WebResourceRequested", hr));
        }
    }

    // The additions completed meanwhile, or complete now; the loop goes on
    // while they do.
    if (!pump_until(additions->settled)) return fail("the main loop ended while the page scripts were being added");
    if (FAILED(additions->failure)) {
        return fail("a page script could not be added: " +
                    hresult_error("AddScriptToExecuteOnDocumentCreated", additions->failure).message());
    }
    return {};
}

// --- private schemes -----------------------------------------------------------

std::string read_stream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[16384];
    while (true) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr) || read == 0) break;
        out.append(buffer, read);
        if (hr == S_FALSE) break;
    }
    return out;
}

HeaderList read_headers(wv2::ICoreWebView2WebResourceRequest* request) {
    HeaderList out;
    ComPtr<wv2::ICoreWebView2HttpRequestHeaders> headers;
    if (FAILED(request->get_Headers(headers.put())) || !headers) return out;
    ComPtr<wv2::ICoreWebView2HttpHeadersCollectionIterator> it;
    if (FAILED(headers->GetIterator(it.put())) || !it) return out;
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        win::CoTaskString name, value;
        if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put()))) {
            out.emplace_back(utf8_or_empty(name.get()), utf8_or_empty(value.get()));
        }
        BOOL next = FALSE;
        if (FAILED(it->MoveNext(&next)) || !next) break;
    }
    return out;
}

// Answers one request with `reply`. Main thread, like every use of the
// runtime's objects.
void finish_request(wv2::ICoreWebView2Environment* environment, wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
                    wv2::ICoreWebView2Deferral* deferral, const HttpReply& reply) {
    ComPtr<IStream> body;
    if (!reply.body.empty()) {
        body = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(reply.body.data()),
                                                          static_cast<UINT>(reply.body.size())));
    }
    const std::wstring reason = to_wide(response_reason_phrase(reply.status));
    const std::wstring headers = to_wide(response_header_block(reply.headers));
    ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->CreateWebResourceResponse(body.get(), reply.status, reason.c_str(), headers.c_str(),
                                                        response.put());
    if (FAILED(hr) || !response) {
        const std::wstring error = to_wide(hresult_error("CreateWebResourceResponse", FAILED(hr) ? hr : E_POINTER).message());
        (void)environment->CreateWebResourceResponse(nullptr, 400, L"Bad Request", error.c_str(), response.put());
    }
    if (response) (void)args->put_Response(response.get());
    (void)deferral->Complete();
}

void WinHost::handle_resource_request(View& view, wv2::ICoreWebView2WebResourceRequestedEventArgs* raw_args) {
    auto args = ComPtr<wv2::ICoreWebView2WebResourceRequestedEventArgs>::borrow(raw_args);
    ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    win::CoTaskString uri, method;
    if (FAILED(request->get_Uri(uri.put())) || uri.get() == nullptr) return;
    const std::string url = utf8_or_empty(uri.get());

    // Which private scheme: the one whose http://N. form the address starts with.
    const SchemeHandler* handler = nullptr;
    std::string scheme;
    for (const auto& [name, h] : view.hooks.schemes) {
        const std::string filter = private_scheme_filter(name, view.use_https_scheme);
        const std::string prefix = filter.substr(0, filter.size() - 1);  // without '*'
        if (url.starts_with(prefix)) {
            handler = &h;
            scheme = name;
            break;
        }
    }
    if (handler == nullptr) return;  // not ours: the runtime goes on as usual

    HttpRequest req;
    req.method = SUCCEEDED(request->get_Method(method.put())) && method.get() != nullptr ? utf8_or_empty(method.get())
                                                                                         : "GET";
    req.url = handler_url(url, scheme, view.use_https_scheme);
    req.headers = read_headers(request.get());
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(content.put())) && content) req.body = read_stream(content.get());

    Caller caller{view.label, view.label, {}, view.use_https_scheme};
    win::CoTaskString source;
    if (SUCCEEDED(view.webview->get_Source(source.put()))) caller.url = utf8_or_empty(source.get());

    ComPtr<wv2::ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    // The responder carries only the entry's id: the runtime's objects are
    // copied here, on the main thread, and released there once answered.
    Responder respond = m_pending->add(
        view.label, [environment = view.environment, args, deferral](const HttpReply& reply) {
            finish_request(environment.get(), args.get(), deferral.get(), reply);
        });
    (*handler)(std::move(req), caller, std::move(respond));
}

// --- window events -------------------------------------------------------------

nlohmann::json WinHost::client_position(const View& view, POINT screen) const {
    ::ScreenToClient(view.window, &screen);
    return {{"x", screen.x}, {"y", screen.y}};
}

void WinHost::register_drop_target(View& view) {
    const std::string label = view.label;
    view.drop_target = win::make_drop_target(win::DropCallbacks{
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_enter, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        },
        [this, label](POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_over, *v, {{"position", client_position(*v, at)}});
        },
        [this, label] {
            if (View* v = find(label)) emit(WindowEventKind::drag_leave, *v);
        },
        [this, label](std::vector<std::string> paths, POINT at) {
            if (View* v = find(label)) emit(WindowEventKind::drag_drop, *v, {{"paths", paths}, {"position", client_position(*v, at)}});
        }});
    // The runtime's own windows sit inside the container; each gets the
    // target, as drops land on the innermost window.
    auto add = [&view](HWND w) {
        if (SUCCEEDED(::RegisterDragDrop(w, view.drop_target.get()))) view.drop_windows.push_back(w);
    };
    add(view.container);
    ::EnumChildWindows(
        view.container,
        [](HWND child, LPARAM data) -> BOOL {
            (*reinterpret_cast<decltype(add)*>(data))(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&add));
}

void WinHost::resize_webview(View& view) {
    RECT client;
    ::GetClientRect(view.window, &client);
    ::MoveWindow(view.container, 0, 0, client.right, client.bottom, TRUE);
    if (view.controller) (void)view.controller->put_Bounds(RECT{0, 0, client.right, client.bottom});
}

Result<void> WinHost::sync_visibility(View& view, bool window_shown) {
    if (!view.controller) return {};
    const bool visible = window_shown && ::IsIconic(view.window) == FALSE;
    if (view.webview_visible == visible) return {};
    if (HRESULT hr = view.controller->put_IsVisible(visible ? TRUE : FALSE); FAILED(hr)) {
        return std::unexpected(hresult_error("put_IsVisible", hr));
    }
    view.webview_visible = visible;
    return {};
}

void WinHost::follow_window_visibility(View& view, bool window_shown) {
    // A refused change leaves the web view as it was, which costs only
    // throttling; the next change of the window tries again.
    (void)sync_visibility(view, window_shown);
}

void WinHost::apply_theme(View& view) {
    const BOOL dark = view.theme == Theme::dark ? TRUE : FALSE;
    // Older systems lack the attribute; the title bar then stays light.
    (void)::DwmSetWindowAttribute(view.window, k_dark_mode_attribute, &dark, sizeof dark);
}

void WinHost::window_destroyed(View& view) {
    const std::string label = view.label;
    emit(WindowEventKind::destroyed, view);
    if (m_menus) m_menus->forget(view.window);
    for (HWND w : view.drop_windows) (void)::RevokeDragDrop(w);
    // Its page is gone: requests still waiting have no one to answer.
    m_pending->drop_owner(label);
    if (view.controller) (void)view.controller->Close();
    m_views.erase(label);
    std::erase(m_order, label);
    if (m_views.empty()) request_exit(0);
}

LRESULT WinHost::on_window_message(View& view, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE: {
        follow_window_visibility(view, ::IsWindowVisible(view.window) != FALSE);
        resize_webview(view);
        if (wparam != SIZE_MINIMIZED) {
            emit(WindowEventKind::resized, view, {{"width", LOWORD(lparam)}, {"height", HIWORD(lparam)}});
        }
        return 0;
    }
    case WM_MOVE: {
        if (view.controller) (void)view.controller->NotifyParentWindowPositionChanged();
        RECT frame;
        ::GetWindowRect(view.window, &frame);
        emit(WindowEventKind::moved, view, {{"x", frame.left}, {"y", frame.top}});
        return 0;
    }
    case WM_SHOWWINDOW:
        // Sent before the change; the window is not yet what wparam says.
        follow_window_visibility(view, wparam != FALSE);
        break;
    case WM_SETFOCUS:
        if (view.controller) (void)view.controller->MoveFocus(wv2::move_focus_programmatic);
        return 0;
    case WM_ACTIVATE:
        emit(LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::blurred : WindowEventKind::focused, view);
        break;
    case WM_DPICHANGED: {
        view.last_dpi = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(view.window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client;
        ::GetClientRect(view.window, &client);
        emit(WindowEventKind::scale_changed, view,
             {{"scaleFactor", view.last_dpi / 96.0}, {"size", {{"width", client.right}, {"height", client.bottom}}}});
        return 0;
    }
    case WM_SETTINGCHANGE:
        if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet" &&
            !view.fixed_theme) {
            const Theme theme = system_prefers_dark() ? Theme::dark : Theme::light;
            if (theme != view.theme) {
                view.theme = theme;
                apply_theme(view);
                emit(WindowEventKind::theme_changed, view, theme == Theme::dark ? "dark" : "light");
            }
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const double scale = view.last_dpi / 96.0;
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(view.window, GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(view.window, GWL_EXSTYLE));
        auto outer = [&](double w, double h) {
            RECT r{0, 0, static_cast<LONG>(std::lround(w * scale)), static_cast<LONG>(std::lround(h * scale))};
            ::AdjustWindowRectEx(&r, style, FALSE, ex_style);
            return POINT{r.right - r.left, r.bottom - r.top};
        };
        if (view.min_width > 0 || view.min_height > 0) info->ptMinTrackSize = outer(view.min_width, view.min_height);
        if (view.max_width > 0 && view.max_height > 0) info->ptMaxTrackSize = outer(view.max_width, view.max_height);
        return 0;
    }
    case WM_ERASEBKGND:
        if (view.background != nullptr) {
            RECT client;
            ::GetClientRect(view.window, &client);
            ::FillRect(reinterpret_cast<HDC>(wparam), &client, view.background);
            return 1;
        }
        break;
    case WM_COMMAND:
        // Commands from the window's menu bar: no control, no accelerator.
        if (HIWORD(wparam) == 0 && lparam == 0 && m_menus && m_menus->on_command(view.window, LOWORD(wparam))) return 0;
        break;
    case WM_CLOSE:
        emit(WindowEventKind::close_requested, view);
        if (m_options.callbacks.keep_open_on_close && m_options.callbacks.keep_open_on_close(view.label)) return 0;
        ::DestroyWindow(view.window);
        return 0;
    case WM_DESTROY:
        window_destroyed(view);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(view.window, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_host != nullptr) {
        if (View* view = g_host->view_of_window(window)) {
            try {
                return g_host->on_window_message(*view, message, wparam, lparam);
            } catch (...) {
                // A callback's failure never unwinds through the system.
                return 0;
            }
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK container_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_host != nullptr) {
        if (message == k_run_queue_message) {
            g_host->run_queue();
            return 0;
        }
        if (message == k_exit_message) {
            ::PostQuitMessage(static_cast<int>(wparam));
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// --- queries -------------------------------------------------------------------

MonitorInfo monitor_info(HMONITOR monitor) {
    MonitorInfo out;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) return out;
    out.name = to_utf8(info.szDevice);
    out.position = {info.rcMonitor.left, info.rcMonitor.top};
    out.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    out.work_area_position = {info.rcWork.left, info.rcWork.top};
    out.work_area_size = {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                          static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)};
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = [] {
        HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore == nullptr ? nullptr
                                 : reinterpret_cast<GetDpiForMonitorFn>(
                                       reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
    }();
    UINT dpi_x = 0, dpi_y = 0;
    if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0, &dpi_x, &dpi_y)) && dpi_x != 0) {
        out.scale_factor = dpi_x / 96.0;
    } else {
        out.scale_factor = scale_of(nullptr);
    }
    return out;
}

std::optional<WindowState> WinHost::window_state(std::string_view label) const {
    const View* view = find(label);
    if (view == nullptr) return std::nullopt;
    HWND w = view->window;
    WindowState s;
    s.scale_factor = dpi_of(w) / 96.0;
    RECT client, frame;
    ::GetClientRect(w, &client);
    POINT origin{0, 0};
    ::ClientToScreen(w, &origin);
    ::GetWindowRect(w, &frame);
    s.inner_position = {origin.x, origin.y};
    s.inner_size = {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
    s.outer_position = {frame.left, frame.top};
    s.outer_size = {static_cast<std::uint32_t>(frame.right - frame.left),
                    static_cast<std::uint32_t>(frame.bottom - frame.top)};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_EXSTYLE));
    s.minimized = ::IsIconic(w) != FALSE;
    s.maximized = ::IsZoomed(w) != FALSE;
    s.focused = ::GetForegroundWindow() == w;
    s.decorated = (style & WS_CAPTION) == WS_CAPTION;
    s.resizable = (style & WS_THICKFRAME) != 0;
    s.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    s.minimizable = (style & WS_MINIMIZEBOX) != 0;
    const UINT close_state = ::GetMenuState(::GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND);
    s.closable = close_state == static_cast<UINT>(-1) || (close_state & MF_GRAYED) == 0;
    s.visible = ::IsWindowVisible(w) != FALSE;
    s.enabled = ::IsWindowEnabled(w) != FALSE;
    s.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    const int length = ::GetWindowTextLengthW(w);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(w, title.data(), length + 1)));
    s.title = to_utf8(title).value_or(std::string());
    s.theme = view->theme;
    s.current_monitor = monitor_info(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST));
    return s;
}

std::vector<MonitorInfo> WinHost::monitors() const {
    std::vector<MonitorInfo> out;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(monitor_info(monitor));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::optional<MonitorInfo> WinHost::primary_monitor() const {
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

std::optional<MonitorInfo> WinHost::monitor_from_point(double x, double y) const {
    HMONITOR monitor = ::MonitorFromPoint(POINT{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))},
                                          MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

std::pair<double, double> WinHost::cursor_position() const {
    POINT at{0, 0};
    ::GetCursorPos(&at);
    return {static_cast<double>(at.x), static_cast<double>(at.y)};
}

bool WinHost::toggle_maximize(std::string_view label) {
    View* view = find(label);
    if (view == nullptr) return false;
    if (!view->resizable) return true;
    ::ShowWindow(view->window, ::IsZoomed(view->window) ? SW_RESTORE : SW_MAXIMIZE);
    return true;
}

std::optional<WebviewBounds> WinHost::webview_bounds(std::string_view label) const {
    const View* view = find(label);
    if (view == nullptr) return std::nullopt;
    RECT bounds{};
    if (!view->controller || FAILED(view->controller->get_Bounds(&bounds))) ::GetClientRect(view->container, &bounds);
    return WebviewBounds{{bounds.left, bounds.top},
                         {static_cast<std::uint32_t>(bounds.right - bounds.left),
                          static_cast<std::uint32_t>(bounds.bottom - bounds.top)}};
}

Result<void> WinHost::refuse_new_windows(std::string_view webview_label) {
    View* view = find(webview_label);
    if (view == nullptr || !view->webview) return fail("no web view labelled " + std::string(webview_label));
    // Read by the new-window handler every web view has from its start.
    view->refusing_new_windows = true;
    return {};
}

std::optional<std::string> WinHost::window_of(std::string_view webview_label) const {
    const View* view = find(webview_label);
    if (view == nullptr) return std::nullopt;
    return view->label;
}

}  // namespace

std::unique_ptr<Host> create_host(HostOptions options) {
    auto host = std::make_unique<WinHost>(std::move(options));
    if (!host->ready()) return nullptr;
    return host;
}

HostPlatform host_platform() { return {"windows", SchemeForm::localhost_subdomain}; }

std::optional<std::string> default_profile_folder(std::string_view identifier) {
    auto base = known_folder(KnownFolder::local_app_data);
    if (!base) return std::nullopt;
    const std::filesystem::path folder = *base / std::filesystem::path(to_wide(identifier));
    return to_utf8(folder.wstring());
}

}  // namespace varnel::host
