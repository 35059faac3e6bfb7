#pragma once

// Threads (with a chosen stack, named workers) and the relaunch of this
// program; each platform folder implements what differs.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace varnel::os {

// Runs `work` on a new thread named `name` with a stack of `stack_bytes`,
// and waits for it to finish. Fails with "unable to create thread with
// <N>MiB stack" when the thread cannot be created.
[[nodiscard]] Result<void> run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> work);

// Starts `work` on a new detached thread named `name`: every worker of the
// shell (update commands, the startup update, native dialogs) starts here.
// Nothing joins a worker, so `work` must hold whatever it uses; the process
// exit ends any worker still running. An exception that leaves `work` is
// reported on standard error. Fails when no thread can be made.
[[nodiscard]] Result<void> start_worker(std::string name, std::function<void()> work);

// Names the calling thread for debuggers and crash reports (Linux keeps 15
// characters). Only an aid: a failure changes nothing.
void name_this_thread(const std::string& name);

// Starts this executable again with the same command-line arguments (all but
// the program path). Returns once the new process is started.
[[nodiscard]] Result<void> relaunch_self();

}  // namespace varnel::os
