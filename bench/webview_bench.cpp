// Our side of the web view benchmark: the shell's GTK host and page bridge
// serving bench.html (see there), in a real WebKitGTK web view under a
// display (xvfb-run -a). bench/webview_compare.py runs it in interleaved
// pairs with varnel_bench_webview_bare, which does the same work with
// WebKitGTK alone.
//
// Prints one JSON line: the epoch time of the page's first script, the mean
// call time over the ipc scheme and over the message channel, and the
// summed PSS of the process tree with the page open. Exits 0 when the page
// reported, 1 otherwise.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "webview_bench_support.hpp"
#include "bridge/bridge.hpp"
#include "bridge/facilities/process_facility.hpp"
#include "bridge/invoke_key.hpp"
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

}  // namespace
}  // namespace varnel

int main() {
    using namespace varnel;
    auto permissions = PermissionSet::application(bridge::declared_permissions({bridge::process_facility()}));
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

    nlohmann::json result;
    std::atomic<bool> reported{false};
    host::WebviewHooks hooks;
    hooks.init_scripts = bridge.init_scripts("main", "main");
    hooks.schemes.emplace("varnel", [&](HttpRequest request, const host::Caller&, host::HttpResponder respond) {
        respond({200, {{"Content-Type", "text/html"}}, bench::page_for(request.url, embedded::bench_page())});
    });
    hooks.schemes.emplace("ipc", [&](HttpRequest request, const host::Caller& caller, host::HttpResponder respond) {
        bridge.handle_ipc_request(std::move(request), caller, std::move(respond));
    });
    hooks.schemes.emplace("bench", [&](HttpRequest request, const host::Caller&, host::HttpResponder respond) {
        if (request.url.ends_with("/result")) {
            result = nlohmann::json::parse(request.body, nullptr, false);
            if (result.is_object()) result["pss_kib"] = bench::tree_pss_kib(getpid());
            reported.store(true);
            host->request_exit(0);
        }
        respond({200, {{"Access-Control-Allow-Origin", "*"}}, {}});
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
    if (!result.is_object()) {
        std::fprintf(stderr, "webview bench: the page did not report\n");
        return 1;
    }
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
