// Our side of the web view benchmark: the real program, as users run it
// (its start-up, persistent profile and start-up update check included),
// built with the benchmark's configuration and pages (bench/frontend) plus
// one facility of its own, "bench". Its "report" command prints the page's
// figures as one JSON line on standard output, with the summed PSS of the
// process tree with the page open; the page then ends the program through
// the process facility. bench/webview_compare.py runs it in interleaved
// pairs with varnel_bench_webview_bare, which does the engine's part of the
// same work with WebKitGTK alone.
//
// The update client trusts the test CA of the compare script's loopback
// update server, a file fixed when the benchmarks are configured.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/program.hpp"
#include "update/http_client.hpp"
#include "webview_bench_support.hpp"

namespace {

varnel::bridge::CommandResult report(varnel::bridge::CommandCall& call) {
    auto figures = varnel::bridge::ArgReader(call).value("figures");
    if (!figures) return std::unexpected(figures.error());
    if (!figures->is_object()) return varnel::fail("figures: expected an object");
    (*figures)["pss_kib"] = varnel::bench::tree_pss_kib(getpid());
    std::printf("%s\n", figures->dump().c_str());
    std::fflush(stdout);
    return nullptr;
}

}  // namespace

int main() {
    varnel::update::testing::set_trust_anchor_file(VARNEL_BENCH_TRUST_ANCHOR_FILE);
    varnel::ProgramExtras extras;
    varnel::bridge::Facility bench;
    bench.name = "bench";
    bench.permission_key = "bench";
    bench.commands.emplace("report", report);
    extras.facilities.push_back(std::move(bench));
    return varnel::run_program(std::move(extras));
}
