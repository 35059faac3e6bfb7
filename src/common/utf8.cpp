#include "common/utf8.hpp"

namespace varnel {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// The valid range of the byte after `lead` (RFC 3629's table): narrower than
// 80..BF after E0, ED, F0 and F4, which is what rules out overlong forms,
// surrogates and values past U+10FFFF without decoding them.
struct Lead {
    std::size_t continuation_bytes;
    unsigned char second_min;
    unsigned char second_max;
};

std::optional<Lead> read_lead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return Lead{1, 0x80, 0xBF};
    if (b == 0xE0) return Lead{2, 0xA0, 0xBF};
    if (b == 0xED) return Lead{2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return Lead{2, 0x80, 0xBF};
    if (b == 0xF0) return Lead{3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return Lead{3, 0x80, 0xBF};
    if (b == 0xF4) return Lead{3, 0x80, 0x8F};
    return std::nullopt;
}

// Length of the longest valid prefix of a sequence starting at `i` (at least
// the lead byte), and whether that prefix is the whole sequence.
std::size_t valid_prefix(std::string_view s, std::size_t i, bool& complete) {
    const auto lead = read_lead(static_cast<unsigned char>(s[i]));
    complete = false;
    if (!lead) return 1;
    std::size_t j = i + 1;
    for (std::size_t got = 0; got < lead->continuation_bytes; ++got, ++j) {
        if (j >= s.size()) return j - i;
        const auto b = static_cast<unsigned char>(s[j]);
        const unsigned char min = got == 0 ? lead->second_min : 0x80;
        const unsigned char max = got == 0 ? lead->second_max : 0xBF;
        if (b < min || b > max) return j - i;
    }
    complete = true;
    return j - i;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    bool complete = false;
    const std::size_t length = valid_prefix(text, i, complete);
    if (!complete) return std::nullopt;
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return value;
}

bool is_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!next_code_point(text, i)) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        bool complete = false;
        const std::size_t length = valid_prefix(s, i, complete);
        if (complete)
            out.append(s.substr(i, length));
        else
            out += k_replacement;
        i += length;
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Every page call's identifier comes through here, and it is ASCII
    // nearly always: then the decoded bytes are already valid UTF-8 and the
    // repair, a second copy, is skipped.
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        bytes += c;
    }
    if (ascii) return bytes;
    return utf8_lossy(bytes);
}

}  // namespace varnel
