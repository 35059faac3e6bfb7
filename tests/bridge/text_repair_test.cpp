#include <gtest/gtest.h>

#include <string>

#include "bridge/invoke.hpp"
#include "bridge/script_writer.hpp"
#include "common/utf8.hpp"

namespace varnel::bridge {
namespace {

std::string percent_encode_all(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

// Every place that turns outside bytes into UTF-8 text must read them
// alike: the request paths of the asset scheme and the IPC endpoint
// (percent-decoded), text repaired on its own, and JSON written for a page
// (answers and scripts). Two copies once disagreed on "\xED\xA0\x80".
TEST(TextRepair, EveryDecoderAndWriterReplacesTheSameBytes) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text", "Line Theme.png", "Line Theme.png"},
        {"valid two, three and four bytes", "\xC5\x8D\xE2\x80\xA8\xF0\x9F\x98\x80",
         "\xC5\x8D\xE2\x80\xA8\xF0\x9F\x98\x80"},
        {"byte never in UTF-8",
         "a\xFF"
         "b",
         "a" + r + "b"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"truncated at the end", "x\xC5", "x" + r},
        {"truncated three-byte form is one replacement",
         "\xE2\x82"
         "x",
         r + "x"},
        {"truncated four-byte form is one replacement",
         "\xF0\x9F\x98"
         "x",
         r + "x"},
        {"surrogate: each byte", "\xED\xA0\x80", r + r + r},
        {"overlong slash: each byte", "\xC0\xAF", r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"past U+10FFFF: each byte", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead byte followed by a new lead", "\xE2\xC5\x8D", r + "\xC5\x8D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
        EXPECT_EQ(percent_decode_lossy(percent_encode_all(c.bytes)), c.expected);
        EXPECT_EQ(ScriptWriter::json_literal(c.bytes), "\"" + c.expected + "\"");
        const auto answer = InvokeResponse::json(c.bytes);
        EXPECT_EQ(std::get<InvokeResponse::Json>(answer.value).text, "\"" + c.expected + "\"");
        std::size_t i = 0;
        bool all_read = true;
        while (i < c.bytes.size() && all_read) all_read = next_code_point(c.bytes, i).has_value();
        EXPECT_EQ(all_read, c.bytes == c.expected) << "the reader and the repair disagree on what is valid";
    }
}

}  // namespace
}  // namespace varnel::bridge
