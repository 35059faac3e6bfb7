// The whole program started in a way that makes its start-up stop fatally,
// for program_test.cpp. A fresh process: a forked test runner would hand
// the context thread a cached stack of a thread that ran before.
//
//   varnel_program_start_probe context-fails | no-room-for-thread | setup-fails | start
//                              | exit-without-loop | restart-without-loop
//
// The last two run the application's main loop to its end (the start-up
// hook ends it), then ask it to exit (with code 3) or to restart, which no
// loop takes any more. A process the restart starts again only says so on
// standard error and ends with 0.
//
// Every mode but no-room-for-thread needs a display: the host is made
// before the facilities and their permission set. start starts the program
// as it is, which the build made without a main window stops
// (varnel_program_start_probe_no_main). no-room-for-thread limits the
// address space the Linux way and exists only there.

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "app/app_context.hpp"
#include "app/application.hpp"
#include "app/program.hpp"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (std::getenv("VARNEL_PROBE_RELAUNCHED") != nullptr) {
        std::fprintf(stderr, "started again with: %s\n", argc == 2 ? argv[1] : "(nothing)");
        return 0;
    }
    if (mode == "exit-without-loop" || mode == "restart-without-loop") {
        auto context = varnel::build_app_context();
        if (!context) return 4;
        auto made = varnel::Application::create(**context, "probe-invoke-key");
        if (!made) return 6;
        varnel::Application& app = **made;
        app.set_setup_hook([](varnel::Application& a) -> varnel::Result<void> {
            (void)a.host().request_exit(0);
            return {};
        });
        if (auto ran = app.run(); !ran || *ran != 0) return 7;
        if (mode == "exit-without-loop") {
            app.exit(3);
        } else {
#ifdef _WIN32
            ::_putenv("VARNEL_PROBE_RELAUNCHED=1");
#else
            ::setenv("VARNEL_PROBE_RELAUNCHED", "1", 1);
#endif
            app.restart();
        }
        return 5;  // not reached: both end the process
    }
    varnel::ProgramExtras extras;
    if (mode == "context-fails") {
        // A facility that claims the window facility's permissions.
        varnel::bridge::Facility facility;
        facility.name = "probe";
        facility.permission_key = "core:window";
        facility.commands.emplace("title",
                                  [](varnel::bridge::CommandCall&) { return varnel::bridge::CommandResult(nullptr); });
        extras.facilities.push_back(std::move(facility));
#ifndef _WIN32
    } else if (mode == "no-room-for-thread") {
        // 2 MiB more address space than is mapped now: not enough for the
        // context thread's 8 MiB stack.
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 8;
#endif
    } else if (mode == "setup-fails") {
        varnel::bridge::Facility facility;
        facility.name = "probe";
        facility.setup = [](varnel::bridge::Bridge&) -> varnel::Result<void> {
            return varnel::fail("its settings cannot be read");
        };
        extras.facilities.push_back(std::move(facility));
    } else if (mode != "start") {
        std::fprintf(stderr,
                     "usage: varnel_program_start_probe context-fails | no-room-for-thread | setup-fails | start | "
                     "exit-without-loop | restart-without-loop\n");
        return 2;
    }
    return varnel::run_program(std::move(extras));
}
