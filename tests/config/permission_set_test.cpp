/*
 * Checks how declared commands and grants become a PermissionSet, and what that set then admits.
 * Facilities declare commands, the catalogue derives permission names from them, and build refuses
 * grants that name anything else. admit then weighs a command, a window label and the origin of
 * the call. The last test goes through PermissionSet::application, which takes only the
 * facilities' declarations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/permission_set.hpp"

namespace varnel {
namespace {

// A window facility that declares two commands, with the rest of the
// shell's catalogue.
PermissionCatalogue window_catalogue() {
    // Declaring "title" under core:window gives the permission core:window:allow-title, which
    // covers the command plugin:window|title. value() throws if the catalogue cannot be built, so
    // a broken fixture fails the test at once.
    return PermissionCatalogue::shell({FacilityPermissions::declared("core:window", {"title", "theme"})}).value();
}

TEST(PermissionSet, DeniedEntryWinsAndRemoteEntriesMatchTheirPattern) {
    // The three grants overlap on purpose: the first allows both commands for local calls in any
    // window, the second allows title for remote pages in "main", and the third denies theme.
    PermissionGrant local_grant{{"core:window:allow-title", "core:window:allow-theme"}, {"*"}, {}, {}};
    PermissionGrant remote_grant{{"core:window:allow-title"},
                                 {"main"},
                                 {},
                                 OriginContext{OriginContext::Remote{*UrlPattern::parse("https://*.brimdal.net")}}};
    PermissionGrant deny_grant{{"core:window:deny-theme"}, {"*"}, {}, {}};
    auto set = PermissionSet::build(window_catalogue(), {local_grant, remote_grant, deny_grant});
    ASSERT_TRUE(set) << set.error().message();

    EXPECT_TRUE(set->admit("plugin:window|title", "any", "", CallOrigin::local()));
    // The first grant allows theme for every window, but the deny entry overrides it.
    EXPECT_FALSE(set->admit("plugin:window|theme", "any", "", CallOrigin::local()));
    auto remote = set->admit("plugin:window|title", "main", "", CallOrigin::remote("https://app.brimdal.net/x"));
    ASSERT_TRUE(remote);
    // Only the remote grant counts here. The local grant also allows title in every window, yet it
    // has no remote origin and so must not add a second entry.
    EXPECT_EQ(remote->size(), 1u);
    // The host merely contains the permitted name; the pattern has to match up to its end.
    EXPECT_FALSE(set->admit("plugin:window|title", "main", "", CallOrigin::remote("https://brimdal.net.evil/")));
    // The origin fits this time, but the remote grant is limited to the window "main".
    EXPECT_FALSE(set->admit("plugin:window|title", "other", "", CallOrigin::remote("https://app.brimdal.net/")));
}

// A misspelt or removed permission is an error when the set is built, not a grant that silently
// matches nothing.
TEST(PermissionSet, UnknownPermissionStopsTheBuild) {
    PermissionGrant grant{{"core:window:allow-fly"}, {"main"}, {}, {}};
    auto set = PermissionSet::build(window_catalogue(), {grant});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "unknown permission core:window:allow-fly");
}

// A command is written once: in its facility, or in the catalogue when no
// facility implements it. Writing it twice, or granting what nothing
// declares, stops the build of the application's set.
TEST(PermissionSet, DeclarationsThatDisagreeStopTheApplicationsSet) {
    using Declared = std::vector<FacilityPermissions>;
    struct Case {
        const char* name;
        Declared declared;
        std::string error;  // empty: builds
    } cases[] = {
        {"nothing declared", {}, ""},
        {"a facility implements what the catalogue lists as not implemented",
         {FacilityPermissions::declared("core:app", {"name", "register_listener"})},
         "the command register_listener of core:app is implemented by its facility and listed as not implemented"},
        {"two facilities under one key",
         {FacilityPermissions::declared("core:window", {"title"}),
          FacilityPermissions::declared("core:window", {"theme"})},
         "two facilities declare the permissions of core:window"},
        {"the dialog's ask and confirm without its message command",
         {FacilityPermissions::declared("dialog", {"open", "save"})},
         "unknown permission dialog:allow-ask"},
        {"a default set naming a command its facility lacks",
         {FacilityPermissions{"extra", {"run"}, {"allow-run", "allow-walk"}}},
         "unknown permission extra:allow-walk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = PermissionSet::application(c.declared);
        // An empty error text marks a case that must build, so a new failing case always needs its
        // full message.
        if (c.error.empty()) {
            EXPECT_TRUE(set) << set.error().message();
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace varnel
