// The whole program's fatal start-up stops, each in a process of its own
// (program_start_probe.cpp): what it writes to standard error and the exit
// code it ends with. Both come before the host or any window exists.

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

Ended run_probe(const char* mode) {
    Ended ended;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return ended;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char program[] = VARNEL_PROGRAM_START_PROBE;
    std::string mode_text = mode;
    char* argv[] = {program, mode_text.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program, &actions, nullptr, argv, environ);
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

TEST(ProgramStart, FatalStopsSayWhyAndEndWithTheirCode) {
    struct Case {
        const char* name;
        const char* mode;
        int code;
        std::string error_output;
    };
    const Case cases[] = {
        {"the context fails on its thread", "context-fails", 101,
         "the generated application context failed during creation: unknown permission extra:no-such\n"},
        {"the context thread cannot be made with its stack", "no-room-for-thread", 1,
         "unable to create thread with 8MiB stack\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory does not survive an address-space limit.
        if (std::string(c.mode) == "no-room-for-thread") continue;
#endif
        const Ended ended = run_probe(c.mode);
        EXPECT_EQ(ended.code, c.code);
        EXPECT_EQ(ended.error_output, c.error_output);
    }
}

}  // namespace
