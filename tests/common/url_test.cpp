/*
 * Pins how URL text is rewritten into its normal form, which origin it yields, and which message a
 * refused text gives. Both tests run a table through Url::parse, so a new rule usually needs just
 * another row.
 */
#include <gtest/gtest.h>

#include "common/url.hpp"

namespace varnel {
namespace {

// The normal form lowercases the host, drops a default port and resolves dot parts: in /a/./b/../c
// the dot vanishes and b is cancelled, leaving /a/c. Blanks and braces are percent-encoded. The
// varnel and data schemes have the origin "null", while http and https give scheme, host and any
// non-default port.
TEST(Url, NormalisesText) {
    struct Case {
        const char* input;
        const char* text;
        const char* origin;
    } cases[] = {
        {"https://App.Brimdal.NET/", "https://app.brimdal.net/", "https://app.brimdal.net"},
        {"https://app.brimdal.net", "https://app.brimdal.net/", "https://app.brimdal.net"},
        {"https://h:443/a", "https://h/a", "https://h"},
        {"http://h:8080/a/./b/../c?q=1 2#f", "http://h:8080/a/c?q=1%202#f", "http://h:8080"},
        {"https://h/{{current_version}}/x", "https://h/%7B%7Bcurrent_version%7D%7D/x", "https://h"},
        {"https://h\\a\\b", "https://h/a/b", "https://h"},
        {"varnel://localhost/themes/Line Theme.png", "varnel://localhost/themes/Line%20Theme.png", "null"},
        {"data:text/html,<p>hi</p>", "data:text/html,<p>hi</p>", "null"},
        {"http://[::1]:9/", "http://[::1]:9/", "http://[::1]:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << url.error().message();
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->origin(), c.origin);
    }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"", "relative URL without a base"},
        {"/latest.json", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://h:99999/", "invalid port number"},
        {"https://h:12a/", "invalid port number"},
        {"https://a b/", "invalid domain character"},
        {"http://[::1/", "invalid IPv6 address"},
        // Found by fuzzing: these were once accepted with a host whose
        // written text read back as a different URL.
        {"httV://:[:/x", "invalid domain character"},
        {"a://b[c/", "invalid domain character"},
        {"a://:80/x", "empty host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        // The assertion leaves the test on an accepted URL, since error() may be read only from a
        // failed result.
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().message(), c.message);
    }
}

}  // namespace
}  // namespace varnel
