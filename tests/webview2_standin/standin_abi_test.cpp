// Both sides of the WebView2 boundary against the table taken from the
// fact sheet: the stand-in's generated declarations, and the host's own
// (src/host/win/webview2.hpp), which were written by hand. A wrong IID or
// slot on either side fails here instead of agreeing with itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "host/win/webview2.hpp"
#include "standin_abi.hpp"

namespace {

namespace wv2 = varnel::host::wv2;
using standin::abi::k_slots;
using standin::abi::slot_of;

// Writes a GUID in the 8-4-4-4-12 form, lower case and without braces. The IID checks below
// compare text, so the table's iid strings have to be in exactly this form. IUnknown's IID, for
// example, comes out as 00000000-0000-0000-c000-000000000046.
std::string guid_text(const GUID& g) {
    // The text has 32 digits and 4 hyphens, 36 characters, and needs 37 bytes with the terminator.
    char text[40];
    // The zero-padded widths matter: without them a field with leading zeros would come out
    // shorter and never match. Data4 is an array of single bytes, of which the first two form the
    // fourth group and the other six the last. The cast makes the first argument match %lx
    // whatever integer type Data1 has.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // Converts to std::string, which copies the characters out of the local buffer.
    return text;
}

// Finds the table row for an interface and method. With the method left empty, the interface's
// first row is returned, which is enough for facts about the interface itself: the tests read iid
// and base from such a row. The result points into k_slots, so nobody has to free it; it is null
// when nothing matches, and callers must check that before using it.
const standin::abi::SlotRow* row_of(std::string_view interface_name, std::string_view method = {}) {
    for (const auto& row : k_slots) {
        // The comparison is by content and exact, so "ICoreWebView2" does not pick up rows of
        // "ICoreWebView2_4". An empty method short-circuits the second half, and the first row of
        // the interface wins.
        if (interface_name == row.interface_name && (method.empty() || method == row.method)) return &row;
    }
    return nullptr;
}

// A COM caller reaches a method purely by its position in the vtable. A declaration that is
// missing, added or moved therefore shifts the methods after it, and calls land in the wrong
// function without any compile error. This test compares the position of each generated
// declaration with the one the table expects.
TEST(StandinAbi, GeneratedDeclarationsSitInTheTablesSlots) {
    // Counts the callbacks, because a walk that visits nothing would otherwise pass without a
    // single comparison.
    int checked = 0;
    // The walk hands over the expected and the actual slot together, so no lookup through row_of
    // is needed here.
    standin::abi::for_each_declared_slot(
        [&](const char* name, const char* method, int expected, std::ptrdiff_t actual) {
            // Adds the interface and method to a failure message, which would otherwise show just
            // two numbers.
            SCOPED_TRACE(std::string(name) + "::" + method);
            // EXPECT instead of ASSERT, so one run reports each misplaced method. After an
            // insertion there are usually several in a row, and the first of them points to the
            // cause.
            EXPECT_EQ(actual, expected);
            ++checked;
        });
    // There must be as many checked declarations as table rows; a row that the walk leaves out
    // makes the count fall short. The cast avoids comparing a signed with an unsigned number.
    EXPECT_EQ(checked, static_cast<int>(std::size(k_slots)));
}

// QueryInterface identifies an interface by its IID alone, so a wrong digit makes a request for it
// fail although the declarations look right. The five interfaces here are a selection, not the
// whole set of generated declarations; the slot test above is the one that is held against the
// full table.
TEST(StandinAbi, GeneratedIidsAreTheTables) {
    struct Case {
        // The interface name as the table spells it; it is both the key for row_of and the trace
        // text.
        const char* name;
        GUID iid;
    };
    namespace abi = standin::abi;
    // Each name is a string next to a C++ constant, and the compiler cannot tell whether the two
    // belong together. When adding a line, change both halves.
    const Case cases[] = {
        {"ICoreWebView2", abi::ICoreWebView2::iid},
        {"ICoreWebView2_22", abi::ICoreWebView2_22::iid},
        {"ICoreWebView2Environment10", abi::ICoreWebView2Environment10::iid},
        {"ICoreWebView2EnvironmentOptions7", abi::ICoreWebView2EnvironmentOptions7::iid},
        {"ICoreWebView2Deferral", abi::ICoreWebView2Deferral::iid},
    };
    for (const auto& c : cases) {
        // The trace names the interface, since the GUIDs in a failure message do not say whose
        // they are.
        SCOPED_TRACE(c.name);
        const auto* row = row_of(c.name);
        // The next statement dereferences the row, so this has to be an ASSERT. It leaves the
        // whole test function, which means that the cases after a missing name are not checked in
        // that run.
        ASSERT_NE(row, nullptr);
        // Comparing as text makes a failure print both GUIDs in readable form, so the differing
        // digits can be seen at once.
        EXPECT_EQ(guid_text(c.iid), row->iid);
    }
}

// Every IID the host names, by the interface the fact sheet gives it.
TEST(HostDeclarations, EveryIidIsTheFactSheets) {
    // Same shape as in the test of the generated IIDs, but the values come from the hand-written
    // host header, so a typing error there shows up here.
    struct Case {
        const char* name;
        GUID iid;
    };
    // The list is kept by hand: an IID added to the host header is not checked until it gets a
    // line here. The host keeps some IIDs as static members of an interface and others as free
    // constants, such as iid_environment_completed, whose names differ from the interface's. The
    // string on the left is what ties such a constant to its interface in the table.
    const Case cases[] = {
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", wv2::iid_environment_completed},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", wv2::iid_controller_completed},
        {"ICoreWebView2WebResourceRequestedEventHandler", wv2::iid_web_resource_requested},
        {"ICoreWebView2NewWindowRequestedEventHandler", wv2::iid_new_window_requested},
        {"ICoreWebView2WebMessageReceivedEventHandler", wv2::iid_web_message_received},
        {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", wv2::iid_add_script_completed},
        {"ICoreWebView2ExecuteScriptCompletedHandler", wv2::iid_execute_script_completed},
        {"ICoreWebView2WindowCloseRequestedEventHandler", wv2::iid_window_close_requested},
        {"ICoreWebView2ContentLoadingEventHandler", wv2::iid_content_loading},
        {"ICoreWebView2NavigationStartingEventHandler", wv2::iid_navigation_starting},
        {"ICoreWebView2NavigationCompletedEventHandler", wv2::iid_navigation_completed},
        {"ICoreWebView2DownloadStartingEventHandler", wv2::iid_download_starting},
        {"ICoreWebView2NavigationStartingEventArgs", wv2::ICoreWebView2NavigationStartingEventArgs::iid},
        {"ICoreWebView2NavigationCompletedEventArgs", wv2::ICoreWebView2NavigationCompletedEventArgs::iid},
        {"ICoreWebView2Deferral", wv2::ICoreWebView2Deferral::iid},
        {"ICoreWebView2HttpHeadersCollectionIterator", wv2::ICoreWebView2HttpHeadersCollectionIterator::iid},
        {"ICoreWebView2HttpRequestHeaders", wv2::ICoreWebView2HttpRequestHeaders::iid},
        {"ICoreWebView2WebResourceRequest", wv2::ICoreWebView2WebResourceRequest::iid},
        {"ICoreWebView2WebResourceResponse", wv2::ICoreWebView2WebResourceResponse::iid},
        {"ICoreWebView2WebResourceRequestedEventArgs", wv2::ICoreWebView2WebResourceRequestedEventArgs::iid},
        {"ICoreWebView2NewWindowRequestedEventArgs", wv2::ICoreWebView2NewWindowRequestedEventArgs::iid},
        {"ICoreWebView2WebMessageReceivedEventArgs", wv2::ICoreWebView2WebMessageReceivedEventArgs::iid},
        {"ICoreWebView2Settings", wv2::ICoreWebView2Settings::iid},
        {"ICoreWebView2Settings2", wv2::ICoreWebView2Settings2::iid},
        {"ICoreWebView2Settings3", wv2::ICoreWebView2Settings3::iid},
        {"ICoreWebView2Settings4", wv2::ICoreWebView2Settings4::iid},
        {"ICoreWebView2Settings5", wv2::ICoreWebView2Settings5::iid},
        {"ICoreWebView2Settings6", wv2::ICoreWebView2Settings6::iid},
        {"ICoreWebView2Settings9", wv2::ICoreWebView2Settings9::iid},
        {"ICoreWebView2Profile", wv2::ICoreWebView2Profile::iid},
        {"ICoreWebView2", wv2::ICoreWebView2::iid},
        {"ICoreWebView2_4", wv2::ICoreWebView2_4::iid},
        {"ICoreWebView2_13", wv2::ICoreWebView2_13::iid},
        {"ICoreWebView2_22", wv2::ICoreWebView2_22::iid},
        {"ICoreWebView2Controller", wv2::ICoreWebView2Controller::iid},
        {"ICoreWebView2Controller2", wv2::ICoreWebView2Controller2::iid},
        {"ICoreWebView2Controller4", wv2::ICoreWebView2Controller4::iid},
        {"ICoreWebView2ControllerOptions", wv2::ICoreWebView2ControllerOptions::iid},
        {"ICoreWebView2ControllerOptions3", wv2::ICoreWebView2ControllerOptions3::iid},
        {"ICoreWebView2Environment", wv2::ICoreWebView2Environment::iid},
        {"ICoreWebView2Environment10", wv2::ICoreWebView2Environment10::iid},
        {"ICoreWebView2EnvironmentOptions", wv2::ICoreWebView2EnvironmentOptions::iid},
        {"ICoreWebView2EnvironmentOptions2", wv2::ICoreWebView2EnvironmentOptions2::iid},
        {"ICoreWebView2EnvironmentOptions3", wv2::ICoreWebView2EnvironmentOptions3::iid},
        {"ICoreWebView2EnvironmentOptions4", wv2::ICoreWebView2EnvironmentOptions4::iid},
        {"ICoreWebView2EnvironmentOptions5", wv2::ICoreWebView2EnvironmentOptions5::iid},
        {"ICoreWebView2EnvironmentOptions6", wv2::ICoreWebView2EnvironmentOptions6::iid},
        {"ICoreWebView2EnvironmentOptions7", wv2::iid_environment_options7},
        {"ICoreWebView2EnvironmentOptions8", wv2::iid_environment_options8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* row = row_of(c.name);
        // A misspelt interface name ends up here too, so this failure can mean an error in the
        // list above as well as a gap in the table.
        ASSERT_NE(row, nullptr) << "not in the fact sheet's table";
        // Any row of the interface would do for this, and row_of returns the first.
        EXPECT_EQ(guid_text(c.iid), row->iid);
    }
}

// Every method the host declares with a type, in the slot the fact sheet gives it.
TEST(HostDeclarations, EveryTypedMethodSitsInTheFactSheetsSlot) {
    // One expected position per line. The strings select the table row, while the slot is taken
    // from the host's own declaration through a pointer to member. The two are written separately,
    // so a line whose strings and pointer name different methods would compare unrelated things.
    struct Case {
        // Where the lookup starts; the row that is found may belong to one of its base interfaces.
        const char* interface_name;
        const char* method;
        // Worked out by slot_of while the array is being initialised, before the loop below
        // starts.
        std::ptrdiff_t actual;
    };
    using namespace wv2;
    // The handler interfaces have shorter names in the host than in the table, for example
    // EnvironmentCompletedHandler, so the strings cannot simply be derived from the types. As with
    // the IIDs, a method that newly gets a type in the host header needs a line here to be
    // checked. A method renamed or removed there breaks the build at its line, because the pointer
    // to member no longer exists.
    const Case cases[] = {
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "Invoke",
         slot_of(&EnvironmentCompletedHandler::Invoke)},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "Invoke",
         slot_of(&ControllerCompletedHandler::Invoke)},
        {"ICoreWebView2WebResourceRequestedEventHandler", "Invoke", slot_of(&WebResourceRequestedHandler::Invoke)},
        {"ICoreWebView2NewWindowRequestedEventHandler", "Invoke", slot_of(&NewWindowRequestedHandler::Invoke)},
        {"ICoreWebView2WebMessageReceivedEventHandler", "Invoke", slot_of(&WebMessageReceivedHandler::Invoke)},
        {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", "Invoke",
         slot_of(&AddScriptCompletedHandler::Invoke)},
        {"ICoreWebView2ExecuteScriptCompletedHandler", "Invoke", slot_of(&ExecuteScriptCompletedHandler::Invoke)},
        {"ICoreWebView2WindowCloseRequestedEventHandler", "Invoke", slot_of(&WindowCloseRequestedHandler::Invoke)},
        {"ICoreWebView2ContentLoadingEventHandler", "Invoke", slot_of(&ContentLoadingHandler::Invoke)},
        {"ICoreWebView2NavigationStartingEventHandler", "Invoke", slot_of(&NavigationStartingHandler::Invoke)},
        {"ICoreWebView2NavigationCompletedEventHandler", "Invoke", slot_of(&NavigationCompletedHandler::Invoke)},
        {"ICoreWebView2DownloadStartingEventHandler", "Invoke", slot_of(&DownloadStartingHandler::Invoke)},
        {"ICoreWebView2NavigationStartingEventArgs", "get_Uri",
         slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri)},
        {"ICoreWebView2NavigationStartingEventArgs", "get_NavigationId",
         slot_of(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId)},
        {"ICoreWebView2NavigationCompletedEventArgs", "get_IsSuccess",
         slot_of(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess)},
        {"ICoreWebView2NavigationCompletedEventArgs", "get_WebErrorStatus",
         slot_of(&ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus)},
        {"ICoreWebView2NavigationCompletedEventArgs", "get_NavigationId",
         slot_of(&ICoreWebView2NavigationCompletedEventArgs::get_NavigationId)},
        {"ICoreWebView2Deferral", "Complete", slot_of(&ICoreWebView2Deferral::Complete)},
        {"ICoreWebView2HttpHeadersCollectionIterator", "GetCurrentHeader",
         slot_of(&ICoreWebView2HttpHeadersCollectionIterator::GetCurrentHeader)},
        {"ICoreWebView2HttpHeadersCollectionIterator", "get_HasCurrentHeader",
         slot_of(&ICoreWebView2HttpHeadersCollectionIterator::get_HasCurrentHeader)},
        {"ICoreWebView2HttpHeadersCollectionIterator", "MoveNext",
         slot_of(&ICoreWebView2HttpHeadersCollectionIterator::MoveNext)},
        {"ICoreWebView2HttpRequestHeaders", "GetIterator", slot_of(&ICoreWebView2HttpRequestHeaders::GetIterator)},
        {"ICoreWebView2WebResourceRequest", "get_Uri", slot_of(&ICoreWebView2WebResourceRequest::get_Uri)},
        {"ICoreWebView2WebResourceRequest", "get_Method", slot_of(&ICoreWebView2WebResourceRequest::get_Method)},
        {"ICoreWebView2WebResourceRequest", "get_Content", slot_of(&ICoreWebView2WebResourceRequest::get_Content)},
        {"ICoreWebView2WebResourceRequest", "get_Headers", slot_of(&ICoreWebView2WebResourceRequest::get_Headers)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "get_Request",
         slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "put_Response",
         slot_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "GetDeferral",
         slot_of(&ICoreWebView2WebResourceRequestedEventArgs::GetDeferral)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "put_Handled",
         slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "get_Handled",
         slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Handled)},
        {"ICoreWebView2WebMessageReceivedEventArgs", "get_Source",
         slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source)},
        {"ICoreWebView2WebMessageReceivedEventArgs", "TryGetWebMessageAsString",
         slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString)},
        {"ICoreWebView2Settings", "put_IsScriptEnabled", slot_of(&ICoreWebView2Settings::put_IsScriptEnabled)},
        {"ICoreWebView2Settings", "put_IsStatusBarEnabled", slot_of(&ICoreWebView2Settings::put_IsStatusBarEnabled)},
        {"ICoreWebView2Settings", "put_AreDevToolsEnabled", slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled)},
        {"ICoreWebView2Settings", "put_AreDefaultContextMenusEnabled",
         slot_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled)},
        {"ICoreWebView2Settings", "put_IsZoomControlEnabled",
         slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled)},
        {"ICoreWebView2Settings2", "put_UserAgent", slot_of(&ICoreWebView2Settings2::put_UserAgent)},
        {"ICoreWebView2Settings4", "put_IsGeneralAutofillEnabled",
         slot_of(&ICoreWebView2Settings4::put_IsGeneralAutofillEnabled)},
        {"ICoreWebView2Settings5", "put_IsPinchZoomEnabled", slot_of(&ICoreWebView2Settings5::put_IsPinchZoomEnabled)},
        {"ICoreWebView2Settings6", "put_IsSwipeNavigationEnabled",
         slot_of(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled)},
        {"ICoreWebView2Settings9", "put_IsNonClientRegionSupportEnabled",
         slot_of(&ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled)},
        {"ICoreWebView2Profile", "put_PreferredColorScheme", slot_of(&ICoreWebView2Profile::put_PreferredColorScheme)},
        {"ICoreWebView2", "get_Settings", slot_of(&ICoreWebView2::get_Settings)},
        {"ICoreWebView2", "get_Source", slot_of(&ICoreWebView2::get_Source)},
        {"ICoreWebView2", "Navigate", slot_of(&ICoreWebView2::Navigate)},
        {"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated",
         slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated)},
        {"ICoreWebView2", "ExecuteScript", slot_of(&ICoreWebView2::ExecuteScript)},
        {"ICoreWebView2", "add_NavigationStarting", slot_of(&ICoreWebView2::add_NavigationStarting)},
        {"ICoreWebView2", "add_ContentLoading", slot_of(&ICoreWebView2::add_ContentLoading)},
        {"ICoreWebView2", "add_NavigationCompleted", slot_of(&ICoreWebView2::add_NavigationCompleted)},
        {"ICoreWebView2", "add_WebMessageReceived", slot_of(&ICoreWebView2::add_WebMessageReceived)},
        {"ICoreWebView2", "add_NewWindowRequested", slot_of(&ICoreWebView2::add_NewWindowRequested)},
        {"ICoreWebView2", "add_WebResourceRequested", slot_of(&ICoreWebView2::add_WebResourceRequested)},
        {"ICoreWebView2", "AddWebResourceRequestedFilter", slot_of(&ICoreWebView2::AddWebResourceRequestedFilter)},
        {"ICoreWebView2", "add_WindowCloseRequested", slot_of(&ICoreWebView2::add_WindowCloseRequested)},
        {"ICoreWebView2_4", "add_DownloadStarting", slot_of(&ICoreWebView2_4::add_DownloadStarting)},
        {"ICoreWebView2_13", "get_Profile", slot_of(&ICoreWebView2_13::get_Profile)},
        {"ICoreWebView2_22", "AddWebResourceRequestedFilterWithRequestSourceKinds",
         slot_of(&ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds)},
        {"ICoreWebView2Controller", "put_IsVisible", slot_of(&ICoreWebView2Controller::put_IsVisible)},
        {"ICoreWebView2Controller", "get_Bounds", slot_of(&ICoreWebView2Controller::get_Bounds)},
        {"ICoreWebView2Controller", "put_Bounds", slot_of(&ICoreWebView2Controller::put_Bounds)},
        {"ICoreWebView2Controller", "MoveFocus", slot_of(&ICoreWebView2Controller::MoveFocus)},
        {"ICoreWebView2Controller", "NotifyParentWindowPositionChanged",
         slot_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged)},
        {"ICoreWebView2Controller", "Close", slot_of(&ICoreWebView2Controller::Close)},
        {"ICoreWebView2Controller", "get_CoreWebView2", slot_of(&ICoreWebView2Controller::get_CoreWebView2)},
        {"ICoreWebView2Controller2", "put_DefaultBackgroundColor",
         slot_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor)},
        {"ICoreWebView2Controller4", "put_AllowExternalDrop",
         slot_of(&ICoreWebView2Controller4::put_AllowExternalDrop)},
        {"ICoreWebView2ControllerOptions3", "put_DefaultBackgroundColor",
         slot_of(&ICoreWebView2ControllerOptions3::put_DefaultBackgroundColor)},
        {"ICoreWebView2Environment", "CreateCoreWebView2Controller",
         slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller)},
        {"ICoreWebView2Environment", "CreateWebResourceResponse",
         slot_of(&ICoreWebView2Environment::CreateWebResourceResponse)},
        {"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions",
         slot_of(&ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions)},
        {"ICoreWebView2Environment10", "CreateCoreWebView2ControllerWithOptions",
         slot_of(&ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions)},
        {"ICoreWebView2EnvironmentOptions", "get_AdditionalBrowserArguments",
         slot_of(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
        {"ICoreWebView2EnvironmentOptions", "put_AdditionalBrowserArguments",
         slot_of(&ICoreWebView2EnvironmentOptions::put_AdditionalBrowserArguments)},
        {"ICoreWebView2EnvironmentOptions", "get_Language", slot_of(&ICoreWebView2EnvironmentOptions::get_Language)},
        {"ICoreWebView2EnvironmentOptions", "put_Language", slot_of(&ICoreWebView2EnvironmentOptions::put_Language)},
        {"ICoreWebView2EnvironmentOptions", "get_TargetCompatibleBrowserVersion",
         slot_of(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)},
        {"ICoreWebView2EnvironmentOptions", "put_TargetCompatibleBrowserVersion",
         slot_of(&ICoreWebView2EnvironmentOptions::put_TargetCompatibleBrowserVersion)},
        {"ICoreWebView2EnvironmentOptions", "get_AllowSingleSignOnUsingOSPrimaryAccount",
         slot_of(&ICoreWebView2EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount)},
        {"ICoreWebView2EnvironmentOptions", "put_AllowSingleSignOnUsingOSPrimaryAccount",
         slot_of(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount)},
        {"ICoreWebView2EnvironmentOptions2", "get_ExclusiveUserDataFolderAccess",
         slot_of(&ICoreWebView2EnvironmentOptions2::get_ExclusiveUserDataFolderAccess)},
        {"ICoreWebView2EnvironmentOptions2", "put_ExclusiveUserDataFolderAccess",
         slot_of(&ICoreWebView2EnvironmentOptions2::put_ExclusiveUserDataFolderAccess)},
        {"ICoreWebView2EnvironmentOptions3", "get_IsCustomCrashReportingEnabled",
         slot_of(&ICoreWebView2EnvironmentOptions3::get_IsCustomCrashReportingEnabled)},
        {"ICoreWebView2EnvironmentOptions3", "put_IsCustomCrashReportingEnabled",
         slot_of(&ICoreWebView2EnvironmentOptions3::put_IsCustomCrashReportingEnabled)},
        {"ICoreWebView2EnvironmentOptions4", "GetCustomSchemeRegistrations",
         slot_of(&ICoreWebView2EnvironmentOptions4::GetCustomSchemeRegistrations)},
        {"ICoreWebView2EnvironmentOptions4", "SetCustomSchemeRegistrations",
         slot_of(&ICoreWebView2EnvironmentOptions4::SetCustomSchemeRegistrations)},
        {"ICoreWebView2EnvironmentOptions5", "get_EnableTrackingPrevention",
         slot_of(&ICoreWebView2EnvironmentOptions5::get_EnableTrackingPrevention)},
        {"ICoreWebView2EnvironmentOptions5", "put_EnableTrackingPrevention",
         slot_of(&ICoreWebView2EnvironmentOptions5::put_EnableTrackingPrevention)},
        {"ICoreWebView2EnvironmentOptions6", "get_AreBrowserExtensionsEnabled",
         slot_of(&ICoreWebView2EnvironmentOptions6::get_AreBrowserExtensionsEnabled)},
        {"ICoreWebView2EnvironmentOptions6", "put_AreBrowserExtensionsEnabled",
         slot_of(&ICoreWebView2EnvironmentOptions6::put_AreBrowserExtensionsEnabled)},
    };
    for (const auto& c : cases) {
        // Interface and method together, because names such as "Invoke" occur in many of the
        // cases.
        SCOPED_TRACE(std::string(c.interface_name) + "::" + c.method);
        // A method of a base interface is looked up along the chain.
        const standin::abi::SlotRow* row = nullptr;
        // Walks from the named interface towards its bases. Suppose D derives from B and the
        // method is listed under B: the first pass finds no row for D with that method, takes B
        // from D's base field and goes round again; the second pass finds the row, and the loop
        // ends. It also ends at IUnknown, the root of COM interfaces. The loop header has no step,
        // since the body changes the name itself.
        for (std::string name = c.interface_name; row == nullptr && name != "IUnknown";) {
            // The interface's own rows are tried before those of its base, so the nearest
            // declaration decides.
            row = row_of(name, c.method);
            // A second lookup without the method, needed for the base field: the interface may
            // well be in the table even though this method is not among its rows.
            const auto* any = row_of(name);
            // An interface without any row offers no base to continue with. Leaving the loop keeps
            // the null pointer from being used in the next statement, and the assertion below then
            // reports the case.
            if (row == nullptr && any == nullptr) break;
            // Reached with a row in hand the name is left alone, and the loop condition stops the
            // walk.
            if (row == nullptr) name = any->base;
        }
        // Covers each way the walk can come up empty: an unknown interface, a method missing along
        // the whole chain, or a misspelt string in the case. As an ASSERT it also ends the test,
        // so later cases wait until this one is mended.
        ASSERT_NE(row, nullptr) << "no such method in the fact sheet's table";
        // Comparing with a base interface's row is valid because a derived COM interface begins
        // with the entries of its base in unchanged order. An inherited method therefore has the
        // same slot number whichever interface of the chain it is called through.
        EXPECT_EQ(c.actual, row->slot);
    }
}

}  // namespace
