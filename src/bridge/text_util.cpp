#include "bridge/text_util.hpp"

#include <algorithm>
#include <charconv>

#include "common/ascii.hpp"
#include "common/json_nesting.hpp"

namespace varnel::bridge {

const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (ascii::equals_ignoring_case(key, name)) return &value;
    }
    return nullptr;
}

bool is_visible_text(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b < 0x7F);
    });
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // from_chars takes no plus sign, so one was removed by hand; this refuses a second, as in
    // "++5".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "4294967296" fails on range, "12a" on the leftover letter.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<nlohmann::json> parse_json(std::string_view text) {
    // Each level opens with a bracket, so a text no longer than the limit
    // cannot pass it: most page calls skip the scan.
    constexpr int max_depth = 128;
    if (text.size() > static_cast<std::size_t>(max_depth) && !json_nesting_within(text, max_depth))
        return fail("recursion limit exceeded");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace varnel::bridge
