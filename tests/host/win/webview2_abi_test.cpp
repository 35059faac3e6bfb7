// Our WebView2 declarations against the runtime's binary interface: each
// method we call must land in the vtable slot the runtime puts it in, and
// the options object we hand the runtime must answer the way it asks.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/win/environment_options.hpp"
#include "host/win/webview2.hpp"

namespace varnel::host {
namespace {

// A fake COM object whose vtable entry N records N when called. Calling
// through a declared interface then shows which slot the declaration uses.
int g_called_slot = -1;

// Each N gives a separate function, so its address in the table identifies the slot. The arguments
// are never read, which is why the rows can pass null. One signature serves methods with different
// argument counts because in the x64 calling convention the caller cleans up the stack.
template <int N>
HRESULT STDMETHODCALLTYPE record_slot(void*, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    g_called_slot = N;
    return S_OK;
}

// Must stay above the highest slot expected below, 123. The spare entries up to 129 let a
// declaration that is a few slots too far be recorded as a wrong number instead of reading past
// the table.
constexpr int k_slots = 130;

// Expands 0, 1, 2 and so on into record_slot<0>, record_slot<1>, record_slot<2>, so the index of
// an entry equals the number it records.
template <int... N>
constexpr std::array<void*, sizeof...(N)> make_vtable(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<void*>(&record_slot<N>)...};
}

// A COM interface pointer points at memory that begins with the vtable pointer. That is all a
// virtual call reads before it jumps, so the object needs no other member, and this one has to
// come first.
struct FakeObject {
    const void* const* vtable;
};

// Shared by all fake objects, since the entries keep no state of their own beyond g_called_slot.
const std::array<void*, k_slots> g_vtable = make_vtable(std::make_integer_sequence<int, k_slots>{});

template <class I>
int slot_of(const std::function<void(I*)>& call) {
    // Lives only for this one call, so the function passed in must not keep the pointer.
    FakeObject object{g_vtable.data()};
    // Without the reset, a call that reaches no slot would return the number left by the row
    // before it; now it returns -1.
    g_called_slot = -1;
    // FakeObject is unrelated to I, so only the memory layout makes this cast work.
    call(reinterpret_cast<I*>(&object));
    return g_called_slot;
}

// Slots count from 0 and include inherited methods. IUnknown takes 0 to 2, so an interface
// directly below it starts at 3, as Navigate's neighbours get_Settings and get_Source show with 3
// and 4. A derived interface continues where its base ends: get_CoreWebView2 has 25 in the
// controller, and Controller2 has put_DefaultBackgroundColor at 27. A method left out of a base
// therefore shifts all that follow, so unused methods must keep their place in the declarations.
TEST(WebView2Abi, EveryCalledMethodUsesTheRuntimesSlot) {
    using namespace wv2;
    struct Case {
        const char* name;
        int expected;
        // Filled by slot_of while the table is being built, so all the calls are over before the
        // loop below compares anything.
        int actual;
    };
    // These two are passed by value, so the calls need real objects, but their contents play no
    // part in the result.
    const RECT r{};
    const Color colour{255, 1, 2, 3};
    const Case cases[] = {
        {"Environment::CreateCoreWebView2Controller", 3,
         slot_of<ICoreWebView2Environment>([](auto* i) { i->CreateCoreWebView2Controller(nullptr, nullptr); })},
        {"Environment::CreateWebResourceResponse", 4, slot_of<ICoreWebView2Environment>([](auto* i) {
             // With the object pointer this makes six arguments, one more than record_slot
             // declares; the extra one is simply ignored.
             i->CreateWebResourceResponse(nullptr, 200, nullptr, nullptr, nullptr);
         })},
        {"Environment10::CreateCoreWebView2ControllerOptions", 20,
         slot_of<ICoreWebView2Environment10>([](auto* i) { i->CreateCoreWebView2ControllerOptions(nullptr); })},
        {"Environment10::CreateCoreWebView2ControllerWithOptions", 21, slot_of<ICoreWebView2Environment10>([](auto* i) {
             // Follows directly on slot 20 of the row above. If the two declarations changed
             // places, both rows would fail with each other's number.
             i->CreateCoreWebView2ControllerWithOptions(nullptr, nullptr, nullptr);
         })},
        {"ControllerOptions3::put_DefaultBackgroundColor", 10,
         slot_of<ICoreWebView2ControllerOptions3>([&](auto* i) { i->put_DefaultBackgroundColor(colour); })},
        {"Controller::put_IsVisible", 4, slot_of<ICoreWebView2Controller>([](auto* i) { i->put_IsVisible(TRUE); })},
        {"Controller::get_Bounds", 5, slot_of<ICoreWebView2Controller>([](auto* i) { i->get_Bounds(nullptr); })},
        {"Controller::put_Bounds", 6, slot_of<ICoreWebView2Controller>([&](auto* i) { i->put_Bounds(r); })},
        {"Controller::MoveFocus", 12,
         slot_of<ICoreWebView2Controller>([](auto* i) { i->MoveFocus(move_focus_programmatic); })},
        {"Controller::NotifyParentWindowPositionChanged", 23,
         slot_of<ICoreWebView2Controller>([](auto* i) { i->NotifyParentWindowPositionChanged(); })},
        {"Controller::Close", 24, slot_of<ICoreWebView2Controller>([](auto* i) { i->Close(); })},
        {"Controller::get_CoreWebView2", 25,
         slot_of<ICoreWebView2Controller>([](auto* i) { i->get_CoreWebView2(nullptr); })},
        {"Controller2::put_DefaultBackgroundColor", 27,
         slot_of<ICoreWebView2Controller2>([&](auto* i) { i->put_DefaultBackgroundColor(colour); })},
        {"Controller4::put_AllowExternalDrop", 37,
         slot_of<ICoreWebView2Controller4>([](auto* i) { i->put_AllowExternalDrop(FALSE); })},
        {"CoreWebView2::get_Settings", 3, slot_of<ICoreWebView2>([](auto* i) { i->get_Settings(nullptr); })},
        {"CoreWebView2::get_Source", 4, slot_of<ICoreWebView2>([](auto* i) { i->get_Source(nullptr); })},
        {"CoreWebView2::Navigate", 5, slot_of<ICoreWebView2>([](auto* i) { i->Navigate(L""); })},
        {"CoreWebView2::add_NavigationStarting", 7,
         slot_of<ICoreWebView2>([](auto* i) { i->add_NavigationStarting(nullptr, nullptr); })},
        {"CoreWebView2::add_NavigationCompleted", 15,
         slot_of<ICoreWebView2>([](auto* i) { i->add_NavigationCompleted(nullptr, nullptr); })},
        {"CoreWebView2::add_ContentLoading", 9,
         slot_of<ICoreWebView2>([](auto* i) { i->add_ContentLoading(nullptr, nullptr); })},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", 27,
         slot_of<ICoreWebView2>([](auto* i) { i->AddScriptToExecuteOnDocumentCreated(L"", nullptr); })},
        {"CoreWebView2::ExecuteScript", 29, slot_of<ICoreWebView2>([](auto* i) { i->ExecuteScript(L"", nullptr); })},
        {"CoreWebView2::add_WebMessageReceived", 34,
         slot_of<ICoreWebView2>([](auto* i) { i->add_WebMessageReceived(nullptr, nullptr); })},
        {"CoreWebView2::add_NewWindowRequested", 44,
         slot_of<ICoreWebView2>([](auto* i) { i->add_NewWindowRequested(nullptr, nullptr); })},
        {"CoreWebView2::add_WebResourceRequested", 55,
         slot_of<ICoreWebView2>([](auto* i) { i->add_WebResourceRequested(nullptr, nullptr); })},
        {"CoreWebView2::AddWebResourceRequestedFilter", 57,
         slot_of<ICoreWebView2>([](auto* i) { i->AddWebResourceRequestedFilter(L"", resource_context_all); })},
        {"CoreWebView2::add_WindowCloseRequested", 59,
         slot_of<ICoreWebView2>([](auto* i) { i->add_WindowCloseRequested(nullptr, nullptr); })},
        {"CoreWebView2_4::add_DownloadStarting", 75,
         slot_of<ICoreWebView2_4>([](auto* i) { i->add_DownloadStarting(nullptr, nullptr); })},
        {"CoreWebView2_13::get_Profile", 105, slot_of<ICoreWebView2_13>([](auto* i) { i->get_Profile(nullptr); })},
        {"CoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds", 123,
         slot_of<ICoreWebView2_22>([](auto* i) {
             // The highest slot in the table, so it depends on the longest run of declarations. If
             // this row fails while get_Profile at 105 passes, the mistake lies in slots 106 to
             // 123.
             i->AddWebResourceRequestedFilterWithRequestSourceKinds(L"", resource_context_all,
                                                                    request_source_kinds_all);
         })},
        {"Profile::put_PreferredColorScheme", 9,
         slot_of<ICoreWebView2Profile>([](auto* i) { i->put_PreferredColorScheme(color_scheme_dark); })},
        {"Settings::put_IsScriptEnabled", 4,
         slot_of<ICoreWebView2Settings>([](auto* i) { i->put_IsScriptEnabled(1); })},
        {"Settings::put_IsStatusBarEnabled", 10,
         slot_of<ICoreWebView2Settings>([](auto* i) { i->put_IsStatusBarEnabled(0); })},
        {"Settings::put_AreDevToolsEnabled", 12,
         slot_of<ICoreWebView2Settings>([](auto* i) { i->put_AreDevToolsEnabled(0); })},
        {"Settings::put_AreDefaultContextMenusEnabled", 14,
         slot_of<ICoreWebView2Settings>([](auto* i) { i->put_AreDefaultContextMenusEnabled(1); })},
        {"Settings::put_IsZoomControlEnabled", 18,
         slot_of<ICoreWebView2Settings>([](auto* i) { i->put_IsZoomControlEnabled(0); })},
        {"Settings2::put_UserAgent", 22, slot_of<ICoreWebView2Settings2>([](auto* i) { i->put_UserAgent(L""); })},
        {"Settings4::put_IsGeneralAutofillEnabled", 28,
         slot_of<ICoreWebView2Settings4>([](auto* i) { i->put_IsGeneralAutofillEnabled(1); })},
        {"Settings5::put_IsPinchZoomEnabled", 30,
         slot_of<ICoreWebView2Settings5>([](auto* i) { i->put_IsPinchZoomEnabled(0); })},
        {"Settings6::put_IsSwipeNavigationEnabled", 32,
         slot_of<ICoreWebView2Settings6>([](auto* i) { i->put_IsSwipeNavigationEnabled(0); })},
        {"Settings9::put_IsNonClientRegionSupportEnabled", 38,
         slot_of<ICoreWebView2Settings9>([](auto* i) { i->put_IsNonClientRegionSupportEnabled(1); })},
        {"WebResourceRequestedEventArgs::get_Request", 3,
         slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* i) { i->get_Request(nullptr); })},
        {"WebResourceRequestedEventArgs::put_Response", 5,
         slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* i) { i->put_Response(nullptr); })},
        {"WebResourceRequestedEventArgs::GetDeferral", 6,
         slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* i) { i->GetDeferral(nullptr); })},
        {"WebResourceRequest::get_Uri", 3,
         slot_of<ICoreWebView2WebResourceRequest>([](auto* i) { i->get_Uri(nullptr); })},
        {"WebResourceRequest::get_Method", 5,
         slot_of<ICoreWebView2WebResourceRequest>([](auto* i) { i->get_Method(nullptr); })},
        {"WebResourceRequest::get_Content", 7,
         slot_of<ICoreWebView2WebResourceRequest>([](auto* i) { i->get_Content(nullptr); })},
        {"WebResourceRequest::get_Headers", 9,
         slot_of<ICoreWebView2WebResourceRequest>([](auto* i) { i->get_Headers(nullptr); })},
        {"HttpRequestHeaders::GetIterator", 8,
         slot_of<ICoreWebView2HttpRequestHeaders>([](auto* i) { i->GetIterator(nullptr); })},
        {"HeadersIterator::GetCurrentHeader", 3,
         slot_of<ICoreWebView2HttpHeadersCollectionIterator>([](auto* i) { i->GetCurrentHeader(nullptr, nullptr); })},
        {"HeadersIterator::get_HasCurrentHeader", 4,
         slot_of<ICoreWebView2HttpHeadersCollectionIterator>([](auto* i) { i->get_HasCurrentHeader(nullptr); })},
        {"HeadersIterator::MoveNext", 5,
         slot_of<ICoreWebView2HttpHeadersCollectionIterator>([](auto* i) { i->MoveNext(nullptr); })},
        {"NewWindowRequestedEventArgs::put_Handled", 6,
         slot_of<ICoreWebView2NewWindowRequestedEventArgs>([](auto* i) { i->put_Handled(TRUE); })},
        {"NavigationStartingEventArgs::get_Uri", 3,
         slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* i) { i->get_Uri(nullptr); })},
        {"NavigationStartingEventArgs::get_NavigationId", 9,
         slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* i) { i->get_NavigationId(nullptr); })},
        {"NavigationCompletedEventArgs::get_IsSuccess", 3,
         slot_of<ICoreWebView2NavigationCompletedEventArgs>([](auto* i) { i->get_IsSuccess(nullptr); })},
        {"NavigationCompletedEventArgs::get_WebErrorStatus", 4,
         slot_of<ICoreWebView2NavigationCompletedEventArgs>([](auto* i) { i->get_WebErrorStatus(nullptr); })},
        {"NavigationCompletedEventArgs::get_NavigationId", 5,
         slot_of<ICoreWebView2NavigationCompletedEventArgs>([](auto* i) { i->get_NavigationId(nullptr); })},
        {"WebMessageReceivedEventArgs::get_Source", 3,
         slot_of<ICoreWebView2WebMessageReceivedEventArgs>([](auto* i) { i->get_Source(nullptr); })},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString", 5,
         slot_of<ICoreWebView2WebMessageReceivedEventArgs>([](auto* i) { i->TryGetWebMessageAsString(nullptr); })},
        {"Deferral::Complete", 3, slot_of<ICoreWebView2Deferral>([](auto* i) { i->Complete(); })},
        {"Handler::Invoke", 3, slot_of<ExecuteScriptCompletedHandler>([](auto* i) { i->Invoke(S_OK, nullptr); })},
    };
    // The checks do not stop at the first mismatch, so one run lists every shifted method. The
    // first wrong slot in an interface is usually the place to look, as later ones are shifted by
    // the same amount.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// One interface id to ask the options object for, and whether it should be answered.
struct OptionsCase {
    const char* name;
    const GUID* iid;
    bool answered;
};

// Asks for interfaces by id, as the runtime does. Versions 7 and 8 have known ids but must be
// refused: a positive answer would promise methods that the object does not have. The settings id
// shows that an unrelated interface is refused as well.
TEST(EnvironmentOptions, AnswersEachKnownVersionThroughItsOwnInterface) {
    // The third value is read back below as tracking prevention and the fourth as browser
    // extensions. They differ, so mixing them up would be noticed.
    auto options = win::make_environment_options({L"--a --b", L"de", true, false});
    const OptionsCase cases[] = {
        {"IUnknown", &IID_IUnknown, true},
        {"Options", &wv2::ICoreWebView2EnvironmentOptions::iid, true},
        {"Options2", &wv2::ICoreWebView2EnvironmentOptions2::iid, true},
        {"Options3", &wv2::ICoreWebView2EnvironmentOptions3::iid, true},
        {"Options4", &wv2::ICoreWebView2EnvironmentOptions4::iid, true},
        {"Options5", &wv2::ICoreWebView2EnvironmentOptions5::iid, true},
        {"Options6", &wv2::ICoreWebView2EnvironmentOptions6::iid, true},
        {"Options7", &wv2::iid_environment_options7, false},
        {"Options8", &wv2::iid_environment_options8, false},
        {"Settings (foreign)", &wv2::ICoreWebView2Settings::iid, false},
    };
    // COM requires every request for IUnknown on one object to return the same pointer. This first
    // answer is the reference that the loop compares with.
    IUnknown* identity = nullptr;
    ASSERT_EQ(options->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy, so a refusal that forgets to clear the output fails the
        // check for nullptr. The address itself is never used.
        void* out = reinterpret_cast<void*>(1);
        const HRESULT hr = options->QueryInterface(*c.iid, &out);
        if (!c.answered) {
            // A refusal has two parts in COM: the error code and a null output, because callers
            // may look at the pointer alone.
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        // ASSERT, not EXPECT, because the lines below call through the pointer and cannot go on
        // without it.
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(out, nullptr);
        // Every interface leads back to the same object.
        auto* unknown = static_cast<IUnknown*>(out);
        // The interface pointers themselves may differ, as a base with its own vtable has its own
        // address inside the object. Only the IUnknown answers can be compared.
        IUnknown* back = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity);
        // Each successful QueryInterface added a reference, so back and unknown are both given
        // back. A refused row added none and has already left through continue.
        back->Release();
        unknown->Release();
    }

    // The versions that need their own vtable answer through it.
    wv2::ICoreWebView2EnvironmentOptions5* options5 = nullptr;
    ASSERT_EQ(options->QueryInterface(wv2::ICoreWebView2EnvironmentOptions5::iid, reinterpret_cast<void**>(&options5)),
              S_OK);
    // Starts at the opposite of the expected value, so a getter that returns S_OK without writing
    // anything is caught.
    BOOL tracking = FALSE;
    EXPECT_EQ(options5->get_EnableTrackingPrevention(&tracking), S_OK);
    // Compared with TRUE itself, so a non-zero value other than 1 would fail.
    EXPECT_EQ(tracking, TRUE);
    options5->Release();
    wv2::ICoreWebView2EnvironmentOptions6* options6 = nullptr;
    ASSERT_EQ(options->QueryInterface(wv2::ICoreWebView2EnvironmentOptions6::iid, reinterpret_cast<void**>(&options6)),
              S_OK);
    // Again the opposite of what is expected, here TRUE, as the object was made with false.
    BOOL extensions = TRUE;
    EXPECT_EQ(options6->get_AreBrowserExtensionsEnabled(&extensions), S_OK);
    EXPECT_EQ(extensions, FALSE);
    options6->Release();
    // Held until here because the loop compares every row with this pointer, and an address is
    // only a valid identity while the object is alive.
    identity->Release();
}

// The test plays the runtime's part and frees each string with CoTaskMemFree, so the getters must
// allocate with the matching COM allocator. Handing out a pointer into the object's own string
// would make that call free memory it does not own.
TEST(EnvironmentOptions, GettersHandOutCopiesTheRuntimeFrees) {
    auto options = win::make_environment_options({L"--disable-features=x", L"en-GB", true, false});
    LPWSTR first = nullptr, second = nullptr, language = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&first), S_OK);
    // The same getter is asked twice so that the two addresses can be compared.
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&second), S_OK);
    ASSERT_EQ(options->get_Language(&language), S_OK);
    // EXPECT_STREQ compares the characters, while EXPECT_NE below compares the addresses. Both
    // matter: the right text at one shared address would be freed twice.
    EXPECT_STREQ(first, L"--disable-features=x");
    EXPECT_NE(first, second);  // each caller owns its copy
    EXPECT_STREQ(language, L"en-GB");
    ::CoTaskMemFree(first);
    ::CoTaskMemFree(second);
    ::CoTaskMemFree(language);
    // A null output is reported as E_POINTER instead of being written through.
    EXPECT_EQ(options->get_Language(nullptr), E_POINTER);

    // What the runtime sets is what it reads back.
    ASSERT_EQ(options->put_Language(L"fr"), S_OK);
    // Until this call succeeds, language still holds the address freed above. The ASSERT keeps the
    // test from reading and freeing it again after a failure.
    ASSERT_EQ(options->get_Language(&language), S_OK);
    // The value set later replaces en-GB from the construction, and this new copy is again the
    // caller's to free.
    EXPECT_STREQ(language, L"fr");
    ::CoTaskMemFree(language);
}

}  // namespace
}  // namespace varnel::host
