// The IPC endpoint: method, URL, headers and body of a page's request, built
// into a call and dispatched (or refused) by a fresh bridge each time.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "bridge/bridge_names.hpp"
#include "bridge/text_util.hpp"
#include "fuzz_bridge.hpp"
#include "fuzz_support.hpp"
#include "test_permissions.hpp"

namespace {

using namespace varnel;
using namespace varnel::bridge;

// One of `choices`, or (for the index past them) a text of the input's own.
template <std::size_t N>
std::string pick(FuzzedDataProvider& in, const std::array<std::string_view, N>& choices) {
    const auto index = in.ConsumeIntegralInRange<std::size_t>(0, N);
    if (index < N) return std::string(choices[index]);
    return in.ConsumeRandomLengthString(64);
}

constexpr std::array<std::string_view, 4> methods{"POST", "OPTIONS", "GET", "post"};
constexpr std::array<std::string_view, 4> callers{"varnel://localhost/index.html", "https://app.brimdal.net/",
                                                  "ipc://localhost", "about:blank"};
constexpr std::array<std::string_view, 7> header_names{"Content-Type",     "Varnel-Invoke-Key", "Origin",
                                                       "Varnel-Callback",  "Varnel-Error",      "Varnel-Channel-Id",
                                                       "varnel-invoke-key"};
constexpr std::array<std::string_view, 5> content_types{"application/json", "application/octet-stream",
                                                        "Application/JSON; charset=utf-8", "text/plain", "/json"};
constexpr std::array<std::string_view, 6> commands{
    "plugin%3Aevent%7Clisten",         "plugin:event|emit", "plugin:event|emit_to", "plugin:process|exit",
    "plugin:__VARNEL_CHANNEL__|fetch", "plugin:dialog|open"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::FuzzBridge fixture;
    auto& bridge = fixture.bridge;

    const host::Caller caller{"main", in.ConsumeBool() ? "main" : "gone", pick(in, callers)};
    HttpRequest request;
    request.method = pick(in, methods);
    request.url = "ipc://localhost/" + pick(in, commands);
    const int header_count = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < header_count; ++i) {
        std::string name = pick(in, header_names);
        std::string value;
        if (find_header({{name, ""}}, names::invoke_key_header) && in.ConsumeBool())
            value = test_support::test_key;
        else if (name == "Content-Type" && in.ConsumeBool())
            value = pick(in, content_types);
        else
            value = in.ConsumeRandomLengthString(64);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    request.body = in.ConsumeRemainingBytesAsString();

    const HeaderList sent_headers = request.headers;
    const std::string method = request.method;
    int answers = 0;
    HttpReply reply;
    bridge.handle_ipc_request(std::move(request), caller, [&](HttpReply r) {
        ++answers;
        reply = std::move(r);
    });

    // Every request gets exactly one reply. A call that passed every check
    // of the endpoint but carried a wrong key is dropped: its reply is 204
    // with no answer in it.
    VARNEL_FUZZ_CHECK(answers == 1);
    if (reply.status == 204) {
        const auto* key = find_header(sent_headers, names::invoke_key_header);
        VARNEL_FUZZ_CHECK(method == "POST" && key != nullptr && *key != test_support::test_key);
        VARNEL_FUZZ_CHECK(find_header(reply.headers, names::response_header) == nullptr && reply.body.empty());
        return 0;
    }
    VARNEL_FUZZ_CHECK(reply.status == 200 || reply.status == 405 || reply.status == 500);
    VARNEL_FUZZ_CHECK(find_header(reply.headers, "Access-Control-Allow-Origin") != nullptr);
    if (reply.status == 200 && method == "POST") {
        const auto* kind = find_header(reply.headers, names::response_header);
        VARNEL_FUZZ_CHECK(kind != nullptr && (*kind == "ok" || *kind == "error"));
        // A failure's body is a JSON value the page parses.
        if (*kind == "error") VARNEL_FUZZ_CHECK(nlohmann::json::accept(reply.body));
    }
    return 0;
}
