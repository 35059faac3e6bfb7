// The argument reader: a call's body (JSON or raw bytes) read by key with
// every accessor, each answer checked against the body itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "bridge/facility.hpp"
#include "bridge/text_util.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace varnel;
using namespace varnel::bridge;

constexpr std::string_view command = "fuzz";

// Compares only the prefix: for key "a" the message must start with "invalid args `a` for command
// `fuzz`: ", and whatever reason follows is left open.
void check_error(const Error& error, std::string_view key) {
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    VARNEL_FUZZ_CHECK(error.message().starts_with(prefix));
}

// Looks the key up without the reader, as the answer to compare with. Raw bytes and JSON other
// than an object have no members, so they give null; a member holding JSON null still gives a
// pointer. The pointer leads into `body`, which must outlive it unchanged.
const nlohmann::json* member(const InvokeBody& body, const std::string& key) {
    const auto* json = std::get_if<nlohmann::json>(&body);
    if (!json || !json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::string> keys;
    const int key_count = in.ConsumeIntegralInRange(1, 4);
    // Keys are drawn before the body, which takes all bytes left. Once the input runs out they
    // come back empty, so empty and repeated keys occur.
    for (int i = 0; i < key_count; ++i) keys.push_back(in.ConsumeRandomLengthString(32));
    const bool raw = in.ConsumeBool();
    const std::string body = in.ConsumeRemainingBytesAsString();

    CommandCall call;
    call.identifier = "plugin:fuzz|fuzz";
    call.command = command;
    if (raw) {
        call.body = RawBytes{body};
    } else {
        auto parsed = parse_json(body);
        if (!parsed) return 0;
        call.body = std::move(*parsed);
    }
    const ArgReader args(call);

    for (const auto& key : keys) {
        // An empty key counts as missing even if the object has such a member: for {"": 1} the
        // reader must still refuse it.
        const nlohmann::json* expected = key.empty() ? nullptr : member(call.body, key);

        auto value = args.value(key);
        VARNEL_FUZZ_CHECK(value.has_value() == (expected != nullptr));
        if (value)
            VARNEL_FUZZ_CHECK(*value == *expected);
        else
            check_error(value.error(), key);

        auto optional = args.optional_value(key);
        if (optional) {
            // Here null counts as absent: for {"a": null}, value("a") holds a JSON null while
            // optional_value("a") succeeds with nothing in it.
            VARNEL_FUZZ_CHECK(optional->has_value() == (expected != nullptr && !expected->is_null()));
            if (*optional) VARNEL_FUZZ_CHECK(**optional == *expected);
        } else {
            check_error(optional.error(), key);
        }

        auto text = args.string(key);
        // From here on a refusal has only its message checked; a success must match the member in
        // type and content.
        if (text)
            VARNEL_FUZZ_CHECK(expected && expected->is_string() && *expected == *text);
        else
            check_error(text.error(), key);

        auto flag = args.boolean(key);
        if (flag)
            VARNEL_FUZZ_CHECK(expected && expected->is_boolean() && *expected == *flag);
        else
            check_error(flag.error(), key);

        // An integer comes back only when the JSON number is exactly it.
        auto small = args.i32(key);
        // The comparison catches wrapping: 3000000000 cut down to -1294967296 would differ from
        // the member. A result for 7.0 fails too, as that is stored as a float.
        if (small)
            VARNEL_FUZZ_CHECK(expected && expected->is_number_integer() && *expected == *small);
        else
            check_error(small.error(), key);
        auto unsigned_small = args.u32(key);
        if (unsigned_small)
            VARNEL_FUZZ_CHECK(expected && expected->is_number_integer() && *expected == *unsigned_small);
        else
            check_error(unsigned_small.error(), key);

        // Without a bridge there are no channels: a well-formed value is
        // still refused, with an error rather than a crash.
        auto channel = args.channel(key);
        VARNEL_FUZZ_CHECK(!channel);
        check_error(channel.error(), key);
    }
    return 0;
}
