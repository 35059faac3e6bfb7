#include "app/startup_update.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "bridge/bridge.hpp"
#include "bridge/facilities/dialog_facility.hpp"
#include "os/os.hpp"
#include "os/process.hpp"
#include "update/download.hpp"

namespace varnel {

std::string StartupUpdateTask::prompt_message(std::string_view version, const std::optional<std::string>& notes) {
    // The product name is part of the wording, not the configured name.
    return "Varnel " + std::string(version) + " is available.\n\n" + notes.value_or("") +
           "\n\nDownload and install now?";
}

host::MessageDialogRequest StartupUpdateTask::prompt(std::string_view version,
                                                     const std::optional<std::string>& notes) {
    host::MessageDialogRequest request;
    request.title = "Update available";
    request.message = prompt_message(version, notes);
    request.kind = host::MessageKind::info;
    request.buttons.value = host::MessageButtons::OkCancelCustom{"Update", "Later"};
    // No owner: the main window stays usable while the prompt is open.
    request.owner_window = std::nullopt;
    return request;
}

Result<StartupUpdateOutcome> StartupUpdateTask::run_or_error(const Shell& shell) {
    auto context = shell.updates->context();
    if (!context) return propagate(context);
    const UpdateSettings settings = context->settings;
    auto checker = update::UpdateChecker::create(std::move(*context));
    if (!checker) return propagate(checker);
    auto found = checker->check();
    if (!found) return propagate(found);
    if (!*found) return StartupUpdateOutcome::no_update;
    const update::UpdateInfo& info = **found;

    // The prompt reaches the main loop only while the shell lives: a task
    // that gets this far after shut-down shows nothing, which reads as "no".
    auto post = [&updates = *shell.updates](std::function<void()> work) {
        bool queued = false;
        updates.with_bridge([&](bridge::Bridge& bridge) { queued = bridge.host().post(std::move(work)); });
        return queued;
    };
    if (!bridge::ask_yes_no(post, shell.services, prompt(info.version, info.body))) {
        return StartupUpdateOutcome::declined;
    }

    // The user sees no progress and the page hears nothing of this download.
    auto bytes = update::download(info, settings, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!bytes) return propagate(bytes);
    if (auto installed = update::install(info, bytes->bytes(), settings.install_mode, shell.updates->hand_off());
        !installed) {
        return propagate(installed);
    }
    // The hand-off normally ends the process; if it ever comes back, the
    // program restarts so that it does not run on beside the installer.
    if (!shell.updates->with_bridge([](bridge::Bridge& bridge) { bridge.app().restart(); })) {
        return fail("the shell was gone before the restart");
    }
    return StartupUpdateOutcome::restarting;
}

StartupUpdateOutcome StartupUpdateTask::run(const Shell& shell) {
    return run_or_error(shell).value_or(StartupUpdateOutcome::failed);
}

void StartupUpdateTask::start(Shell shell) {
    auto started = os::start_worker("varnel-startup-update", [shell = std::move(shell)] {
        StartupUpdateOutcome outcome = StartupUpdateOutcome::failed;
        // The user never hears of a failed startup update: the program runs
        // on as if there had been none. Standard error keeps one line of it
        // for whoever looks into why an update did not come.
        try {
            auto ended = run_or_error(shell);
            if (ended) {
                outcome = *ended;
            } else {
                std::fprintf(stderr, "startup update: %s\n", ended.error().message().c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "startup update: %s\n", e.what());
        }
        if (outcome != StartupUpdateOutcome::restarting) return;
        // A restart asked off the main thread: the process exit ends us.
        os::park_thread_until_exit();
    });
    // A worker that cannot start is dropped on purpose too, like every
    // failure of the startup update.
    (void)started;
}

}  // namespace varnel
