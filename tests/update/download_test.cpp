/*
 * Runs download() against the shared test server and checks what it returns, what it tells its two
 * callbacks and what it sends. A test first registers a route, then builds an UpdateInfo whose
 * signature covers bytes of the test's choosing, and passes a Recorder's callbacks to download().
 * The recorder is read afterwards and compared with the package or the expected error text. The
 * server outlives the single test, so routes use distinct paths, and requests().back() means the
 * latest download only as long as no other request comes in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "update/download.hpp"

namespace varnel::update {
namespace {

using nlohmann::json;
using test::SigningKey;
using test::UpdateServer;

// Notes what the two callbacks were told. chunks and totals grow together, so entry i of both
// comes from the same call.
struct Recorder {
    std::vector<std::size_t> chunks;
    std::vector<std::optional<std::uint64_t>> totals;
    int finishes = 0;
    // Set by a chunk that arrives when finishes is already above zero; the counts alone would not
    // reveal a wrong order.
    bool chunk_after_finish = false;

    // The returned callback captures this, so the recorder must stay in place and outlive the
    // download that uses it.
    ChunkCallback on_chunk() {
        return [this](std::size_t length, std::optional<std::uint64_t> total) {
            if (finishes > 0) chunk_after_finish = true;
            chunks.push_back(length);
            totals.push_back(total);
        };
    }
    FinishCallback on_finish() {
        return [this] { ++finishes; };
    }
    // Sums the chunk lengths, which must equal the package size if no byte was skipped or reported
    // twice.
    std::size_t received() const {
        std::size_t sum = 0;
        for (auto n : chunks) sum += n;
        return sum;
    }
};

// Holds one signing key for the whole suite. settings() hands out its public half and info_for()
// signs with it, so a signature can fail only because the bytes differ.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new SigningKey(); }
    static void TearDownTestSuite() { delete key; }

    UpdateSettings settings() const {
        UpdateSettings s;
        s.pubkey = key->public_key();
        return s;
    }

    // signed_bytes is separate from what the route at path serves, so a test can make the two
    // disagree on purpose. legacy is passed on to the key to choose the signature algorithm.
    UpdateInfo info_for(const std::string& path, const std::string& signed_bytes, bool legacy = false) const {
        UpdateInfo info;
        info.download_url = Url::parse(UpdateServer::shared().url(path)).value();
        info.signature = key->sign(signed_bytes, legacy);
        return info;
    }

    static SigningKey* key;
};

SigningKey* DownloadTest::key = nullptr;

// Printable, so that it can travel inside the server's JSON routes.
std::string package_of(std::size_t size) {
    // size must be at least 2, because the first two bytes are overwritten below.
    std::string bytes(size, '\0');
    // The remainder is 0 to 89, so the bytes run from '!' to 'z'. For i = 2 it is 269 % 90 = 89,
    // which gives 'z'.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (i * 131 + 7) % 90);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

TEST_F(DownloadTest, BodyArrivesInChunksAndVerifiesInBothAlgorithms) {
    auto& server = UpdateServer::shared();
    // 307200 bytes, large enough that the body is expected in more than one chunk.
    const std::string package = package_of(300 * 1024);
    const auto file = server.folder() / "package.bin";
    test::write_file(file, package);
    server.route("/pkg.exe", {{"status", 200}, {"body_file", file.string()}});

    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        Recorder recorder;
        auto bytes =
            download(info_for("/pkg.exe", package, legacy), settings(), recorder.on_chunk(), recorder.on_finish());
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->bytes().data()), bytes->size()), package);
        EXPECT_GT(recorder.chunks.size(), 1u);
        EXPECT_EQ(recorder.received(), package.size());
        // An empty optional never equals a number, so this also fails if a chunk came without a
        // total.
        for (const auto& total : recorder.totals) EXPECT_EQ(total, package.size());
        EXPECT_EQ(recorder.finishes, 1);
        EXPECT_FALSE(recorder.chunk_after_finish);
    }
    // The latest request is the one from the second pass of the loop, with the legacy signature.
    const auto sent = server.requests().back();
    std::map<std::string, std::string> headers;
    for (const auto& h : sent["headers"]) headers[h[0]] = h[1];
    EXPECT_EQ(headers["Accept"], "application/octet-stream");
    EXPECT_EQ(headers["User-Agent"], "varnel-updater/0.1.0");
}

TEST_F(DownloadTest, AnnouncedLengthIsReportedOnlyWhenUsable) {
    auto& server = UpdateServer::shared();
    const std::string package = package_of(1024);
    struct Case {
        const char* name;
        json spec;
        std::optional<std::uint64_t> total;
    };
    const Case cases[] = {
        {"no Content-Length", {{"mode", "nolength"}}, std::nullopt},
        {"plus sign", {{"content_length", "+1024"}}, 1024},
        {"chunked", {{"mode", "chunked"}, {"chunks", {package.substr(0, 100), package.substr(100)}}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/length" + std::to_string(++n);
        // Copied because the cases are const, while the status and perhaps the body are added
        // here.
        json spec = c.spec;
        spec["status"] = 200;
        // The chunked case already carries the package, split into 100 and 924 bytes; the others
        // get it whole.
        if (!spec.contains("chunks")) spec["body"] = package;
        server.route(path, spec);
        Recorder recorder;
        auto bytes = download(info_for(path, package), settings(), recorder.on_chunk(), recorder.on_finish());
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(bytes->size(), package.size());
        // Without this check the loop below would pass with nothing to compare.
        ASSERT_FALSE(recorder.totals.empty());
        for (const auto& total : recorder.totals) EXPECT_EQ(total, c.total);
    }

    struct ValueCase {
        const char* value;
        std::optional<std::uint64_t> parsed;
    };
    // The accepted range ends at 2^64 - 1; the next number up must give no value instead of
    // wrapping to 0. A lone sign, a space inside or a trailing control character also gives none.
    const ValueCase values[] = {
        {"1024", 1024},
        {"+1024", 1024},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"12\x7f", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.value);
        EXPECT_EQ(parse_content_length(v.value), v.parsed);
    }
}

TEST_F(DownloadTest, FailuresReportTheirTextAndReturnNoBytes) {
    auto& server = UpdateServer::shared();
    const std::string package = package_of(2048);
    server.route("/missing.exe", {{"status", 404}, {"body", "nope"}});
    server.route("/odd-status.exe", {{"status", 599}, {"body", "nope"}});
    server.route("/cut.exe", {{"status", 200}, {"mode", "truncate"}, {"body", package}});
    // The last generated byte is 'W' (i = 2047 leaves 54), so putting '!' there changes one byte
    // and keeps the length.
    server.route("/tampered.exe", {{"status", 200}, {"body", package.substr(0, 2047) + "!"}});
    server.route("/endless.exe", {{"status", 200}, {"mode", "endless"}});
    server.route("/negative-length.exe", {{"status", 200}, {"content_length", "-1"}, {"body", package}});
    server.route("/word-length.exe", {{"status", 200}, {"content_length", "abc"}, {"body", package}});
    server.route("/plain.exe", {{"status", 200}, {"body", package}});
    // json::array is spelled out because nlohmann turns a braced list of pairs that start with a
    // string into an object, not a list.
    const json to_plain = json::array({json::array({"Location", server.plain_url("/plain.exe")})});
    server.route("/to-plain.exe", {{"status", 302}, {"headers", to_plain}});
    server.route("/to-nowhere.exe", {{"status", 302}, {"headers", json::array({json::array({"Location", ""})})}});

    struct Case {
        const char* name;
        const char* path;
        std::string expected;
        // finishes is 1 only where the whole body arrived and the signature then failed, so the
        // finish callback runs before that verdict. chunks tells whether any body bytes were
        // reported; the 404 body, for one, must not be.
        int finishes;
        bool chunks;
    };
    const Case cases[] = {
        {"404", "/missing.exe", "`Download request failed with status: 404 Not Found`", 0, false},
        {"status without phrase", "/odd-status.exe", "`Download request failed with status: 599 <unknown status code>`",
         0, false},
        {"body cut short", "/cut.exe", "request or response body error for url (" + server.url("/cut.exe") + ")", 0,
         true},
        {"one byte changed", "/tampered.exe", "The signature verification failed", 1, true},
        {"endless body under a time limit", "/endless.exe",
         "request or response body error for url (" + server.url("/endless.exe") + ")", 0, true},
        // Framing the body by a malformed length is unsafe (RFC 9112, 6.3),
        // so such an answer is refused rather than read to the close.
        {"negative Content-Length", "/negative-length.exe",
         "error sending request for url (" + server.url("/negative-length.exe") + ")", 0, false},
        {"non-numeric Content-Length", "/word-length.exe",
         "error sending request for url (" + server.url("/word-length.exe") + ")", 0, false},
        // Regression: the package was fetched over plain HTTP after a redirect.
        {"redirect from https to http", "/to-plain.exe",
         "error following redirect for url (" + server.url("/to-plain.exe") + ")", 0, false},
        // Regression: a redirect without a target was taken as followed and
        // reported as "error sending request".
        {"redirect with an empty Location", "/to-nowhere.exe", "`Download request failed with status: 302 Found`", 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature fits the intact package in every case, so the tampered body is refused for
        // its changed byte alone.
        auto info = info_for(c.path, package);
        // Ends the endless body, which would otherwise never finish.
        info.timeout = std::chrono::milliseconds(1500);
        Recorder recorder;
        const auto bytes = download(info, settings(), recorder.on_chunk(), recorder.on_finish());
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().message(), c.expected);
        EXPECT_EQ(recorder.finishes, c.finishes);
        EXPECT_EQ(!recorder.chunks.empty(), c.chunks);
    }
    // The redirect target serves a correctly signed package, so the error text is backed up by
    // checking that its path was not requested.
    for (const auto& r : server.requests()) EXPECT_NE(r["path"], "/plain.exe") << "plain HTTP was asked";
}

TEST_F(DownloadTest, EmptyBodyFinishesOnceAndIsStillChecked) {
    auto& server = UpdateServer::shared();
    server.route("/empty.exe", {{"status", 200}, {"body", ""}});
    // Zero bytes are still verified: a signature over nothing passes, while one over "MZ" fails.
    // The finish callback runs once either way.
    for (const bool signed_empty : {true, false}) {
        SCOPED_TRACE(signed_empty ? "signature of zero bytes" : "signature of other bytes");
        Recorder recorder;
        const auto bytes = download(info_for("/empty.exe", signed_empty ? "" : "MZ"), settings(), recorder.on_chunk(),
                                    recorder.on_finish());
        EXPECT_TRUE(recorder.chunks.empty());
        EXPECT_EQ(recorder.finishes, 1);
        if (signed_empty) {
            ASSERT_TRUE(bytes) << bytes.error().message();
            EXPECT_EQ(bytes->size(), 0u);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error().message(), "The signature verification failed");
        }
    }
}

TEST_F(DownloadTest, CallerHeadersReplaceTheDefaultAccept) {
    auto& server = UpdateServer::shared();
    const std::string package = package_of(64);
    server.route("/accept.exe", {{"status", 200}, {"body", package}});
    auto info = info_for("/accept.exe", package);
    ASSERT_TRUE(info.headers.append("Accept", "application/x-msdownload"));
    ASSERT_TRUE(info.headers.append("X-Repeat", "1"));
    ASSERT_TRUE(info.headers.append("X-Repeat", "2"));
    // Empty callbacks are passed here, so the download must also work with nobody listening.
    ASSERT_TRUE(download(info, settings(), {}, {}));

    const auto request = server.requests().back();
    // A list of pairs, not a map, since a map would merge the two X-Repeat lines into one.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& h : request["headers"]) {
        sent.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    const auto count = [&](const std::string& name) {
        return std::ranges::count_if(sent, [&](const auto& h) { return h.first == name; });
    };
    // One Accept line, together with the value check below, shows that the caller's header took
    // the default's place instead of joining it.
    EXPECT_EQ(count("Accept"), 1) << request.dump();
    EXPECT_NE(std::ranges::find(sent, std::pair<std::string, std::string>{"Accept", "application/x-msdownload"}),
              sent.end());
    EXPECT_EQ(count("X-Repeat"), 2);
}

}  // namespace
}  // namespace varnel::update
