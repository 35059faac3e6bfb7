/*
 * Declares the COM classes a WebView2 host meets when it runs against a simulated runtime. An
 * Environment makes a Controller, the Controller owns one WebView, and the view keeps the host's
 * event handlers together with the state of the page. Event args objects carry data to the
 * handlers, and small C++ accessors such as deferred(), handled() and cancelled() tell the raising
 * side what the host decided. The view has two page implementations with fields of their own, a
 * list of scripted steps and a real browser target. Ref members keep the objects they point to
 * alive, while window handles are plain values.
 */
#pragma once

// The stand-in runtime's objects: environment, controller, web view and
// what hangs off them. Each records its calls (standin_core.hpp); the web
// view also plays the scripted page (standin_page.cpp).

#include <ole2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin_core.hpp"

namespace standin {

namespace abi = standin::abi;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Declared early because Controller holds a Ref to it and returns a pointer from webview() before
// the full class appears further down.
class WebView;

// The window the browser puts inside the host's window: a child of `parent`.
HWND make_browser_window(HWND parent);

// The window property that holds the page's latest frame (an HBITMAP the
// window owns), which the browser window paints.
inline constexpr const wchar_t* k_frame_property = L"StandinPageFrame";

// A drop target that takes nothing; lives as long as the process.
IDropTarget* probe_drop_target();

// Root object of the runtime. Implementing the Environment10 interface offers the host both ways
// of creating a controller, with and without options; the two meet in start_controller.
class Environment final : public Object<abi::ICoreWebView2Environment10> {
public:
    // The folder is fixed for the life of the environment; there is no setter.
    Environment(std::string user_data_folder)
        : Object("environment"), m_user_data_folder(std::move(user_data_folder)) {}

    // S_OK from this call means only that creation is under way. The controller, or the error,
    // arrives in the handler.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        abi::ICoreWebView2WebResourceResponse** out) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override;
    // For the runtime's own code: it is no COM method and leaves no note in the log. The reference
    // is valid as long as the environment lives.
    const std::string& user_data_folder() const { return m_user_data_folder; }
    // The options object belongs to the caller and has no link back to the environment.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(abi::ICoreWebView2ControllerOptions** out) override;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, abi::ICoreWebView2ControllerOptions* options,
        abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

private:
    // Takes the options by value because the creation closure stores them and runs after this call
    // has returned. The call name is used for the refusal check.
    HRESULT start_controller(const char* call, HWND parent,
                             abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler, json options);
    std::string m_user_data_folder;
};

// Holds what the host wants for a controller it is about to create. The values are read at the
// creation call, so changing the object later has no effect on a controller already asked for.
class ControllerOptions final : public Object<abi::ICoreWebView2ControllerOptions4> {
public:
    ControllerOptions() : Object("controller_options") {}
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR* out) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR value) override;

private:
    std::string m_profile_name;
    BOOL m_private = FALSE;
    // All four channels at 255 give opaque white, the same default a Controller has, so options
    // left alone do not change the colour.
    abi::COREWEBVIEW2_COLOR m_colour{255, 255, 255, 255};
};

// Ties one WebView to one host window. Close ends its work but not its memory: the object lives on
// until the last reference goes, with m_closed making the checked methods fail.
class Controller final : public Object<abi::ICoreWebView2Controller4> {
public:
    // The parent has to be a live window, since the first bounds are taken from its client area;
    // start_controller tests this just before.
    Controller(Ref<Environment> environment, HWND parent);
    // Closes the view if the host has not done so, and logs the missing Close.
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(abi::COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    // To be called once. A repeat is logged and returns a failure, and nothing is torn down twice.
    HRESULT STDMETHODCALLTYPE Close() override;
    // Fails after Close. A view pointer obtained earlier stays valid as an object, because it
    // carries its own reference, but the view itself is closed.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(abi::ICoreWebView2** out) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR* out) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(abi::COREWEBVIEW2_COLOR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

    // A borrowed pointer with no added reference, good only while the controller lives; callers
    // that keep it need their own Ref.
    WebView* webview() const { return m_webview.get(); }

private:
    // Methods that must not work after Close return its result directly, so the logging and the
    // error code stay the same for all of them.
    HRESULT closed_call(const char* call);

    // Declared before m_webview. Members are destroyed in reverse order, so the controller lets go
    // of its view first and of the environment after it.
    Ref<Environment> m_environment;
    Ref<WebView> m_webview;
    HWND m_parent;
    // Null after Close, and from the start when the view is to make its window late. Code that
    // uses it therefore tests it with IsWindow first.
    HWND m_window = nullptr;  // stands for the browser's own child window
    // In client coordinates of the parent. The width is right minus left, so the rectangle need
    // not begin at 0, 0.
    RECT m_bounds{};
    BOOL m_visible = TRUE;
    BOOL m_allow_external_drop = TRUE;
    // Remembered for get_ZoomFactor only; the view is not told.
    double m_zoom = 1.0;
    abi::COREWEBVIEW2_COLOR m_colour{255, 255, 255, 255};
    // Goes from false to true in Close and is not set back, so a closed controller cannot be
    // reopened.
    bool m_closed = false;
};

// The boolean settings share one map keyed by property name, which lets a macro write each getter
// and setter pair. The user agent is a string and has its own member and methods.
class Settings final : public Object<abi::ICoreWebView2Settings9> {
public:
    Settings();
// Writes one getter and setter pair. The argument supplies the method names, the logged names and
// the map key: IsScriptEnabled yields get_IsScriptEnabled and put_IsScriptEnabled, both working on
// m_values["IsScriptEnabled"]. Putters ask refused() before they store, so a refused value changes
// nothing, while getters fail only on a null pointer.
#define STANDIN_BOOL_SETTING(Name)                                           \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {               \
        note("get_" #Name);                                                  \
        if (out == nullptr) return E_POINTER;                                \
        *out = m_values[#Name];                                              \
        return S_OK;                                                         \
    }                                                                        \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {              \
        note("put_" #Name, {{"value", value}});                              \
        if (const HRESULT hr = refused("put_" #Name); FAILED(hr)) return hr; \
        m_values[#Name] = value;                                             \
        return S_OK;                                                         \
    }
    // The list has to cover every boolean property of the interface, because one left out stays
    // pure virtual and the class could not be instantiated. A new entry also needs its starting
    // value in the constructor.
    STANDIN_BOOL_SETTING(IsScriptEnabled)
    STANDIN_BOOL_SETTING(IsWebMessageEnabled)
    STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
    STANDIN_BOOL_SETTING(IsStatusBarEnabled)
    STANDIN_BOOL_SETTING(AreDevToolsEnabled)
    STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled)
    STANDIN_BOOL_SETTING(AreHostObjectsAllowed)
    STANDIN_BOOL_SETTING(IsZoomControlEnabled)
    STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
    STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
    STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled)
    STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled)
    STANDIN_BOOL_SETTING(IsPinchZoomEnabled)
    STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled)
    STANDIN_BOOL_SETTING(IsNonClientRegionSupportEnabled)
#undef STANDIN_BOOL_SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

private:
    // Filled by the constructor. The getters use operator[], which inserts a zero for a missing
    // key and is the reason they cannot be const.
    std::map<std::string, BOOL> m_values;
    // Reported until the host puts its own.
    std::string m_user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Standin/1.0";
};

// Describes the single profile of a view. Name and private mode are fixed answers; the colour
// scheme is the one thing the host can change.
class Profile final : public Object<abi::ICoreWebView2Profile> {
public:
    // The folder is the base to which get_ProfilePath appends the profile's subfolders.
    explicit Profile(std::string folder) : Object("profile"), m_folder(std::move(folder)) {}
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(abi::COREWEBVIEW2_PREFERRED_COLOR_SCHEME* out) override;
    HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(abi::COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override;

private:
    std::string m_folder;
    // Stays within 0 to 2, since put_PreferredColorScheme rejects the rest.
    abi::COREWEBVIEW2_PREFERRED_COLOR_SCHEME m_scheme = 0;
};

// Lets the host finish handling an event after its handler has returned. Complete posts the stored
// callback, so the continuation runs from the queue and not inside the host's call. Releasing the
// object without Complete just drops the callback, and the waiting event does not go on.
class Deferral final : public Object<abi::ICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> on_complete) : Object("deferral"), m_on_complete(std::move(on_complete)) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    // Empty once Complete has been called, which marks a second call as an error.
    std::function<void()> m_on_complete;
};

// Walks over a private copy of headers. It starts on the first one, so a reader tests
// get_HasCurrentHeader, reads, then calls MoveNext until that gives FALSE; calling MoveNext first
// would skip a header.
class HeaderIterator final : public Object<abi::ICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit HeaderIterator(Headers headers) : Object("header_iterator"), m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* out) override;

private:
    Headers m_headers;
    // Runs from 0 to m_headers.size(), where the size means finished; MoveNext does not go beyond
    // it.
    std::size_t m_at = 0;
};

// The headers of one request, which the host may edit. Names keep the spelling they were given but
// are compared without case.
class RequestHeaders final : public Object<abi::ICoreWebView2HttpRequestHeaders> {
public:
    explicit RequestHeaders(Headers headers) : Object("request_headers"), m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, abi::ICoreWebView2HttpHeadersCollectionIterator** out) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* out) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(abi::ICoreWebView2HttpHeadersCollectionIterator** out) override;

private:
    // A vector and not a map, so that the order and repeated names survive as given.
    Headers m_headers;
};

// The headers of one response. The host can append but has no call here to replace or remove, so a
// repeated name adds a second entry.
class ResponseHeaders final : public Object<abi::ICoreWebView2HttpResponseHeaders> {
public:
    explicit ResponseHeaders(Headers headers) : Object("response_headers"), m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* out) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, abi::ICoreWebView2HttpHeadersCollectionIterator** out) override;
    HRESULT STDMETHODCALLTYPE GetIterator(abi::ICoreWebView2HttpHeadersCollectionIterator** out) override;

    // Gives the runtime's own code the list without a COM iterator and string copies, and without
    // a note in the log. The reference lasts only as long as this object.
    const Headers& headers() const { return m_headers; }

private:
    Headers m_headers;
};

// A request of the page as the host sees it. Text is kept as std::string and converted at the COM
// boundary, by narrow on the way in and co_string on the way out.
class Request final : public Object<abi::ICoreWebView2WebResourceRequest> {
public:
    // The parameters are taken by value and moved into place, so a caller that passes temporaries
    // pays for no extra copies.
    Request(std::string uri, std::string method, Headers headers, std::string body);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override;
    HRESULT STDMETHODCALLTYPE get_Headers(abi::ICoreWebView2HttpRequestHeaders** out) override;

private:
    std::string m_uri, m_method, m_body;
    // A separate COM object, because the host can hold on to the headers after it has released the
    // request.
    Ref<RequestHeaders> m_headers;
};

// The answer the host builds through CreateWebResourceResponse and then puts on the event args.
class Response final : public Object<abi::ICoreWebView2WebResourceResponse> {
public:
    // A null content stands for a response without a body. The headers arrive already parsed into
    // pairs.
    Response(IStream* content, int status, std::string reason, Headers headers);
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override;
    HRESULT STDMETHODCALLTYPE get_Headers(abi::ICoreWebView2HttpResponseHeaders** out) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override;

private:
    // The host's own stream, referenced and not copied, so reading it moves the position for
    // everyone who holds it.
    Ref<IStream> m_content;
    int m_status;
    std::string m_reason;
    Ref<ResponseHeaders> m_headers;
};

// Handed to the handlers of one resource request. The host puts its response before returning, or
// takes a deferral, returns, and puts it before calling Complete. The raising side therefore looks
// at deferred() first and reads response() only when the host is done.
class ResourceRequestedArgs final : public Object<abi::ICoreWebView2WebResourceRequestedEventArgs2> {
public:
    // The callback runs only if the host takes a deferral and completes it. Without one, whoever
    // raised the event has to continue by itself.
    ResourceRequestedArgs(Ref<Request> request, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                          std::function<void()> on_deferral_complete);
    HRESULT STDMETHODCALLTYPE get_Request(abi::ICoreWebView2WebResourceRequest** out) override;
    HRESULT STDMETHODCALLTYPE get_Response(abi::ICoreWebView2WebResourceResponse** out) override;
    HRESULT STDMETHODCALLTYPE put_Response(abi::ICoreWebView2WebResourceResponse* value) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(abi::ICoreWebView2Deferral** out) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override;
    HRESULT STDMETHODCALLTYPE
    get_RequestedSourceKind(abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) override;

    bool deferred() const { return m_deferred; }
    // Borrowed, with no added reference, and null when the host put nothing.
    abi::ICoreWebView2WebResourceResponse* response() const { return m_response.get(); }

private:
    Ref<Request> m_request;
    Ref<abi::ICoreWebView2WebResourceResponse> m_response;
    // Set by the raising side and only reported to the host; there is no setter.
    abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
    // Moved into the Deferral by GetDeferral, so it must not be used here afterwards.
    std::function<void()> m_on_deferral_complete;
    // Records that a deferral was taken, not that it was completed; it stays true once set.
    bool m_deferred = false;
};

// Carries a page's wish to open a window. The host can mark it handled, supply a view of its own,
// or do either later under a deferral; the accessors below report the outcome.
class NewWindowArgs final : public Object<abi::ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::string uri, std::function<void()> on_deferral_complete)
        : Object("new_window_args"), m_uri(std::move(uri)), m_on_deferral_complete(std::move(on_deferral_complete)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_NewWindow(abi::ICoreWebView2* value) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(abi::ICoreWebView2** out) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(abi::ICoreWebView2Deferral** out) override;

    // BOOL is an int and the host may store any nonzero value, so the test is against FALSE and
    // not for equality with TRUE.
    bool handled() const { return m_handled != FALSE; }
    // Tells only whether the host gave a view; the view itself is fetched with get_NewWindow.
    bool has_new_window() const { return static_cast<bool>(m_new_window); }
    bool deferred() const { return m_deferred; }

private:
    std::string m_uri;
    std::function<void()> m_on_deferral_complete;
    // FALSE until the host says otherwise, so a handler that does nothing leaves the request
    // unhandled.
    BOOL m_handled = FALSE;
    Ref<abi::ICoreWebView2> m_new_window;
    bool m_deferred = false;
};

// One message from the page in two forms: the JSON text, which is there in any case, and the plain
// string, which may be missing.
class MessageArgs final : public Object<abi::ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // The caller passes std::nullopt as text when the message was not a string. That differs from
    // an empty string, which is a valid message and is returned as such.
    MessageArgs(std::string source, std::string json_text, std::optional<std::string> text)
        : Object("web_message_args"),
          m_source(std::move(source)),
          m_json(std::move(json_text)),
          m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override;

private:
    std::string m_source, m_json;
    std::optional<std::string> m_text;
};

// Sent before a navigation goes ahead, which is the host's chance to stop it with put_Cancel.
class NavigationStartingArgs final : public Object<abi::ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, UINT64 id, bool user)
        : Object("navigation_starting_args"), m_uri(std::move(uri)), m_id(id), m_user(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;
    // Meaningful once the handlers have returned; until then another handler can still change the
    // flag.
    bool cancelled() const { return m_cancel != FALSE; }

private:
    std::string m_uri;
    // The same kind of id appears in the content loading and navigation completed args, so the
    // host can match the events of one navigation.
    UINT64 m_id;
    bool m_user;
    BOOL m_cancel = FALSE;
};

// Tells the host that a document has begun to load and whether it is an error page; by default it
// is not.
class ContentLoadingArgs final : public Object<abi::ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoadingArgs(UINT64 id, bool error_page = false)
        : Object("content_loading_args"), m_id(id), m_error_page(error_page) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;

private:
    UINT64 m_id;
    bool m_error_page;
};

// Reports the end of a navigation. The success flag and the status are separate values, and the
// caller has to pass a pair that agrees.
class NavigationCompletedArgs final : public Object<abi::ICoreWebView2NavigationCompletedEventArgs> {
public:
    // `status`: the runtime's web error status, 0 (unknown) on success.
    NavigationCompletedArgs(UINT64 id, bool success, std::int32_t status = 0)
        : Object("navigation_completed_args"), m_id(id), m_success(success), m_status(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(abi::COREWEBVIEW2_WEB_ERROR_STATUS* out) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;

private:
    UINT64 m_id;
    bool m_success;
    std::int32_t m_status;
};

// The plain IUnknown that WindowCloseRequested hands over as its args.
class PlainArgs final : public IUnknown, public Tracked {
public:
    PlainArgs() : Tracked("close_args") {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    // Object is not the base here, so the two counting methods are written out and pass on to
    // Tracked.
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied to a local because the members are gone after delete this, and the
        // result must still be returned.
        const ULONG left = release();
        if (left == 0) delete this;
        return left;
    }
};

// One answer the host gave to a request of the page.
struct Answer {
    // A default Answer means that nobody answered: both flags are false, the status is 0 and the
    // rest is empty.
    bool intercepted = false;
    bool answered = false;
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;
};

// The runtime's filter patterns: '*' stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

// What the host's handler left as the response (none: not answered).
Answer answer_of(abi::ICoreWebView2WebResourceResponse* response);
// The log's form of an answer.
json answer_json(const Answer& answer);

// The view the host navigates, scripts and listens to. It implements the public interface and,
// behind it, one of two pages: the scripted steps or the browser target, chosen by m_engine. Much
// of its work ends in callbacks, because the host can defer its answers and the browser replies
// later.
class WebView final : public Object<abi::ICoreWebView2_22> {
public:
    WebView(Ref<Environment> environment, bool scripted);
    ~WebView() override;

    // Called by the controller.
    void close();
    // Only the handle is stored. The window belongs to the host and may be destroyed while the
    // view still holds the value.
    void set_host_window(HWND window) { m_host_window = window; }
    // Where the page's frames are painted (engine mode).
    void set_browser_window(HWND window) { m_browser_window = window; }
    // The browser's window comes only with the first navigation, inside
    // `parent` (VARNEL_STANDIN_LATE_BROWSER_WINDOW).
    void make_browser_window_later(HWND parent) { m_late_browser_parent = parent; }
    // Lets code that comes back later, such as a posted callback, see that the view has been
    // closed meanwhile.
    bool closed() const { return m_closed; }
    // The page's viewport follows the controller's bounds.
    void resize(int width, int height);
    // The browser opened a window for this page without asking (standin_engine.cpp).
    void engine_popup(const std::string& target, const std::string& target_url);

    HRESULT STDMETHODCALLTYPE get_Settings(abi::ICoreWebView2Settings** out) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    // Each add_ method gives back a token, and the matching remove_ method needs that token, not
    // the handler pointer.
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(abi::ICoreWebView2NavigationStartingEventHandler* h,
                                                     ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(abi::ICoreWebView2ContentLoadingEventHandler* h,
                                                 ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(abi::ICoreWebView2NavigationCompletedEventHandler* h,
                                                      ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(::EventRegistrationToken t) override;
    // In the WebView2 API the handler receives the script's id, which
    // RemoveScriptToExecuteOnDocumentCreated takes, and the script applies to documents created
    // afterwards, not to the current one.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, abi::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            abi::ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(abi::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(abi::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(abi::ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(::EventRegistrationToken t) override;
    // In the WebView2 API a resource handler alone is not enough: the event is raised only for
    // requests that match a filter added here.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                               abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(abi::ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                       ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(abi::ICoreWebView2DownloadStartingEventHandler* h,
                                                   ::EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(::EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE get_Profile(abi::ICoreWebView2Profile** out) override;
    // The longer form also names the kinds of request source, which is why Filter has a third
    // field.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;

private:
    struct Filter {
        std::string pattern;
        abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    };
    // A script registered to run in new documents. in_effect starts false, so being registered and
    // being active are two separate states.
    struct Script {
        std::string id;
        std::string text;
        bool in_effect = false;
    };

    // Serves the add_ methods of all events, which is why the handler is an IUnknown and the event
    // a name. Code that raises an event has to cast back to the handler type belonging to that
    // name.
    HRESULT add_handler(const char* event, IUnknown* handler, ::EventRegistrationToken* token);
    HRESULT remove_handler(const char* event, ::EventRegistrationToken token);
    // Returns a copy with its own references, so a handler may add or remove handlers, itself
    // included, while the event is being raised without upsetting the loop.
    std::vector<Ref<IUnknown>> handlers(const char* event) const;
    HRESULT refuse_closed(const char* call);

    // The page (standin_page.cpp).
    void begin_navigation(std::string uri, bool by_page);
    // The id is passed along and not taken from the view's state, because another navigation may
    // have begun by the time this one finishes.
    void finish_navigation(std::string uri, UINT64 id, bool success);
    // The answer goes to `done` and is not returned, because a host that takes a deferral may give
    // it long after this call has ended.
    void request(const json& spec, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, std::function<void(Answer)> done);
    void run_step();
    // Raises NewWindowRequested for `url` and, once the host's handlers are
    // done (their deferral included), logs the outcome with `log`'s fields
    // and calls `then` with whether a window would open.
    void ask_new_window(const std::string& url, json log, std::function<void(bool opened)> then);
    void next_step();
    std::string substitute(std::string text) const;
    std::string origin() const;

    // The engine (standin_engine.cpp): a page target of a real browser in
    // place of the scripted page, when the harness named one. Its events
    // arrive on the UI thread and become the runtime's events.
    void engine_start();
    void engine_forget();
    // Leaving out reply gives an empty std::function, which throws when called, so it has to be
    // tested before use.
    void engine_send(const std::string& method, json params,
                     std::function<void(const json&, const std::string&)> reply = {});
    void engine_event(const std::string& method, const json& params);
    void engine_request_paused(const json& params);
    void engine_resource_requested(const json& params, UINT64 navigation);
    // The request id lets the reply go to the paused request that asked for the window.
    void engine_new_window(const std::string& request_id, const std::string& url);
    void engine_binding_called(const json& params);
    void engine_content_loading(UINT64 navigation, bool error_page = false);
    // The default status 0 is the same as in NavigationCompletedArgs, to which these values
    // correspond.
    void engine_navigation_completed(UINT64 navigation, bool success, std::int32_t status = 0);
    void engine_navigate(const std::string& uri);
    // Reports through `done` because the browser confirms the script only after a round trip.
    void engine_add_script(const std::string& id, const std::string& text, std::function<void(HRESULT)> done);
    void engine_execute(const std::string& text, std::function<void(const std::string&)> done);
    // A frame arrives as base64 text of a PNG, but the browser window can paint only a bitmap
    // stored under k_frame_property, so it has to be decoded on the way.
    void engine_paint(const std::string& png_base64);

    Ref<Environment> m_environment;
    Ref<Settings> m_settings;
    Ref<Profile> m_profile;
    // Event name to pairs of token and handler. The Refs keep the host's handlers alive, so a
    // handler that itself holds a reference to the view forms a cycle that lasts until its entry
    // is removed.
    std::map<std::string, std::vector<std::pair<INT64, Ref<IUnknown>>>> m_handlers;
    HWND m_host_window = nullptr;  // the window the controller was made in
    // Null until the controller sets it or the late window is made. When the controller made the
    // window, the controller also destroys it.
    HWND m_browser_window = nullptr;
    // Null unless the late window was asked for, so it also serves as the mark that a window is
    // still to be made.
    HWND m_late_browser_parent = nullptr;
    std::map<std::string, int> m_handler_adds;  // add_ calls per event, failed ones included
    // Starts at 1, which leaves 0, the value of a zeroed token, free to mean no registration.
    INT64 m_next_token = 1;
    std::vector<Filter> m_filters;
    std::vector<Script> m_scripts;
    int m_next_script = 1;
    bool m_closed = false;

    std::string m_source = "about:blank";
    // Starts at 1, so the 0 in m_navigation and m_completed_navigation can stand for no navigation
    // yet.
    UINT64 m_next_navigation = 1;
    std::string m_invoke_key;
    std::vector<std::string> m_executed;                 // ExecuteScript texts of this document
    std::map<std::string, std::string> m_answer_bodies;  // by request name, for "$answer.N.K"
    bool m_scripted;
    json m_steps = json::array();
    // Index into m_steps of the scripted page's place in its list.
    std::size_t m_step = 0;
    bool m_steps_started = false;
    // Together with m_waiting_for_script this holds the steps back until something outside the
    // list has happened.
    bool m_waiting_for_navigation = false;
    std::string m_waiting_for_script;

    // False selects the scripted page, and the fields below it then have no part to play.
    bool m_engine = false;
    // A callback that keeps a copy of this pointer can still read the flag after the view has been
    // destroyed, which a plain `this` would not allow. It has to look before it touches any
    // member.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // for the engine's callbacks
    std::string m_target, m_session, m_main_frame;
    std::vector<std::function<void()>> m_until_attached;     // engine work asked for before the target was there
    std::map<std::string, std::string> m_engine_script_ids;  // ours to the browser's
    std::map<long, std::string> m_context_frames;            // execution context to frame
    std::map<std::string, UINT64> m_document_navigations;    // paused document request to navigation id
    bool m_host_navigating = false;                          // a Navigate of the host's is on its way
    UINT64 m_navigation = 0;                                 // the main frame's latest navigation
    // Belongs to one navigation only, so it has to be reset whenever m_navigation moves on.
    bool m_content_loading_raised = false;                   // for m_navigation
    // Compared with m_navigation it shows whether the latest navigation is still open: 3 there and
    // 2 here means that number 3 has not completed.
    UINT64 m_completed_navigation = 0;                       // the last one completed
    // The page size last given to resize, 0 by 0 before the first call.
    int m_width = 0, m_height = 0;
    int m_popups_allowed = 0;                    // window.open calls the host allowed, whose windows are still to come
    std::deque<std::string> m_window_open_urls;  // addresses of windows the page opens, oldest first
};

}  // namespace standin
