// The message transport: text a page posted, parsed and dispatched by a
// fresh bridge, once as a local page and once as the remote web app.

#include <string>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/process_facility.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace varnel;
using namespace varnel::bridge;

const PermissionSet& permissions() {
    static const PermissionSet set = [] {
        auto built = PermissionSet::application(names::prefix);
        if (!built) fuzz::broken("the application's permission set builds", __FILE__, __LINE__);
        return std::move(*built);
    }();
    return set;
}

// Whether the text is a call that carries our key; such a call must be
// answered whatever else is wrong with it.
bool carries_key(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return false;
    auto key = json.find(names::invoke_key_field);
    return key != json.end() && key->is_string() && key->get<std::string>() == fuzz::invoke_key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::Host host;
    fuzz::App app;
    BridgeOptions options;
    options.os_name = "linux";
    Bridge bridge(host, app, permissions(), std::string(fuzz::invoke_key), options);
    bridge.register_facility(process_facility());

    const bool answerable = carries_key(text);
    for (const char* url : {"varnel://localhost/index.html", "https://app.brimdal.net/"}) {
        host.evals.clear();
        bridge.handle_message(text, host::Caller{"main", "main", url});
        // A text that is no call gets its console error; a call with our
        // key gets its answer (a script for the caller's web view).
        if (answerable) {
            VARNEL_FUZZ_CHECK(!host.evals.empty());
        }
        for (const auto& [webview, script] : host.evals) {
            VARNEL_FUZZ_CHECK(webview == "main");
            VARNEL_FUZZ_CHECK(!script.empty());
        }
    }
    return 0;
}
