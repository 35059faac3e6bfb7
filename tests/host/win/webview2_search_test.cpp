// The built-in WebView2 loader's rules: version text, where the client DLL
// lies, what the WEBVIEW2_* variables and the administrators' policies ask
// for, which registration wins and what the error says when none serves.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/win/webview2_search.hpp"

namespace varnel::host::win {
namespace {

using V = RuntimeVersion;
using Variables = std::map<std::string, std::string, std::less<>>;

// An environment that holds exactly `variables`.
auto environment_of(const Variables& variables) {
    // Holds a reference, so the map must outlive the returned function; the tests call it while
    // the table that holds the map is still alive. A name that is not in the map gives nullopt,
    // while an entry with an empty value gives a set but empty string. Treating that as unset is
    // therefore left to search_settings.
    return [&variables](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
}

// The table marks both sides of the limits. A part may have leading zeros ("007" is 7) and may be
// as large as 32 unsigned bits allow: 4294967295 parses, and 4294967296 must give nullopt instead
// of wrapping to 0. Signs, blanks, a missing or fifth part and trailing text are refused, not
// skipped or cut off.
TEST(WebView2Search, ParsesOnlyFourPlainNumbers) {
    struct Case {
        const char* text;
        std::optional<V> expected;
    };
    const Case cases[] = {
        {"131.0.2903.146", V{{131, 0, 2903, 146}}},
        {"0.0.0.0", V{{0, 0, 0, 0}}},
        {"007.0.0.1", V{{7, 0, 0, 1}}},
        {"4294967295.0.0.1", V{{4294967295u, 0, 0, 1}}},
        {"4294967296.0.0.1", std::nullopt},
        {"", std::nullopt},
        {"120.5", std::nullopt},  // a short version must not pass as "120.5.5.5"
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"120.0.1.2 beta", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"1,2,3,4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_runtime_version(c.text), c.expected);
    }
    // The way back to text, which the messages for versions that are too old also rely on.
    EXPECT_EQ(to_string(V{{131, 0, 2903, 146}}), "131.0.2903.146");
}

TEST(WebView2Search, ComparesVersionsAsNumbersPartByPart) {
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        {"9.0.0.0", "10.0.0.0"},  // not as text
        {"120.0.2210.91", "120.0.2210.100"},
        {"120.0.2210.91", "121.0.0.0"},
        {"86.0.615.99", "86.0.616.0"},
        {"131.0.2903.146", "131.1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        const auto older = parse_runtime_version(c.older), newer = parse_runtime_version(c.newer);
        // Both texts must parse before the values are used, since dereferencing an empty optional
        // is undefined.
        ASSERT_TRUE(older && newer);
        EXPECT_LT(*older, *newer);
        EXPECT_GT(*newer, *older);
    }
    EXPECT_LT(*parse_runtime_version("86.0.615.99"), k_minimum_runtime);
    EXPECT_EQ(*parse_runtime_version("86.0.616.0"), k_minimum_runtime);
}

TEST(WebView2Search, VersionTextNamesPreviewChannels) {
    const V v{{120, 0, 2210, 91}};
    EXPECT_EQ(version_text(v, Channel::stable), "120.0.2210.91");
    EXPECT_EQ(version_text(v, Channel::beta), "120.0.2210.91 beta");
    EXPECT_EQ(version_text(v, Channel::canary), "120.0.2210.91 canary");
}

// The text after the last separator, slash or backslash, must be a full version by the rules of
// parse_runtime_version. Folders above it are not searched, so "...\\131.0.2903.146\\EBWebView"
// gives nullopt, and a bare version without a separator counts as its own last component.
TEST(WebView2Search, RegisteredFolderNamesTheVersionLast) {
    struct Case {
        const char* folder;
        std::optional<V> expected;
    };
    const Case cases[] = {
        {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.146", V{{131, 0, 2903, 146}}},
        {"C:/Users/u/AppData/Local/Microsoft/EdgeWebView/Application/120.0.2210.91", V{{120, 0, 2210, 91}}},
        {"131.0.2903.146", V{{131, 0, 2903, 146}}},
        {"C:\\x\\131.0.2903.146\\", std::nullopt},  // an empty last component
        {"C:\\x\\Application", std::nullopt},
        {"C:\\x\\131.0.2903.146\\EBWebView", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(version_of_folder(c.folder), c.expected);
    }
}

TEST(WebView2Search, PathsOfTheClientDllAndOfAFixedFolder) {
    // The architecture name becomes a folder below EBWebView. Trailing backslashes of the runtime
    // folder are dropped first, even two of them, so the result has no doubled separator in the
    // middle.
    EXPECT_EQ(client_dll_path("C:\\rt\\131.0.2903.146", "x64"),
              "C:\\rt\\131.0.2903.146\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    EXPECT_EQ(client_dll_path("C:\\rt\\fixed\\\\", "arm64"),
              "C:\\rt\\fixed\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll");

    // A folder that starts with a drive, a share or a single backslash is returned as it stands.
    // The others are put behind the program's folder with one backslash between, whether or not
    // that folder already ends in one. The result is not normalised: ".\\" and "..\\" stay in the
    // text.
    struct Case {
        const char* folder;
        const char* program_folder;
        const char* expected;
    };
    const Case cases[] = {
        {"D:\\runtime", "C:\\app", "D:\\runtime"},
        {"d:/runtime", "C:\\app", "d:/runtime"},
        {"\\\\server\\share\\runtime", "C:\\app", "\\\\server\\share\\runtime"},
        {"\\runtime", "C:\\app", "\\runtime"},  // rooted on the current drive
        {"runtime", "C:\\app", "C:\\app\\runtime"},
        {".\\runtime\\131.0.0.1", "C:\\app\\", "C:\\app\\.\\runtime\\131.0.0.1"},
        {"..\\shared runtime", "C:\\Program Files\\app", "C:\\Program Files\\app\\..\\shared runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(resolve_browser_folder(c.folder, c.program_folder), c.expected);
    }
}

// The match needs a component "Edge" followed directly by a component "Application", in upper or
// lower case and with either separator; a version folder or a trailing slash may follow. Whole
// components are compared, so "EdgeWebView", "MyEdge" and "Applications" must not match.
TEST(WebView2Search, TheEdgeBrowsersFolderIsNoRuntime) {
    struct Case {
        const char* folder;
        bool edge;
    };
    const Case cases[] = {
        {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91", true},
        {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application", true},
        {"c:/program files (x86)/microsoft/EDGE/application/", true},
        {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", false},
        {"C:\\MyEdge\\Application", false},
        {"C:\\Edge\\Applications", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(is_edge_browser_folder(c.folder), c.edge);
    }
}

// One row does run elevated, with the same variables as the row after it, to show that the flag
// alone makes search_settings ignore them. The lookup for policies finds nothing here, so the
// results come from the variables or the defaults.
TEST(WebView2Search, EnvironmentVariablesForAProcessThatIsNotElevated) {
    constexpr auto S = Channel::stable, B = Channel::beta, D = Channel::dev, C = Channel::canary;
    struct Case {
        const char* name;
        Variables variables;
        bool elevated;
        std::optional<std::string> browser_folder;
        std::optional<std::string> user_data_folder;
        // In search order, first to try first, so the comparison below checks the order as well as
        // the set.
        std::vector<Channel> channels;
    };
    // Shared by an elevated and a non-elevated row. List "3" leaves canary alone, so search kind
    // 1, which turns the order round, has no visible effect in that result; rows of their own
    // cover it.
    const Variables everything{{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\rt"},
                               {"WEBVIEW2_USER_DATA_FOLDER", "C:\\data"},
                               {"WEBVIEW2_RELEASE_CHANNELS", "3"},
                               {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}};
    // List entries are 0 for stable, 1 for beta, 2 for dev and 3 for canary. The list says which
    // channels to search, the kind says in which direction: "2, 0" gives stable then dev, and
    // "1,3" with kind 1 gives canary then beta. In "x,3,,7" the entries x, the empty one and 7 all
    // fall back to stable, which still appears once, so the result is stable and canary.
    const Case cases[] = {
        {"nothing set", {}, false, std::nullopt, std::nullopt, {S, B, D, C}},
        {"folders",
         {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\rt"}, {"WEBVIEW2_USER_DATA_FOLDER", "C:\\data"}},
         false,
         "C:\\rt",
         "C:\\data",
         {S, B, D, C}},
        {"empty values count as unset",
         {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ""},
          {"WEBVIEW2_USER_DATA_FOLDER", ""},
          {"WEBVIEW2_RELEASE_CHANNELS", ""}},
         false,
         std::nullopt,
         std::nullopt,
         {S, B, D, C}},
        {"elevated reads none", everything, true, std::nullopt, std::nullopt, {S, B, D, C}},
        {"not elevated reads all", everything, false, "C:\\rt", "C:\\data", {C}},
        {"channel list", {{"WEBVIEW2_RELEASE_CHANNELS", "1,2"}}, false, std::nullopt, std::nullopt, {B, D}},
        {"list order is not search order",
         {{"WEBVIEW2_RELEASE_CHANNELS", "2, 0"}},
         false,
         std::nullopt,
         std::nullopt,
         {S, D}},
        {"invalid entries count as stable",
         {{"WEBVIEW2_RELEASE_CHANNELS", "x,3,,7"}},
         false,
         std::nullopt,
         std::nullopt,
         {S, C}},
        {"least stable first",
         {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}},
         false,
         std::nullopt,
         std::nullopt,
         {C, D, B, S}},
        {"older name of the search kind",
         {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
         false,
         std::nullopt,
         std::nullopt,
         {C, D, B, S}},
        {"the newer name decides",
         {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}, {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
         false,
         std::nullopt,
         std::nullopt,
         {S, B, D, C}},
        {"list and kind",
         {{"WEBVIEW2_RELEASE_CHANNELS", "1,3"}, {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}},
         false,
         std::nullopt,
         std::nullopt,
         {C, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ProcessIdentity takes the AppUserModelID, the name of the executable and the elevated
        // flag, in that order. No ID is given here.
        const SearchSettings settings = search_settings(
            environment_of(c.variables),
            [](PolicyRoot, std::string_view, std::string_view) { return std::optional<PolicyValue>(); },
            ProcessIdentity{std::nullopt, "varnel.exe", c.elevated});
        EXPECT_EQ(settings.browser_folder, c.browser_folder);
        EXPECT_EQ(settings.user_data_folder, c.user_data_folder);
        EXPECT_EQ(settings.channels, c.channels);
    }
}

// The rows together fix the order in which a setting is looked up: the variable unless the process
// is elevated, then the machine's policies, then the user's unless elevated. Within one root the
// AppUserModelID comes before the exe name and that before "*". The root weighs more than the
// name, so a machine value for "*" beats a user value for varnel.exe.
TEST(WebView2Search, AdministratorsPolicies) {
    // One registry value: setting is the last part of the key below the WebView2 policies, and
    // name is the value's name, which says which program it applies to. The origin text expected
    // in the second row shows both in place.
    struct Policy {
        PolicyRoot root;
        std::string setting, name;
        // Holds either a text or a 32-bit number. Rows use both, since the search kind is accepted
        // in either form while a folder must be a text.
        PolicyValue value;
    };
    constexpr auto M = PolicyRoot::machine, U = PolicyRoot::user;
    constexpr auto S = Channel::stable, B = Channel::beta, D = Channel::dev, C = Channel::canary;
    const char* const folder = "BrowserExecutableFolder";
    const char* const data = "UserDataFolder";
    const char* const kind = "ChannelSearchKind";
    const char* const list = "ReleaseChannels";
    const char* const arguments = "AdditionalBrowserArguments";
    // The default members are the results expected when nothing applies, so a row names just its
    // inputs and what differs from that. The designators in the rows must keep the order of these
    // members, or the table does not compile.
    struct Case {
        const char* name;
        std::vector<Policy> policies;
        Variables variables = {};
        bool elevated = false;
        std::optional<std::string> app_user_model_id = std::nullopt;
        std::optional<std::string> browser_folder = std::nullopt;
        std::string origin = {};  // a part of it
        std::optional<std::string> user_data_folder = std::nullopt;
        std::vector<Channel> channels = {S, B, D, C};
        std::optional<std::string> additional_browser_arguments = std::nullopt;
    };
    // Sets no search kind, so in a row that also uses every_policy the kind still comes from a
    // policy. With list "2" that leaves dev alone and the order cannot show.
    const Variables every_variable{{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\env"},
                                   {"WEBVIEW2_USER_DATA_FOLDER", "C:\\env-data"},
                                   {"WEBVIEW2_RELEASE_CHANNELS", "2"},
                                   {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--env"}};
    // The search kind is set for the user only, which makes the elevated flag visible in the
    // channels. List "1,3" gives canary then beta when the user's kind 1 is read, and beta then
    // canary when an elevated process leaves it unread.
    const std::vector<Policy> every_policy{{M, folder, "varnel.exe", "C:\\m"},
                                           {M, data, "varnel.exe", "C:\\m-data"},
                                           {M, list, "*", "1,3"},
                                           {M, arguments, "*", "--m"},
                                           {U, folder, "varnel.exe", "C:\\u"},
                                           {U, data, "varnel.exe", "C:\\u-data"},
                                           {U, kind, "varnel.exe", std::uint32_t{1}},
                                           {U, arguments, "*", "--u"}};
    // For the search kind, the first value found ends the lookup even if it does not ask for the
    // reversed order: 2 or the text "first" under varnel.exe hides the 1 under "*". An empty text
    // does not end it, and neither does a number where a folder is wanted. For the user data
    // folder "*" is passed over in both roots, so that programs do not end up sharing one folder.
    const Case cases[] = {
        {.name = "none set", .policies = {}},
        {.name = "per machine beats per user",
         .policies = {{U, folder, "varnel.exe", "C:\\u"}, {M, folder, "varnel.exe", "C:\\m"}},
         .browser_folder = "C:\\m",
         .origin = "the policy HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder "
                   "(value varnel.exe)"},
        {.name = "per machine for every program beats per user for this one",
         .policies = {{U, folder, "varnel.exe", "C:\\u"}, {M, folder, "*", "C:\\m"}},
         .browser_folder = "C:\\m",
         .origin = "HKLM"},
        {.name = "per user when the machine sets none",
         .policies = {{U, folder, "varnel.exe", "C:\\u"}, {M, data, "varnel.exe", "C:\\m-data"}},
         .browser_folder = "C:\\u",
         .origin = "HKCU",
         .user_data_folder = "C:\\m-data"},
        {.name = "the exe name beats every program",
         .policies = {{M, folder, "*", "C:\\any"}, {M, folder, "varnel.exe", "C:\\mine"}},
         .browser_folder = "C:\\mine"},
        {.name = "every program, when this one has no value",
         .policies = {{M, folder, "other.exe", "C:\\other"}, {M, folder, "*", "C:\\any"}},
         .browser_folder = "C:\\any",
         .origin = "(value *)"},
        {.name = "another program's value does not apply", .policies = {{M, folder, "other.exe", "C:\\other"}}},
        {.name = "the AppUserModelID beats the exe name",
         .policies = {{M, folder, "varnel.exe", "C:\\exe"}, {M, folder, "Brimdal.Varnel", "C:\\id"}},
         .app_user_model_id = "Brimdal.Varnel",
         .browser_folder = "C:\\id"},
        {.name = "every program is refused for the user data folder",
         .policies = {{M, data, "*", "C:\\shared"}, {U, data, "*", "C:\\shared-u"}, {M, folder, "*", "C:\\any"}},
         .browser_folder = "C:\\any"},
        {.name = "the user data folder for this program",
         .policies = {{M, data, "*", "C:\\shared"}, {U, data, "varnel.exe", "C:\\mine"}},
         .user_data_folder = "C:\\mine"},
        {.name = "empty texts count as unset",
         .policies = {{M, folder, "varnel.exe", ""},
                      {M, folder, "*", "C:\\any"},
                      {M, data, "varnel.exe", ""},
                      {U, data, "varnel.exe", "C:\\u-data"},
                      {M, list, "*", ""},
                      {M, arguments, "*", ""}},
         .browser_folder = "C:\\any",
         .user_data_folder = "C:\\u-data"},
        {.name = "a number where a text is wanted counts as unset",
         .policies = {{M, folder, "varnel.exe", std::uint32_t{5}}, {M, folder, "*", "C:\\any"}},
         .browser_folder = "C:\\any"},
        {.name = "variables beat policies",
         .policies = every_policy,
         .variables = every_variable,
         .browser_folder = "C:\\env",
         .origin = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
         .user_data_folder = "C:\\env-data",
         .channels = {D}},
        {.name = "policies where no variable is set",
         .policies = every_policy,
         .browser_folder = "C:\\m",
         .user_data_folder = "C:\\m-data",
         .channels = {C, B},
         .additional_browser_arguments = "--m"},
        {.name = "elevated: per machine only, no variable",
         .policies = every_policy,
         .variables = every_variable,
         .elevated = true,
         .browser_folder = "C:\\m",
         .origin = "HKLM",
         .user_data_folder = "C:\\m-data",
         .channels = {B, C},
         .additional_browser_arguments = "--m"},
        {.name = "elevated: a per-user policy alone is not read",
         .policies = {{U, folder, "varnel.exe", "C:\\u"},
                      {U, data, "varnel.exe", "C:\\u-data"},
                      {U, kind, "*", std::uint32_t{1}},
                      {U, arguments, "*", "--u"}},
         .elevated = true},
        {.name = "search kind 1 as a number", .policies = {{M, kind, "*", std::uint32_t{1}}}, .channels = {C, D, B, S}},
        {.name = "search kind 1 as text", .policies = {{U, kind, "*", " 1 "}}, .channels = {C, D, B, S}},
        {.name = "search kind 0 or 2",
         .policies = {{M, kind, "varnel.exe", std::uint32_t{2}}, {M, kind, "*", std::uint32_t{1}}}},
        {.name = "search kind that is no number keeps the order but decides",
         .policies = {{M, kind, "varnel.exe", "first"}, {M, kind, "*", std::uint32_t{1}}}},
        {.name = "an empty search kind is unset",
         .policies = {{M, kind, "varnel.exe", ""}, {M, kind, "*", "1"}},
         .channels = {C, D, B, S}},
        {.name = "the search kind variable beats the policy",
         .policies = {{M, kind, "*", std::uint32_t{1}}},
         .variables = {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}}},
        {.name = "the older search kind variable beats the policy too",
         .policies = {{M, kind, "*", std::uint32_t{0}}},
         .variables = {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
         .channels = {C, D, B, S}},
        {.name = "channel list and kind from different places",
         .policies = {{M, list, "varnel.exe", "x, 2"}, {U, kind, "*", std::uint32_t{1}}},
         .channels = {D, S}},
        {.name = "arguments give way to the variable the runtime reads",
         .policies = {{M, arguments, "varnel.exe", "--m"}},
         .variables = {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--env"}}},
    };
    // When the variable for additional arguments is set and may be read, the expected result is
    // nullopt, not the variable's text: the runtime reads that variable itself. Elevated, the
    // variable is ignored and the policy's "--m" is reported instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchSettings settings = search_settings(
            environment_of(c.variables),
            [&](PolicyRoot root, std::string_view setting, std::string_view name) -> std::optional<PolicyValue> {
                // Stands in for the registry. Root, setting and name must all match exactly, and a
                // row's order plays no part because no row lists the same three twice; the
                // precedence must come from the order in which search_settings asks.
                for (const Policy& p : c.policies) {
                    if (p.root == root && p.setting == setting && p.name == name) return p.value;
                }
                // No such value: search_settings must go on to the next name or root.
                return std::nullopt;
            },
            ProcessIdentity{c.app_user_model_id, "varnel.exe", c.elevated});
        EXPECT_EQ(settings.browser_folder, c.browser_folder);
        // A row without an origin expects the empty string, which find locates at 0 in whatever
        // text there is, so such a row makes no demand on the origin. The others match a part,
        // such as "HKLM" or "(value *)".
        EXPECT_NE(settings.browser_folder_origin.find(c.origin), std::string::npos) << settings.browser_folder_origin;
        EXPECT_EQ(settings.user_data_folder, c.user_data_folder);
        EXPECT_EQ(settings.channels, c.channels);
        EXPECT_EQ(settings.additional_browser_arguments, c.additional_browser_arguments);
        // The flag is handed on in the settings, so that later steps can tell under which rules
        // the search ran.
        EXPECT_EQ(settings.elevated, c.elevated);
    }
}

// The policy's text goes after the program's own arguments, with one space between and its quotes
// untouched. With no arguments of the program's own there must be no leading space, and with no
// policy the program's text comes back unchanged.
TEST(WebView2Search, PolicyArgumentsFollowTheProgramsOwn) {
    SearchSettings settings;
    EXPECT_EQ(browser_arguments_with("--own", settings), "--own");
    settings.additional_browser_arguments = "--policy --x=\"a b\"";
    EXPECT_EQ(browser_arguments_with("--own", settings), "--own --policy --x=\"a b\"");
    EXPECT_EQ(browser_arguments_with("", settings), "--policy --x=\"a b\"");
}

// Candidates are ordered by channel in the given order, then per machine before per user, then
// newest version first. Elevated, the location comes before the channel, so a beta per machine
// goes ahead of a stable per user. choose_runtime hands them one by one to the callback, stops at
// the first that succeeds, and otherwise collects the reasons into the error.
TEST(WebView2Search, ChoosesTheRuntimeToLoad) {
    // Both machine views rank the same, so between them the version decides: 125.0.2535.51 in the
    // 64-bit view beats 120.0.2210.91 in the 32-bit view.
    constexpr auto M = RegistryLocation::machine_32bit_view, M64 = RegistryLocation::machine_64bit_view,
                   U = RegistryLocation::user;
    constexpr auto S = Channel::stable, B = Channel::beta, D = Channel::dev, C = Channel::canary;
    const std::vector<Channel> all{S, B, D, C};
    // The members from error_parts on have defaults; a row that needs elevated must fill in an
    // empty error_parts before it, because these rows are positional.
    struct Case {
        const char* name;
        std::vector<Registration> registered;
        std::vector<Channel> channels;
        std::set<std::string> broken;  // folders whose client DLL does not load
        std::string chosen;            // the folder, or the start of the error
        // The folders passed to the callback, in order. A row with an error and an empty list
        // shows that the registrations were ruled out before a load was attempted.
        std::vector<std::string> tried;
        std::vector<std::string> error_parts = {};
        bool elevated = false;
    };
    // The two errors differ in whether a registration was seen. An empty folder value or a channel
    // outside the list counts as not found. A version below the minimum or a folder without a
    // version at its end counts as found but not usable, and its reason goes into the message
    // although the callback does not see it. The same folder under both machine views is tried,
    // and reported, once.
    const Case cases[] = {
        {"nothing registered", {}, all, {}, "WebView2 runtime not found: ", {}},
        {"an uninstalled runtime leaves an empty value",
         {{S, M, ""}, {S, U, ""}},
         all,
         {},
         "WebView2 runtime not found: ",
         {}},
        {"per machine", {{S, M, "C:\\m\\131.0.2903.146"}}, all, {}, "C:\\m\\131.0.2903.146", {"C:\\m\\131.0.2903.146"}},
        {"per user", {{S, U, "C:\\u\\131.0.2903.146"}}, all, {}, "C:\\u\\131.0.2903.146", {"C:\\u\\131.0.2903.146"}},
        {"per machine before per user, then the newest",
         {{S, M, "C:\\m\\120.0.2210.91"}, {S, M64, "C:\\m64\\125.0.2535.51"}, {S, U, "C:\\u\\131.0.2903.146"}},
         all,
         {},
         "C:\\m64\\125.0.2535.51",
         {"C:\\m64\\125.0.2535.51"}},
        // Regression: a per-user registration claiming a high version in a
        // folder of the user's beat the installed per-machine runtime, in an
        // elevated process too.
        {"a per-user version claim does not beat per machine",
         {{S, U, "C:\\Users\\u\\AppData\\Local\\x\\999.0.0.0"}, {S, M, "C:\\m\\131.0.2903.146"}},
         all,
         {},
         "C:\\m\\131.0.2903.146",
         {"C:\\m\\131.0.2903.146"}},
        {"elevated: the same claim",
         {{S, U, "C:\\Users\\u\\AppData\\Local\\x\\999.0.0.0"}, {S, M, "C:\\m\\131.0.2903.146"}},
         all,
         {},
         "C:\\m\\131.0.2903.146",
         {"C:\\m\\131.0.2903.146"},
         {},
         true},
        {"elevated: per machine of any channel before per user",
         {{S, U, "C:\\u\\131.0.2903.146"}, {B, M, "C:\\b\\133.0.3065.39"}},
         all,
         {},
         "C:\\b\\133.0.3065.39",
         {"C:\\b\\133.0.3065.39"},
         {},
         true},
        {"not elevated: the channel still comes first",
         {{S, U, "C:\\u\\131.0.2903.146"}, {B, M, "C:\\b\\133.0.3065.39"}},
         all,
         {},
         "C:\\u\\131.0.2903.146",
         {"C:\\u\\131.0.2903.146"}},
        {"elevated: per user serves when nothing per machine does",
         {{S, U, "C:\\u\\131.0.2903.146"}, {S, M, "C:\\m\\131.0.2903.146"}},
         all,
         {"C:\\m\\131.0.2903.146"},
         "C:\\u\\131.0.2903.146",
         {"C:\\m\\131.0.2903.146", "C:\\u\\131.0.2903.146"},
         {},
         true},
        {"equal versions: per machine first",
         {{S, U, "C:\\u\\131.0.2903.146"}, {S, M, "C:\\m\\131.0.2903.146"}},
         all,
         {},
         "C:\\m\\131.0.2903.146",
         {"C:\\m\\131.0.2903.146"}},
        {"one key read through both views is tried once",
         {{S, M, "C:\\m\\131.0.2903.146"}, {S, M64, "C:\\m\\131.0.2903.146"}},
         all,
         {"C:\\m\\131.0.2903.146"},
         "WebView2 runtime found but not usable: ",
         {"C:\\m\\131.0.2903.146"}},
        {"a broken newest passes to the next",
         {{S, M, "C:\\m\\120.0.2210.91"}, {S, M64, "C:\\m64\\131.0.2903.146"}},
         all,
         {"C:\\m64\\131.0.2903.146"},
         "C:\\m\\120.0.2210.91",
         {"C:\\m64\\131.0.2903.146", "C:\\m\\120.0.2210.91"}},
        {"the channel comes before the version",
         {{B, U, "C:\\b\\133.0.3065.39"}, {S, M, "C:\\s\\120.0.2210.91"}},
         all,
         {},
         "C:\\s\\120.0.2210.91",
         {"C:\\s\\120.0.2210.91"}},
        {"a broken stable passes to beta",
         {{B, U, "C:\\b\\133.0.3065.39"}, {S, M, "C:\\s\\120.0.2210.91"}},
         all,
         {"C:\\s\\120.0.2210.91"},
         "C:\\b\\133.0.3065.39",
         {"C:\\s\\120.0.2210.91", "C:\\b\\133.0.3065.39"}},
        {"least stable first",
         {{S, M, "C:\\s\\131.0.2903.146"}, {B, U, "C:\\b\\133.0.3065.39"}},
         {C, D, B, S},
         {},
         "C:\\b\\133.0.3065.39",
         {"C:\\b\\133.0.3065.39"}},
        {"a channel not searched is not found",
         {{S, M, "C:\\s\\131.0.2903.146"}},
         {B},
         {},
         "WebView2 runtime not found: ",
         {}},
        {"older than the minimum",
         {{S, M, "C:\\m\\86.0.615.0"}},
         all,
         {},
         "WebView2 runtime found but not usable: ",
         {},
         {"version 86.0.615.0, older than 86.0.616.0"}},
        {"no version at the end",
         {{S, M, "C:\\m\\131.0.2903.146\\"}, {S, U, "C:\\u\\Application"}},
         all,
         {},
         "WebView2 runtime found but not usable: ",
         {},
         {"C:\\m\\131.0.2903.146\\, does not end in a version", "C:\\u\\Application, does not end in a version"}},
        {"every reason is told",
         {{S, M, "C:\\m\\131.0.2903.146"}, {S, U, "C:\\u\\131.0.2903.146"}},
         all,
         {"C:\\m\\131.0.2903.146", "C:\\u\\131.0.2903.146"},
         "WebView2 runtime found but not usable: ",
         {"C:\\m\\131.0.2903.146", "C:\\u\\131.0.2903.146"},
         {"C:\\m\\131.0.2903.146 refused; C:\\u\\131.0.2903.146 refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tried;
        // The callback replaces loading the client DLL, so the folders in the table need not
        // exist.
        const auto chosen =
            choose_runtime(c.registered, c.channels, c.elevated, [&](const Candidate& candidate) -> Result<void> {
                // Noted before the verdict, so refused folders appear too. For a broken stable at
                // C:\\s and a working beta at C:\\b the list must hold both, in that order.
                tried.push_back(candidate.folder);
                // This text must reach the final message; with two refusals the last row expects
                // them joined by "; ".
                if (c.broken.contains(candidate.folder)) return fail(candidate.folder + " refused");
                return {};
            });
        // Checked for successes and errors alike. It also proves that the search stops at the
        // first success, since a further attempt would make the list longer.
        EXPECT_EQ(tried, c.tried);
        // The field holds either a folder or the start of an error. The folders in the table begin
        // with a drive letter, so this prefix is enough to tell them apart.
        if (c.chosen.starts_with("WebView2 ")) {
            // The streamed text is evaluated only when the assertion fails, which is when a
            // runtime was chosen and the folder can be read.
            ASSERT_FALSE(chosen) << chosen->folder;
            EXPECT_TRUE(chosen.error().message().starts_with(c.chosen)) << chosen.error().message();
            for (const std::string& part : c.error_parts) {
                EXPECT_NE(chosen.error().message().find(part), std::string::npos) << chosen.error().message();
            }
        } else {
            ASSERT_TRUE(chosen) << chosen.error().message();
            EXPECT_EQ(chosen->folder, c.chosen);
            // The version reported with the choice must be the one its folder name ends in, not
            // that of another candidate that was tried before.
            EXPECT_EQ(version_of_folder(c.chosen), chosen->version);
        }
    }
}

}  // namespace
}  // namespace varnel::host::win
