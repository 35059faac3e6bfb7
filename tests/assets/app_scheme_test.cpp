#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <random>
#include <vector>

#include "assets/app_scheme.hpp"

namespace varnel {
namespace {

constexpr std::string_view k_origin = "https://app.brimdal.net";

// Returns the first header whose name matches exactly, case included. The marker for a missing one
// makes a failed comparison readable.
std::string header(const HttpReply& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<absent>";
}

// A small store of our own, so the handler's rules are tested apart from the
// product's files.
class AppSchemeTest : public ::testing::Test {
protected:
    static std::span<const assets::EmbeddedFile> fixture();
    // Must stay above m_scheme: members are initialised in the order of declaration, and the
    // scheme is built from the store.
    AssetStore m_store{fixture()};
    AppScheme m_scheme{m_store, "varnel"};
};

#ifdef VARNEL_PRODUCTION_FRONTEND
TEST(EmbeddedStore, HoldsTheFortyFiveFilesOfTheFrontend) {
    const AssetStore store = AssetStore::embedded();
    EXPECT_EQ(store.size(), 45u);
    for (const char* path :
         {"/varnel-logo.png", "/Custom.svg", "/Leaf.png", "/.well-known/assetlinks.json", "/themes/Line Theme.png",
          "/profile-avatars/Demons/Kyōjurō.png", "/profile-avatars/Overlord/Antilene (Zesshi Zetsumei).png",
          "/profile-avatars/Other IPs/.gitkeep", "/profile-avatars/Varnel Originals/Zombi.png"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(store.contains(path));
    }
}

// Percent-encoded and plain spaces must find the same file, and the query and fragment must not
// take part in the lookup. Case does matter: THEMES in place of themes gives a 500.
TEST(EmbeddedStore, ServesTheProductFilesWithTheirTypes) {
    const AssetStore store = AssetStore::embedded();
    const AppScheme scheme(store, "varnel");
    struct Case {
        const char* url;
        int status;
        const char* type;
    } cases[] = {
        {"varnel://localhost/themes/Line%20Theme.png", 200, "image/png"},
        {"varnel://localhost/themes/Line Theme.png?v=3#top", 200, "image/png"},
        {"varnel://localhost/profile-avatars/Demons/Ky%C5%8Djur%C5%8D.png", 200, "image/png"},
        {"varnel://localhost/Custom.svg", 200, "image/svg+xml"},
        {"varnel://localhost/.well-known/assetlinks.json", 200, "application/json"},
        {"varnel://localhost/profile-avatars/Demons/.gitkeep", 200, "text/html"},
        {"varnel://localhost/THEMES/Line%20Theme.png", 500, "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpReply r = scheme.serve(c.url, k_origin);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Content-Type"), c.type);
        // Expected on the failed lookup too, not just on the files that are found.
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), k_origin);
    }
    EXPECT_TRUE(scheme.serve("varnel://localhost/profile-avatars/Demons/.gitkeep", k_origin).body.empty());
    const auto theme = scheme.serve("varnel://localhost/themes/Line%20Theme.png", k_origin);
    EXPECT_TRUE(theme.body.starts_with("\x89PNG"));
    // The scheme must pass on the store's content unchanged.
    EXPECT_EQ(theme.body, *store.get("/themes/Line Theme.png"));
}
#endif

std::vector<unsigned char> brotli(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the room available and comes back as the number of bytes written, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The arrays are static because the returned span, and the store built on it, are used after this
// function returns. The number in each entry is the length before compression: 6 for <svg/>, 10
// for plain text, 0 for the empty file.
std::span<const assets::EmbeddedFile> AppSchemeTest::fixture() {
    static const std::vector<unsigned char> svg = brotli("<svg/>");
    static const std::vector<unsigned char> text = brotli("plain text");
    static const std::vector<unsigned char> empty = brotli("");
    static const assets::EmbeddedFile files[] = {
        {"/.gitkeep", empty, 0},
        {"/a.svg", svg, 6},
        {"/dir/index.html", text, 10},
        {"/page.html", text, 10},
    };
    return files;
}

TEST_F(AppSchemeTest, LooksUpInTheSpecifiedOrder) {
    struct Case {
        const char* url;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"varnel://localhost/a.svg", 200, "<svg/>", "image/svg+xml"},
        {"varnel://localhost/page", 200, "plain text", "text/html"},  // + ".html"
        {"varnel://localhost/dir", 200, "plain text", "text/html"},   // + "/index.html"
        {"varnel://localhost/dir/", 200, "plain text", "text/html"},
        {"varnel://localhost/", 500, "asset not found: index.html", "text/plain"},
        {"varnel://localhost", 500, "asset not found: index.html", "text/plain"},
        {"varnel://localhost/themes/", 500, "asset not found: themes", "text/plain"},
        {"varnel://localhost/missing.png", 500, "asset not found: missing.png", "text/plain"},
        {"varnel://localhost/.gitkeep", 200, "", "text/html"},
        {"varnel://localhost//./a.svg", 200, "<svg/>", "image/svg+xml"},
        {"varnel://localhost/x/%2e%2e/a.svg", 500, "asset not found: x/../a.svg", "text/plain"},
        {"varnel://localhost/..%5Ca.svg", 500, "asset not found: ..\\a.svg", "text/plain"},
        {"varnel://localhost\\a.svg", 200, "<svg/>", "image/svg+xml"},  // "\\" is a root too
        {"other://localhost/a.svg", 500, "asset not found: index.html", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpReply r = m_scheme.serve(c.url, "null");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header(r, "Content-Type"), c.type);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "null");
        // Successful replies carry exactly two headers, the origin first. The count is an ASSERT
        // because the first element is read next.
        if (r.status == 200) {
            ASSERT_EQ(r.headers.size(), 2u);
            EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
        }
    }
}

TEST_F(AppSchemeTest, MalformedUrlsGetWellFormedAnswers) {
    // The fixed seed gives the same 3000 URLs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Mixes URL syntax with raw bytes: C5 8D is a valid UTF-8 pair when together, and FF is never
    // valid. The NUL is appended separately because a string built from a literal stops at the
    // first one.
    const std::string alphabet = std::string("%/\\.?#azAZ09 \xC5\x8D\xFF") + std::string(1, '\0');
    for (int i = 0; i < 3000; ++i) {
        std::string url = "varnel://localhost/";
        const int length = static_cast<int>(rng() % 64);
        for (int k = 0; k < length; ++k) url += alphabet[rng() % alphabet.size()];
        const HttpReply r = m_scheme.serve(url, k_origin);
        // Either status will do, as a random path may happen to hit a file; what counts is that a
        // normal reply comes back.
        ASSERT_TRUE(r.status == 200 || r.status == 500) << url;
        ASSERT_EQ(header(r, "Access-Control-Allow-Origin"), k_origin);
    }
    // A path of 1,048,576 characters must fail like any other missing file.
    const HttpReply long_path = m_scheme.serve("varnel://localhost/" + std::string(1 << 20, 'a'), k_origin);
    EXPECT_EQ(long_path.status, 500);
}

TEST(WindowOrigin, FollowsTheStartUrl) {
    struct Case {
        const char* url;
        bool https;
        const char* origin;
    } cases[] = {
        {"https://app.brimdal.net/", false, "https://app.brimdal.net"},
        {"http://localhost:8080/x", false, "http://localhost:8080"},
        {"https://h:443/", false, "https://h"},
        {"data:text/html,x", false, "null"},
        {"varnel://localhost/index.html", false, "http://varnel.localhost"},
        {"varnel://localhost/index.html", true, "https://varnel.localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The parse result is dereferenced unchecked, so each URL added to the table must be one
        // that parses.
        EXPECT_EQ(window_origin(*Url::parse(c.url), c.https), c.origin);
    }
}

}  // namespace
}  // namespace varnel
