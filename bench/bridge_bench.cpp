// Shell-side cost of the page bridge: one small admitted call from the
// request the host hands over to the answer bytes it writes back, and one
// emit to 10 listeners spread over 3 web views.

#include <benchmark/benchmark.h>

#include <map>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"

namespace varnel::bridge {
namespace {

constexpr std::string_view key = "0123456789abcdefghij";

class CountingHost final : public host::WebviewHost {
public:
    bool eval(std::string_view, std::string script) override {
        bytes += script.size();
        ++scripts;
        return true;
    }
    bool post(std::function<void()> work) override {
        work();
        return true;
    }
    std::optional<std::string> window_of(std::string_view label) const override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> webview_labels() const override {
        std::vector<std::string> out;
        for (const auto& [w, _] : windows) out.push_back(w);
        return out;
    }

    std::map<std::string, std::string> windows{{"main", "main"}, {"second", "second"}, {"third", "third"}};
    std::size_t bytes = 0;
    std::size_t scripts = 0;
};

class NoApp final : public AppControl {
public:
    void exit(int) override {}
    void restart() override {}
};

PermissionSet bench_permissions() {
    auto catalogue = PermissionCatalogue::shell("varnel");
    catalogue.facilities.push_back({"bench", {"ping"}, {"allow-ping"}});
    PermissionGrant grant;
    grant.permissions = {"core:default", "bench:default"};
    grant.windows = {"main", "second", "third"};
    grant.context = OriginContext{OriginContext::Local{}};
    return std::move(*PermissionSet::build(catalogue, {grant}));
}

struct Fixture {
    CountingHost host;
    NoApp app;
    PermissionSet permissions = bench_permissions();
    Bridge bridge{host, app, permissions, std::string(key),
                  BridgeOptions{"linux", host::SchemeForm::custom_scheme, {"varnel", "ipc"}, std::nullopt, false}};

    Fixture() {
        Facility f;
        f.name = "bench";
        f.commands.emplace("ping", [](CommandCall&) -> CommandResult { return nullptr; });
        bridge.register_facility(std::move(f));
    }
};

// What a host does with the answer: status line, headers, body.
std::string serialise(const HttpReply& reply) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
    for (const auto& [k, v] : reply.headers) {
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    out += reply.body;
    return out;
}

void small_admitted_call(benchmark::State& state) {
    Fixture fx;
    const HttpRequest request{"POST",
                              "ipc://localhost/plugin%3Abench%7Cping",
                              {{"Host", "localhost"},
                               {"Content-Type", "application/json"},
                               {std::string(names::invoke_key_header), std::string(key)},
                               {"Origin", "ipc://localhost"},
                               {std::string(names::callback_header), "3735928559"},
                               {std::string(names::error_header), "4022250974"},
                               {"Accept", "*/*"},
                               {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}},
                              R"({"value":42})"};
    const host::Caller caller{"main", "main", "ipc://localhost/index.html"};
    std::string answer;
    for (auto _ : state) {
        fx.bridge.handle_ipc_request(request, caller, [&](HttpReply reply) { answer = serialise(reply); });
        benchmark::DoNotOptimize(answer.data());
    }
    if (answer.find("Varnel-Response: ok") == std::string::npos) state.SkipWithError("the call was not admitted");
}
BENCHMARK(small_admitted_call);

void emit_to_10_listeners_in_3_webviews(benchmark::State& state) {
    Fixture fx;
    const char* webviews[] = {"main", "second", "third"};
    for (int i = 0; i < 10; ++i) {
        const auto* label = webviews[i % 3];
        fx.bridge.listeners().add(label, "progress", fx.bridge.next_listener_id(),
                                  i % 2 ? DeliveryTarget::any() : DeliveryTarget::window(label));
    }
    const nlohmann::json payload = {{"chunkLength", 16384}, {"contentLength", 52428800}};
    for (auto _ : state) {
        auto ok = fx.bridge.emit("progress", payload);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["scripts/emit"] =
        benchmark::Counter(static_cast<double>(fx.host.scripts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(emit_to_10_listeners_in_3_webviews);

}  // namespace
}  // namespace varnel::bridge
