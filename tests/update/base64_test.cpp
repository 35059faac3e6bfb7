/*
 * Checks the base64 decoder and the UTF-8 test with tables of inputs, comparing decoded bytes or
 * the exact error text. The wording and the offsets are therefore part of what the decoder must
 * keep.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"
#include "update/base64.hpp"

namespace varnel::update {
namespace {

TEST(Base64, DecodesCanonicalInputAndReportsEachFaultWithItsText) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;  // decoded bytes, or the error text
        bool ok;
    };
    // "/w==" holds 63 and 48, which give 63 * 4 + 3 = 255. In "QR==" R is 17, whose low four bits
    // are 0001 and belong to no byte, so it is refused although "QQ==" gives the same "A". A bad
    // symbol is reported ahead of a bad length: "QUJD\n" has five characters but names the
    // newline.
    const Case cases[] = {
        {"empty", "", "", true},
        {"two pads", "QQ==", "A", true},
        {"one pad", "QUI=", "AB", true},
        {"no pad", "QUJD", "ABC", true},
        {"all bits", "/w==", "\xff", true},
        {"blank inside", "QU JD", "Invalid symbol 32, offset 2.", false},
        {"url-safe alphabet", "QUJ-", "Invalid symbol 45, offset 3.", false},
        {"trailing newline", "QUJD\n", "Invalid symbol 10, offset 4.", false},
        {"pad in the middle", "QQ==QUJD", "Invalid symbol 61, offset 2.", false},
        {"pad too early in group", "Q===", "Invalid symbol 61, offset 1.", false},
        {"lone pad", "=", "Invalid symbol 61, offset 0.", false},
        {"one leftover symbol", "QUJDR", "Invalid input length: 5", false},
        {"missing padding", "QQ", "Invalid padding", false},
        {"short padding", "QQ=", "Invalid padding", false},
        {"surplus padding", "QUI==", "Invalid padding", false},
        {"spare bits set after two symbols", "QR==", "Invalid last symbol 82, offset 1.", false},
        {"spare bits set after three symbols", "QUJ=", "Invalid last symbol 74, offset 2.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = decode_base64(c.input);
        // This has to stop the test on a mismatch, because the next line reads the value or the
        // error according to c.ok.
        ASSERT_EQ(result.has_value(), c.ok) << (result ? *result : result.error().message());
        EXPECT_EQ(c.ok ? *result : result.error().message(), c.expected);
    }
}

TEST(Base64, Utf8CheckRefusesMalformedSequences) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The refused sequences have plausible lead bytes: C0 AF would be "/" in two bytes, ED A0 80
    // would be U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
    const Case cases[] = {
        {"ascii", "untrusted comment: x", true}, {"two-byte", "K\xc3\xb6nig", true},
        {"four-byte", "\xf0\x9f\x98\x80", true}, {"lone continuation", "\x80", false},
        {"truncated", "\xe2\x82", false},        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},    {"above U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_utf8(c.text), c.valid);
    }
}

}  // namespace
}  // namespace varnel::update
