// Shell-side cost of the page bridge: one small admitted call from the
// request the host hands over to the answer bytes it writes back, and one
// emit to 10 listeners spread over 3 web views.

#include <benchmark/benchmark.h>

#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

PermissionSet bench_permissions() {
    auto declared = declared_permissions({});
    declared.push_back(FacilityPermissions::declared("bench", {"ping"}));
    auto catalogue = *PermissionCatalogue::shell(declared);
    PermissionGrant grant;
    grant.permissions = {"core:default", "bench:default"};
    grant.windows = {"main", "second", "third"};
    grant.context = OriginContext{OriginContext::Local{}};
    return std::move(*PermissionSet::build(catalogue, {grant}));
}

struct Fixture {
    // Counts the scripts instead of keeping them: a run makes millions.
    test_support::FakeHost host{test_support::FakeHost::Keep::count};
    test_support::FakeApp app;
    PermissionSet permissions = bench_permissions();
    Bridge bridge{host, app, permissions, std::string(test_support::test_key),
                  BridgeOptions{"linux", host::SchemeForm::custom_scheme, {"varnel", "ipc"}, std::nullopt, false}};

    Fixture() {
        host.webviews = {{"main", "main"}, {"second", "second"}, {"third", "third"}};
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

const HttpRequest& small_call_request() {
    static const HttpRequest request{"POST",
                                     "ipc://localhost/plugin%3Abench%7Cping",
                                     {{"Host", "localhost"},
                                      {"Content-Type", "application/json"},
                                      {std::string(names::invoke_key_header), std::string(test_support::test_key)},
                                      {"Origin", "ipc://localhost"},
                                      {std::string(names::callback_header), "3735928559"},
                                      {std::string(names::error_header), "4022250974"},
                                      {"Accept", "*/*"},
                                      {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}},
                                     R"({"value":42})"};
    return request;
}

void small_admitted_call(benchmark::State& state) {
    Fixture fx;
    const host::Caller caller{"main", "main", "ipc://localhost/index.html"};
    std::string answer;
    for (auto _ : state) {
        fx.bridge.handle_ipc_request(small_call_request(), caller, [&](HttpReply reply) { answer = serialise(reply); });
        benchmark::DoNotOptimize(answer.data());
    }
    if (answer.find("Varnel-Response: ok") == std::string::npos) state.SkipWithError("the call was not admitted");
}
BENCHMARK(small_admitted_call);

// The same call with the core's caches emptied before each one, as in the
// real program, where the engine's processes run between two page calls:
// there a call costs several times what the hot loop above shows.
void small_admitted_call_cold(benchmark::State& state) {
    Fixture fx;
    const host::Caller caller{"main", "main", "ipc://localhost/index.html"};
    std::string answer;
    // Past the largest per-core cache of the development machine (4 MiB).
    std::vector<unsigned char> evict(16u << 20);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<unsigned char>(evict[i] + 1);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        fx.bridge.handle_ipc_request(small_call_request(), caller, [&](HttpReply reply) { answer = serialise(reply); });
        benchmark::DoNotOptimize(answer.data());
    }
    if (answer.find("Varnel-Response: ok") == std::string::npos) state.SkipWithError("the call was not admitted");
}
// Emptying the caches takes far longer than the call it precedes, and the
// library sizes a run by the timed part only: a fixed count keeps the run
// to seconds.
BENCHMARK(small_admitted_call_cold)->Iterations(3000);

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
        benchmark::Counter(static_cast<double>(fx.host.eval_count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(emit_to_10_listeners_in_3_webviews);

}  // namespace
}  // namespace varnel::bridge
