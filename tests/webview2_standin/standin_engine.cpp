// The stand-in web view with a real page engine behind it: a page target of
// the headless Chromium the harness started (devtools_client.hpp), in place
// of the scripted page. What the host sees stays the stand-in's (its
// objects, threads and switches); what the page does is the browser's.
//
// The runtime's operations, as this file maps them:
//   AddScriptToExecuteOnDocumentCreated   Page.addScriptToEvaluateOnNewDocument
//   Navigate                              Page.navigate
//   NavigationStarting                    the main frame's document request, paused
//                                         at its request stage (cancel: the request fails)
//   ContentLoading                        the main frame's document answer, paused at
//                                         its response stage (or fulfilled by the host),
//                                         so the host sees it before the new document's
//                                         first script runs, as in the runtime
//   NavigationCompleted                   Page.loadEventFired, or a failed navigation
//   WebResourceRequested                  Fetch.requestPaused for a filtered address;
//                                         the host's response is Fetch.fulfillRequest
//   WebMessageReceived, WindowCloseRequested
//                                         a binding that engine_page.js calls
//   PostWebMessageAs*, ExecuteScript      Runtime.evaluate in the main frame
//   NewWindowRequested                    window.open asks the stand-in synchronously
//                                         (engine_page.js), so the page gets null when
//                                         the host refuses, as in the runtime
//   put_Bounds                            Emulation.setDeviceMetricsOverride
//   (painting)                            Page.startScreencast: each frame is drawn
//                                         into the runtime's window in the host's

#include "standin_objects.hpp"

#include <wincodec.h>
#include <wincrypt.h>

#include <algorithm>

#include "devtools_client.hpp"

namespace standin {

namespace embedded {
// The script that engine_start registers for each new document. It is copied into the command
// there.
std::string_view engine_page_js();
}

namespace {

// The runtime's web error status for a failure the browser names, as a
// network error text ("net::ERR_CONNECTION_REFUSED") or an interception's
// error reason ("ConnectionRefused").
std::int32_t web_error_status(std::string_view failure) {
    // Each failure is listed under both spellings and compared whole, case included.
    // "net::ERR_TIMED_OUT" loses its five-character prefix and gives 7, and so does "TimedOut".
    static constexpr std::pair<std::string_view, std::int32_t> k_statuses[] = {
        {"ERR_ABORTED", 14},
        {"Aborted", 14},
        {"ERR_CONNECTION_REFUSED", 12},
        {"ConnectionRefused", 12},
        {"ERR_CONNECTION_FAILED", 12},
        {"ConnectionFailed", 12},
        {"ERR_NAME_NOT_RESOLVED", 13},
        {"NameNotResolved", 13},
        {"ERR_TIMED_OUT", 7},
        {"TimedOut", 7},
        {"ERR_CONNECTION_ABORTED", 9},
        {"ConnectionAborted", 9},
        {"ERR_CONNECTION_RESET", 10},
        {"ConnectionReset", 10},
        {"ERR_INTERNET_DISCONNECTED", 11},
        {"InternetDisconnected", 11},
        {"ERR_ADDRESS_UNREACHABLE", 6},
        {"AddressUnreachable", 6},
    };
    if (failure.starts_with("net::")) failure.remove_prefix(5);
    for (const auto& [name, status] : k_statuses) {
        if (failure == name) return status;
    }
    // Also reached by a DevTools error message, which engine_navigate passes in when the command
    // itself failed.
    return 16;  // unexpected error
}

// Registered in engine_start and checked again in engine_binding_called, so calls to other
// bindings are ignored.
constexpr const char* k_binding = "__varnelStandinHost";
constexpr const char* k_new_window = "http://standin.localhost/new-window?url=";

// A filter with this context matches requests of every type.
constexpr abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT k_context_all = 0;

// The runtime's resource contexts by the browser's resource types.
abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& type) {
    // Preflight shares its number with Fetch, so a filter on 8 sees both. A type that is not
    // listed, or an empty one, falls through to 16.
    static const std::pair<const char*, int> table[] = {
        {"Document", 1},   {"Stylesheet", 2}, {"Image", 3},           {"Media", 4},     {"Font", 5},
        {"Script", 6},     {"XHR", 7},        {"Fetch", 8},           {"TextTrack", 9}, {"EventSource", 10},
        {"WebSocket", 11}, {"Manifest", 12},  {"SignedExchange", 13}, {"Ping", 14},     {"CSPViolationReport", 15},
        {"Preflight", 8}};
    for (const auto& [name, context] : table) {
        if (type == name) return context;
    }
    return 16;  // other
}

std::string to_base64(const std::string& bytes) {
    if (bytes.empty()) return {};
    DWORD size = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // Asked without a buffer, the call returns the size with the terminator; with one, it returns
    // the length without it. Three bytes give 5 and then 4, and the resize below cuts the spare
    // character.
    if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
    std::string out(size, '\0');
    if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &size)) return {};
    out.resize(size);
    return out;
}

// Text that cannot be decoded gives an empty string, which callers cannot tell from empty data.
std::string from_base64(const std::string& text) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                nullptr, nullptr)) {
        return {};
    }
    std::string out(size, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape needs two characters after the sign, otherwise the sign is copied as it is.
        // In "a%20b" the digits at 2 and 3 become one space, and the index skips them. A plus sign
        // stays a plus sign.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// These addresses get their navigation events from the paused document request; engine_navigate
// raises the events for all others itself.
bool is_network_url(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// The engine web views by their page target, for the browser's own events.
struct Attached {
    // Not owned. Check that alive has not expired before using the pointer, as the view may be
    // gone while its entry is still here.
    WebView* view;
    std::weak_ptr<bool> alive;
};
// Keyed by target id, filled by engine_start and emptied by engine_forget. The map is never freed,
// so it can be used during static destruction too.
std::map<std::string, Attached>& attached_views() {
    static auto* views = new std::map<std::string, Attached>();
    return *views;
}

// A page that opens a window without window.open (a link or a form aimed
// at a new window) gets it from the browser before anyone is asked; the
// runtime asks its host first. The host is asked here once the browser
// reports the window and its opener, and a refused window is closed.
void browser_event(const std::string& method, const json& params) {
    if (method != "Target.targetCreated") return;
    const json& info = params.value("targetInfo", json::object());
    const auto opener = attached_views().find(info.value("openerId", std::string()));
    // Targets that are not pages, and pages whose opener is not one of these views, are left
    // alone. That covers the targets engine_start creates itself, which have no opener.
    if (info.value("type", std::string()) != "page" || opener == attached_views().end() ||
        opener->second.alive.expired()) {
        return;
    }
    opener->second.view->engine_popup(info.value("targetId", std::string()), info.value("url", std::string()));
}

}  // namespace

// Starts a chain of replies: create the target, attach to it, then set the page up on the new
// session. The function returns before any of it has happened, and commands sent in the meantime
// wait in m_until_attached.
void WebView::engine_start() {
    m_engine = true;
    // The replies capture a raw this, so each one tests this weak pointer first. The view can be
    // destroyed while a command is on its way.
    std::weak_ptr<bool> alive = m_alive;
    devtools::send(
        "", "Target.createTarget", {{"url", "about:blank"}}, [this, alive](const json& r, const std::string& error) {
            if (alive.expired()) return;
            if (!error.empty()) {
                record({{"event", "standin_error"}, {"what", "engine: no page target: " + error}});
                return;
            }
            m_target = r.value("targetId", std::string());
            // Entered before discovery is turned on, so a window opened by this page finds its
            // opener.
            attached_views()[m_target] = Attached{this, alive};
            // Discovery belongs to the browser and not to one page, so the first view turns it on
            // for the whole process. The subscription comes first, since the browser reports
            // targets as soon as discovery starts.
            static const bool discovering = [] {
                devtools::subscribe("", browser_event);
                devtools::send("", "Target.setDiscoverTargets", {{"discover", true}});
                return true;
            }();
            (void)discovering;
            // The view may have been closed while the target was being created. The page is then
            // closed here, and as nothing attaches, m_session stays empty.
            if (m_closed) {
                devtools::send("", "Target.closeTarget", {{"targetId", m_target}});
                return;
            }
            devtools::send(
                "", "Target.attachToTarget", {{"targetId", m_target}, {"flatten", true}},
                [this, alive](const json& attached, const std::string& failure) {
                    if (alive.expired()) return;
                    if (!failure.empty()) {
                        record({{"event", "standin_error"}, {"what", "engine: not attached: " + failure}});
                        return;
                    }
                    // From here on engine_send sends at once instead of queueing, which the setup
                    // commands below rely on.
                    m_session = attached.value("sessionId", std::string());
                    // A page target's main frame has the target's id.
                    m_main_frame = m_target;
                    // Subscribed before the domains are enabled, because Runtime.enable
                    // immediately reports the contexts that already exist. Missing those would
                    // leave m_context_frames without the first page's context.
                    devtools::subscribe(m_session, [this, alive](const std::string& method, const json& params) {
                        if (!alive.expired()) engine_event(method, params);
                    });
                    record({{"event", "engine_attached"}, {"target", m_target}});
                    engine_send("Page.enable", json::object());
                    engine_send("Runtime.enable", json::object());
                    // Added before the page script is registered, so the function is there when
                    // that script first runs.
                    engine_send("Runtime.addBinding", {{"name", k_binding}});
                    engine_send("Page.addScriptToEvaluateOnNewDocument",
                                {{"source", std::string(embedded::engine_page_js())}});
                    // Every request passes the stand-in: the filtered ones go
                    // to the host, document requests raise the navigation
                    // events, the rest goes on untouched.
                    engine_send(
                        "Fetch.enable",
                        {{"patterns",
                          json::array(
                              {{{"urlPattern", "*"}, {"requestStage", "Request"}},
                               {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}}})}});
                    // A size set before the session existed was only stored by resize, so it is
                    // sent now.
                    if (m_width > 0 && m_height > 0) resize(m_width, m_height);
                    // The page's frames, to paint into the runtime's window.
                    engine_send("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}});
                    // Moved out before it runs, so the list is not changed while it is walked. The
                    // waiting commands keep their order and follow the setup above: a script added
                    // and then a navigation asked for early still reach the browser that way
                    // round.
                    auto waiting = std::move(m_until_attached);
                    m_until_attached.clear();
                    for (auto& work : waiting) work();
                });
        });
}

// After this, windows opened by the page no longer find this view. With no target yet there is no
// entry to remove.
void WebView::engine_forget() {
    if (!m_target.empty()) attached_views().erase(m_target);
}

// Sends a command to the page, or keeps it until engine_start has a session. With a reply the
// caller handles the error; without one the error is logged here. If the view is gone when the
// answer comes, the reply is not called at all, so nothing that must happen may depend on it.
void WebView::engine_send(const std::string& method, json params,
                          std::function<void(const json&, const std::string&)> reply) {
    if (m_session.empty()) {
        // A plain this is enough: the list is a member of the view, and engine_start checks that
        // the view is alive before running it. The lambda is mutable so that the parameters and
        // the reply can be moved out.
        m_until_attached.push_back([this, method, params = std::move(params), reply = std::move(reply)]() mutable {
            engine_send(method, std::move(params), std::move(reply));
        });
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    devtools::send(m_session, method, std::move(params),
                   [alive, method, reply = std::move(reply)](const json& result, const std::string& error) {
                       if (alive.expired()) return;
                       if (!error.empty() && !reply) {
                           record({{"event", "standin_error"}, {"what", "engine: " + method + ": " + error}});
                       }
                       if (reply) reply(result, error);
                   });
}

void WebView::resize(int width, int height) {
    m_width = width;
    m_height = height;
    // The size is kept even when it is not sent, so engine_start can apply it later. A zero or
    // negative size leaves the page with the metrics it had.
    if (!m_engine || m_session.empty() || width <= 0 || height <= 0) return;
    engine_send("Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

// Registers a script for the documents to come and reports through done once the browser has
// answered. Called before the page is attached, it waits with the other queued commands, so done
// comes later still.
void WebView::engine_add_script(const std::string& id, const std::string& text, std::function<void(HRESULT)> done) {
    engine_send("Page.addScriptToEvaluateOnNewDocument", {{"source", text}},
                [this, id, done = std::move(done)](const json& result, const std::string& error) {
                    if (!error.empty()) {
                        record({{"event", "standin_error"}, {"what", "engine: script not added: " + error}});
                        done(E_FAIL);
                        return;
                    }
                    // The browser names the script itself, so its identifier is kept under the id
                    // used on the host's side.
                    m_engine_script_ids[id] = result.value("identifier", std::string());
                    done(S_OK);
                });
}

// Starts a navigation asked for by the host. For a network address the events follow from the
// paused request; for any other address the starting and content events are raised here, before
// the browser is told.
void WebView::engine_navigate(const std::string& uri) {
    if (is_network_url(uri)) {
        // NavigationStarting comes with the document's request.
        m_host_navigating = true;
    } else {
        // The id is taken and the content flag cleared before the handlers run, so whatever they
        // cause already belongs to this navigation.
        const UINT64 id = m_next_navigation++;
        m_navigation = id;
        m_content_loading_raised = false;
        record({{"event", "navigation_starting"}, {"uri", uri}, {"id", id}, {"by_page", false}});
        // A new object starts with one reference. adopt takes that one over, where borrow would
        // add a second that nobody releases.
        auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, id, false));
        for (auto& h : handlers("NavigationStarting")) {
            (void)static_cast<abi::ICoreWebView2NavigationStartingEventHandler*>(h.get())->Invoke(
                as_interface(), starting->as_interface());
        }
        // The browser has not been told yet, so cancelling only needs the failed completion, and
        // the current page stays.
        if (starting->cancelled()) {
            engine_navigation_completed(id, false);
            return;
        }
        engine_content_loading(id);
    }
    engine_send("Page.navigate", {{"url", uri}}, [this, uri](const json& result, const std::string& error) {
        // There are two ways to fail: the command is rejected, which fills error, or it is
        // accepted and the load fails, which is named in the result's errorText.
        const std::string failure = error.empty() ? result.value("errorText", std::string()) : error;
        // An aborted navigation was cancelled here, or replaced by another.
        if (failure.empty() || failure == "net::ERR_ABORTED") return;
        record({{"event", "navigation_failed"}, {"uri", uri}, {"error", failure}});
        // Cleared in case the navigation failed before any request was paused. Left set, the
        // page's next own navigation would be reported as the host's.
        m_host_navigating = false;
        // If a paused response has already completed this navigation, the check in
        // engine_navigation_completed drops this second report.
        engine_navigation_completed(m_navigation, false, web_error_status(failure));
    });
}

void WebView::engine_execute(const std::string& text, std::function<void(const std::string&)> done) {
    engine_send("Runtime.evaluate", {{"expression", text}, {"returnByValue", true}},
                [done = std::move(done)](const json& result, const std::string& error) {
                    // The runtime answers "null" for undefined, a thrown
                    // exception and a value it cannot put into JSON.
                    std::string answer = "null";
                    // A failed command also answers "null", so done gets valid JSON in every case.
                    if (error.empty() && !result.contains("exceptionDetails")) {
                        const json& value = result.value("result", json::object());
                        // The value is written as JSON, so the number 42 answers 42 and a string
                        // comes back with its quotes.
                        if (value.contains("value")) answer = value["value"].dump();
                    }
                    done(answer);
                });
}

namespace {

// A PNG as a top-down 32-bit bitmap, through the system's image codecs.
HBITMAP decode_png(const std::string& png) {
    // These release themselves on every return, in reverse order, so the factory goes last. COM
    // must already be initialized on this thread.
    Ref<IWICImagingFactory> factory;
    // The stream reads the bytes of png in place and does not copy them, so png has to outlive it,
    // as it does here.
    Ref<IWICStream> stream;
    Ref<IWICBitmapDecoder> decoder;
    Ref<IWICBitmapFrameDecode> frame;
    Ref<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    // The steps are chained because each needs the object the one before it made. The first
    // failure stops the chain and no later step touches a null pointer.
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.put()))) ||
        FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                            static_cast<DWORD>(png.size()))) ||
        FAILED(
            factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height))) {
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes the first row in memory the top one, the order in which the decoder
    // writes. A positive height would show the page upside down.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    // The section provides the memory that the pixels are copied into. The bitmap belongs to the
    // caller, who has to delete it.
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (bitmap == nullptr) return nullptr;
    // Rows of four-byte pixels need no padding, so the stride is just width * 4. A frame of 800 by
    // 600 has rows of 3200 bytes and 1920000 bytes in all.
    if (FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4, static_cast<BYTE*>(pixels)))) {
        ::DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

}  // namespace

void WebView::engine_paint(const std::string& png_base64) {
    // Shared by all views, so the first frame is logged once per process, whether or not there is
    // a window to show it in.
    static bool first = true;
    if (std::exchange(first, false)) {
        record({{"event", "first_frame"}, {"window", ::IsWindow(m_browser_window) != FALSE}});
    }
    // Frames can arrive before the window exists or after it is gone. They are dropped before the
    // costly decoding.
    if (!::IsWindow(m_browser_window)) return;
    HBITMAP frame = decode_png(from_base64(png_base64));
    // The window keeps the frame it had, since its property has not been touched yet.
    if (frame == nullptr) {
        record({{"event", "standin_error"}, {"what", "engine: a page frame could not be decoded"}});
        return;
    }
    // The window's property owns the bitmap. The old one is deleted as the new one takes its
    // place, otherwise every frame would leak a bitmap.
    if (auto old = static_cast<HBITMAP>(::GetPropW(m_browser_window, k_frame_property))) ::DeleteObject(old);
    ::SetPropW(m_browser_window, k_frame_property, frame);
    ::InvalidateRect(m_browser_window, nullptr, FALSE);
}

void WebView::engine_content_loading(UINT64 navigation, bool error_page) {
    // Several paths report the same document: a paused response, the host's own answer and a
    // navigation outside the network. The flag lets only the first of them through for the current
    // navigation.
    if (m_closed || (navigation == m_navigation && m_content_loading_raised)) return;
    m_content_loading_raised = navigation == m_navigation;
    record({{"event", "content_loading"}, {"id", navigation}, {"error_page", error_page}});
    auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(navigation, error_page));
    for (auto& h : handlers("ContentLoading")) {
        (void)static_cast<abi::ICoreWebView2ContentLoadingEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                          loading->as_interface());
    }
}

void WebView::engine_navigation_completed(UINT64 navigation, bool success, std::int32_t status) {
    // A failed navigation completes when it fails; the error page the
    // browser shows for it then loads without completing it again.
    if (m_closed || navigation == m_completed_navigation) return;
    // Stored before the handlers are called, so a completion that a handler causes for the same
    // navigation is dropped.
    m_completed_navigation = navigation;
    // The address is the one of the document shown at this moment. A cancelled navigation is
    // therefore logged with the page that stayed, not with the address it was going to.
    record({{"event", "navigation_completed"},
            {"uri", m_source},
            {"id", navigation},
            {"success", success},
            {"status", status}});
    auto completed = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(navigation, success, status));
    for (auto& h : handlers("NavigationCompleted")) {
        (void)static_cast<abi::ICoreWebView2NavigationCompletedEventHandler*>(h.get())->Invoke(
            as_interface(), completed->as_interface());
    }
}

// Takes every event of the page's session and either handles it or passes it on. The context and
// frame events keep the state that the request and binding handlers rely on, so the order in which
// the browser sends them matters.
void WebView::engine_event(const std::string& method, const json& params) {
    if (m_closed) return;
    if (method == "Fetch.requestPaused") {
        engine_request_paused(params);
    } else if (method == "Runtime.bindingCalled") {
        engine_binding_called(params);
    } else if (method == "Runtime.executionContextCreated") {
        const json& context = params.value("context", json::object());
        const json aux = context.value("auxData", json::object());
        // Only a frame's default context, the one its own scripts run in, is noted. Calls from
        // other contexts then find no frame and do not count as the main frame's.
        if (aux.value("isDefault", false)) {
            m_context_frames[context.value("id", 0L)] = aux.value("frameId", std::string());
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        m_context_frames.erase(params.value("executionContextId", 0L));
    } else if (method == "Runtime.executionContextsCleared") {
        // The old ids are no longer valid, and the new document's contexts are announced afresh.
        m_context_frames.clear();
    } else if (method == "Page.frameNavigated") {
        const json& frame = params.value("frame", json::object());
        // The browser reports the fragment apart from the address, and the host expects both
        // together.
        const std::string url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
        // A frame with a parent is a sub-frame. It is logged, but must not replace the address of
        // the main document.
        if (frame.contains("parentId")) {
            record({{"event", "frame_navigated"}, {"uri", url}});
            return;
        }
        m_source = url;
        m_executed.clear();
        record({{"event", "document_created"}, {"uri", url}});
    } else if (method == "Page.navigatedWithinDocument") {
        // The page changed its address without loading a document, by a fragment or the history
        // API. The source follows, but no navigation events are raised.
        if (params.value("frameId", std::string()) == m_main_frame) m_source = params.value("url", m_source);
    } else if (method == "Page.loadEventFired") {
        // The event carries no navigation id, so it is taken for the current one. After a failure
        // it comes from the error page, and the completed id makes it a no-op.
        engine_navigation_completed(m_navigation, true);
    } else if (method == "Runtime.exceptionThrown") {
        const json details = params.value("exceptionDetails", json::object());
        record({{"event", "page_exception"},
                {"text", details.value("text", std::string())},
                {"description", details.value("exception", json::object()).value("description", std::string())}});
    } else if (method == "Runtime.consoleAPICalled") {
        json texts = json::array();
        for (const auto& arg : params.value("args", json::array())) {
            // Plain values come with their value, while objects and functions have only a
            // description to log.
            texts.push_back(arg.contains("value") ? arg["value"] : json(arg.value("description", std::string())));
        }
        record({{"event", "page_console"}, {"type", params.value("type", std::string())}, {"args", texts}});
    } else if (method == "Page.windowOpen") {
        // Comes before the browser reports the window, with the address the
        // window is opened for, which the new target does not have yet.
        m_window_open_urls.push_back(params.value("url", std::string()));
    } else if (method == "Page.screencastFrame") {
        // The browser holds back further frames until earlier ones are acknowledged, so this goes
        // out first and a frame that cannot be drawn does not stop the rest. This sessionId is the
        // frame's own number and has nothing to do with m_session.
        engine_send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
        engine_paint(params.value("data", std::string()));
    } else if (method == "Inspector.targetCrashed") {
        record({{"event", "standin_error"}, {"what", "engine: the page crashed"}});
    }
}

// Sorts a paused request into three cases: a document's answer, the page asking for a new window,
// and an ordinary request. The browser holds the request until it gets a reply, so each path here
// ends in a reply or hands the request id on.
void WebView::engine_request_paused(const json& params) {
    const std::string request_id = params.value("requestId", std::string());
    const json& request = params.value("request", json::object());
    const std::string url = request.value("url", std::string()) + request.value("urlFragment", std::string());
    const std::string type = params.value("resourceType", std::string());
    // Sub-frames load documents too, so the type alone is not enough; the frame has to be the main
    // one.
    const bool main_document = type == "Document" && params.value("frameId", std::string()) == m_main_frame;

    // Only a request paused at its response stage has one of these, which is how the two stages
    // are told apart.
    if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
        // A document's answer from the network, before it commits: a new
        // document unless it is an error or has no content to show.
        const int status = params.value("responseStatusCode", 0);
        // A download leaves the old document in place, so it must not be announced as new content.
        bool attachment = false;
        for (const auto& h : params.value("responseHeaders", json::array())) {
            std::string name = h.value("name", std::string());
            // Header names may come in any case, so they are lowered before comparing.
            // "attachment; filename=x" counts by its start, while "inline" does not.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "content-disposition" && h.value("value", std::string()).rfind("attachment", 0) == 0) {
                attachment = true;
            }
        }
        if (main_document && params.contains("responseErrorReason")) {
            // The browser shows its error page in place of the old one, as
            // the runtime does: a new document, then the failure with the
            // reason as the runtime's status.
            const std::string reason = params.value("responseErrorReason", std::string());
            // The request id leads back to the navigation it was started for, as a newer one may
            // have changed m_navigation since. An unknown id falls back to the current navigation.
            const auto it = m_document_navigations.find(request_id);
            const UINT64 navigation = it == m_document_navigations.end() ? m_navigation : it->second;
            record({{"event", "navigation_failed"}, {"uri", url}, {"error", reason}});
            engine_content_loading(navigation, true);
            engine_navigation_completed(navigation, false, web_error_status(reason));
        }
        // 204 and 205 bring no document, so the old page stays. A 404 passes this test, because
        // its body is shown as a page.
        if (main_document && status != 204 && status != 205 && !attachment && !params.contains("responseErrorReason")) {
            const auto it = m_document_navigations.find(request_id);
            engine_content_loading(it == m_document_navigations.end() ? m_navigation : it->second);
        }
        // The answer ends this request, so its entry goes and the map holds just the document
        // requests still waiting.
        m_document_navigations.erase(request_id);
        // Sent after the handlers have run: the document stays paused until then, so none of its
        // scripts can get ahead of the host.
        engine_send("Fetch.continueRequest", {{"requestId", request_id}});
        return;
    }

    // Tested before the navigation code, so a question about a window does not use up a navigation
    // id or reach the host's resource handlers.
    if (url.rfind(k_new_window, 0) == 0) {
        engine_new_window(request_id, percent_decode(url.substr(std::string_view(k_new_window).size())));
        return;
    }

    // 0 stands for any request that is not the main frame's document, and
    // engine_resource_requested reads it that way.
    UINT64 navigation = 0;
    if (main_document) {
        // A redirect pauses the document request again, so each hop gets its own id and its own
        // starting event, with redirected set.
        navigation = m_next_navigation++;
        m_navigation = navigation;
        m_content_loading_raised = false;
        // The exchange clears the flag as it reads it, so one call to engine_navigate vouches for
        // one document request.
        const bool by_page = !std::exchange(m_host_navigating, false);
        const bool redirected = params.contains("redirectedRequestId");
        record({{"event", "navigation_starting"},
                {"uri", url},
                {"id", navigation},
                {"by_page", by_page},
                {"redirected", redirected}});
        auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(url, navigation, by_page));
        for (auto& h : handlers("NavigationStarting")) {
            (void)static_cast<abi::ICoreWebView2NavigationStartingEventHandler*>(h.get())->Invoke(
                as_interface(), starting->as_interface());
        }
        if (starting->cancelled()) {
            record({{"event", "navigation_cancelled"}, {"uri", url}});
            // The browser reports this as an aborted navigation, which engine_navigate ignores.
            // The completion therefore has to be raised here.
            engine_send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}});
            engine_navigation_completed(navigation, false);
            return;
        }
        m_document_navigations[request_id] = navigation;
    }
    engine_resource_requested(params, navigation);
}

// Offers a request to the host if one of its filters matches, and otherwise lets it go on. The
// host's answer is read when finish runs, either posted after the handlers have returned or, with
// a deferral, later.
void WebView::engine_resource_requested(const json& params, UINT64 navigation) {
    const std::string request_id = params.value("requestId", std::string());
    const json& request = params.value("request", json::object());
    const std::string url = request.value("url", std::string());
    const abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = context_of(params.value("resourceType", std::string()));
    // Both parts must match: the context, unless the filter takes all, and the address pattern.
    // The address is compared without its fragment.
    const bool ours = std::any_of(m_filters.begin(), m_filters.end(), [&](const Filter& f) {
        return (f.context == k_context_all || f.context == context) && wildcard_match(f.pattern, url);
    });
    auto listeners = handlers("WebResourceRequested");
    // A matching filter with no handler has nobody to ask, so the request goes to the network as
    // if it were unfiltered.
    if (!ours || listeners.empty()) {
        engine_send("Fetch.continueRequest", {{"requestId", request_id}});
        return;
    }
    Headers headers;
    const json header_object = request.value("headers", json::object());
    for (const auto& [name, value] : header_object.items()) {
        headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    std::string body;
    // A body may come in several base64 pieces, which are joined in order. Without them the plain
    // text form is used, or an empty body.
    if (request.contains("postDataEntries")) {
        for (const auto& entry : request["postDataEntries"]) body += from_base64(entry.value("bytes", std::string()));
    } else {
        body = request.value("postData", std::string());
    }
    const std::string method = request.value("method", std::string("GET"));
    const bool main_document = navigation != 0;

    // Shared by all copies of finish, so the browser gets one reply however often finish is
    // called.
    auto finished = std::make_shared<bool>(false);
    // Keeps the args alive until finish runs. The args are given finish, finish holds this holder,
    // and the holder refers to the args: a circle that finish breaks by moving the reference out.
    auto holder = std::make_shared<Ref<ResourceRequestedArgs>>();
    std::weak_ptr<bool> alive = m_alive;
    auto finish = [this, alive, request_id, url, finished, holder, main_document, navigation] {
        if (*finished) return;
        *finished = true;
        Ref<ResourceRequestedArgs> args = std::move(*holder);
        // Read now and not right after the handlers, so a response set during a deferral is seen.
        Answer answer = answer_of(args->response());
        // The reference held here is taken off the count. When finish was posted, refs of 1 gives
        // 0 and means the host kept none, while 3 means it still holds two.
        record({{"event", "answer"},
                {"url", url},
                {"answer", answer_json(answer)},
                {"args", args->name()},
                {"args_refs_held_by_host", args->refs() - 1}});
        args.reset();
        // Tested after logging, so the host's answer is on record even when the view is gone or
        // closed by now.
        if (alive.expired() || m_closed) return;
        if (!answer.answered) {
            engine_send("Fetch.continueRequest", {{"requestId", request_id}});
            return;
        }
        // Raised before the answer is sent, so the host hears of the document before its first
        // script can run. Images, scripts and the like have no navigation and skip this.
        if (main_document && answer.status < 400 && answer.status != 204) engine_content_loading(navigation);
        json response_headers = json::array();
        for (const auto& [n, v] : answer.headers) response_headers.push_back({{"name", n}, {"value", v}});
        json fulfil{{"requestId", request_id},
                    {"responseCode", answer.status},
                    {"responseHeaders", response_headers},
                    {"body", to_base64(answer.body)}};
        // Without a phrase the browser supplies the usual one for the status code.
        if (!answer.reason.empty()) fulfil["responsePhrase"] = answer.reason;
        engine_send("Fetch.fulfillRequest", std::move(fulfil), [url](const json&, const std::string& error) {
            if (!error.empty())
                record({{"event", "standin_error"}, {"what", "engine: answer to " + url + ": " + error}});
        });
    };
    auto request_object = Ref<Request>::adopt(new Request(url, method, headers, body));
    *holder = Ref<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(request_object, context, finish));
    // A second reference for the length of the call. A handler may complete its deferral at once,
    // and finish then empties the holder while the loop below still uses the args.
    Ref<ResourceRequestedArgs> args = *holder;
    record({{"event", "resource_requested"},
            {"url", url},
            {"method", method},
            {"context", context},
            {"args", args->name()}});
    for (auto& h : listeners) {
        (void)static_cast<abi::ICoreWebView2WebResourceRequestedEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                                args->as_interface());
    }
    // Without a deferral the answer is whatever the handlers left in the args.
    if (!args->deferred()) post(finish);
}

// Answers a window.open in the page, whose request stays paused until the host has decided. The
// reply is plain text, "allowed" or "refused", and its header lets a page of another origin read
// it.
void WebView::engine_new_window(const std::string& request_id, const std::string& url) {
    std::weak_ptr<bool> alive = m_alive;
    ask_new_window(url, json::object(), [this, alive, request_id](bool opened) {
        if (alive.expired()) return;
        // Counted before the page gets its answer, because the page opens the window on that
        // answer and engine_popup must then find the count raised.
        if (opened) ++m_popups_allowed;
        // Answered even when closed: the page's renderer waits for it.
        devtools::send(m_session, "Fetch.fulfillRequest",
                       {{"requestId", request_id},
                        {"responseCode", 200},
                        {"responseHeaders", json::array({{{"name", "Access-Control-Allow-Origin"}, {"value", "*"}},
                                                         {{"name", "Content-Type"}, {"value", "text/plain"}}})},
                        {"body", to_base64(opened ? "allowed" : "refused")}});
    });
}

// Called when the browser reports a window that already exists. Unlike in engine_new_window,
// refusing here means closing it again.
void WebView::engine_popup(const std::string& target, const std::string& target_url) {
    // A window.open that the host allowed was asked already.
    if (m_popups_allowed > 0) {
        // Each allowed window uses up one count and the address noted for it. If the address were
        // left in the queue, the next window would be given the wrong one.
        --m_popups_allowed;
        if (!m_window_open_urls.empty()) m_window_open_urls.pop_front();
        return;
    }
    std::string url = target_url;
    if (!m_window_open_urls.empty()) {
        // A fresh target often has no address yet, so the one noted from Page.windowOpen is used.
        // A real address from the target wins.
        if (url.empty() || url == "about:blank") url = m_window_open_urls.front();
        // Removed even when it was not needed, which keeps the queue in step with the windows
        // reported.
        m_window_open_urls.pop_front();
    }
    // The callback keeps only the target id and not the view, so a refused window is closed even
    // if its opener has gone by then.
    ask_new_window(url, {{"by", "browser"}}, [target](bool opened) {
        if (!opened) devtools::send("", "Target.closeTarget", {{"targetId", target}});
    });
}

// Handles what the page script sends through the binding: a JSON text whose kind is "log",
// "message" or "close". Other kinds from the main frame do nothing.
void WebView::engine_binding_called(const json& params) {
    if (params.value("name", std::string()) != k_binding) return;
    // The call names its context and not its frame, so the frame is looked up. A context that is
    // not known counts as a sub-frame.
    const auto frame = m_context_frames.find(params.value("executionContextId", 0L));
    const bool top = frame != m_context_frames.end() && frame->second == m_main_frame;
    json message;
    // Any script in the page can call the binding with any text, so what is not JSON is dropped
    // without a log line.
    try {
        message = json::parse(params.value("payload", std::string("{}")));
    } catch (const std::exception&) {
        return;
    }
    const std::string kind = message.value("kind", std::string());
    // Handled before the frame test, so sub-frames can log too.
    if (kind == "log") {
        record({{"event", "page_log"}, {"text", message.value("text", std::string())}});
        return;
    }
    if (!top) {
        // The web view's own events are the main frame's; a sub-frame's
        // messages go to its frame object, which this host never asks for.
        record({{"event", "sub_frame_message_dropped"}, {"kind", kind}});
        return;
    }
    if (kind == "message") {
        // Left empty when the page sent something other than a string, so an empty string can
        // still be told from no string at all.
        std::optional<std::string> text;
        if (message.contains("text")) text = message["text"].get<std::string>();
        record({{"event", "web_message"}, {"source", m_source}, {"json", message.value("json", std::string())}});
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(m_source, message.value("json", std::string()), text));
        for (auto& h : handlers("WebMessageReceived")) {
            (void)static_cast<abi::ICoreWebView2WebMessageReceivedEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                                  args->as_interface());
        }
    } else if (kind == "close") {
        auto args = Ref<PlainArgs>::adopt(new PlainArgs());
        // The number of handlers is logged before they run, so a close request that nobody listens
        // to still shows, with 0.
        const auto listeners = handlers("WindowCloseRequested");
        record({{"event", "window_close_requested"}, {"handlers", listeners.size()}});
        for (auto& h : listeners) {
            (void)static_cast<abi::ICoreWebView2WindowCloseRequestedEventHandler*>(h.get())->Invoke(
                as_interface(), static_cast<IUnknown*>(args.get()));
        }
    }
}

}  // namespace standin
