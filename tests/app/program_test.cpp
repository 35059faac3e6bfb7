// The whole program's fatal start-up stops, and an exit or restart that no
// main loop takes, each in a process of its own (program_start_probe.cpp):
// what it writes to standard error and the exit code it ends with.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

struct Ended {
    int code = -1;  // the exit code, or -1 when the process did not exit
    std::string error_output;
};

// Runs `program` with `mode`, on a virtual display of its own when `display`.
Ended run_probe(const char* probe, const char* mode, bool display) {
    Ended ended;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return ended;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char xvfb_run[] = "/usr/bin/xvfb-run";
    char any_display[] = "-a";
    std::string program_text = probe;
    char* program = program_text.data();
    std::string mode_text = mode;
    char* direct[] = {program, mode_text.data(), nullptr};
    char* on_display[] = {xvfb_run, any_display, program, mode_text.data(), nullptr};
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, display ? xvfb_run : program, &actions, nullptr, display ? on_display : direct, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) ended.error_output.append(buffer, n);
        int status = 0;
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    }
    ::close(pipe_ends[0]);
    return ended;
}

TEST(ProgramStart, EachStopSaysWhyAndEndsWithItsCode) {
    struct Case {
        const char* name;
        const char* probe;
        const char* mode;
        bool display;
        int code;
        std::string error_output;
    };
    const Case cases[] = {
        {"the context fails on its thread", VARNEL_PROGRAM_START_PROBE, "context-fails", true, 101,
         "the generated application context failed during creation: two facilities declare the permissions of "
         "core:window\n"},
        {"the context thread cannot be made with its stack", VARNEL_PROGRAM_START_PROBE, "no-room-for-thread", false, 1,
         "unable to create thread with 8MiB stack\n"},
        {"a facility's setup step fails", VARNEL_PROGRAM_START_PROBE, "setup-fails", true, 1,
         "error while running the application: probe: its settings cannot be read\n"},
        {"no window labelled main", VARNEL_PROGRAM_START_PROBE_NO_MAIN, "start", true, 1,
         "Failed to setup app: no web view window labelled main\n"},
        // The loop has ended and takes no request: the process ends at once
        // with the code, or starts again with its arguments and ends with 0.
        {"exit without a loop", VARNEL_PROGRAM_START_PROBE, "exit-without-loop", true, 3, ""},
        {"restart without a loop", VARNEL_PROGRAM_START_PROBE, "restart-without-loop", true, 0,
         "started again with: restart-without-loop\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory does not survive an address-space limit.
        if (std::string(c.mode) == "no-room-for-thread") continue;
#endif
        const Ended ended = run_probe(c.probe, c.mode, c.display);
        EXPECT_EQ(ended.code, c.code);
        if (c.display) {
            // GTK and the web view's own processes may write warnings of
            // their own on a bare virtual display, before and after it: the
            // stop's line must be one of the lines.
            const std::string lines = "\n" + ended.error_output;
            EXPECT_NE(lines.find("\n" + c.error_output), std::string::npos) << ended.error_output;
        } else {
            EXPECT_EQ(ended.error_output, c.error_output);
        }
    }
}

}  // namespace
