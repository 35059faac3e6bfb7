/*
 * Runs work on a separate thread with a chosen stack size, and starts a second copy of the running
 * program. run_on_thread hands a ThreadStart to thread_main, which names the thread before it runs
 * the work. relaunch_self rebuilds the arguments from /proc and spawns the executable without
 * waiting for it to end.
 */
#include "os/process.hpp"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace varnel::os {

namespace {

struct ThreadStart {
    std::function<void()> work;
    std::string name;
};

void* thread_main(void* data) {
    auto* start = static_cast<ThreadStart*>(data);
    name_this_thread(start->name);
    start->work();
    return nullptr;
}

std::string stack_error(std::size_t stack_bytes) {
    return "unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) + "MiB stack";
}

}  // namespace

// pthread_setname_np rejects a name longer than 15 bytes plus its terminator, so a longer one is
// cut rather than lost.
void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

Result<void> run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> work) {
    // The new thread reads this object on the caller's stack through a pointer, so the join below
    // must finish before this function returns.
    ThreadStart start{std::move(work), std::string(name)};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return fail(stack_error(stack_bytes));
    pthread_t thread{};
    const bool ok = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                    pthread_create(&thread, &attributes, thread_main, &start) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) return fail(stack_error(stack_bytes));
    pthread_join(thread, nullptr);
    return {};
}

Result<void> relaunch_self() {
    // /proc/self/cmdline holds the arguments exactly as this process got
    // them, NUL-separated; /proc/self/exe is the executable even if argv[0]
    // was something else.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        // For "a", NUL, "b", NUL the arguments start at 0 and 2, and 4 ends the loop. Without a
        // final NUL, substr clamps the oversized length to the rest.
        args.push_back(raw.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    char exe[4096];
    // readlink writes no terminator, so one byte is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return fail(std::string("cannot find the executable: ") + std::strerror(errno));
    exe[n] = '\0';
    if (args.empty()) args.emplace_back(exe);

    // These pointers refer into args, which must stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number, so the text comes from rc, not errno.
    if (rc != 0) return fail(std::string("cannot start ") + exe + ": " + std::strerror(rc));
    return {};
}

}  // namespace varnel::os
