// The program as main() runs it: the context, the host, the shell's
// facilities and their permission set, the start-up hook and the main loop.

#include "app/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_context.hpp"
#include "app/application.hpp"
#include "app/setup_hook.hpp"
#include "app/shell_facilities.hpp"
#include "bridge/invoke_key.hpp"
#include "os/os.hpp"
#include "os/process.hpp"

namespace {

constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

namespace varnel {

int run_program(ProgramExtras extras) {
    os::restrict_library_search();
    auto invoke_key = varnel::bridge::generate_invoke_key();
    if (!invoke_key) fatal("Failed to setup app: " + invoke_key.error().message());

    // The context is built on a thread of its own with a large stack; the
    // main thread keeps the default one and waits.
    varnel::Result<std::unique_ptr<varnel::AppContext>> context = varnel::fail("not built");
    if (auto ran = varnel::os::run_on_thread("varnel-context", k_context_stack_bytes,
                                             [&] { context = varnel::build_app_context(); });
        !ran) {
        fatal(ran.error().message());
    }
    const auto context_failed = [](const varnel::Error& error) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", error.message().c_str());
        return 101;
    };
    if (!context) return context_failed(context.error());

    auto made = varnel::Application::create(**context, std::move(*invoke_key));
    if (!made) fatal(made.error().message());
    varnel::Application& app = **made;
    varnel::ShellFacilityOptions options;
    options.services = app.services();
    options.queries.resources = app.resources();
    options.queries.os_name = std::string(varnel::host::host_platform().os_name);
    options.extras = std::move(extras.facilities);
    auto shell = varnel::shell_facilities(std::move(options));
    if (auto granted = varnel::grant_permissions(**context, varnel::bridge::declared_permissions(shell.facilities));
        !granted) {
        return context_failed(granted.error());
    }
    for (auto& facility : shell.facilities) app.register_facility(std::move(facility));
    auto updates = shell.updates;
    app.set_setup_hook([updates](varnel::Application& a) { return varnel::setup_hook(a, updates); });

    auto code = app.run();
    // Update workers may still be blocked on the network or a dialog; from
    // here on they reach nothing of the shell that is about to go.
    updates->shut_down();
    if (!code) fatal(code.error().message());
    std::fflush(nullptr);
    // An installer hand-off that ended the loop has waited for this
    // clean-up; it now starts the installer and ends the process with 0, and
    // returning from here could end the process before the installer starts.
    if (updates->release_hand_off()) {
        os::park_thread_until_exit();
    }
    return *code;
}

}  // namespace varnel
