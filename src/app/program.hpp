#pragma once

// The whole program, from the invoke key to the exit code: what main()
// runs. A build may add facilities of its own (the end-to-end test build
// adds one that the product does not have).

#include <vector>

#include "bridge/facility.hpp"
#include "config/permission_set.hpp"

namespace varnel {

struct ProgramExtras {
    // Registered after the shell's own facilities, in this order.
    std::vector<bridge::Facility> facilities;
    // Their permissions; each one's default set is granted to the main
    // window's local pages.
    std::vector<FacilityPermissions> permissions;
};

// Main thread. Returns the process's exit code; fatal start-up errors end
// the process with a message on standard error.
[[nodiscard]] int run_program(ProgramExtras extras);

}  // namespace varnel
