#pragma once

// The update commands on a bridge with a recording host, against the
// loopback HTTPS update server, with the installer hand-off replaced by
// seams that record the launch and the exit.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/facilities/updater_facility.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"
#include "test_support.hpp"

namespace varnel::bridge::testing {

using test_support::FakeApp;
using test_support::FakeHost;
using test_support::test_key;

inline constexpr auto k_wait = std::chrono::seconds(30);

// Printable bytes that read as an NSIS installer ("MZ" first).
inline std::string installer_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (i * 131 + 7) % 90);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

// What the hand-off was asked to do; any thread.
struct HandOffRecord {
    std::mutex mutex;
    std::vector<std::filesystem::path> launched;
    // "launch", "exit N" and what the test notes, in order.
    std::vector<std::string> events;
    std::promise<int> exit_code;
    std::shared_future<int> exited = exit_code.get_future().share();
    bool exit_called = false;

    update::HandOff hand_off() {
        update::HandOff h;
        h.launch = [this](const std::filesystem::path& program, const std::string&) -> Result<void> {
            std::lock_guard lock(mutex);
            launched.push_back(program);
            events.emplace_back("launch");
            return {};
        };
        h.exit = [this](int code) {
            std::lock_guard lock(mutex);
            events.push_back("exit " + std::to_string(code));
            if (!std::exchange(exit_called, true)) exit_code.set_value(code);
        };
        return h;
    }
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    bool called() {
        std::lock_guard lock(mutex);
        return exit_called || !launched.empty();
    }
    ~HandOffRecord() {
        // The installer folders the launches left behind.
        for (const auto& program : launched) std::filesystem::remove_all(program.parent_path());
    }
};

class UpdaterFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new update::test::SigningKey(); }
    static void TearDownTestSuite() { delete key; }

    void SetUp() override {
        updates = UpdateCommands::create({[this] { return context(); }, resources,
                                          [this] {
                                              auto edges = record.hand_off();
                                              return through_shell ? updates->shell_hand_off(std::move(edges)) : edges;
                                          }});
        auto catalogue = PermissionCatalogue::shell(declared_permissions({updates->facility()})).value();
        PermissionGrant grant;
        grant.permissions = {"updater:default"};
        grant.windows = {"main"};
        grant.context = OriginContext{OriginContext::Local{}};
        permissions = PermissionSet::build(catalogue, {grant}).value();
        BridgeOptions options;
        options.os_name = "linux";
        bridge = std::make_unique<Bridge>(host, app, permissions, std::string(test_key), std::move(options));
        bridge->register_facility(updates->facility());
        ASSERT_TRUE(bridge->setup());
    }

    void TearDown() override { updates->shut_down(); }

    // From now on the recorded launch and exit come behind the shell's own
    // clean-up step; ready once that step has asked the main loop to end.
    std::future<int> hand_off_through_shell() {
        through_shell = true;
        auto loop_end = std::make_shared<std::promise<int>>();
        auto ended = loop_end->get_future();
        app.on_exit = [this, loop_end](int code) {
            record.note("main loop asked to end with " + std::to_string(code));
            loop_end->set_value(code);
        };
        return ended;
    }

    // What the main thread does once its loop has ended: the clean-up, then
    // the release of the hand-off that waits for it.
    void clean_up_as_main_thread() {
        updates->shut_down();
        record.note("clean-up");
        EXPECT_TRUE(updates->release_hand_off());
    }

    // A fresh manifest path per test, so that tests never see each other's routes.
    std::string endpoint_path() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("/manifest/") + info->test_suite_name() + "." + info->name();
    }

    Result<update::UpdateContext> context() const {
        update::UpdateContext c;
        c.settings.endpoints.push_back(Url::parse(update::test::UpdateServer::shared().url(endpoint_path())).value());
        c.settings.pubkey = key->public_key();
        c.current_version = SemVer::parse("1.0.0").value();
        c.app_name = "Varnel";
        c.bundle_type = update::BundleType::nsis;
        c.arch = "x86_64";
        return c;
    }

    // Publishes a manifest announcing `version` with a package at `package_path`
    // signed over `signed_bytes`; `extra` is merged into the manifest.
    void publish(const std::string& version, const std::string& package_path, const std::string& signed_bytes,
                 nlohmann::json extra = nlohmann::json::object()) {
        auto& server = update::test::UpdateServer::shared();
        nlohmann::ordered_json manifest = {{"version", version}};
        for (auto& [k, v] : extra.items()) manifest[k] = v;
        manifest["platforms"] = {
            {"windows-x86_64", {{"url", server.url(package_path)}, {"signature", key->sign(signed_bytes)}}}};
        server.route(endpoint_path(), {{"status", 200}, {"body", manifest.dump()}});
    }

    std::size_t package_requests(const std::string& package_path) const {
        std::size_t n = 0;
        for (const auto& r : update::test::UpdateServer::shared().requests()) n += r["path"] == package_path;
        return n;
    }

    static update::test::SigningKey* key;
    FakeHost host;
    FakeApp app;
    PermissionSet permissions;
    std::shared_ptr<ResourceTables> resources = std::make_shared<ResourceTables>();
    HandOffRecord record;
    // Whether the recorded launch and exit come behind the shell's own
    // clean-up step, as in the application, instead of replacing it all.
    bool through_shell = false;
    std::unique_ptr<Bridge> bridge;
    std::shared_ptr<UpdateCommands> updates;
};

inline update::test::SigningKey* UpdaterFixture::key = nullptr;

}  // namespace varnel::bridge::testing
