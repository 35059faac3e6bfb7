#pragma once

// The shell's assembly: the web view host, made first, then the page bridge
// with its facilities, the windows of the configuration, and the ways the
// process ends.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "assets/app_scheme.hpp"
#include "bridge/bridge.hpp"
#include "bridge/facilities/resource_table.hpp"
#include "bridge/services.hpp"
#include "host/host.hpp"

namespace varnel {

// The internal exit code that means "restart" (the largest 32-bit signed
// integer); never seen outside the process.
inline constexpr int k_restart_exit_code = 2147483647;

class Application final : public bridge::AppControl {
public:
    // Main thread. Makes the host, and with it the services the facilities
    // reach; fails when the host cannot be made (no display).
    [[nodiscard]] static Result<std::unique_ptr<Application>> create(const AppContext& context, std::string invoke_key);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Registers a facility (before run()); facilities are set up in the
    // order they were registered.
    void register_facility(bridge::Facility facility);

    // Builds the bridge with the context's permission set (facility setup
    // steps in registration order) and runs the host's main loop. Returns
    // the process's exit code; a restart relaunches the program first and
    // returns 0. Fatal start-up errors come back as errors.
    [[nodiscard]] Result<int> run();

    // bridge::AppControl
    void exit(int code) override;
    void restart() override;

    // The web view host; it lives as long as the Application. Main thread,
    // except for what host::WebviewHost allows from any thread.
    [[nodiscard]] host::Host& host() noexcept { return *m_host; }
    // The objects pages hold by resource id, one table per web view; shared
    // by the query facilities and the updater facility.
    [[nodiscard]] const std::shared_ptr<bridge::ResourceTables>& resources() const noexcept { return m_resources; }
    [[nodiscard]] const AppContext& context() const noexcept { return m_context; }
    // What the facilities reach of the shell: the host's parts and the
    // configuration.
    [[nodiscard]] std::shared_ptr<const bridge::Services> services() const noexcept { return m_services; }
    // Made by run().
    [[nodiscard]] bridge::Bridge& bridge() noexcept { return *m_bridge; }

    // Called once on the main thread after the configured windows exist:
    // the application's only start-up hook.
    using SetupHook = std::function<Result<void>(Application&)>;
    void set_setup_hook(SetupHook hook) { m_setup_hook = std::move(hook); }

private:
    Application(const AppContext& context, std::string invoke_key);

    [[nodiscard]] Result<void> create_window(const WindowConfig& config);
    void on_window_event(const host::WindowEvent& event);
    void on_ready();

    const AppContext& m_context;
    std::string m_invoke_key;
    std::vector<bridge::Facility> m_facilities;
    AppScheme m_app_scheme;
    SetupHook m_setup_hook;
    std::shared_ptr<bridge::ResourceTables> m_resources = std::make_shared<bridge::ResourceTables>();
    // Ended in this order by the destructor: the host, then the bridge.
    std::unique_ptr<host::Host> m_host;
    std::shared_ptr<const bridge::Services> m_services;
    std::unique_ptr<bridge::Bridge> m_bridge;
    std::atomic<bool> m_restart_on_exit{false};
    std::optional<Error> m_fatal;
};

}  // namespace varnel
