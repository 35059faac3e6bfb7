// Event names and event targets as pages send them.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "bridge/events.hpp"
#include "bridge/text_util.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace varnel;
using namespace varnel::bridge;

// Event names go into scripts between single quotes without escaping, so a
// name that passes must hold nothing that could end or bend that literal.
void check_name(std::string_view name) {
    if (!is_valid_event_name(name)) return;
    VARNEL_FUZZ_CHECK(fuzz::valid_utf8(name));
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        VARNEL_FUZZ_CHECK(byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '-' || c == '/' || c == ':' || c == '_');
    }
    // U+2028 and U+2029 end a line inside older script engines' literals.
    VARNEL_FUZZ_CHECK(name.find("\xE2\x80\xA8") == std::string_view::npos);
    VARNEL_FUZZ_CHECK(name.find("\xE2\x80\xA9") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    check_name(in.ConsumeRandomLengthString(128));

    auto emit_json = parse_json(in.ConsumeRandomLengthString(256));
    const std::string window = in.ConsumeRandomLengthString(16);
    auto listener_json = parse_json(in.ConsumeRemainingBytesAsString());
    std::optional<DeliveryTarget> emit_target;
    if (emit_json) {
        auto target = DeliveryTarget::from_json(*emit_json);
        if (target) emit_target = *target;
    }
    if (!listener_json) return 0;
    auto listener = DeliveryTarget::from_json(*listener_json);
    if (!listener) {
        VARNEL_FUZZ_CHECK(!listener.error().message().empty());
        return 0;
    }

    // What is read is what is written back, and reads the same again.
    const auto again = DeliveryTarget::from_json(listener->to_json());
    VARNEL_FUZZ_CHECK(again && *again == *listener);

    // Delivery rules: an emit without target, or to Any, reaches everyone,
    // and a listener always receives an emit addressed to its own target.
    VARNEL_FUZZ_CHECK(listener->accepts(std::nullopt));
    VARNEL_FUZZ_CHECK(listener->accepts(DeliveryTarget::any()));
    VARNEL_FUZZ_CHECK(listener->accepts(*listener));
    if (emit_target) {
        const bool accepted = listener->accepts(*emit_target);
        // App is only for App (and Any) listeners.
        if (emit_target->kind == DeliveryTarget::Kind::app && listener->kind != DeliveryTarget::Kind::any)
            VARNEL_FUZZ_CHECK(accepted == (listener->kind == DeliveryTarget::Kind::app));
        // A labelled emit never reaches a listener with another label,
        // except Any listeners.
        if (emit_target->kind != DeliveryTarget::Kind::any && emit_target->kind != DeliveryTarget::Kind::app &&
            listener->kind != DeliveryTarget::Kind::any && accepted)
            VARNEL_FUZZ_CHECK(listener->label == emit_target->label);
    }
    if (listener->accepts_window_event(window) && listener->kind != DeliveryTarget::Kind::any)
        VARNEL_FUZZ_CHECK(listener->label == window);

    // The table hands out what it holds, in order, and forgets on removal.
    ListenerTable table;
    table.add("main", "e", 1, *listener);
    int deliveries = 0;
    table.for_each_recipient(
        "e", [&](const DeliveryTarget& t) { return t == *listener; },
        [&](const std::string& webview, const std::vector<std::uint32_t>& ids) {
            ++deliveries;
            VARNEL_FUZZ_CHECK(webview == "main" && ids == std::vector<std::uint32_t>{1});
        });
    VARNEL_FUZZ_CHECK(deliveries == 1);
    table.remove("main", "e", 1);
    table.for_each_recipient(
        "e", [](const DeliveryTarget&) { return true; },
        [&](const std::string&, const std::vector<std::uint32_t>&) { ++deliveries; });
    VARNEL_FUZZ_CHECK(deliveries == 1);
    return 0;
}
