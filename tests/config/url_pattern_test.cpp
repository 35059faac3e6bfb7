/*
 * Checks which URLs a UrlPattern admits and which pattern texts it refuses to parse. A pattern is
 * parsed once and then compared with a URL component by component, so scheme, host, port and path
 * can each rule out a match.
 */
#include <gtest/gtest.h>

#include "config/url_pattern.hpp"

namespace varnel {
namespace {

// A pattern without a port means the scheme's default, so 8443 needs ":*", while a written 443
// equals none. A pattern without a path accepts any path, query and fragment. "*.brimdal.net"
// includes the dot, which keeps out both brimdal.net and evilbrimdal.net. Text that is no URL
// simply does not match.
TEST(UrlPattern, MatchesLiteralComponentsAndWildcards) {
    struct Case {
        const char* pattern;
        const char* url;
        bool expected;
    } cases[] = {
        {"https://app.brimdal.net", "https://app.brimdal.net/", true},
        {"https://app.brimdal.net", "https://app.brimdal.net/deep/page?q#f", true},
        {"https://app.brimdal.net", "http://app.brimdal.net/", false},
        {"https://app.brimdal.net", "https://app.brimdal.net:8443/", false},
        {"https://app.brimdal.net:*", "https://app.brimdal.net:8443/", true},
        {"https://app.brimdal.net:443", "https://app.brimdal.net/", true},
        {"https://*.brimdal.net", "https://a.b.brimdal.net/", true},
        {"https://*.brimdal.net", "https://brimdal.net/", false},
        {"https://*.brimdal.net", "https://evilbrimdal.net/", false},
        {"https://app.brimdal.net/settings/*", "https://app.brimdal.net/settings/a", true},
        {"https://app.brimdal.net/settings/*", "https://app.brimdal.net/other", false},
        {"https://app.brimdal.net", "not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error().message();
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.expected);
    }
}

// Groups and named parts are refused at parsing, so they cannot be mistaken for literal text. A
// missing scheme or host is refused as well.
TEST(UrlPattern, RefusesSyntaxItDoesNotSupport) {
    for (const char* pattern : {"https://(a|b).example", "https://:name.example", "app.example", "https://"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(UrlPattern::parse(pattern));
    }
}

}  // namespace
}  // namespace varnel
