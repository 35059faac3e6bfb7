// Serving the largest asset through the application scheme against a plain
// Brotli decode of the same stream: the handler should add almost nothing.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <string>

#include "assets/app_scheme.hpp"

namespace {

// Both benchmarks work on the same embedded file, the one with the greatest size, so their byte
// rates compare directly. One hands the stored stream to the Brotli decoder, the other asks the
// scheme handler for a URL built from the file's path. Both count the decoded size for each
// iteration.
const varnel::assets::EmbeddedFile& largest() {
    const auto files = varnel::assets::embedded_files();
    return *std::ranges::max_element(files, {}, &varnel::assets::EmbeddedFile::size);
}

// The path must begin with a slash, since it follows the host directly. Only spaces and bytes from
// 0x80 up are escaped.
std::string url_of(std::string_view path) {
    std::string out = "varnel://localhost";
    for (unsigned char c : path) {
        if (c == ' ' || c >= 0x80) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            // The high four bits come first: byte 0xC3 gives 12 and 3, so "%C3".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void BM_RawBrotliDecode(benchmark::State& state) {
    const auto& file = largest();
    for (auto _ : state) {
        std::string out(file.size, '\0');
        // The decoder reads this as the buffer's capacity and overwrites it with the decoded
        // length, so each pass sets it afresh.
        std::size_t size = out.size();
        BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
    state.SetLabel(std::string(file.path));
}

void BM_AppSchemeServe(benchmark::State& state) {
    const auto& file = largest();
    const varnel::AssetStore store = varnel::AssetStore::embedded();
    const varnel::AppScheme scheme(store, "varnel");
    const std::string url = url_of(file.path);
    for (auto _ : state) {
        auto response = scheme.serve(url, "https://app.brimdal.net");
        if (response.status != 200) state.SkipWithError("largest asset not served");
        benchmark::DoNotOptimize(response.body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
    state.SetLabel(std::string(file.path));
}

BENCHMARK(BM_RawBrotliDecode);
BENCHMARK(BM_AppSchemeServe);

}  // namespace
