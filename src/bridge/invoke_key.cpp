/*
 * Draws 16 random bytes from the OS and encodes them as printable text; a failed draw is returned
 * as an error, so no key is built from the zeroed buffer.
 */
#include "bridge/invoke_key.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "os/os.hpp"

namespace varnel::bridge {

namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4; ++j) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i + j]);
        std::array<char, 5> group{};
        // The remainders come out lowest digit first, so the group is filled from its end: bytes
        // 0, 0, 0, 1 make value 1 and the text "00001".
        for (int j = 4; j >= 0; --j) {
            group[static_cast<std::size_t>(j)] = z85_alphabet[value % 85];
            value /= 85;
        }
        out.append(group.data(), group.size());
    }
    return out;
}

Result<std::string> generate_invoke_key() {
    std::array<std::byte, 16> bytes{};
    if (auto ok = os::random_bytes(bytes); !ok) return fail("cannot generate the invoke key: " + ok.error().message());
    return z85_encode(bytes);
}

}  // namespace varnel::bridge
