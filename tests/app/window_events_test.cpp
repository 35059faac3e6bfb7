/*
 * Checks what route_window_event does to a page's listeners and resources when its web view loads
 * a new document or is destroyed. Each test registers listeners and a resource, empties the fake
 * host's list of evaluated scripts, routes one event and looks at what is left. The two events
 * differ: a new document drops listeners but keeps resources, while destruction drops both.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"
#include "app/window_events.hpp"

namespace varnel {
namespace {

using bridge::DeliveryTarget;
using host::WindowEvent;
using host::WindowEventKind;

// An empty resource: the tests only ask whether its id still finds it.
struct Thing final : bridge::Resource {};

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        host.webviews = {{"main", "main"}, {"second", "second"}};
        bridge::BridgeOptions options;
        options.os_name = "linux";
        bridge = std::make_unique<bridge::Bridge>(host, app, permissions, std::string(test_support::test_key), options);
    }

    // Targets the web view's own window; while such a listener exists, keeps_open_on_close is
    // expected to be true for that web view.
    void listen_for_close(std::string_view webview, std::uint32_t id) {
        bridge->listeners().add(webview, "varnel://close-requested", id, DeliveryTarget::window(std::string(webview)));
    }

    test_support::FakeHost host;
    test_support::FakeApp app;
    PermissionSet permissions = test_support::test_permissions();
    std::unique_ptr<bridge::Bridge> bridge;
    bridge::ResourceTables resources;
};

// Regression: a close-requested listener of a page that was reloaded or
// left kept its window open for good, since only unlisten or the web
// view's end removed it.
TEST_F(WindowEvents, ANewDocumentForgetsTheOldPagesListenersOnly) {
    listen_for_close("main", 1);
    // The second web view shows that only the page named in the event loses its listeners.
    listen_for_close("second", 2);
    const auto rid = resources.table("main")->add(std::make_shared<Thing>());
    ASSERT_TRUE(rid);
    // Throws away scripts from the setup, so that the check below sees only what the event caused.
    host.take_evals();

    route_window_event(*bridge, resources, WindowEvent{WindowEventKind::page_loading, "main", nullptr});

    EXPECT_FALSE(bridge->keeps_open_on_close("main"));
    EXPECT_TRUE(bridge->keeps_open_on_close("second")) << "another web view's page is still there";
    EXPECT_TRUE(resources.table("main")->get<Thing>(*rid)) << "a resource lives until the page closes it";
    EXPECT_TRUE(host.take_evals().empty()) << "pages never see the new-document event";

    // The new page's own listener counts again.
    listen_for_close("main", 3);
    EXPECT_TRUE(bridge->keeps_open_on_close("main"));
}

TEST_F(WindowEvents, ADestroyedWebviewForgetsListenersAndResources) {
    bridge->listeners().add("main", "varnel://destroyed", 1, DeliveryTarget::any());
    listen_for_close("main", 2);
    const auto rid = resources.table("main")->add(std::make_shared<Thing>());
    ASSERT_TRUE(rid);
    // Without this, scripts left from the setup could spoil the exact count of one below.
    host.take_evals();

    route_window_event(*bridge, resources, WindowEvent{WindowEventKind::destroyed, "main", nullptr});

    // The page hears of it before its listeners go.
    const auto evals = host.take_evals();
    // Must be an ASSERT, since evals[0] is read next.
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_NE(evals[0].second.find("varnel://destroyed"), std::string::npos) << evals[0].second;
    EXPECT_FALSE(bridge->keeps_open_on_close("main"));
    EXPECT_FALSE(resources.table("main")->get<Thing>(*rid));
}

}  // namespace
}  // namespace varnel
