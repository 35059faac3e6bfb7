#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "os/process.hpp"

namespace varnel::os {

Result<void> start_worker(std::string name, std::function<void()> work) {
    try {
        std::thread([name = std::move(name), work = std::move(work)] {
            name_this_thread(name);
            try {
                work();
            } catch (const std::exception& e) {
                // Nothing may unwind out of a thread; the work catches what it
                // can answer, so this is a fault worth a line.
                std::fprintf(stderr, "varnel: worker %s failed: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "varnel: worker %s failed\n", name.c_str());
            }
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("unable to start a worker thread: ") + e.what());
    }
    return {};
}

}  // namespace varnel::os
