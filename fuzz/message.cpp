// The message transport: text a page posted, parsed and dispatched by a
// fresh bridge, once as a local page and once as the remote web app.

#include <string>

#include "bridge/bridge_names.hpp"
#include "fuzz_bridge.hpp"
#include "fuzz_support.hpp"
#include "test_permissions.hpp"

namespace {

using namespace varnel;
using namespace varnel::bridge;

// Whether the text is a call that carries our key; such a call must be
// answered whatever else is wrong with it.
bool carries_key(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return false;
    auto key = json.find(names::invoke_key_field);
    return key != json.end() && key->is_string() && key->get<std::string>() == test_support::test_key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::FuzzBridge fixture;
    auto& host = fixture.host;
    auto& bridge = fixture.bridge;

    const bool answerable = carries_key(text);
    for (const char* url : {"varnel://localhost/index.html", "https://app.brimdal.net/"}) {
        (void)host.take_evals();
        bridge.handle_message(text, host::Caller{"main", "main", url});
        const auto evals = host.take_evals();
        // A text that is no call gets its console error; a call with our
        // key gets its answer (a script for the caller's web view).
        if (answerable) {
            VARNEL_FUZZ_CHECK(!evals.empty());
        }
        for (const auto& [webview, script] : evals) {
            VARNEL_FUZZ_CHECK(webview == "main");
            VARNEL_FUZZ_CHECK(!script.empty());
        }
    }
    return 0;
}
