#pragma once

// The once-per-start update prompt: checks for a newer release, asks the user
// in a native message dialog, and on consent downloads, verifies and installs
// it. Every error ends the task without a word to the user (one line on
// standard error); the application keeps running.
//
// Threads: run() blocks its thread (network, the user's answer) and must not
// run on the main thread; start() runs it on a detached worker that nobody
// waits for. The task reaches the shell only through UpdateCommands, so once
// the shell shuts the update commands down the task touches nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/facilities/updater_facility.hpp"
#include "bridge/services.hpp"
#include "host/dialogs.hpp"

namespace varnel {

// How the task ended, for tests; the task itself reports nothing.
enum class StartupUpdateOutcome { failed, no_update, declined, restarting };

class StartupUpdateTask {
public:
    struct Shell {
        std::shared_ptr<bridge::UpdateCommands> updates;
        // The prompt is shown through its dialogs, on the main thread.
        std::shared_ptr<const bridge::Services> services;
    };

    // "Varnel <version> is available.\n\n<notes>\n\nDownload and install now?"
    [[nodiscard]] static std::string prompt_message(std::string_view version, const std::optional<std::string>& notes);
    [[nodiscard]] static host::MessageDialogRequest prompt(std::string_view version,
                                                           const std::optional<std::string>& notes);

    // Check, prompt, download and install, on the calling thread.
    [[nodiscard]] static StartupUpdateOutcome run(const Shell& shell);

    // run() with the error that ended it, when one did.
    [[nodiscard]] static Result<StartupUpdateOutcome> run_or_error(const Shell& shell);

    // run() on a detached worker. A failure to start the thread is dropped
    // like every other failure of the task.
    static void start(Shell shell);
};

}  // namespace varnel
