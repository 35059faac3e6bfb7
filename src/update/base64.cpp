/*
 * Decodes base64 in two stages. The first checks every byte, the place of the padding and the
 * symbol count before any output is made. The second packs 6-bit values into bytes, four symbols
 * to three bytes, then handles a short last group. Empty text passes both and gives an empty
 * string.
 */
#include "update/base64.hpp"

#include <array>
#include <cstdint>

namespace varnel::update {

namespace {

constexpr std::uint8_t invalid = 0xFF;

// Maps each byte to its 6-bit value at compile time. Bytes outside the alphabet keep 0xFF, which
// no value from 0 to 63 can equal.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto table = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    // Symbols run up to the first "="; everything after it must be "=".
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            symbols = i;
            break;
        }
        if (table[byte] == invalid) return fail(invalid_symbol(byte, i));
    }
    const std::size_t padding = text.size() - symbols;
    if (padding > 0) {
        // Padding may only start on the third or fourth place of a group.
        if (symbols % 4 < 2) return fail(invalid_symbol('=', symbols));
        for (std::size_t i = symbols; i < text.size(); ++i) {
            if (text[i] != '=') {
                const auto byte = static_cast<unsigned char>(text[i]);
                if (table[byte] == invalid) return fail(invalid_symbol(byte, i));
                // The byte itself is valid here, so the fault is the early "=": "QQ=A" reports
                // symbol 61 at offset 2.
                return fail(invalid_symbol('=', symbols));
            }
        }
    }
    // One leftover symbol holds only 6 bits, too few for a byte.
    if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
    // Two leftover symbols need two "=", three need one; the outer % 4 turns the 4 of a full group
    // into 0.
    if (padding != (4 - symbols % 4) % 4) return fail("Invalid padding");

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        bits = (bits << 6) | table[static_cast<unsigned char>(text[i])];
        if (++count == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count > 0) {
        const auto last = static_cast<unsigned char>(text[symbols - 1]);
        // Two symbols give one byte (4 spare bits), three give two (2 spare).
        const std::uint32_t spare_mask = count == 2 ? 0x0F : 0x03;
        // "QQ==" ends in 16, whose low four bits are clear, and decodes to "A". "QR==" ends in 17
        // and is refused, so two texts cannot give the same bytes.
        if ((table[last] & spare_mask) != 0) {
            return fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) +
                        ".");
        }
        if (count == 2) {
            out.push_back(static_cast<char>(bits >> 4));
        } else {
            // Three symbols hold 18 bits: the casts keep bits 17 to 10, then 9 to 2.
            out.push_back(static_cast<char>(bits >> 10));
            out.push_back(static_cast<char>(bits >> 2));
        }
    }
    return out;
}

}  // namespace varnel::update
