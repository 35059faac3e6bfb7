/*
 * Describes the WebView2 runtime's binary interface by hand: vtable layouts, interface ids and the
 * plain values passed through them. Control starts at the loader's exports: creating an
 * environment takes our options object and a handler, the environment creates a controller through
 * a second handler, and the controller gives out the ICoreWebView2 on which events, scripts and
 * filters are registered. Newer versions of an interface are asked for with QueryInterface and the
 * iid of the wanted struct, which an older runtime can refuse. A call is only an index into a
 * vtable, so a method added, dropped or moved in the wrong place still compiles but calls
 * something else.
 */
#pragma once

// Our own declarations of the WebView2 COM interfaces this host calls or
// implements. Only what the host uses is typed; every other slot is a gap
// that keeps the vtable positions right (a versioned interface keeps every
// slot of its base chain and appends its own).
//
// Layout rules that make these match the runtime's vtables with g++: pure
// virtual methods only, declared in slot order, single inheritance from
// IUnknown, no virtual destructor, no overloaded names (hence the numbered
// gap names).

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace varnel::host::wv2 {

using EventToken = std::int64_t;  // EventRegistrationToken: one signed 64-bit field

// Alpha comes first in memory, unlike the RGBA order common elsewhere: Color{255, 16, 32, 48} is
// an opaque colour with red 16, green 32 and blue 48.
struct Color {
    BYTE a, r, g, b;
};
// The struct is passed by value, so its size decides how it travels to the callee; padding or an
// extra field would break the call.
static_assert(sizeof(Color) == 4);

// The enums here name their underlying type because they cross the interface as 32-bit values.
enum ResourceContext : std::int32_t { resource_context_all = 0 };
// A bit mask with every bit set. It needs the unsigned type, since 0xFFFFFFFF does not fit a
// signed 32-bit integer.
enum RequestSourceKinds : std::uint32_t { request_source_kinds_all = 0xFFFFFFFFu };
enum PreferredColorScheme : std::int32_t { color_scheme_auto = 0, color_scheme_light = 1, color_scheme_dark = 2 };
enum MoveFocusReason : std::int32_t { move_focus_programmatic = 0 };

// A vtable slot the host never calls.
#define VARNEL_WV2_GAP(n) virtual HRESULT STDMETHODCALLTYPE gap_##n() = 0

// Declared ahead because the handler aliases name these types before their definitions. Pointers
// to incomplete types are enough for that.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;  // never called: the event itself is the news
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;  // never called: the runtime keeps the download

// Handlers are implemented by us: IUnknown plus Invoke at slot 3.
template <const GUID& Iid, class... Args>
struct Handler : IUnknown {
    // Gives handlers the same iid member as the interfaces below. Being static, it takes no slot
    // in the vtable and no room in the object.
    static constexpr const GUID& iid = Iid;
    // The runtime calls this, so Args must match the event's native signature exactly:
    // AddScriptCompletedHandler, for instance, becomes Invoke(HRESULT, LPCWSTR). By COM's rules
    // interface pointers passed in are only lent for the call, and a handler that keeps one must
    // AddRef it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) = 0;
};

// Handler takes its id as a reference template argument, which requires an object with static
// storage. Being inline, each id is one object in the whole program, so a handler alias names the
// same type in every translation unit. Two handlers with the same argument types still differ by
// their id.
inline constexpr GUID iid_environment_completed{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID iid_controller_completed{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_web_resource_requested{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID iid_new_window_requested{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iid_web_message_received{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID iid_add_script_completed{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID iid_execute_script_completed{
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID iid_window_close_requested{
    0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
inline constexpr GUID iid_content_loading{0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
inline constexpr GUID iid_navigation_starting{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iid_navigation_completed{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID iid_download_starting{
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};

using EnvironmentCompletedHandler = Handler<iid_environment_completed, HRESULT, ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<iid_controller_completed, HRESULT, ICoreWebView2Controller*>;
using WebResourceRequestedHandler =
    Handler<iid_web_resource_requested, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NewWindowRequestedHandler =
    Handler<iid_new_window_requested, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageReceivedHandler =
    Handler<iid_web_message_received, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using AddScriptCompletedHandler = Handler<iid_add_script_completed, HRESULT, LPCWSTR>;
using ExecuteScriptCompletedHandler = Handler<iid_execute_script_completed, HRESULT, LPCWSTR>;
using WindowCloseRequestedHandler = Handler<iid_window_close_requested, ICoreWebView2*, IUnknown*>;
using ContentLoadingHandler = Handler<iid_content_loading, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NavigationStartingHandler =
    Handler<iid_navigation_starting, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Handler<iid_navigation_completed, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using DownloadStartingHandler = Handler<iid_download_starting, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;

// Why a navigation failed, as the runtime documents its values. Only the
// ones the host tells apart are named.
enum WebErrorStatus : std::int32_t {
    // The numbers belong to the runtime, so a name added here takes the runtime's value, not just
    // the next free one. The fixed underlying type can also hold numbers without a name, so code
    // that switches on the status needs a default branch.
    web_error_unknown = 0,
    // Values 1 to 5 are the certificate failures; 3 concerns the client's certificate, the others
    // the server's.
    web_error_certificate_name_mismatch = 1,
    web_error_certificate_expired = 2,
    web_error_client_certificate_invalid = 3,
    web_error_certificate_revoked = 4,
    web_error_certificate_invalid = 5,
    web_error_server_unreachable = 6,
    web_error_timeout = 7,
    web_error_invalid_server_response = 8,
    web_error_connection_aborted = 9,
    web_error_connection_reset = 10,
    web_error_disconnected = 11,
    web_error_cannot_connect = 12,
    web_error_host_name_not_resolved = 13,
    web_error_operation_canceled = 14,
    web_error_redirect_failed = 15,
    web_error_unexpected = 16,
    web_error_credentials_required = 17,
    web_error_proxy_credentials_required = 18,
};

// Arguments of the event raised when a navigation begins. The id read here reappears in the
// completed event of the same navigation, which is how the two can be paired when navigations
// overlap.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    // As usual in COM, a string returned through LPWSTR* belongs to the caller, who frees it with
    // CoTaskMemFree. The same holds for the other string getters the host calls.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The number becomes part of the method's name, so it must be new along the whole inheritance
    // chain. Repeated in one struct it does not compile; repeated in a derived struct it overrides
    // the base's slot instead of adding one, and everything after it moves up.
    VARNEL_WV2_GAP(4);  // get_IsUserInitiated
    VARNEL_WV2_GAP(5);  // get_IsRedirected
    VARNEL_WV2_GAP(6);  // get_RequestHeaders
    VARNEL_WV2_GAP(7);  // get_Cancel
    VARNEL_WV2_GAP(8);  // put_Cancel
    // Slot 9: IUnknown takes 0 to 2, get_Uri is 3 and the gaps fill 4 to 8.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Read get_IsSuccess first; the error status explains a navigation that did not succeed. The three
// getters sit at slots 3 to 5 without gaps.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID iid{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // The callee writes 32 bits through this pointer, which is why WebErrorStatus must keep its
    // 32-bit underlying type.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Obtained from GetDeferral when a handler cannot answer before it returns. The response has to be
// put on the event arguments before Complete, because Complete lets the request go on with
// whatever is there.
struct ICoreWebView2Deferral : IUnknown {
    static constexpr GUID iid{0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// Walks the headers one at a time: while get_HasCurrentHeader reports true, read the current
// header, then MoveNext. Checking first also covers an empty collection, where there is no current
// header to read.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
    static constexpr GUID iid{0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}};
    // Hands out two separate strings, and the caller frees both.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

// Headers can be read only by iterating; the lookups by name before slot 8 are gaps.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
    static constexpr GUID iid{0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};
    VARNEL_WV2_GAP(3);  // GetHeader
    VARNEL_WV2_GAP(4);  // GetHeaders
    VARNEL_WV2_GAP(5);  // Contains
    VARNEL_WV2_GAP(6);  // SetHeader
    VARNEL_WV2_GAP(7);  // RemoveHeader
    virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

// The getters sit at the odd slots 3, 5, 7 and 9, with the setters as gaps between them. Leaving
// out one gap would make get_Method call put_Uri.
struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID iid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    VARNEL_WV2_GAP(4);  // put_Uri
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    VARNEL_WV2_GAP(6);  // put_Method
    // The caller gets its own reference to the stream and releases it. Reading moves the stream's
    // position, so a second read continues where the first one stopped.
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    VARNEL_WV2_GAP(8);  // put_Content
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Made by CreateWebResourceResponse and handed to put_Response, with nothing called on it in
// between but IUnknown. Its own slots need no gaps, since nothing typed follows them and nothing
// here derives from it.
struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr GUID iid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

// A handler reads the request, builds a response through the environment and sets it with
// put_Response. It does so either before Invoke returns or later, under a deferral.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    VARNEL_WV2_GAP(4);  // get_Response
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // Must be taken while the event handler is still running. Once Invoke returns without one, the
    // runtime carries on with the request.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    VARNEL_WV2_GAP(7);  // get_ResourceContext
};

// Raised when the page asks for a new window. Setting handled to TRUE tells the runtime that the
// host has dealt with it, so no window of its own is opened.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    VARNEL_WV2_GAP(3);  // get_Uri
    VARNEL_WV2_GAP(4);  // put_NewWindow
    VARNEL_WV2_GAP(5);  // get_NewWindow
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
};

// get_Source gives the address of the document that posted the message, which lets a handler tell
// apart messages from different pages.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    VARNEL_WV2_GAP(4);  // get_WebMessageAsJson
    // Fails when the page posted something other than a string, an object for example, so check
    // the result before using the pointer.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// Fills slots 3 to 20. Each typed setter stands right after the gap of its getter:
// put_IsScriptEnabled is slot 4 behind 3, put_IsZoomControlEnabled slot 18 behind 17. The two gaps
// at the end keep the next version starting at 21.
struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    VARNEL_WV2_GAP(3);
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    VARNEL_WV2_GAP(5);
    VARNEL_WV2_GAP(6);
    VARNEL_WV2_GAP(7);
    VARNEL_WV2_GAP(8);
    VARNEL_WV2_GAP(9);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    VARNEL_WV2_GAP(11);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    VARNEL_WV2_GAP(13);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    VARNEL_WV2_GAP(15);
    VARNEL_WV2_GAP(16);
    VARNEL_WV2_GAP(17);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    VARNEL_WV2_GAP(19);
    VARNEL_WV2_GAP(20);
};

// Continues at 21: the getter is the gap and put_UserAgent is slot 22.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    static constexpr GUID iid{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    VARNEL_WV2_GAP(21);
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};

// Has nothing the host calls, but its two slots must exist for Settings4 to start at 25.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    static constexpr GUID iid{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
    VARNEL_WV2_GAP(23);
    VARNEL_WV2_GAP(24);
};

// Two properties, each a getter and a setter, fill slots 25 to 28; only the last setter is typed.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    static constexpr GUID iid{0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
    VARNEL_WV2_GAP(25);
    VARNEL_WV2_GAP(26);
    VARNEL_WV2_GAP(27);
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};

// Slot 30. Pinch zoom is a setting apart from put_IsZoomControlEnabled, so turning off one leaves
// the other as it was.
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    static constexpr GUID iid{0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
    VARNEL_WV2_GAP(29);
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};

// Slot 32, after its getter at 31.
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
    static constexpr GUID iid{0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
    VARNEL_WV2_GAP(31);
    virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};

// Derives from Settings6 and carries the slots of versions 7 and 8 itself, at 33 to 36. The gap at
// 37 is the getter of its own property and the setter lands at 38.
struct ICoreWebView2Settings9 : ICoreWebView2Settings6 {
    static constexpr GUID iid{0x0528a73b, 0xe92d, 0x49f4, {0x92, 0x7a, 0xe5, 0x47, 0xdd, 0xda, 0xa3, 0x7d}};
    VARNEL_WV2_GAP(33);  // Settings7
    VARNEL_WV2_GAP(34);
    VARNEL_WV2_GAP(35);  // Settings8
    VARNEL_WV2_GAP(36);
    VARNEL_WV2_GAP(37);
    virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) = 0;
};

// Reached through get_Profile of ICoreWebView2_13. The colour scheme is stored on the profile, so
// it applies to every web view that shares it, not just the one it was reached from.
struct ICoreWebView2Profile : IUnknown {
    static constexpr GUID iid{0x79110ad3, 0xcd5d, 0x4373, {0x8b, 0xc3, 0xc6, 0x06, 0x58, 0xf1, 0x7a, 0x5f}};
    VARNEL_WV2_GAP(3);
    VARNEL_WV2_GAP(4);
    VARNEL_WV2_GAP(5);
    VARNEL_WV2_GAP(6);
    VARNEL_WV2_GAP(7);
    VARNEL_WV2_GAP(8);
    virtual HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(PreferredColorScheme value) = 0;
};

// Fills slots 3 to 60. Both ICoreWebView2_4 and ICoreWebView2_13 count on from 61, so a slot lost
// or added here shifts every method they declare as well.
struct ICoreWebView2 : IUnknown {
    static constexpr GUID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    VARNEL_WV2_GAP(6);  // NavigateToString
    // The token identifies the registration for the matching remove method. In this struct that
    // method is always the gap right after the add method, here slot 8, so a handler cannot be
    // taken off again through these declarations.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* handler, EventToken* token) = 0;
    VARNEL_WV2_GAP(8);
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ContentLoadingHandler* handler, EventToken* token) = 0;
    VARNEL_WV2_GAP(10);
    VARNEL_WV2_GAP(11);
    VARNEL_WV2_GAP(12);
    VARNEL_WV2_GAP(13);
    VARNEL_WV2_GAP(14);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompletedHandler* handler,
                                                              EventToken* token) = 0;
    VARNEL_WV2_GAP(16);
    VARNEL_WV2_GAP(17);
    VARNEL_WV2_GAP(18);
    VARNEL_WV2_GAP(19);
    VARNEL_WV2_GAP(20);
    VARNEL_WV2_GAP(21);
    VARNEL_WV2_GAP(22);
    VARNEL_WV2_GAP(23);
    VARNEL_WV2_GAP(24);
    VARNEL_WV2_GAP(25);
    VARNEL_WV2_GAP(26);
    // Affects only documents created after the script was added, so it has to be in place before
    // the first Navigate that needs it. The handler reports when that is so, together with the
    // script's id.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          AddScriptCompletedHandler* handler) = 0;
    VARNEL_WV2_GAP(28);
    // Runs in the current document and returns at once. The result reaches the handler later as
    // JSON text, so a script that yields the string ok arrives with its quotation marks.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ExecuteScriptCompletedHandler* handler) = 0;
    VARNEL_WV2_GAP(30);
    VARNEL_WV2_GAP(31);
    VARNEL_WV2_GAP(32);
    VARNEL_WV2_GAP(33);
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler, EventToken* token) = 0;
    VARNEL_WV2_GAP(35);
    VARNEL_WV2_GAP(36);
    VARNEL_WV2_GAP(37);
    VARNEL_WV2_GAP(38);
    VARNEL_WV2_GAP(39);
    VARNEL_WV2_GAP(40);
    VARNEL_WV2_GAP(41);
    VARNEL_WV2_GAP(42);
    VARNEL_WV2_GAP(43);
    // Slot 44, after the nine gaps 35 to 43.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequestedHandler* handler, EventToken* token) = 0;
    VARNEL_WV2_GAP(45);
    VARNEL_WV2_GAP(46);
    VARNEL_WV2_GAP(47);
    VARNEL_WV2_GAP(48);
    VARNEL_WV2_GAP(49);
    VARNEL_WV2_GAP(50);
    VARNEL_WV2_GAP(51);
    VARNEL_WV2_GAP(52);
    VARNEL_WV2_GAP(53);
    VARNEL_WV2_GAP(54);
    // Registering the handler is not enough: the event is raised only for addresses that match a
    // filter added with AddWebResourceRequestedFilter or its later variant in ICoreWebView2_22.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler* handler,
                                                               EventToken* token) = 0;
    VARNEL_WV2_GAP(56);
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, ResourceContext context) = 0;
    VARNEL_WV2_GAP(58);
    // Raised when a script asks to close the window. The runtime closes nothing by itself, so that
    // is up to the handler.
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(WindowCloseRequestedHandler* handler,
                                                               EventToken* token) = 0;
    VARNEL_WV2_GAP(60);
};

// ICoreWebView2_4: downloads (slot 75).
struct ICoreWebView2_4 : ICoreWebView2 {
    static constexpr GUID iid{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
    // The gaps 61 to 74 stand for versions 2 and 3 and the part of version 4 before the download
    // event.
    VARNEL_WV2_GAP(61);
    VARNEL_WV2_GAP(62);
    VARNEL_WV2_GAP(63);
    VARNEL_WV2_GAP(64);
    VARNEL_WV2_GAP(65);
    VARNEL_WV2_GAP(66);
    VARNEL_WV2_GAP(67);
    VARNEL_WV2_GAP(68);
    VARNEL_WV2_GAP(69);
    VARNEL_WV2_GAP(70);
    VARNEL_WV2_GAP(71);
    VARNEL_WV2_GAP(72);
    VARNEL_WV2_GAP(73);
    VARNEL_WV2_GAP(74);
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(DownloadStartingHandler* handler, EventToken* token) = 0;
};

// ICoreWebView2_13: the profile (slot 105).
struct ICoreWebView2_13 : ICoreWebView2 {
    // Derives from the base interface and not from ICoreWebView2_4, so both use the names gap_61
    // to gap_74 without clashing. The two types do not convert to each other; each is asked for by
    // its own iid.
    static constexpr GUID iid{0xf75f09a8, 0x667e, 0x4983, {0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84}};
    VARNEL_WV2_GAP(61);
    VARNEL_WV2_GAP(62);
    VARNEL_WV2_GAP(63);
    VARNEL_WV2_GAP(64);
    VARNEL_WV2_GAP(65);
    VARNEL_WV2_GAP(66);
    VARNEL_WV2_GAP(67);
    VARNEL_WV2_GAP(68);
    VARNEL_WV2_GAP(69);
    VARNEL_WV2_GAP(70);
    VARNEL_WV2_GAP(71);
    VARNEL_WV2_GAP(72);
    VARNEL_WV2_GAP(73);
    VARNEL_WV2_GAP(74);
    // This is add_DownloadStarting in ICoreWebView2_4; code holding a pointer of this type has to
    // query for that interface to register downloads.
    VARNEL_WV2_GAP(75);
    VARNEL_WV2_GAP(76);
    VARNEL_WV2_GAP(77);
    VARNEL_WV2_GAP(78);
    VARNEL_WV2_GAP(79);
    VARNEL_WV2_GAP(80);
    VARNEL_WV2_GAP(81);
    VARNEL_WV2_GAP(82);
    VARNEL_WV2_GAP(83);
    VARNEL_WV2_GAP(84);
    VARNEL_WV2_GAP(85);
    VARNEL_WV2_GAP(86);
    VARNEL_WV2_GAP(87);
    VARNEL_WV2_GAP(88);
    VARNEL_WV2_GAP(89);
    VARNEL_WV2_GAP(90);
    VARNEL_WV2_GAP(91);
    VARNEL_WV2_GAP(92);
    VARNEL_WV2_GAP(93);
    VARNEL_WV2_GAP(94);
    VARNEL_WV2_GAP(95);
    VARNEL_WV2_GAP(96);
    VARNEL_WV2_GAP(97);
    VARNEL_WV2_GAP(98);
    VARNEL_WV2_GAP(99);
    VARNEL_WV2_GAP(100);
    VARNEL_WV2_GAP(101);
    VARNEL_WV2_GAP(102);
    VARNEL_WV2_GAP(103);
    VARNEL_WV2_GAP(104);
    virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) = 0;
};

// ICoreWebView2_22: resource filters that also cover workers (slot 123).
struct ICoreWebView2_22 : ICoreWebView2_13 {
    static constexpr GUID iid{0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}};
    // Counts on from get_Profile at 105: the seventeen gaps 106 to 122 lead to slot 123.
    VARNEL_WV2_GAP(106);
    VARNEL_WV2_GAP(107);
    VARNEL_WV2_GAP(108);
    VARNEL_WV2_GAP(109);
    VARNEL_WV2_GAP(110);
    VARNEL_WV2_GAP(111);
    VARNEL_WV2_GAP(112);
    VARNEL_WV2_GAP(113);
    VARNEL_WV2_GAP(114);
    VARNEL_WV2_GAP(115);
    VARNEL_WV2_GAP(116);
    VARNEL_WV2_GAP(117);
    VARNEL_WV2_GAP(118);
    VARNEL_WV2_GAP(119);
    VARNEL_WV2_GAP(120);
    VARNEL_WV2_GAP(121);
    VARNEL_WV2_GAP(122);
    // Takes the same address pattern and context as the older filter method, plus a mask of
    // request sources. With request_source_kinds_all no source is left out.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri,
                                                                                          ResourceContext context,
                                                                                          RequestSourceKinds kinds) = 0;
};

// The window side of a web view: visibility, size, focus and lifetime. It arrives in the
// ControllerCompletedHandler, and get_CoreWebView2 leads on to the page side.
struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    VARNEL_WV2_GAP(3);
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is passed by value, while get_Bounds fills one through a pointer. It is
    // relative to the parent window, so it has to be set again when the parent changes size.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    VARNEL_WV2_GAP(7);
    VARNEL_WV2_GAP(8);
    VARNEL_WV2_GAP(9);
    VARNEL_WV2_GAP(10);
    VARNEL_WV2_GAP(11);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    VARNEL_WV2_GAP(13);
    VARNEL_WV2_GAP(14);
    VARNEL_WV2_GAP(15);
    VARNEL_WV2_GAP(16);
    VARNEL_WV2_GAP(17);
    VARNEL_WV2_GAP(18);
    VARNEL_WV2_GAP(19);
    VARNEL_WV2_GAP(20);
    VARNEL_WV2_GAP(21);
    VARNEL_WV2_GAP(22);
    // To be called when the parent window moves, since the bounds relative to it do not change
    // then and the runtime would go on placing popups by the old position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Ends the web view. Releasing the last reference is not the same thing, and the ICoreWebView2
    // obtained from this controller is no use after it.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// Slot 27, after the getter at 26. The colour shows where the page paints no background of its own
// and before anything has loaded.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr GUID iid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    VARNEL_WV2_GAP(26);
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) = 0;
};

struct ICoreWebView2Controller4 : ICoreWebView2Controller2 {
    static constexpr GUID iid{0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
    // Controller3 takes the eight slots 28 to 35; 36 is the getter that goes with
    // put_AllowExternalDrop at 37.
    VARNEL_WV2_GAP(28);  // Controller3
    VARNEL_WV2_GAP(29);
    VARNEL_WV2_GAP(30);
    VARNEL_WV2_GAP(31);
    VARNEL_WV2_GAP(32);
    VARNEL_WV2_GAP(33);
    VARNEL_WV2_GAP(34);
    VARNEL_WV2_GAP(35);
    VARNEL_WV2_GAP(36);
    virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) = 0;
};

// Created by Environment10, filled in by the host and passed back when creating a controller. The
// four gaps are there for ControllerOptions3, which starts at 7.
struct ICoreWebView2ControllerOptions : IUnknown {
    static constexpr GUID iid{0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};
    VARNEL_WV2_GAP(3);
    VARNEL_WV2_GAP(4);
    VARNEL_WV2_GAP(5);
    VARNEL_WV2_GAP(6);
};

struct ICoreWebView2ControllerOptions3 : ICoreWebView2ControllerOptions {
    static constexpr GUID iid{0xb32b191a, 0x8998, 0x57ca, {0xb7, 0xcb, 0xe0, 0x46, 0x17, 0xe4, 0xce, 0x4a}};
    // Slots 7 and 8 belong to version 2, and 9 is the getter of the colour set at 10. Set here,
    // the colour is known when the controller is created; put_DefaultBackgroundColor of
    // Controller2 can only change it afterwards.
    VARNEL_WV2_GAP(7);  // ControllerOptions2
    VARNEL_WV2_GAP(8);
    VARNEL_WV2_GAP(9);
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // Asynchronous: the returned HRESULT says only whether the creation was started. The
    // controller, or the reason it failed, comes to the handler later through the message loop of
    // the calling thread.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                   ControllerCompletedHandler* handler) = 0;
    // Status and reason form the status line, such as 200 and OK, and headers is a single string
    // with one header to a line. The caller owns the response it gets.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    // Nothing typed follows in this struct, but Environment10 derives from it and relies on its
    // slots ending at 7.
    VARNEL_WV2_GAP(5);
    VARNEL_WV2_GAP(6);
    VARNEL_WV2_GAP(7);
};

struct ICoreWebView2Environment10 : ICoreWebView2Environment {
    static constexpr GUID iid{0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
    // The twelve gaps 8 to 19 cover what came between the first version and this one; the two
    // typed methods take 20 and 21.
    VARNEL_WV2_GAP(8);
    VARNEL_WV2_GAP(9);
    VARNEL_WV2_GAP(10);
    VARNEL_WV2_GAP(11);
    VARNEL_WV2_GAP(12);
    VARNEL_WV2_GAP(13);
    VARNEL_WV2_GAP(14);
    VARNEL_WV2_GAP(15);
    VARNEL_WV2_GAP(16);
    VARNEL_WV2_GAP(17);
    VARNEL_WV2_GAP(18);
    VARNEL_WV2_GAP(19);
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
    // Works as CreateCoreWebView2Controller does and reports to the same kind of handler, but
    // takes options that must be complete before the call.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(HWND parent,
                                                                              ICoreWebView2ControllerOptions* options,
                                                                              ControllerCompletedHandler* handler) = 0;
};

// The environment options are implemented by us. Each version derives from
// IUnknown on its own (they are not a chain), so one object carries one
// vtable per version it answers.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    // Here the direction is reversed: the runtime calls and we answer. All slots are typed, with
    // no gaps, because the implementing object must provide each of them.
    static constexpr GUID iid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    // Whoever implements this returns a string allocated with CoTaskMemAlloc, since the caller
    // frees it. A pointer to a literal or to a member string would be freed too.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) = 0;
};

// Its own methods start at slot 3 again, since it does not continue the first version.
// QueryInterface must return the pointer to the matching base for each iid; the address of another
// base would lead into the wrong vtable.
struct ICoreWebView2EnvironmentOptions2 : IUnknown {
    static constexpr GUID iid{0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
    virtual HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) = 0;
};

struct ICoreWebView2EnvironmentOptions3 : IUnknown {
    static constexpr GUID iid{0x4a5c436e, 0xa9e3, 0x4a2e, {0x89, 0xc3, 0x91, 0x0d, 0x35, 0x13, 0xf5, 0xcc}};
    virtual HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) = 0;
};

// Left incomplete: the two methods below only pass pointers to it.
struct ICoreWebView2CustomSchemeRegistration;

struct ICoreWebView2EnvironmentOptions4 : IUnknown {
    static constexpr GUID iid{0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};
    // Returns an array through list and its length through count. By COM's rules the array is
    // allocated with CoTaskMemAlloc and each element carries a reference for the caller; an empty
    // list is a count of 0.
    virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                                   ICoreWebView2CustomSchemeRegistration*** list) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                                   ICoreWebView2CustomSchemeRegistration** list) = 0;
};

struct ICoreWebView2EnvironmentOptions5 : IUnknown {
    static constexpr GUID iid{0x0ae35d64, 0xc47f, 0x4464, {0x81, 0x4e, 0x25, 0x9c, 0x34, 0x5d, 0x15, 0x01}};
    virtual HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) = 0;
};

// With six bases that each derive from IUnknown, a plain cast to IUnknown is ambiguous. An object
// must pick one base and return that same pointer for every query for IUnknown, as COM compares
// identity that way.
struct ICoreWebView2EnvironmentOptions6 : IUnknown {
    static constexpr GUID iid{0x57d29cc3, 0xc84f, 0x42a0, {0xb0, 0xe2, 0xef, 0xfb, 0xd5, 0xe1, 0x79, 0xde}};
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) = 0;
};

// Later option versions the loader asks for; we answer E_NOINTERFACE.
inline constexpr GUID iid_environment_options7{
    0xc48d539f, 0xe39f, 0x441c, {0xae, 0x68, 0x1f, 0x66, 0xe5, 0x70, 0xbd, 0xc5}};
// Refusing an id also means setting the out pointer of QueryInterface to null, as COM requires.
inline constexpr GUID iid_environment_options8{
    0x7c7ecf51, 0xe918, 0x5caf, {0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75}};

#undef VARNEL_WV2_GAP

// The loader's exports, resolved at run time from WebView2Loader.dll.
using GetAvailableBrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                                ICoreWebView2EnvironmentOptions* options,
                                                                EnvironmentCompletedHandler* handler);

}  // namespace varnel::host::wv2
