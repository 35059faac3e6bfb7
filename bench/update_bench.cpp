// Update client benchmarks.
//
// Signature: verify_package_signature on a 64 MiB package signed "ED"
// (prehashed) by the minisign tool, beside libsodium's own BLAKE2b-512 over
// the same buffer in the same run: the check should cost no more than the
// digest it is built on.
//
// Download: 64 MiB from the loopback HTTPS test server into the growing
// buffer, signature check included. The peak_rss_per_size counter is the
// growth of the process's resident high-water mark during one download,
// divided by the package size; capacity_per_size shows the buffer's reserve.

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <fstream>
#include <memory>
#include <string>

#include "test_support.hpp"
#include "update/download.hpp"
#include "update/minisign.hpp"

namespace {

using namespace varnel::update;

constexpr std::size_t package_size = 64 * 1024 * 1024;

struct Package {
    std::string bytes;
    std::string signature;
    std::string public_key;
    std::filesystem::path file;
    varnel::update::test::SigningKey key;

    Package() {
        bytes.resize(package_size);
        randombytes_buf(bytes.data(), bytes.size());
        bytes[0] = 'M';
        bytes[1] = 'Z';
        signature = key.sign(bytes);
        public_key = key.public_key();
        file = varnel::update::test::UpdateServer::shared().folder() / "bench-package.exe";
        varnel::update::test::write_file(file, bytes);
    }
};

Package& package() {
    static Package p;
    return p;
}

std::span<const std::uint8_t> view(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_VerifyPackageSignatureED(benchmark::State& state) {
    auto& p = package();
    for (auto _ : state) {
        auto result = verify_package_signature(view(p.bytes), p.signature, p.public_key);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}
BENCHMARK(BM_VerifyPackageSignatureED)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibsodiumBlake2b512(benchmark::State& state) {
    auto& p = package();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    for (auto _ : state) {
        crypto_generichash(digest, sizeof digest, view(p.bytes).data(), p.bytes.size(), nullptr, 0);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}
BENCHMARK(BM_LibsodiumBlake2b512)->Unit(benchmark::kMillisecond)->MinTime(2.0);

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

void BM_Download64MiB(benchmark::State& state) {
    auto& p = package();
    auto& server = varnel::update::test::UpdateServer::shared();
    server.route("/bench-package.exe", {{"status", 200}, {"body_file", p.file.string()}});
    varnel::UpdateSettings settings;
    settings.pubkey = p.public_key;
    UpdateInfo info;
    info.download_url = varnel::Url::parse(server.url("/bench-package.exe")).value();
    info.signature = p.signature;

    double worst_peak = 0;
    double capacity_ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Writing 5 resets the resident high-water mark (Linux 4.0 and later).
        {
            std::ofstream("/proc/self/clear_refs") << "5";
        }
        const long baseline = status_kib("VmRSS");
        state.ResumeTiming();

        auto bytes = download(info, settings, {}, {});

        state.PauseTiming();
        const long peak = status_kib("VmHWM");
        if (!bytes) {
            state.SkipWithError(bytes.error().message().c_str());
            break;
        }
        worst_peak = std::max(worst_peak, static_cast<double>(peak - baseline) * 1024 / package_size);
        capacity_ratio = static_cast<double>(bytes->capacity()) / static_cast<double>(bytes->size());
        bytes = varnel::update::ByteBuffer();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
    state.counters["peak_rss_per_size"] = worst_peak;
    state.counters["capacity_per_size"] = capacity_ratio;
}
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
