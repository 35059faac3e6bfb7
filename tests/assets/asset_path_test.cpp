/*
 * Pins down how an asset's request path becomes a lookup key, how percent escapes are undone, and
 * how a content type is chosen from the bytes or from the name. Each test walks a table of inputs
 * with their exact results. The checks are EXPECT and not ASSERT, so one wrong row is reported
 * under its SCOPED_TRACE name and the remaining rows still run. The tests share no state.
 */
#include <gtest/gtest.h>

#include "assets/asset_path.hpp"
#include "assets/content_type.hpp"
#include "common/utf8.hpp"

namespace varnel {
namespace {

TEST(AssetPath, FollowsTheWindowsPathRules) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"themes/Line Theme.png", "/themes/Line Theme.png"},
        {"/themes/Line Theme.png", "/themes/Line Theme.png"},
        {"themes\\Line Theme.png", "/themes/Line Theme.png"},
        {"themes//./Line Theme.png", "/themes/Line Theme.png"},
        {"./themes/x", "/themes/x"},
        {"", "/"},
        {"/", "/"},
        {"..", "/.."},
        {"themes/../secret", "/themes/../secret"},
        {"a/b/", "/a/b"},
        {"C:/x", "/C:/x"},
        {"\\\\server\\share\\x", "\\\\server\\share/x"},
        {"\\\\?\\C:\\a/b", "\\\\?\\C:/a/b"},
        // Regression: the "/" that ends a share prefix without a share was
        // cut as a trailing separator, so the key read differently when the
        // rules ran again.
        {"\\\\server/\\", "\\\\server/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_asset_path(c.input), c.expected);
        // A finished key must come out unchanged, so running the rules twice still finds the same
        // asset.
        EXPECT_EQ(to_asset_path(c.expected), c.expected);
    }
}

TEST(AssetPath, PercentDecodingReplacesInvalidUtf8) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Line%20Theme.png", "Line Theme.png"},
        {"Ky%C5%8Dj%C5%ABr%C5%8D.png", "Kyōjūrō.png"},
        {"Ky%C5%8Djur%C5%8D.png", "Kyōjurō.png"},
        {"bad%zzescape%", "bad%zzescape%"},
        {"%4", "%4"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%C5", "\xEF\xBF\xBD"},
        {"%E2%82", "\xEF\xBF\xBD"},                             // truncated sequence: one replacement
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_decode_lossy(c.input), c.expected);
    }
    // The literal holds a NUL, so the expected text needs its length of 2; built from a plain C
    // string it would be empty. The decoded zero byte must not end the text either.
    EXPECT_EQ(percent_decode_lossy("%00x"), std::string("\0x", 2));
}

TEST(ContentType, SignatureFirstThenExtensionTable) {
    EXPECT_EQ(sniff_content_type("\x89PNG\r\n\x1a\nrest"), "image/png");
    EXPECT_EQ(sniff_content_type("\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_EQ(sniff_content_type("GIF89a..."), "image/gif");
    EXPECT_EQ(sniff_content_type("%PDF-1.7"), "application/pdf");
    EXPECT_EQ(sniff_content_type("  <!DOCTYPE html><p>"), "text/html");
    // JSON has no leading signature to go by, so the answer is empty.
    EXPECT_EQ(sniff_content_type("{\"a\":1}"), "");
    EXPECT_EQ(sniff_content_type(""), "");

    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.css", "text/css"},
        {"a.styl", "text/css"},
        {"a.csv", "text/csv"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.mjs", "text/javascript"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},
        {"a.JSON", "text/html"},
        {".gitkeep", "text/html"},
        {"noextension", "text/html"},
        {"a.png", "text/html"},
    };
    // The lookup is case-sensitive and falls back to text/html: "a.json" is found, but "a.JSON" is
    // not. A name that is only a dot and a word, like ".gitkeep", gets the fallback too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_by_extension(c.path), c.type);
    }
}

}  // namespace
}  // namespace varnel
