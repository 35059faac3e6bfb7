#pragma once

// The whole program, from the invoke key to the exit code: what main()
// runs. A build may add facilities of its own (the end-to-end test build
// adds one that the product does not have).

#include <vector>

#include "bridge/facility.hpp"

namespace varnel {

struct ProgramExtras {
    // Registered after the shell's own facilities, in this order. Each one's
    // commands are granted to the main window's local pages under its
    // permission key, as the shell's own are.
    std::vector<bridge::Facility> facilities;
};

// Main thread. Returns the process's exit code; fatal start-up errors end
// the process with a message on standard error.
[[nodiscard]] int run_program(ProgramExtras extras);

}  // namespace varnel
