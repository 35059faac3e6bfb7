#pragma once

// Threads with a chosen stack and the relaunch of this program; each
// platform folder implements them.

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace varnel::os {

// Runs `work` on a new thread named `name` with a stack of `stack_bytes`,
// and waits for it to finish. Fails with "unable to create thread with
// <N>MiB stack" when the thread cannot be created.
[[nodiscard]] Result<void> run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> work);

// Starts this executable again with the same command-line arguments (all but
// the program path). Returns once the new process is started.
[[nodiscard]] Result<void> relaunch_self();

}  // namespace varnel::os
