#include "host/webview_rules.hpp"

#include <gtest/gtest.h>

namespace varnel::host {
namespace {

WindowConfig window_at(WindowUrl::Kind kind, std::string text, bool https = false) {
    WindowConfig config;
    config.url.kind = kind;
    config.url.text = text;
    // An app page is given as a path such as index.html, which is no full URL, so only the other
    // kinds are parsed. Their text must be a valid URL, as the result is dereferenced unchecked.
    if (kind != WindowUrl::Kind::app) config.url.url = *Url::parse(text);
    config.use_https_scheme = https;
    return config;
}

// The path ends up behind exactly one slash, whether it was given as index.html, /a/b.html or
// //x.html. Query and fragment survive the change of form, and an external address is passed
// through as it is.
TEST(WebviewRules, StartUrlTakesThePrivateSchemeFormOfTheHost) {
    struct Case {
        const char* name;
        WindowConfig config;
        SchemeForm form;
        std::string expected;
    } cases[] = {
        {"app page, WebKitGTK", window_at(WindowUrl::Kind::app, "index.html"), SchemeForm::custom_scheme,
         "varnel://localhost/index.html"},
        {"app page, WebView2", window_at(WindowUrl::Kind::app, "index.html"), SchemeForm::localhost_subdomain,
         "http://varnel.localhost/index.html"},
        {"app page with https scheme", window_at(WindowUrl::Kind::app, "/a/b.html", true),
         SchemeForm::localhost_subdomain, "https://varnel.localhost/a/b.html"},
        {"leading slashes are dropped", window_at(WindowUrl::Kind::app, "//x.html"), SchemeForm::custom_scheme,
         "varnel://localhost/x.html"},
        {"private scheme URL, WebView2", window_at(WindowUrl::Kind::custom, "varnel://localhost/p?q=1#f"),
         SchemeForm::localhost_subdomain, "http://varnel.localhost/p?q=1#f"},
        {"private scheme URL, WebKitGTK", window_at(WindowUrl::Kind::custom, "varnel://localhost/p"),
         SchemeForm::custom_scheme, "varnel://localhost/p"},
        {"remote origin unchanged", window_at(WindowUrl::Kind::external, "https://app.example.com/x?y"),
         SchemeForm::localhost_subdomain, "https://app.example.com/x?y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(start_url(c.config, "varnel", c.form), c.expected);
    }
}

TEST(WebviewRules, SchemeRequestsAreFilteredAndRewrittenForTheirHandler) {
    // The flag picks http or https, and the wildcard stands for everything after the scheme's name
    // and dot.
    EXPECT_EQ(private_scheme_filter("ipc", false), "http://ipc.*");
    EXPECT_EQ(private_scheme_filter("varnel", true), "https://varnel.*");

    struct Case {
        const char* name;
        std::string url, scheme;
        bool https;
        std::string expected;
    } cases[] = {
        {"plain", "http://varnel.localhost/index.html", "varnel", false, "varnel://localhost/index.html"},
        {"https form", "https://ipc.localhost/plugin%3Ax", "ipc", true, "ipc://localhost/plugin%3Ax"},
        {"every occurrence", "http://ipc.localhost/a?next=http://ipc.localhost/b", "ipc", false,
         "ipc://localhost/a?next=ipc://localhost/b"},
        {"other scheme left alone", "http://varnel.localhost/x", "ipc", false, "http://varnel.localhost/x"},
        {"https form not rewritten under http", "https://ipc.localhost/x", "ipc", false, "https://ipc.localhost/x"},
    };
    // The replacement covers the whole string, so an address inside the query changes too. Both
    // the scheme name and the http or https form must match, and percent escapes such as %3A are
    // not decoded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler_url(c.url, c.scheme, c.https), c.expected);
    }
}

// A header with a refused value is left out whole, not cleaned up. Tab is the one control
// character let through; line breaks, 0x7f and bytes above it are not.
TEST(WebviewRules, ResponseHeadersKeepOnlyVisibleAsciiValuesInOrder) {
    const HeaderList headers = {
        {"Content-Type", "text/html"},
        {"X-Tab", "a\tb"},
        {"X-Injected", "x\r\nSet-Cookie: stolen=1"},  // must not become a header of its own
        {"X-Utf8", "caf\xc3\xa9"},
        {"X-Del", "a\x7f"},
        {"Access-Control-Allow-Origin", "*"},
    };
    EXPECT_EQ(response_header_block(headers), "Content-Type: text/html\nX-Tab: a\tb\nAccess-Control-Allow-Origin: *\n");
    EXPECT_EQ(response_header_block({}), "");
}

TEST(WebviewRules, ReasonPhraseFallsBackToOk) {
    EXPECT_EQ(response_reason_phrase(200), "OK");
    EXPECT_EQ(response_reason_phrase(404), "Not Found");
    EXPECT_EQ(response_reason_phrase(405), "Method Not Allowed");
    // A code without a known phrase gives OK, not an empty text.
    EXPECT_EQ(response_reason_phrase(299), "OK");
    EXPECT_EQ(response_reason_phrase(0), "OK");
}

// The address is cut at whichever of ? and # comes first. In the second row # comes first, so a
// cut at ? alone would leave "/#" behind. A token in the query thus stays out of the report.
TEST(WebviewRules, FailedLoadReportLeavesOutQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.example.com/start?token=s3cret#top", "https://app.example.com/start"},
        {"https://app.example.com/#?x", "https://app.example.com/"},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/"},
    };
    for (const auto& [address, shown] : cases) {
        EXPECT_EQ(failed_load_report(address, "could not connect"),
                  std::string("varnel: the page at ") + shown + " could not be loaded: could not connect");
    }
}

// One config is changed step by step, so each check also depends on the settings made before it.
TEST(WebviewRules, BrowserArgumentsFollowTheWindow) {
    const std::string standard =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
    WindowConfig config;
    EXPECT_EQ(browser_arguments(config), standard);

    config.proxy_url = *Url::parse("http://proxy.local:3128");
    // The proxy is appended as scheme, host and port, with no slash after the port.
    EXPECT_EQ(browser_arguments(config), standard + " --proxy-server=http://proxy.local:3128");
    config.proxy_url = *Url::parse("socks5://10.0.0.2:1080");
    EXPECT_EQ(browser_arguments(config), standard + " --proxy-server=socks5://10.0.0.2:1080");

    // Arguments the window sets replace everything, the proxy included.
    config.additional_browser_args = "--lang=de";
    EXPECT_EQ(browser_arguments(config), "--lang=de");
}

}  // namespace
}  // namespace varnel::host
