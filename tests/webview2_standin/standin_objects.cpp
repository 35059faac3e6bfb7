/*
 * Plays the WebView2 runtime's side of the host's COM calls, noting calls in the test log and
 * letting refused() make chosen ones fail. Creation is asynchronous: the environment checks the
 * arguments, then a queued closure builds the Controller, which builds its WebView and usually a
 * child window, and passes it to the host's completion handler. Close() ends that life: it closes
 * the view, destroys the window and makes the checked controller calls fail. A response the host
 * builds through the environment travels back in ResourceRequestedArgs, at once or after a
 * Deferral whose completion is posted. Interfaces handed out carry a reference for the caller.
 */
#include "standin_objects.hpp"

#include <shlwapi.h>

#include <algorithm>

namespace standin {

namespace {

constexpr const char* k_version = "131.0.2903.146";

// start_controller reads the keys a, r, g and b back to rebuild the colour, so a key renamed here
// must be renamed there too.
json colour_json(const abi::COREWEBVIEW2_COLOR& c) { return {{"a", c.A}, {"r", c.R}, {"g", c.G}, {"b", c.B}}; }

// Header names match without regard to case. The four-iterator std::equal also compares lengths,
// so "Accept" does not match "Accept-Language". The casts matter because tolower is undefined for
// negative char values.
bool same_name(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Common ending of the string getters. The string comes from co_string and, by COM convention, is
// the caller's to free; a null result from co_string is reported as E_OUTOFMEMORY.
HRESULT out_string(LPWSTR* out, const std::string& text) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Common ending of the value getters. T is deduced from both arguments, so a caller whose value
// has another type than the out parameter, such as a bool for a BOOL, has to name T itself.
template <class T>
HRESULT out_value(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

// Turns the header text of a response into name and value pairs. "Content-Type: text/html\r\nX-A:
// 1" gives ("Content-Type", "text/html") and ("X-A", "1"). Order and duplicates are kept, and
// lines without a colon, blank ones included, are skipped.
Headers parse_header_block(const std::string& block) {
    Headers out;
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = block.find('\n', at);
        // The last line may have no newline. With end set to the size, at becomes size + 1 and the
        // loop stops.
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a value that is empty or all blanks find_first_not_of gives npos, and erase(0, npos)
        // clears the string. Trailing blanks stay.
        value.erase(0, value.find_first_not_of(" \t"));
        out.emplace_back(line.substr(0, colon), value);
    }
    return out;
}

}  // namespace

// --- environment ------------------------------------------------------------------

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    note("CreateCoreWebView2Controller", {{"parent", reinterpret_cast<std::uintptr_t>(parent)}});
    // The null options become a null json, which contains no "background" key, so the controller
    // keeps its default colour.
    return start_controller("CreateCoreWebView2Controller", parent, handler, nullptr);
}

// Reads the options object during the host's call and keeps the values as json, so the queued
// creation does not depend on what the host does with that object afterwards. When the object is
// our ControllerOptions, these reads leave notes of their own before the note of this call.
HRESULT Environment::CreateCoreWebView2ControllerWithOptions(
    HWND parent, abi::ICoreWebView2ControllerOptions* options,
    abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    json read = json::object();
    if (options != nullptr) {
        BOOL in_private = FALSE;
        if (SUCCEEDED(options->get_IsInPrivateModeEnabled(&in_private))) read["in_private"] = in_private;
        void* raw = nullptr;
        // The colour belongs to a later interface than the one passed in, so it is asked for and
        // left out when not offered. QueryInterface returns a counted reference, which is why the
        // result is adopted and not borrowed.
        if (SUCCEEDED(options->QueryInterface(abi::ICoreWebView2ControllerOptions3::iid, &raw))) {
            auto options3 = Ref<abi::ICoreWebView2ControllerOptions3>::adopt(
                static_cast<abi::ICoreWebView2ControllerOptions3*>(raw));
            abi::COREWEBVIEW2_COLOR colour{};
            if (SUCCEEDED(options3->get_DefaultBackgroundColor(&colour))) read["background"] = colour_json(colour);
        }
    }
    note("CreateCoreWebView2ControllerWithOptions",
         {{"parent", reinterpret_cast<std::uintptr_t>(parent)}, {"options", read}});
    // Of the values read, start_controller uses only the background; in_private serves the log.
    return start_controller("CreateCoreWebView2ControllerWithOptions", parent, handler, read);
}

// Shared by both creation calls. A null handler or a dead parent is answered by the return value
// and the handler is not invoked. Past those checks the call returns S_OK, and success or failure
// is told to the handler by the closure.
HRESULT Environment::start_controller(const char* call, HWND parent,
                                      abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                                      json options) {
    if (handler == nullptr) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    // The host may release its handler and the environment as soon as the call returns, so the
    // closure carries a reference to both.
    auto held = Ref<abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::borrow(handler);
    auto self = Ref<Environment>::borrow(this);
    auto complete = [self, held, parent, options, name = std::string(call)] {
        // Asked when the closure runs, so a refusal reaches the host through its handler, with a
        // null controller, and not as the result of the creation call.
        if (const HRESULT hr = refused(name); FAILED(hr)) {
            (void)held->Invoke(hr, nullptr);
            return;
        }
        // The parent was alive when the call was made but may have been destroyed while the
        // closure waited, and the Controller reads its size from that window.
        if (!::IsWindow(parent)) {
            record({{"event", "controller_parent_gone"}});
            (void)held->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
        }
        // The closure's own reference ends with it, so a host that wants to keep the controller
        // has to AddRef it inside Invoke; otherwise the object is destroyed when the closure
        // finishes.
        auto controller = Ref<Controller>::adopt(new Controller(self, parent));
        // Going through the public setter gives the colour the same note, refusal and alpha check
        // as a host call. The result is ignored, so a rejected colour leaves the default in place
        // and creation goes on.
        if (options.contains("background")) {
            const auto& c = options["background"];
            (void)controller->put_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR{c["a"], c["r"], c["g"], c["b"]});
        }
        record({{"event", "controller_created"}, {"controller", controller->name()}});
        const HRESULT hr = held->Invoke(S_OK, controller->as_interface());
        // Logged while the closure still holds its reference, so the count includes that one
        // besides those the host took.
        record({{"event", "controller_completed_returned"}, {"hr", hr}, {"controller_refs", controller->refs()}});
    };
    // hold_creation may take the closure over; it is posted from here only when that returns
    // false.
    if (!hold_creation("controller", parent, complete)) post(complete);
    return S_OK;
}

// Builds a response object for the host. The null check on out comes before the other failures
// because each of those stores a null through it. On success the caller receives the new object's
// first reference.
HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               abi::ICoreWebView2WebResourceResponse** out) {
    const std::string header_text = narrow(headers);
    // The stream itself is not read here; the log only says whether there was one.
    note("CreateWebResourceResponse",
         {{"status", status}, {"reason", narrow(reason)}, {"headers", header_text}, {"content", content != nullptr}});
    if (out == nullptr) return E_POINTER;
    if (const HRESULT hr = refused("CreateWebResourceResponse"); FAILED(hr)) {
        *out = nullptr;
        return hr;
    }
    // Only three-digit codes pass: 100 and 999 are accepted, 99 and 1000 give E_INVALIDARG.
    if (status < 100 || status > 999) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    *out = new Response(content, status, narrow(reason), parse_header_block(header_text));
    return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* out) {
    note("get_BrowserVersionString");
    return out_string(out, k_version);
}

HRESULT Environment::CreateCoreWebView2ControllerOptions(abi::ICoreWebView2ControllerOptions** out) {
    note("CreateCoreWebView2ControllerOptions");
    if (out == nullptr) return E_POINTER;
    *out = (new ControllerOptions())->as_interface();
    return S_OK;
}

// --- controller options ---------------------------------------------------------------

HRESULT ControllerOptions::get_ProfileName(LPWSTR* out) {
    note("get_ProfileName");
    return out_string(out, m_profile_name);
}
HRESULT ControllerOptions::put_ProfileName(LPCWSTR value) {
    note("put_ProfileName", {{"value", narrow(value)}});
    // Kept for get_ProfileName; the creation path above reads private mode and colour from the
    // options, not this name.
    m_profile_name = narrow(value);
    return S_OK;
}
HRESULT ControllerOptions::get_IsInPrivateModeEnabled(BOOL* out) {
    note("get_IsInPrivateModeEnabled");
    return out_value(out, m_private);
}
HRESULT ControllerOptions::put_IsInPrivateModeEnabled(BOOL value) {
    note("put_IsInPrivateModeEnabled", {{"value", value}});
    m_private = value;
    return S_OK;
}
HRESULT ControllerOptions::get_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR* out) {
    note("get_DefaultBackgroundColor");
    return out_value(out, m_colour);
}
HRESULT ControllerOptions::put_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR value) {
    note("put_DefaultBackgroundColor", colour_json(value));
    // The runtime takes only opaque or fully transparent colours.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    // Reached only with alpha 0 or 255. A value with alpha 128 has already returned, leaving the
    // earlier colour in place.
    m_colour = value;
    return S_OK;
}

// --- controller ------------------------------------------------------------------

namespace {

// Window procedure of the child window that stands for the browser. It takes the bitmap from a
// window property at each paint, so a new frame shows once it is stored there and the window is
// invalidated.
LRESULT CALLBACK browser_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        // The page's latest frame, when a browser paints it (engine mode).
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even when there is no frame, because they validate the
        // window; without them Windows would keep sending WM_PAINT.
        HDC dc = ::BeginPaint(window, &paint);
        if (auto frame = static_cast<HBITMAP>(::GetPropW(window, k_frame_property))) {
            HDC source = ::CreateCompatibleDC(dc);
            // The previous object is remembered so that it can be selected back before the DC is
            // deleted; a bitmap must not stay selected in a DC if it is to be deleted or used in
            // another one. The copy is one to one, without scaling.
            const HGDIOBJ old = ::SelectObject(source, frame);
            BITMAP size{};
            ::GetObjectW(frame, sizeof size, &size);
            ::BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
            ::SelectObject(source, old);
            ::DeleteDC(source);
        }
        ::EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_DESTROY) {
        // The window owns its frame. RemovePropW returns the handle while taking the property
        // away, so the bitmap is deleted once and no stale handle stays behind.
        if (auto frame = static_cast<HBITMAP>(::RemovePropW(window, k_frame_property))) ::DeleteObject(frame);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Registers the window class on the first call. The static's initialiser runs once, so later
// windows reuse the name without a second registration, which would fail.
const wchar_t* browser_window_class() {
    static const wchar_t* name = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = browser_window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"StandinBrowserWindow";
        ::RegisterClassExW(&wc);
        return L"StandinBrowserWindow";
    }();
    return name;
}

}  // namespace

// Makes a visible child that covers the parent's client area. A client rectangle starts at 0, 0,
// so its right and bottom are the width and height. The result is null when the window cannot be
// created.
HWND make_browser_window(HWND parent) {
    RECT bounds{};
    ::GetClientRect(parent, &bounds);
    HWND window = ::CreateWindowExW(0, browser_window_class(), L"", WS_CHILD | WS_VISIBLE, 0, 0, bounds.right,
                                    bounds.bottom, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // VARNEL_STANDIN_BROWSER_DROP_TARGET: the runtime handles drops on its
    // window itself.
    char own[8];
    // The call returns 0 for a variable that is unset or empty. A value too long for the buffer
    // still returns a positive size, so any non-empty value turns this on and the text in own is
    // not looked at.
    if (window != nullptr && ::GetEnvironmentVariableA("VARNEL_STANDIN_BROWSER_DROP_TARGET", own, sizeof own) > 0) {
        // RegisterDragDrop needs OLE to be initialised on this thread. Its result goes to the log
        // and does not stop the window from being used.
        record({{"event", "browser_drop_target"},
                {"hr", static_cast<std::uint32_t>(::RegisterDragDrop(window, probe_drop_target()))}});
    }
    return window;
}

Controller::Controller(Ref<Environment> environment, HWND parent)
    : Object("controller"), m_environment(std::move(environment)), m_parent(parent) {
    ::GetClientRect(parent, &m_bounds);
    // The view is made before the window because both branches below hand it something: the
    // finished window, or the parent to make one in.
    m_webview = Ref<WebView>::adopt(new WebView(m_environment, true));
    m_webview->set_host_window(parent);
    m_webview->resize(m_bounds.right - m_bounds.left, m_bounds.bottom - m_bounds.top);
    // VARNEL_STANDIN_LATE_BROWSER_WINDOW: as a runtime that makes its
    // window only once it has something to show.
    char late[8];
    // In the late case m_window stays null, so the IsWindow tests in put_IsVisible, put_Bounds and
    // Close pass over it. Only the variable's presence counts, as in make_browser_window.
    if (::GetEnvironmentVariableA("VARNEL_STANDIN_LATE_BROWSER_WINDOW", late, sizeof late) > 0) {
        m_webview->make_browser_window_later(parent);
    } else {
        m_window = make_browser_window(parent);
        m_webview->set_browser_window(m_window);
    }
}

// Reports a host that let go of the controller without calling Close. After an explicit Close the
// view is closed here a second time, so WebView::close has to accept being called twice.
Controller::~Controller() {
    if (!m_closed) record({{"event", "controller_released_without_close"}, {"obj", name()}});
    if (m_webview) m_webview->close();
}

// Result of a call that came after Close: it logs which method was called on which object and
// gives the ERROR_INVALID_STATE failure for that method to return.
HRESULT Controller::closed_call(const char* call) {
    record({{"event", "call_after_close"}, {"obj", name()}, {"call", call}});
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

HRESULT Controller::get_IsVisible(BOOL* out) {
    note("get_IsVisible");
    if (m_closed) return closed_call("get_IsVisible");
    return out_value(out, m_visible);
}
HRESULT Controller::put_IsVisible(BOOL value) {
    note("put_IsVisible", {{"value", value}});
    if (m_closed) return closed_call("put_IsVisible");
    // Refusal is tested before any state changes, so a refused call leaves both m_visible and the
    // window as they were.
    if (const HRESULT hr = refused("put_IsVisible"); FAILED(hr)) return hr;
    m_visible = value;
    // SW_SHOWNA shows the window without activating it, so making the browser visible does not
    // take activation from the host.
    if (::IsWindow(m_window)) ::ShowWindow(m_window, value ? SW_SHOWNA : SW_HIDE);
    return S_OK;
}
HRESULT Controller::get_Bounds(RECT* out) {
    note("get_Bounds");
    if (m_closed) return closed_call("get_Bounds");
    return out_value(out, m_bounds);
}
HRESULT Controller::put_Bounds(RECT value) {
    note("put_Bounds", {{"left", value.left}, {"top", value.top}, {"right", value.right}, {"bottom", value.bottom}});
    if (m_closed) return closed_call("put_Bounds");
    m_bounds = value;
    // The view needs only a size, the window also a position. Bounds of left 10, top 20, right
    // 110, bottom 70 resize the page to 100 by 50 and move the window to 10, 20 in the parent.
    m_webview->resize(value.right - value.left, value.bottom - value.top);
    if (::IsWindow(m_window)) {
        ::MoveWindow(m_window, value.left, value.top, value.right - value.left, value.bottom - value.top, TRUE);
    }
    return S_OK;
}
HRESULT Controller::get_ZoomFactor(double* out) {
    note("get_ZoomFactor");
    return out_value(out, m_zoom);
}
HRESULT Controller::put_ZoomFactor(double value) {
    note("put_ZoomFactor", {{"value", value}});
    m_zoom = value;
    return S_OK;
}
HRESULT Controller::MoveFocus(abi::COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    note("MoveFocus", {{"reason", reason}});
    if (m_closed) return closed_call("MoveFocus");
    // The call is only logged; no keyboard focus moves.
    return S_OK;
}
HRESULT Controller::get_ParentWindow(HWND* out) {
    note("get_ParentWindow");
    return out_value(out, m_parent);
}
HRESULT Controller::put_ParentWindow(HWND value) {
    note("put_ParentWindow", {{"value", reinterpret_cast<std::uintptr_t>(value)}});
    m_parent = value;
    return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
    note("NotifyParentWindowPositionChanged");
    if (m_closed) return closed_call("NotifyParentWindowPositionChanged");
    return S_OK;
}
HRESULT Controller::Close() {
    note("Close");
    if (m_closed) return closed_call("Close");
    // Set before the teardown, so that a call arriving while the view closes or the window is
    // destroyed already meets a closed controller. A second Close is logged and fails.
    m_closed = true;
    if (m_webview) m_webview->close();
    // Destroying the window sends it WM_DESTROY, which frees the frame bitmap. The handle is
    // cleared afterwards because Windows may give the same value to another window.
    if (::IsWindow(m_window)) ::DestroyWindow(m_window);
    m_window = nullptr;
    return S_OK;
}
HRESULT Controller::get_CoreWebView2(abi::ICoreWebView2** out) {
    note("get_CoreWebView2");
    if (out == nullptr) return E_POINTER;
    if (m_closed) {
        *out = nullptr;
        return closed_call("get_CoreWebView2");
    }
    // The controller keeps its own reference, so the caller's has to be added; the caller releases
    // it when done.
    m_webview->AddRef();
    *out = m_webview->as_interface();
    return S_OK;
}
HRESULT Controller::get_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR* out) {
    note("get_DefaultBackgroundColor");
    return out_value(out, m_colour);
}
HRESULT Controller::put_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR value) {
    note("put_DefaultBackgroundColor", colour_json(value));
    if (m_closed) return closed_call("put_DefaultBackgroundColor");
    if (const HRESULT hr = refused("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // The same alpha rule as for the options. start_controller also comes through here with the
    // colour it read from them.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    m_colour = value;
    return S_OK;
}
HRESULT Controller::get_AllowExternalDrop(BOOL* out) {
    note("get_AllowExternalDrop");
    return out_value(out, m_allow_external_drop);
}
HRESULT Controller::put_AllowExternalDrop(BOOL value) {
    note("put_AllowExternalDrop", {{"value", value}});
    if (m_closed) return closed_call("put_AllowExternalDrop");
    if (const HRESULT hr = refused("put_AllowExternalDrop"); FAILED(hr)) return hr;
    m_allow_external_drop = value;
    return S_OK;
}

// --- settings and profile ------------------------------------------------------------

Settings::Settings() : Object("settings") {
    // These names are the map keys the header's setting macro builds from its argument. A setting
    // missing here would read as FALSE, because operator[] adds a zero entry for an unknown key.
    for (const char* name :
         {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled", "IsStatusBarEnabled",
          "AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "AreHostObjectsAllowed", "IsZoomControlEnabled",
          "IsBuiltInErrorPageEnabled", "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled",
          "IsGeneralAutofillEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"}) {
        m_values[name] = TRUE;
    }
    // This must follow the loop, which has just set the same key to TRUE.
    m_values["IsPasswordAutosaveEnabled"] = FALSE;
    m_values["IsNonClientRegionSupportEnabled"] = FALSE;
}

HRESULT Settings::get_UserAgent(LPWSTR* out) {
    note("get_UserAgent");
    return out_string(out, m_user_agent);
}
HRESULT Settings::put_UserAgent(LPCWSTR value) {
    note("put_UserAgent", {{"value", narrow(value)}});
    // A refused call keeps the earlier user agent, which get_UserAgent goes on returning.
    if (const HRESULT hr = refused("put_UserAgent"); FAILED(hr)) return hr;
    m_user_agent = narrow(value);
    return S_OK;
}

HRESULT Profile::get_ProfileName(LPWSTR* out) {
    note("get_ProfileName");
    return out_string(out, "Default");
}
HRESULT Profile::get_IsInPrivateModeEnabled(BOOL* out) {
    note("get_IsInPrivateModeEnabled");
    return out_value(out, FALSE);
}
HRESULT Profile::get_ProfilePath(LPWSTR* out) {
    note("get_ProfilePath");
    // The folder C:\data gives C:\data\EBWebView\Default.
    return out_string(out, m_folder + "\\EBWebView\\Default");
}
HRESULT Profile::get_PreferredColorScheme(abi::COREWEBVIEW2_PREFERRED_COLOR_SCHEME* out) {
    note("get_PreferredColorScheme");
    return out_value(out, m_scheme);
}
HRESULT Profile::put_PreferredColorScheme(abi::COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) {
    note("put_PreferredColorScheme", {{"value", value}});
    if (const HRESULT hr = refused("put_PreferredColorScheme"); FAILED(hr)) return hr;
    // 0, 1 and 2 are accepted; -1 and 3 give E_INVALIDARG and leave the stored scheme alone.
    if (value < 0 || value > 2) return E_INVALIDARG;
    m_scheme = value;
    return S_OK;
}

// --- requests and responses ----------------------------------------------------------

HRESULT Deferral::Complete() {
    note("Complete");
    // The first Complete uses the callback up, so finding it empty is how a repeated call is
    // recognised.
    if (!m_on_complete) {
        record({{"event", "deferral_completed_twice"}, {"obj", name()}});
        return E_FAIL;
    }
    auto done = std::move(m_on_complete);
    // A moved-from std::function may still hold something, so it is cleared explicitly; the test
    // above relies on that.
    m_on_complete = nullptr;
    // The runtime goes on later, never inside the host's call.
    post(std::move(done));
    return S_OK;
}

HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    note("GetCurrentHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    // m_at equal to the size means past the last header, which for an empty list is the case from
    // the start.
    if (m_at >= m_headers.size()) return static_cast<HRESULT>(0x8000000BL);  // E_BOUNDS
    *name = co_string(m_headers[m_at].first);
    *value = co_string(m_headers[m_at].second);
    return S_OK;
}
HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* out) {
    note("get_HasCurrentHeader");
    return out_value<BOOL>(out, m_at < m_headers.size());
}
HRESULT HeaderIterator::MoveNext(BOOL* out) {
    note("MoveNext");
    // The position stops at the end. With two headers the first MoveNext gives TRUE, the second
    // FALSE, and further calls stay FALSE without moving.
    if (m_at < m_headers.size()) ++m_at;
    return out_value<BOOL>(out, m_at < m_headers.size());
}

namespace {

// Returns the value of the first header with that name, in stored order and ignoring case. When
// none matches, value becomes null and the result is ERROR_NOT_FOUND as an HRESULT.
HRESULT find_header(const Headers& headers, LPCWSTR name, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    const std::string wanted = narrow(name);
    for (const auto& [n, v] : headers) {
        if (same_name(n, wanted)) {
            *value = co_string(v);
            return S_OK;
        }
    }
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Copies the matching headers into a new iterator, so later changes to the collection do not
// disturb a walk in progress. An empty name selects everything, which is how GetIterator uses it.
// No match is still S_OK, with an iterator that has no current header.
HRESULT iterate(const Headers& headers, const std::string& only,
                abi::ICoreWebView2HttpHeadersCollectionIterator** out) {
    if (out == nullptr) return E_POINTER;
    Headers chosen;
    for (const auto& header : headers) {
        if (only.empty() || same_name(header.first, only)) chosen.push_back(header);
    }
    *out = (new HeaderIterator(std::move(chosen)))->as_interface();
    return S_OK;
}

}  // namespace

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    note("GetHeader", {{"name", narrow(name)}});
    return find_header(m_headers, name, value);
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name, abi::ICoreWebView2HttpHeadersCollectionIterator** out) {
    note("GetHeaders", {{"name", narrow(name)}});
    return iterate(m_headers, narrow(name), out);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* out) {
    note("Contains", {{"name", narrow(name)}});
    const std::string wanted = narrow(name);
    return out_value<BOOL>(out, std::any_of(m_headers.begin(), m_headers.end(),
                                            [&](const auto& h) { return same_name(h.first, wanted); }));
}
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    note("SetHeader", {{"name", narrow(name)}, {"value", narrow(value)}});
    const std::string wanted = narrow(name);
    // Replaces every entry of that name with a single one at the end. Setting "accept" on the list
    // Accept, Host leaves Host, accept, with the new spelling of the name.
    std::erase_if(m_headers, [&](const auto& h) { return same_name(h.first, wanted); });
    m_headers.emplace_back(wanted, narrow(value));
    return S_OK;
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
    note("RemoveHeader", {{"name", narrow(name)}});
    const std::string wanted = narrow(name);
    // Takes out all entries of the name. Removing a header that is not there also succeeds.
    std::erase_if(m_headers, [&](const auto& h) { return same_name(h.first, wanted); });
    return S_OK;
}
HRESULT RequestHeaders::GetIterator(abi::ICoreWebView2HttpHeadersCollectionIterator** out) {
    note("GetIterator");
    return iterate(m_headers, {}, out);
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    note("AppendHeader", {{"name", narrow(name)}, {"value", narrow(value)}});
    // Earlier headers of the same name stay, unlike in RequestHeaders::SetHeader, so a response
    // can carry several Set-Cookie lines. GetHeader then returns the first and GetHeaders all of
    // them.
    m_headers.emplace_back(narrow(name), narrow(value));
    return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* out) {
    note("Contains", {{"name", narrow(name)}});
    const std::string wanted = narrow(name);
    return out_value<BOOL>(out, std::any_of(m_headers.begin(), m_headers.end(),
                                            [&](const auto& h) { return same_name(h.first, wanted); }));
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    note("GetHeader", {{"name", narrow(name)}});
    return find_header(m_headers, name, value);
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name, abi::ICoreWebView2HttpHeadersCollectionIterator** out) {
    note("GetHeaders", {{"name", narrow(name)}});
    return iterate(m_headers, narrow(name), out);
}
HRESULT ResponseHeaders::GetIterator(abi::ICoreWebView2HttpHeadersCollectionIterator** out) {
    note("GetIterator");
    return iterate(m_headers, {}, out);
}

// The headers object is made once and shared by every get_Headers call, so a header changed
// through one returned pointer is seen through the others.
Request::Request(std::string uri, std::string method, Headers headers, std::string body)
    : Object("request"),
      m_uri(std::move(uri)),
      m_method(std::move(method)),
      m_body(std::move(body)),
      m_headers(Ref<RequestHeaders>::adopt(new RequestHeaders(std::move(headers)))) {}

HRESULT Request::get_Uri(LPWSTR* out) {
    note("get_Uri");
    return out_string(out, m_uri);
}
HRESULT Request::put_Uri(LPCWSTR value) {
    note("put_Uri", {{"value", narrow(value)}});
    m_uri = narrow(value);
    return S_OK;
}
HRESULT Request::get_Method(LPWSTR* out) {
    note("get_Method");
    return out_string(out, m_method);
}
HRESULT Request::put_Method(LPCWSTR value) {
    note("put_Method", {{"value", narrow(value)}});
    m_method = narrow(value);
    return S_OK;
}
HRESULT Request::get_Content(IStream** out) {
    note("get_Content");
    // Each call makes a new stream over its own copy of the body, so one reader's position does
    // not affect another's. An empty body gives a null stream together with S_OK, so the caller
    // has to test the pointer.
    if (out == nullptr) return E_POINTER;
    *out = m_body.empty()
               ? nullptr
               : ::SHCreateMemStream(reinterpret_cast<const BYTE*>(m_body.data()), static_cast<UINT>(m_body.size()));
    return S_OK;
}
HRESULT Request::put_Content(IStream* value) {
    note("put_Content", {{"content", value != nullptr}});
    // A replacement body is turned down; get_Content goes on serving the one given at
    // construction.
    return E_NOTIMPL;
}
HRESULT Request::get_Headers(abi::ICoreWebView2HttpRequestHeaders** out) {
    note("get_Headers");
    if (out == nullptr) return E_POINTER;
    m_headers->AddRef();
    *out = m_headers->as_interface();
    return S_OK;
}

Response::Response(IStream* content, int status, std::string reason, Headers headers)
    : Object("response"),
      m_content(Ref<IStream>::borrow(content)),
      m_status(status),
      m_reason(std::move(reason)),
      m_headers(Ref<ResponseHeaders>::adopt(new ResponseHeaders(std::move(headers)))) {}

HRESULT Response::get_Content(IStream** out) {
    note("get_Content");
    if (out == nullptr) return E_POINTER;
    // The same stream object goes out each time, so all its readers share one read position. A
    // response without content yields null and S_OK.
    if (m_content) m_content->AddRef();
    *out = m_content.get();
    return S_OK;
}
HRESULT Response::put_Content(IStream* value) {
    note("put_Content", {{"content", value != nullptr}});
    m_content = Ref<IStream>::borrow(value);
    return S_OK;
}
HRESULT Response::get_Headers(abi::ICoreWebView2HttpResponseHeaders** out) {
    note("get_Headers");
    if (out == nullptr) return E_POINTER;
    m_headers->AddRef();
    *out = m_headers->as_interface();
    return S_OK;
}
HRESULT Response::get_StatusCode(int* out) {
    note("get_StatusCode");
    return out_value(out, m_status);
}
HRESULT Response::put_StatusCode(int value) {
    note("put_StatusCode", {{"value", value}});
    m_status = value;
    return S_OK;
}
HRESULT Response::get_ReasonPhrase(LPWSTR* out) {
    note("get_ReasonPhrase");
    return out_string(out, m_reason);
}
HRESULT Response::put_ReasonPhrase(LPCWSTR value) {
    note("put_ReasonPhrase", {{"value", narrow(value)}});
    m_reason = narrow(value);
    return S_OK;
}

ResourceRequestedArgs::ResourceRequestedArgs(Ref<Request> request, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                             std::function<void()> on_deferral_complete)
    : Object("resource_requested_args"),
      m_request(std::move(request)),
      m_context(context),
      m_on_deferral_complete(std::move(on_deferral_complete)) {}

HRESULT ResourceRequestedArgs::get_Request(abi::ICoreWebView2WebResourceRequest** out) {
    note("get_Request");
    if (out == nullptr) return E_POINTER;
    m_request->AddRef();
    *out = m_request->as_interface();
    return S_OK;
}
// Null with S_OK means that no response has been put yet.
HRESULT ResourceRequestedArgs::get_Response(abi::ICoreWebView2WebResourceResponse** out) {
    note("get_Response");
    if (out == nullptr) return E_POINTER;
    if (m_response) m_response->AddRef();
    *out = m_response.get();
    return S_OK;
}
HRESULT ResourceRequestedArgs::put_Response(abi::ICoreWebView2WebResourceResponse* value) {
    note("put_Response", {{"response", value != nullptr}});
    // Keeps a reference, because the host may release its response right after this call while it
    // is read later through response().
    m_response = Ref<abi::ICoreWebView2WebResourceResponse>::borrow(value);
    return S_OK;
}
HRESULT ResourceRequestedArgs::GetDeferral(abi::ICoreWebView2Deferral** out) {
    note("GetDeferral");
    if (out == nullptr) return E_POINTER;
    // One deferral per event: the callback moves into the Deferral below, so a second one would
    // have nothing to run.
    if (m_deferred) {
        *out = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    m_deferred = true;
    *out = (new Deferral(std::move(m_on_deferral_complete)))->as_interface();
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_ResourceContext(abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
    note("get_ResourceContext");
    return out_value(out, m_context);
}
HRESULT ResourceRequestedArgs::get_RequestedSourceKind(abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) {
    note("get_RequestedSourceKind");
    return out_value<abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(out, 1);
}

// --- event args ---------------------------------------------------------------------

HRESULT NewWindowArgs::get_Uri(LPWSTR* out) {
    note("get_Uri");
    return out_string(out, m_uri);
}
HRESULT NewWindowArgs::put_NewWindow(abi::ICoreWebView2* value) {
    note("put_NewWindow", {{"window", value != nullptr}});
    // The view is kept referenced for as long as these args live, since the host may drop its own
    // pointer once it has set it.
    m_new_window = Ref<abi::ICoreWebView2>::borrow(value);
    return S_OK;
}
HRESULT NewWindowArgs::get_NewWindow(abi::ICoreWebView2** out) {
    note("get_NewWindow");
    if (out == nullptr) return E_POINTER;
    if (m_new_window) m_new_window->AddRef();
    *out = m_new_window.get();
    return S_OK;
}
HRESULT NewWindowArgs::put_Handled(BOOL value) {
    note("put_Handled", {{"value", value}});
    m_handled = value;
    return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* out) {
    note("get_Handled");
    return out_value(out, m_handled);
}
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* out) {
    note("get_IsUserInitiated");
    return out_value(out, FALSE);
}
HRESULT NewWindowArgs::GetDeferral(abi::ICoreWebView2Deferral** out) {
    note("GetDeferral");
    if (out == nullptr) return E_POINTER;
    // The same single-deferral rule as in ResourceRequestedArgs, for the same reason.
    if (m_deferred) {
        *out = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    m_deferred = true;
    *out = (new Deferral(std::move(m_on_deferral_complete)))->as_interface();
    return S_OK;
}

HRESULT MessageArgs::get_Source(LPWSTR* out) {
    note("get_Source");
    return out_string(out, m_source);
}
HRESULT MessageArgs::get_WebMessageAsJson(LPWSTR* out) {
    note("get_WebMessageAsJson");
    return out_string(out, m_json);
}
HRESULT MessageArgs::TryGetWebMessageAsString(LPWSTR* out) {
    note("TryGetWebMessageAsString");
    if (out == nullptr) return E_POINTER;
    // m_text is absent for a message that has no plain string form. That is an error here, while
    // get_WebMessageAsJson still gives the message.
    if (!m_text) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    return out_string(out, *m_text);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* out) {
    note("get_Uri");
    return out_string(out, m_uri);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* out) {
    note("get_IsUserInitiated");
    return out_value<BOOL>(out, m_user);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* out) {
    note("get_IsRedirected");
    return out_value<BOOL>(out, FALSE);
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* out) {
    note("get_Cancel");
    return out_value(out, m_cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL value) {
    note("put_Cancel", {{"value", value}});
    // Only the flag is stored. Whoever raised the event reads it through cancelled(), so with
    // several handlers the last value put counts.
    m_cancel = value;
    return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* out) {
    note("get_NavigationId");
    return out_value(out, m_id);
}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* out) {
    note("get_IsErrorPage");
    return out_value<BOOL>(out, m_error_page);
}
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* out) {
    note("get_NavigationId");
    return out_value(out, m_id);
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* out) {
    note("get_IsSuccess");
    return out_value<BOOL>(out, m_success);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(abi::COREWEBVIEW2_WEB_ERROR_STATUS* out) {
    note("get_WebErrorStatus");
    return out_value<abi::COREWEBVIEW2_WEB_ERROR_STATUS>(out, m_status);
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* out) {
    note("get_NavigationId");
    return out_value(out, m_id);
}

HRESULT PlainArgs::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    note("QueryInterface");
    // Written by hand because this class has no interface but IUnknown; any other request gets a
    // null pointer and E_NOINTERFACE.
    if (!IsEqualIID(riid, IID_IUnknown)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = static_cast<IUnknown*>(this);
    // The reference that goes with the pointer just handed out; the caller's Release gives it
    // back.
    add_ref();
    return S_OK;
}

}  // namespace standin
