#include <chrono>
#include <thread>

#include "os/os.hpp"

namespace varnel::os {

void park_thread_until_exit() {
    // A day at a time: a sleep needs some length, and no length ends the
    // wait. The process exit ends the thread wherever it stands.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace varnel::os
