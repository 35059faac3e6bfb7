#pragma once

// The `updater` facility: the page's update commands ("check", "download",
// "install", "download_and_install") over the update client. A found update
// and a downloaded package stay in the calling web view's resource table and
// are named to the page by resource ids.
//
// Threads: the handlers run on the main thread, read their arguments there
// and hand the network and installer work to a worker thread of its own per
// call, which answers the call. Workers reach the shell (answers, progress
// messages, the application's exit) only through this object; after
// shut_down() they reach nothing, so a worker still blocked on the network
// or on a dialog when the main loop ends can never touch a destroyed bridge.
// The process does not wait for them.
//
// The installer hand-off runs in this order: the shell's exit clean-up, then
// the installer starts, then the process ends at once with 0. Its worker
// asks the main loop to end and waits; the main thread, once the loop has
// ended and the clean-up has run (shut_down() among it), calls
// release_hand_off() and leaves the end of the process to the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/facilities/resource_table.hpp"
#include "bridge/facility.hpp"
#include "common/error.hpp"
#include "update/installer.hpp"
#include "update/update_checker.hpp"

namespace varnel::bridge {

// What `check` stores: the update as found.
class UpdateResource final : public Resource {
public:
    explicit UpdateResource(update::UpdateInfo found) : info(std::move(found)) {}
    const update::UpdateInfo info;
};

// What `download` stores: the verified package bytes.
class PackageResource final : public Resource {
public:
    explicit PackageResource(update::ByteBuffer verified) : bytes(std::move(verified)) {}
    const update::ByteBuffer bytes;
};

struct UpdateCommandsOptions {
    // Reads the update settings from the configuration; run by the
    // facility's setup step, whose failure stops the start-up.
    std::function<Result<update::UpdateContext>()> load_context;
    std::shared_ptr<ResourceTables> resources;
    // The installer hand-off. Empty: shell_hand_off() over the OS shell and
    // the process exit. Tests replace it to watch launch and exit.
    std::function<update::HandOff()> hand_off;
};

class UpdateCommands : public std::enable_shared_from_this<UpdateCommands> {
public:
    [[nodiscard]] static std::shared_ptr<UpdateCommands> create(UpdateCommandsOptions options);

    UpdateCommands(const UpdateCommands&) = delete;
    UpdateCommands& operator=(const UpdateCommands&) = delete;

    // The facility "updater". Its setup step loads the update context and
    // remembers the bridge that answers later.
    [[nodiscard]] Facility facility();

    // A copy of the update context loaded by the setup step. Any thread.
    [[nodiscard]] Result<update::UpdateContext> context() const;

    // The hand-off that install steps use (see the options).
    [[nodiscard]] update::HandOff hand_off();

    // `edges` (the launch and the exit) behind the shell's exit clean-up:
    // the clean-up step asks the main loop to end and returns once the main
    // thread has called release_hand_off(). When the shell is gone or going
    // already, or another hand-off is under way, the step never returns, so
    // that nothing is started without the clean-up; the process ends
    // without this worker.
    [[nodiscard]] update::HandOff shell_hand_off(update::HandOff edges);

    // Main thread, after the main loop has ended and the exit clean-up has
    // run: lets a hand-off that waits for the clean-up go on, and returns
    // true; the caller then must not end the process itself, the hand-off
    // does. False when no hand-off waits.
    bool release_hand_off();

    // Runs `work` with the bridge under the shell lock while the shell
    // lives, and returns true; false before setup or after shut_down().
    // `work` must not block on the main thread.
    bool with_bridge(const std::function<void(Bridge&)>& work);

    // Main thread, after the main loop has ended and before the bridge goes:
    // calls still running are dropped unanswered, and workers reach nothing
    // from now on.
    void shut_down();

    // Workers whose command has not returned yet. Any thread; for tests that
    // must let every worker finish before their process ends.
    [[nodiscard]] std::size_t running_workers() const noexcept { return m_running_workers.load(); }

private:
    struct Pending {
        Responder responder;
        std::optional<Channel> channel;
    };
    using CallId = std::uint64_t;

    explicit UpdateCommands(UpdateCommandsOptions options) : m_options(std::move(options)) {}

    CommandResult check(CommandCall& call);
    CommandResult download(CommandCall& call, bool then_install);
    CommandResult install(CommandCall& call);

    // The clean-up step of shell_hand_off(); false when it cannot be had.
    bool clean_up_for_hand_off();

    // Runs `work` on a new worker thread that owns call `id`; exceptions
    // become the call's rejection.
    void spawn(CallId id, std::function<void()> work);
    CallId track(Responder responder, std::optional<Channel> channel);
    void send(CallId id, std::string json_text);
    void answer(CallId id, InvokeResponse response);
    // A successful install ends the process: the page gets no answer.
    void drop(CallId id);

    UpdateCommandsOptions m_options;
    mutable std::mutex m_mutex;
    Bridge* m_bridge = nullptr;
    bool m_shut_down = false;
    enum class HandOffState { none, waiting, released };
    HandOffState m_hand_off = HandOffState::none;
    std::condition_variable m_hand_off_released;
    std::optional<update::UpdateContext> m_context;
    CallId m_next_call = 0;
    std::atomic<std::size_t> m_running_workers{0};
    std::map<CallId, Pending> m_pending;
};

// What `check` answers for a found update, keys in the page's order; fails
// with "Failed to format date" when the date has no RFC 3339 form.
[[nodiscard]] Result<nlohmann::ordered_json> update_metadata(ResourceId rid, const update::UpdateInfo& info);

// The progress messages of one download, in the page's shapes.
[[nodiscard]] std::string started_message(std::optional<std::uint64_t> content_length);
[[nodiscard]] std::string progress_message(std::size_t chunk_length);
[[nodiscard]] std::string finished_message();

}  // namespace varnel::bridge
