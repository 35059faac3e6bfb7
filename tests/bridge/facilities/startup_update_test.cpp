#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup_update.hpp"
#include "updater_fixture.hpp"

namespace varnel {
namespace {

using bridge::testing::installer_bytes;
using update::test::UpdateServer;

// Answers every prompt at once with a fixed answer and records the request.
class FakeDialogs final : public host::DialogBackend {
public:
    explicit FakeDialogs(host::MessageAnswer answer) : m_answer(std::move(answer)) {}

    // Records the request before calling `done`, so `shown` is filled by the time the task acts on
    // the answer. `done` runs inside this call, which means no event loop has to turn for the
    // prompt to finish.
    void show_message(host::MessageDialogRequest request, std::function<void(host::MessageAnswer)> done) override {
        shown.push_back(std::move(request));
        done(m_answer);
    }
    // Open and save both answer at once as if the user had picked nothing, so a caller would not
    // be left waiting.
    void show_open(host::OpenDialogRequest, std::function<void(std::vector<std::string>)> done) override { done({}); }
    void show_save(host::SaveDialogRequest, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }

    std::vector<host::MessageDialogRequest> shown;

private:
    host::MessageAnswer m_answer;
};

// Lives at namespace scope and so outlasts the Services objects the tests build from it.
const AppConfig config{};

host::MessageAnswer custom(std::string label) { return {host::MessageAnswer::Kind::custom, std::move(label)}; }

TEST(StartupUpdatePrompt, MessageHoldsVersionNotesAndTheQuestion) {
    struct Case {
        const char* name;
        std::optional<std::string> notes;
        const char* expected;
    };
    // Missing notes count as empty text and the blank lines around them stay, which is why the
    // second case has four newlines in a row.
    const Case cases[] = {
        {"one line of notes", "Faster start",
         "Varnel 1.2.0 is available.\n\nFaster start\n\nDownload and install now?"},
        {"no notes", std::nullopt, "Varnel 1.2.0 is available.\n\n\n\nDownload and install now?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartupUpdateTask::prompt_message("1.2.0", c.notes), c.expected);
    }
}

class StartupUpdateTest : public bridge::testing::UpdaterFixture {
protected:
    // The shell as the prompt sees it: the fixture's host with `dialogs`.
    std::shared_ptr<const bridge::Services> services_with(FakeDialogs& dialogs) {
        auto services =
            std::make_shared<bridge::Services>(config, bridge::Services::HostParts{&host, nullptr, &dialogs, nullptr});
        return services;
    }

    // Each run gets fresh services, but `updates` belongs to the fixture and is the same for all
    // runs in one test.
    StartupUpdateOutcome run(FakeDialogs& dialogs) { return StartupUpdateTask::run({updates, services_with(dialogs)}); }
};

TEST_F(StartupUpdateTest, OnlyUpdateDownloadsAndABadSignatureInstallsNothing) {
    const std::string package = installer_bytes(2048);
    const std::string path = "/startup/tampered";
    // The server sends 2049 bytes while the manifest is published for the 2048 in `package`, so
    // the download succeeds and the signature check fails.
    UpdateServer::shared().route(path, {{"status", 200}, {"body", package + "!"}});
    publish("2.0.0", path, package, {{"notes", "Fixes"}});

    struct Case {
        const char* name;
        host::MessageAnswer answer;
        StartupUpdateOutcome outcome;
        std::size_t downloads;
    };
    // A default-made answer stands for Esc and must count as "no", just like the Later button.
    // Only the Update label leads to a download.
    const Case cases[] = {
        {"Later", custom("Later"), StartupUpdateOutcome::declined, 0},
        {"Esc", {}, StartupUpdateOutcome::declined, 0},
        {"Update, signature fails", custom("Update"), StartupUpdateOutcome::failed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is the same for all cases, so earlier requests have to be subtracted.
        const std::size_t before = package_requests(path);
        FakeDialogs dialogs(c.answer);
        EXPECT_EQ(run(dialogs), c.outcome);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const auto& shown = dialogs.shown[0];
        EXPECT_EQ(shown.title, "Update available");
        EXPECT_EQ(shown.message, StartupUpdateTask::prompt_message("2.0.0", "Fixes"));
        EXPECT_EQ(shown.kind, host::MessageKind::info);
        EXPECT_FALSE(shown.owner_window);
        const auto* buttons = std::get_if<host::MessageButtons::OkCancelCustom>(&shown.buttons.value);
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->ok, "Update");
        EXPECT_EQ(buttons->cancel, "Later");
        // Zero for a refusal shows that nothing is fetched before consent; one for Update shows
        // that a failed signature is not followed by a second try.
        EXPECT_EQ(package_requests(path) - before, c.downloads);
    }
    // The error that ended the task is kept for standard error, not lost.
    FakeDialogs update(custom("Update"));
    // run() reports only an outcome, so the error text has to be read through run_or_error().
    const auto ended = StartupUpdateTask::run_or_error({updates, services_with(update)});
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "The signature verification failed");
    // The application keeps running: nothing launched, no exit, no restart.
    EXPECT_FALSE(record.called());
    EXPECT_FALSE(app.exit_code);
    EXPECT_EQ(app.restarts, 0);
}

TEST_F(StartupUpdateTest, FailuresAndNoUpdateShowNothing) {
    update::test::RefusingPort refused;
    struct Case {
        const char* name;
        nlohmann::json route;
        StartupUpdateOutcome outcome;
    };
    // A 204 and a manifest for 1.0.0, the version already running, both mean there is nothing to
    // do. A 500 or a body that is not a manifest counts as a failure, yet the user is not told of
    // either kind.
    const Case cases[] = {
        {"no update", {{"status", 204}}, StartupUpdateOutcome::no_update},
        {"same version",
         {{"status", 200},
          {"body",
           R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://localhost/p","signature":"c2ln"}}})"}},
         StartupUpdateOutcome::no_update},
        {"server error", {{"status", 500}, {"body", "x"}}, StartupUpdateOutcome::failed},
        {"not a manifest", {{"status", 200}, {"body", "<html>"}}, StartupUpdateOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer::shared().route(endpoint_path(), c.route);
        // The dialog would consent if asked, so an empty `shown` is down to the task and not to
        // the answer.
        FakeDialogs dialogs(custom("Update"));
        EXPECT_EQ(run(dialogs), c.outcome);
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_FALSE(record.called());
}

TEST_F(StartupUpdateTest, ConsentInstallsAndRestartsIfTheHandOffReturns) {
    const std::string package = installer_bytes(2048);
    UpdateServer::shared().route("/startup/good", {{"status", 200}, {"body", package}});
    publish("2.0.0", "/startup/good", package);
    FakeDialogs dialogs(custom("Update"));
    // The recorded exit returns instead of ending the process, so the task runs on past the
    // hand-off, asks for a restart and reports that.
    EXPECT_EQ(run(dialogs), StartupUpdateOutcome::restarting);
    ASSERT_EQ(record.exited.wait_for(bridge::testing::k_wait), std::future_status::ready);
    EXPECT_EQ(record.exited.get(), 0);
    EXPECT_EQ(record.launched.size(), 1u);
    EXPECT_EQ(app.restarts, 1);
}

// Regression: the startup update shares the page's hand-off, which started
// the installer before the shell's clean-up.
TEST_F(StartupUpdateTest, ConsentCleansUpFirstThenStartsTheInstallerThenEnds) {
    const std::string package = installer_bytes(2048);
    UpdateServer::shared().route("/startup/ordered", {{"status", 200}, {"body", package}});
    publish("2.0.0", "/startup/ordered", package);
    // Has to be in place before the task starts, so that the hand-off goes through the shell's
    // steps and the future can report the request to end the loop.
    auto loop_ended = hand_off_through_shell();
    FakeDialogs dialogs(custom("Update"));
    auto task_done = std::make_shared<std::promise<void>>();
    auto done = task_done->get_future();
    // The launch is expected only after the clean-up that the test's own thread performs below, so
    // the task needs another thread. Called directly, it would keep this thread from ever reaching
    // that step.
    std::thread([this, &dialogs, task_done] {
        (void)run(dialogs);
        task_done->set_value();
    }).detach();
    ASSERT_EQ(loop_ended.wait_for(bridge::testing::k_wait), std::future_status::ready);
    // Comes only after the loop was asked to end, the same point at which the real main thread
    // would clean up.
    clean_up_as_main_thread();

    // The result is kept and asserted later, so that on a timeout the recorded events are still
    // compared and show how far the sequence got.
    const bool exited = record.exited.wait_for(bridge::testing::k_wait) == std::future_status::ready;
    {
        std::lock_guard lock(record.mutex);
        const std::vector<std::string> order = {"main loop asked to end with 0", "clean-up", "launch", "exit 0"};
        EXPECT_EQ(record.events, order);
    }
    ASSERT_TRUE(exited);
    // The task is over before `dialogs` goes.
    ASSERT_EQ(done.wait_for(bridge::testing::k_wait), std::future_status::ready);
}

TEST_F(StartupUpdateTest, AfterShutDownTheTaskReachesNothing) {
    const std::string package = installer_bytes(2048);
    UpdateServer::shared().route("/startup/late", {{"status", 200}, {"body", package}});
    publish("2.0.0", "/startup/late", package);
    // The main loop ended while the check was on the network: the prompt
    // cannot be queued any more, which counts as "no".
    updates->shut_down();
    // This dialog would say yes, so the declined outcome below comes from the closed queue and not
    // from the user's answer.
    FakeDialogs dialogs(custom("Update"));
    EXPECT_EQ(run(dialogs), StartupUpdateOutcome::declined);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(package_requests("/startup/late"), 0u);
}

}  // namespace
}  // namespace varnel
