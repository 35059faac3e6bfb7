// The application scheme: any URL a page may request under it, served from
// the product's embedded files.

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>

#include "assets/app_scheme.hpp"
#include "assets/asset_path.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace varnel;

const AssetStore& store() {
    static const AssetStore s = AssetStore::embedded();
    return s;
}

// Every body the scheme may answer with.
const std::set<std::string>& bodies() {
    static const std::set<std::string> all = [] {
        std::set<std::string> out;
        for (const auto path : store().paths()) out.insert(store().get(path).value_or(""));
        return out;
    }();
    return all;
}

constexpr std::string_view origin = "https://app.brimdal.net";

std::string_view header(const HttpReply& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool whole_url = in.ConsumeBool();
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const std::string url = whole_url ? rest : "varnel://localhost" + rest;

    const AppScheme scheme(store(), "varnel");
    const HttpReply response = scheme.serve(url, origin);

    VARNEL_FUZZ_CHECK(header(response, "Access-Control-Allow-Origin") == origin);
    VARNEL_FUZZ_CHECK(!header(response, "Content-Type").empty());
    if (response.status == 200) {
        VARNEL_FUZZ_CHECK(bodies().contains(response.body));
    } else {
        VARNEL_FUZZ_CHECK(response.status == 500);
        VARNEL_FUZZ_CHECK(response.body.starts_with("asset not found: "));
        // The message names the path as decoded: valid UTF-8 whatever came in.
        VARNEL_FUZZ_CHECK(fuzz::valid_utf8(response.body));
    }
    return 0;
}
