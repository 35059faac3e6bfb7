// Round trips through the real WebKitGTK web view, under Xvfb in CI:
// our invoke path (page -> ipc scheme -> bridge -> answer -> page) against
// a bare custom-scheme fetch of the same size answered by a trivial native
// handler. Also reports the time from process start to the page's first
// script, and the peak memory of the whole process tree (the UI process and
// WebKit's web and network processes).
//
// Prints one line per figure; exits 0 when the page reported, 1 otherwise.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/facilities/process_facility.hpp"
#include "config/permission_set.hpp"
#include "host/host.hpp"

namespace varnel {
namespace embedded {
std::string_view bench_page();
}

namespace {

// The bench's process control: an exit ends the loop, nothing restarts.
class EndLoop final : public bridge::AppControl {
public:
    host::Host* host = nullptr;
    void exit(int code) override { host->request_exit(code); }
    void restart() override { host->request_exit(0); }
};

long kib_field(const std::string& status_path, const char* field) {
    std::ifstream in(status_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Peak resident memory (VmHWM) of this process and every descendant.
long tree_peak_kib(pid_t root) {
    long total = kib_field("/proc/" + std::to_string(root) + "/status", "VmHWM:");
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return total;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == root) total += tree_peak_kib(std::stoi(pid));
    }
    closedir(proc);
    return total;
}

double process_age_ms() {
    // Field 22 of /proc/self/stat is the start time in clock ticks after boot.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 22; ++i) fields >> skip;
    unsigned long long start_ticks = 0;
    fields >> start_ticks;
    std::ifstream uptime_file("/proc/uptime");
    double uptime_s = 0;
    uptime_file >> uptime_s;
    return (uptime_s - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

}  // namespace
}  // namespace varnel

int main() {
    using namespace varnel;
    auto permissions = PermissionSet::application("varnel");
    auto key = bridge::generate_invoke_key();
    if (!permissions || !key) return 1;

    EndLoop end_loop;
    host::HostOptions options;
    options.identifier = "net.brimdal.varnel.bench";
    options.app_scheme = "varnel";
    auto host = host::create_host(std::move(options));
    if (!host) {
        std::fprintf(stderr, "webview bench: no display\n");
        return 1;
    }
    end_loop.host = host.get();
    bridge::BridgeOptions bridge_options;
    bridge_options.os_name = "linux";
    bridge::Bridge bridge(*host, end_loop, *permissions, *key, bridge_options);
    bridge.register_facility(bridge::process_facility());
    if (!bridge.setup()) return 1;

    double first_script_ms = 0;
    nlohmann::json result;
    std::atomic<bool> reported{false};
    host::WebviewHooks hooks;
    hooks.init_scripts = bridge.init_scripts("main", "main");
    hooks.schemes.emplace("varnel", [&](HttpRequest, const host::Caller&, host::Responder respond) {
        if (first_script_ms == 0) first_script_ms = process_age_ms();
        respond({200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_page())});
    });
    hooks.schemes.emplace("ipc", [&](HttpRequest request, const host::Caller& caller, host::Responder respond) {
        bridge.handle_ipc_request(std::move(request), caller, std::move(respond));
    });
    hooks.schemes.emplace("floor", [&](HttpRequest request, const host::Caller&, host::Responder respond) {
        const HeaderList cors{{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Headers", "*"},
                              {"Access-Control-Allow-Methods", "*"},
                              {"Content-Type", "application/json"}};
        if (request.url.ends_with("/result")) {
            result = nlohmann::json::parse(request.body, nullptr, false);
            reported.store(true);
            host->request_exit(0);
        }
        respond({200, cors, "null"});
    });
    hooks.on_message = [&](std::string text, const host::Caller& caller) { bridge.handle_message(text, caller); };

    WindowConfig window;
    window.label = "main";
    window.url.kind = WindowUrl::Kind::app;
    window.url.text = "bench.html";
    window.incognito = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    host->run([&] {
        if (!host->create_window(window, std::move(hooks))) host->request_exit(1);
        // A page that never reports must not hang the run.
        std::thread([&, deadline] {
            while (std::chrono::steady_clock::now() < deadline && !reported.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            if (!reported.load()) host->request_exit(1);
        }).detach();
    });
    const long peak_kib = tree_peak_kib(getpid());
    if (!result.is_object()) {
        std::fprintf(stderr, "webview bench: the page did not report\n");
        return 1;
    }
    const double ours = result["ours"]["mean_ms"].get<double>();
    const double floor = result["floor"]["mean_ms"].get<double>();
    for (const auto& [name, field] :
         {std::pair{"invoke round trip", "ours"}, std::pair{"bare scheme fetch", "floor"}}) {
        const auto& r = result[field];
        std::printf("%s: mean %.3f ms, median %.0f ms, p90 %.0f ms (whole ms), %.0f calls/s\n", name,
                    r["mean_ms"].get<double>(), r["median_ms"].get<double>(), r["p90_ms"].get<double>(),
                    r["calls_per_s"].get<double>());
    }
    std::printf("ratio of mean latencies: %.2f (goal <= 1.3)\n", ours / floor);
    std::printf("process start -> page requested: %.0f ms\n", first_script_ms);
    std::printf("peak RSS of the process tree: %.1f MiB\n", peak_kib / 1024.0);
    return 0;
}
