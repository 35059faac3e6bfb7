/*
 * Drives a Bridge through its two transports, HTTP-style IPC requests and posted messages, against
 * a fake host and app, and checks exact replies, scripts and error texts. A test builds a call
 * with post() or call(), alters it, and sends it through http(), outcome() or message(); handlers
 * of the "test" facility then answer from, or record into, the fixture. Scripts meant for the page
 * collect in the fake host until take_evals() hands them over, so tests empty it before the step
 * they measure. Tests without the fixture cover keys, script writing, responders, event names and
 * delivery targets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/facilities/process_facility.hpp"
#include "bridge/script_writer.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

using test_support::FakeApp;
using test_support::FakeHost;
using test_support::test_key;

// Returns a pointer into the reply's own header list, or null when the name is absent, so the
// reply must outlive the result. Names are compared exactly, case included, and the first match
// wins.
const std::string* header(const HttpReply& reply, std::string_view name) {
    for (const auto& [k, v] : reply.headers)
        if (k == name) return &v;
    return nullptr;
}

// Drops each entry of that name before adding the new value at the end, so the header can't occur
// twice. With std::nullopt it only removes, which is how tests leave a header out.
void set_header(HeaderList& headers, std::string_view name, std::optional<std::string> value) {
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    if (value) headers.emplace_back(std::string(name), std::move(*value));
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { make_bridge(host::SchemeForm::custom_scheme); }

    // Builds a new Bridge and registers the test facilities on it, as they belong to one bridge
    // and go with the old one. The host, app, permissions and recorded values stay in the fixture.
    // The new bridge is constructed before the assignment destroys the old one.
    void make_bridge(host::SchemeForm style, std::optional<Url> frontend = std::nullopt) {
        BridgeOptions options;
        // A fixed name, not the one of the machine running the tests, because the init script test
        // looks for it in the generated text.
        options.os_name = "linux";
        options.scheme_form = style;
        options.frontend_url = std::move(frontend);
        bridge = std::make_unique<Bridge>(host, app, permissions, std::string(test_key), options);
        Facility test;
        test.name = "test";
        // Records the decoded body and the origin, then sends the same body back: JSON as a JSON
        // value, anything else as raw bytes. Tests thus see both what the transport decoded and
        // how it encodes each kind of answer.
        test.commands.emplace("echo", [this](CommandCall& call) -> CommandResult {
            last_body = call.body;
            last_origin = call.origin;
            if (auto* json = std::get_if<nlohmann::json>(&call.body)) return *json;
            return Answer::response(InvokeResponse::raw(std::get<RawBytes>(call.body).bytes));
        });
        // Reads canned at the time of the call, so a test can change the answer between calls on
        // the same bridge.
        test.commands.emplace("reply", [this](CommandCall&) { return Answer::response(canned); });
        test.commands.emplace("missing", [](CommandCall& call) -> CommandResult {
            (void)std::get<nlohmann::json>(call.body).at("absent");  // throws out of the handler
            return nullptr;
        });
        // Sends the queued messages in order before the command answers. The channel is a local
        // and is gone once the handler has returned; the channel test expects an end message after
        // the last one.
        test.commands.emplace("channel", [this](CommandCall& call) -> CommandResult {
            auto channel = ArgReader(call).channel("onEvent");
            if (!channel) return std::unexpected(channel.error());
            for (const auto& m : channel_messages) channel->send_json(m);
            return nullptr;
        });
        bridge->register_facility(std::move(test));
        bridge->register_facility(process_facility());
    }

    // Builds a request that passes the endpoint's checks as it stands, so a test can spoil one
    // part and see only that check fail. The command goes into the URL untouched, which is why
    // callers write it percent-encoded, with %3A for the colon and %7C for the bar.
    static HttpRequest post(std::string_view command, std::string body = "{}") {
        HttpRequest r;
        r.method = "POST";
        r.url = "ipc://localhost/" + std::string(command);
        r.headers = {{"Content-Type", "application/json"},
                     {std::string(names::invoke_key_header), std::string(test_key)},
                     {"Origin", "ipc://localhost"},
                     {std::string(names::callback_header), "11"},
                     {std::string(names::error_header), "22"}};
        r.body = std::move(body);
        return r;
    }

    std::optional<HttpReply> http(HttpRequest request, host::Caller caller = {"main", "main", "ipc://localhost/"}) {
        std::optional<HttpReply> out;
        // The callback writes to a local, so it has to run before handle_ipc_request returns; the
        // commands used here answer within the call. If it has not run, the result is nullopt.
        bridge->handle_ipc_request(std::move(request), caller, [&](HttpReply r) { out = std::move(r); });
        return out;
    }

    // The text of a failed call's answer, or "ok:" + the body.
    std::string outcome(HttpRequest request, host::Caller caller = {"main", "main", "ipc://localhost/"}) {
        auto r = http(std::move(request), std::move(caller));
        if (!r) return "<no answer>";
        const auto* kind = header(*r, names::response_header);
        // A reply without the response-kind header is shown with its status, so it can't be
        // mistaken for the error text of a command.
        if (!kind) return "status " + std::to_string(r->status) + ": " + r->body;
        if (*kind == "ok") return "ok:" + r->body;
        // The body of a failed command is a JSON string with its quotes, so it is parsed to get
        // the bare text the tables list. A body of any other kind throws here.
        return nlohmann::json::parse(r->body).get<std::string>();
    }

    // Posts `message` over the message channel and returns the scripts the
    // bridge evaluated in answer.
    std::vector<std::string> message(const nlohmann::json& m, std::string url = "ipc://localhost/") {
        // Throws away scripts from earlier steps, so the result holds only what this message
        // caused.
        host.take_evals();
        bridge->handle_message(m.dump(), {"main", "main", std::move(url)});
        std::vector<std::string> scripts;
        for (auto& [label, script] : host.take_evals()) scripts.push_back(std::move(script));
        return scripts;
    }

    // Builds the message form of a call, where the command is written plainly and not
    // percent-encoded. A script that runs callback 11 means success and 22 means failure. With
    // `blocked` set, large answers have to be written into the script instead of being fetched by
    // the page.
    static nlohmann::json call(std::string_view cmd, nlohmann::json payload, bool blocked = false) {
        return {{"cmd", cmd},
                {"callback", 11},
                {"error", 22},
                {"payload", std::move(payload)},
                {"options", {{"customProtocolIpcBlocked", blocked}}},
                {names::invoke_key_field, test_key}};
    }

    FakeHost host;
    FakeApp app;
    PermissionSet permissions = test_support::test_permissions();
    // Declared after host, app and permissions, which its constructor is given, so it is destroyed
    // before them.
    std::unique_ptr<Bridge> bridge;
    InvokeResponse canned = InvokeResponse::json_text("null");
    std::vector<std::string> channel_messages;
    InvokeBody last_body;
    // Empty until echo has run once, so a test can tell whether a call reached the handler.
    std::optional<CallOrigin> last_origin;
};

TEST(InvokeKey, Z85MatchesTheReferenceVectorAndKeysAreFresh) {
    const std::array<std::byte, 8> hello{std::byte{0x86}, std::byte{0x4F}, std::byte{0xD2}, std::byte{0x6F},
                                         std::byte{0xB5}, std::byte{0x59}, std::byte{0xF7}, std::byte{0x5B}};
    // Z85 writes four bytes as five characters, so these 8 bytes give 10. By the same ratio a
    // 20-character key carries 16 bytes.
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
    auto a = generate_invoke_key();
    auto b = generate_invoke_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 20u);
    EXPECT_NE(*a, *b);
}

TEST_F(BridgeTest, EndpointFailsWithTheFirstFailedCheckText) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> change;
        std::string expected;
    };
    // The returned function keeps the header name as a view, so the text behind it must outlive
    // the table. Literals do, and key_h, cb_h and err_h live to the end of the test. The value is
    // copied.
    const auto set = [](std::string_view name, std::optional<std::string> value) {
        return [name, value](HttpRequest& r) { set_header(r.headers, name, value); };
    };
    const std::string key_h(names::invoke_key_header), cb_h(names::callback_header), err_h(names::error_header);
    // Callback and error ids are decimal u32 values. 4294967296 is one past the largest and fails,
    // while 4294967295 and "+7" pass in the edge value test below. The text check comes before the
    // number check: "1\x7F" is neither, and gets the "must be a string" answer. The deep nesting
    // row is balanced JSON, so it is the depth that is refused and not the syntax.
    const Case cases[] = {
        {"content type not a media type", set("Content-Type", "json"), "unknown content type"},
        // The content type is read before the key, so it wins.
        {"bad content type before missing key",
         [&](HttpRequest& r) {
             set_header(r.headers, "Content-Type", "a b/c");
             set_header(r.headers, key_h, std::nullopt);
         },
         "unknown content type"},
        {"key missing", set(key_h, std::nullopt), "missing Varnel-Invoke-Key header"},
        {"key not text", set(key_h, "k\x01y"), "Varnel invoke key header value must be a string"},
        {"origin missing", set("Origin", std::nullopt), "missing Origin header"},
        {"origin not text", set("Origin", "http://a\xC3\xA9.example"), "Origin header value must be a string"},
        {"origin not a URL", set("Origin", "null"), "Origin header is not a valid URL"},
        {"callback missing", set(cb_h, std::nullopt), "missing Varnel-Callback header"},
        {"callback not text", set(cb_h, "1\x7F"), "Varnel callback header value must be a string"},
        {"callback past u32", set(cb_h, "4294967296"), "Varnel callback header value must be a numeric string"},
        {"callback negative", set(cb_h, "-1"), "Varnel callback header value must be a numeric string"},
        {"callback lone plus", set(cb_h, "+"), "Varnel callback header value must be a numeric string"},
        {"callback empty", set(cb_h, ""), "Varnel callback header value must be a numeric string"},
        {"callback with blank", set(cb_h, " 1"), "Varnel callback header value must be a numeric string"},
        {"error missing", set(err_h, std::nullopt), "missing Varnel-Error header"},
        {"error not text", set(err_h, "\xFF"), "Varnel error header value must be a string"},
        {"error not numeric", set(err_h, "x1"), "Varnel error header value must be a numeric string"},
        {"json does not parse", [](HttpRequest& r) { r.body = "{\"a\":"; }, "json"},
        // Copying or writing such a value later would recurse once per level.
        {"json nested too deep", [](HttpRequest& r) { r.body = std::string(100000, '[') + std::string(100000, ']'); },
         "recursion limit exceeded"},
        {"other content type", set("Content-Type", "text/plain; charset=utf-8"),
         "content type text/plain is not implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request for each row, so the change made by one row does not leak into the next.
        auto request = post("plugin%3Atest%7Cecho");
        c.change(request);
        auto reply = http(std::move(request));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500);
        EXPECT_EQ(*header(*reply, "Content-Type"), "text/plain");
        EXPECT_EQ(*header(*reply, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(*header(*reply, "Access-Control-Expose-Headers"), "Varnel-Response");
        // The marker "json" stands for a parser message, of which only the words "parse error" are
        // required; the other rows must match in full.
        if (c.expected == "json")
            EXPECT_TRUE(reply->body.find("parse error") != std::string::npos) << reply->body;
        else
            EXPECT_EQ(reply->body, c.expected);
    }
}

TEST_F(BridgeTest, EndpointMethodsAndGoneWebview) {
    // A browser sends OPTIONS as a preflight before a cross-origin POST that carries custom
    // headers such as the invoke key. The empty 200 with "*" for origin and headers lets the real
    // request follow, even though "x" is not a registered command.
    auto options = post("x");
    options.method = "OPTIONS";
    auto r = http(options);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(*header(*r, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(*header(*r, "Access-Control-Allow-Origin"), "*");

    auto get = post("x");
    get.method = "GET";
    r = http(get);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(*header(*r, "Access-Control-Expose-Headers"), "Varnel-Response");

    // The request itself is in order; what fails is the caller's webview label, "closed", which
    // the host cannot find.
    r = http(post("plugin%3Atest%7Cecho"), {"main", "closed", "ipc://localhost/"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "failed to acquire webview reference");
}

TEST_F(BridgeTest, EndpointAcceptsEdgeValuesAndDecodesBodies) {
    auto max_id = post("plugin%3Atest%7Cecho");
    set_header(max_id.headers, std::string(names::callback_header), "4294967295");
    set_header(max_id.headers, std::string(names::error_header), "+7");
    EXPECT_EQ(outcome(std::move(max_id)), "ok:{}");

    // An empty JSON body is an empty object.
    EXPECT_EQ(outcome(post("plugin%3Atest%7Cecho", "")), "ok:{}");
    EXPECT_TRUE(std::get<nlohmann::json>(last_body).is_object());

    // Without Content-Type the body is raw bytes, answered as raw bytes.
    auto raw = post("plugin%3Atest%7Cecho", std::string("\x00\xFF{", 3));
    set_header(raw.headers, "Content-Type", std::nullopt);
    auto reply = http(std::move(raw));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(*header(*reply, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(*header(*reply, "Varnel-Response"), "ok");
    // The explicit length keeps the leading NUL in the expected text. With 0xFF and an open brace
    // behind it, the body is neither valid UTF-8 nor JSON, so any attempt to decode it on the way
    // would show.
    EXPECT_EQ(reply->body, std::string("\x00\xFF{", 3));
    EXPECT_EQ(*header(*reply, "Access-Control-Allow-Origin"), "*");
}

TEST_F(BridgeTest, DispatchRefusesAndRoutesWithExactTexts) {
    struct Case {
        const char* name;
        std::string path;  // as the page encodes it
        std::string origin;
        std::string window;
        std::string expected;
    };
    // The permission check comes before the lookup. A remote page that asks for a made-up facility
    // gets the ACL text and learns nothing about what exists, while a local page asking for nosuch
    // is told that it was not found. The ACL text quotes the command after percent decoding.
    const Case cases[] = {
        {"remote page is refused", "plugin%3Adialog%7Copen", "https://app.example.com", "main",
         "Command plugin:dialog|open not allowed by ACL"},
        {"local page, unregistered facility", "plugin%3Anosuch%7Cthing", "ipc://localhost", "main",
         "plugin nosuch not found"},
        {"local page, command unknown to the facility", "plugin%3Atest%7Cchannel2", "ipc://localhost", "main",
         "Command channel2 not found"},
        {"handler that throws still answers", "plugin%3Atest%7Cmissing", "ipc://localhost", "main",
         "[json.exception.out_of_range.403] key 'absent' not found"},
        {"window not granted", "plugin%3Atest%7Cecho", "ipc://localhost", "other",
         "Command plugin:test|echo not allowed by ACL"},
        {"application command", "hello", "ipc://localhost", "main", "Command hello not found"},
        {"host that only begins with ipc", "plugin%3Atest%7Cecho", "http://ipc.localhost.evil.example", "main",
         "Command plugin:test|echo not allowed by ACL"},
        {"scheme-style name as a host", "plugin%3Atest%7Cecho", "http://ipc.localhost", "main",
         "Command plugin:test|echo not allowed by ACL"},
        {"private scheme other than localhost", "plugin%3Atest%7Cecho", "ipc://evil.example", "main",
         "Command plugin:test|echo not allowed by ACL"},
        {"application scheme is local", "plugin%3Atest%7Cecho", "varnel://localhost", "main", "ok:{}"},
        {"non-ASCII identifier is decoded", "plugin%3At%C3%A9st%7Cx", "https://app.example.com", "main",
         "Command plugin:t\xC3\xA9st|x not allowed by ACL"},
        {"invalid UTF-8 becomes U+FFFD", "plugin%3At%FFst%7Cx", "https://app.example.com", "main",
         "Command plugin:t\xEF\xBF\xBDst|x not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = post(c.path);
        // The Origin header alone marks the page as local or remote here, because the caller's
        // document URL is left empty.
        set_header(request.headers, "Origin", c.origin);
        EXPECT_EQ(outcome(std::move(request), {c.window, c.window == "other" ? "main" : "main", ""}), c.expected);
    }
}

TEST_F(BridgeTest, OriginClassificationFollowsTheHostsSchemeStyle) {
    struct Case {
        const char* name;
        host::SchemeForm style;
        std::string origin;
        bool local;
        // True when the window itself is served over https. In the subdomain form the origin's
        // scheme must agree with it, so a mismatch is listed in each direction.
        bool https_window = false;
    };
    // Local is exactly the form the host serves: the window's scheme and no
    // port. Anything looser is some other server's page.
    const Case cases[] = {
        {"subdomain: ipc host", host::SchemeForm::localhost_subdomain, "http://ipc.localhost", true},
        {"subdomain: app host over https", host::SchemeForm::localhost_subdomain, "https://varnel.localhost", true,
         true},
        {"subdomain: https while the window serves http", host::SchemeForm::localhost_subdomain,
         "https://varnel.localhost", false},
        {"subdomain: http while the window serves https", host::SchemeForm::localhost_subdomain, "http://ipc.localhost",
         false, true},
        {"subdomain: a port", host::SchemeForm::localhost_subdomain, "http://ipc.localhost:8080", false},
        {"subdomain: the default port is no port", host::SchemeForm::localhost_subdomain, "http://varnel.localhost:80",
         true},
        {"subdomain: prefix of a longer host", host::SchemeForm::localhost_subdomain,
         "http://ipc.localhost.evil.example", false},
        {"subdomain: label glued to the name", host::SchemeForm::localhost_subdomain, "http://xipc.localhost", false},
        {"subdomain: other scheme", host::SchemeForm::localhost_subdomain, "ftp://ipc.localhost", false},
        {"subdomain: custom scheme form", host::SchemeForm::localhost_subdomain, "ipc://localhost", false},
        {"custom: ipc scheme", host::SchemeForm::custom_scheme, "ipc://localhost", true},
        {"custom: ipc scheme with a port", host::SchemeForm::custom_scheme, "ipc://localhost:1", false},
        {"custom: frontend URL", host::SchemeForm::custom_scheme, "http://127.0.0.1:1430", true},
        {"custom: frontend host, other port", host::SchemeForm::custom_scheme, "http://127.0.0.1:1431", false},
        {"custom: frontend host, other scheme", host::SchemeForm::custom_scheme, "https://127.0.0.1:1430", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scheme form is set at construction, so each row gets its own bridge. The frontend
        // URL is the same in each row, and an origin must match its scheme, host and port: http on
        // port 1430 is local, while port 1431 or https is remote.
        make_bridge(c.style, *Url::parse("http://127.0.0.1:1430/"));
        auto request = post("plugin%3Atest%7Cecho");
        set_header(request.headers, "Origin", c.origin);
        const host::Caller caller{"main", "main", "", c.https_window};
        EXPECT_EQ(outcome(std::move(request), caller),
                  c.local ? "ok:{}" : "Command plugin:test|echo not allowed by ACL");
        // The same origin is now tried as a message, where it is taken from the document URL and
        // not from a header. Both transports have to classify it alike.
        auto m = call("plugin:test|echo", {});
        host.take_evals();
        bridge->handle_message(m.dump(), {"main", "main", c.origin + "/page.html", c.https_window});
        const auto scripts = host.take_evals();
        ASSERT_EQ(scripts.size(), 1u);
        // Compares two truth values: a local row must not contain the refusal, and a remote row
        // must.
        EXPECT_EQ(scripts[0].second.find("not allowed by ACL") == std::string::npos, c.local) << scripts[0].second;
    }
}

TEST_F(BridgeTest, WrongKeyIsDroppedSilentlyOnBothTransports) {
    const std::string wrong = "ZZZZZZZZZZZZZZZZZZZZ";
    auto request = post("plugin%3Atest%7Cecho");
    set_header(request.headers, std::string(names::invoke_key_header), wrong);
    ::testing::internal::CaptureStderr();
    auto reply = http(std::move(request));
    auto m = call("plugin:test|echo", {});
    m[names::invoke_key_field] = wrong;
    const auto scripts = message(m);
    // The key is checked before anything else of a message is looked at: a
    // document URL the bridge cannot read must not earn the caller an answer.
    const auto unreadable_url = message(m, "not a url");
    // The capture ends before the first ASSERT, since a failing ASSERT returns from the test and
    // would leave stderr captured.
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The HTTP request still ends, so neither the engine nor the page is left
    // waiting, but as "no answer": 204 with no response-kind header, which the
    // page's sender takes as a dropped call. A failed request would make the
    // page give up the HTTP transport.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
    EXPECT_EQ(header(*reply, names::response_header), nullptr);
    EXPECT_TRUE(reply->body.empty());
    EXPECT_NE(header(*reply, "Access-Control-Allow-Origin"), nullptr);
    EXPECT_TRUE(scripts.empty());
    EXPECT_TRUE(unreadable_url.empty());
    // The three dropped calls are the HTTP request, the message, and the message with the
    // unreadable URL.
    EXPECT_EQ(std::ranges::count(err, '\n'), 3) << err;  // one line per dropped call
    // The log may show neither the key that was sent nor the one that was expected.
    EXPECT_EQ(err.find(wrong), std::string::npos);
    EXPECT_EQ(err.find(test_key), std::string::npos);
}

TEST_F(BridgeTest, ChannelDataFetchIsNeverRefusedAndTakesEachEntryOnce) {
    // Queues an entry directly, as if a channel had set it aside for the page in "main", and keeps
    // the id that the page would be told.
    const auto id = bridge->data_queue().push("main", InvokeResponse::Json{R"({"big":true})"});
    auto fetch = [&](std::optional<std::string> header_value) {
        auto request = post("plugin%3A__VARNEL_CHANNEL__%7Cfetch", "null");
        // For the commands in the dispatch test a remote origin means the ACL text. Fetch has to
        // answer all the same, since a remote page must be able to collect data that was queued
        // for it.
        set_header(request.headers, "Origin", "https://app.example.com");  // Remote
        set_header(request.headers, std::string(names::channel_id_header), std::move(header_value));
        return outcome(std::move(request));
    };
    // The first fetch takes the entry out of the queue, so the same id finds nothing the second
    // time. An id that is not a number gets the same text as no id at all.
    EXPECT_EQ(fetch(std::to_string(id)), R"(ok:{"big":true})");
    EXPECT_EQ(fetch(std::to_string(id)), "data not found");
    EXPECT_EQ(fetch(std::nullopt), "missing channel id header");
    EXPECT_EQ(fetch("x"), "missing channel id header");
}

TEST_F(BridgeTest, ChannelDataBelongsToTheWebviewItWasQueuedFor) {
    // Data ids simply count up, so another page could guess them; it must
    // neither read the entry nor make it vanish before its own page asks.
    host.webviews.emplace("second", "second");
    const auto id = bridge->data_queue().push("second", InvokeResponse::Json{R"({"secret":1})"});
    auto fetch = [&](std::string webview) {
        auto request = post("plugin%3A__VARNEL_CHANNEL__%7Cfetch", "null");
        set_header(request.headers, std::string(names::channel_id_header), std::to_string(id));
        return outcome(std::move(request), {webview, webview, "ipc://localhost/"});
    };
    // The order matters: the other page asks first, and the owner must still get the entry
    // afterwards. The other page gets the same text as for an id that was already used up, so the
    // answer does not reveal that the entry exists.
    EXPECT_EQ(fetch("main"), "data not found");
    EXPECT_EQ(fetch("second"), R"(ok:{"secret":1})");
    EXPECT_EQ(fetch("second"), "data not found");
}

TEST_F(BridgeTest, MessageAnswersFollowTheSizeThresholds) {
    // Makes a JSON array of exactly n bytes: the brackets and quotes take four, so 8191 leaves
    // 8187 letters. n must be at least 4, or the unsigned subtraction wraps around.
    const auto json_of_size = [](std::size_t n) { return "[\"" + std::string(n - 4, 'x') + "\"]"; };
    struct Case {
        const char* name;
        InvokeResponse response;
        bool blocked;
        std::string expected_start;  // of the answer script
    };
    const std::string run = "window.__VARNEL_INTERNALS__.runCallback(11, ";
    const std::string fetch = "window.__VARNEL_INTERNALS__.invoke(\"plugin:__VARNEL_CHANNEL__|fetch\"";
    // The rows sit on both sides of each limit. Normally a JSON array or object is pulled by the
    // page from 8192 bytes on, and raw bytes from 1024 on. When the custom protocol is blocked
    // nothing is pulled; JSON above 10240 bytes is then wrapped in JSON.parse, and raw bytes
    // become a plain array instead of a Uint8Array.
    const Case cases[] = {
        {"json 8191 inline", InvokeResponse::json_text(json_of_size(8191)), false, run + "[\"x"},
        {"json 8192 pulled", InvokeResponse::json_text(json_of_size(8192)), false, fetch},
        {"raw 1023 inline", InvokeResponse::raw(std::string(1023, 'a')), false, run + "new Uint8Array([97,"},
        {"raw 1024 pulled", InvokeResponse::raw(std::string(1024, 'a')), false, fetch},
        {"scalar json is never pulled", InvokeResponse::json_text("\"" + std::string(9000, 'x') + "\""), false,
         run + "\"x"},
        {"blocked: json 10240 as literal", InvokeResponse::json_text(json_of_size(10240)), true, run + "[\"x"},
        {"blocked: json 10241 through JSON.parse", InvokeResponse::json_text(json_of_size(10241)), true,
         run + "JSON.parse('[\"x"},
        {"blocked: raw as an array", InvokeResponse::raw("\x01\x02"), true, run + "[1,2])"},
        {"failure runs the error callback", InvokeResponse::failure("no"), false,
         "window.__VARNEL_INTERNALS__.runCallback(22, \"no\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        canned = c.response;
        const auto scripts = message(call("plugin:test|reply", nullptr, c.blocked));
        ASSERT_EQ(scripts.size(), 1u);
        // Only the start is compared, since it already shows which form was chosen and the rest is
        // filler.
        EXPECT_EQ(scripts[0].substr(0, c.expected_start.size()), c.expected_start);
    }
}

TEST_F(BridgeTest, PulledPayloadComesBackThroughTheFetchCommand) {
    const std::string big = "{\"a\":\"" + std::string(9000, 'q') + "\"}";
    canned = InvokeResponse::json_text(big);
    const auto scripts = message(call("plugin:test|reply", nullptr));
    ASSERT_EQ(scripts.size(), 1u);
    // The match holds iterators into scripts[0], so that string must stay alive and unchanged
    // until id[1] is read below.
    std::smatch id;
    ASSERT_TRUE(std::regex_search(scripts[0], id, std::regex("\"Varnel-Channel-Id\": \"(\\d+)\"")));
    // The page's fetch travels with the fallback flag, so it is not
    // channel-capable and the JSON arrives inline however large it is.
    auto m = call("plugin:__VARNEL_CHANNEL__|fetch", nullptr, true);
    // A message has no HTTP headers of its own, so the channel id travels under options.headers.
    m["options"]["headers"] = {{"Varnel-Channel-Id", id[1].str()}};
    const auto answer = message(m);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], "window.__VARNEL_INTERNALS__.runCallback(11, " + big + ")");
}

TEST(ScriptWriter, LongJsonLiteralRoundTripsQuotesAndBackslashes) {
    // The 10300 blanks alone push the text past 10240 bytes, which makes the writer choose the
    // JSON.parse form. The quotes, backslashes and the raw newline around them are what the
    // literal has to escape.
    const std::string text = "{\"s\":\"it's a \\\\ back\\\"slash \\n\"," + std::string(10300, ' ') + "\n\"k\":1}";
    const std::string expr = ScriptWriter::value_expression(text);
    ASSERT_TRUE(expr.starts_with("JSON.parse('") && expr.ends_with("')"));
    // Undo the literal's escapes the way a JS engine reads them.
    std::string decoded;
    // The opening JSON.parse(' is 12 characters and the closing ') is 2, hence the start at 12 and
    // the length less 14.
    const std::string body = expr.substr(12, expr.size() - 14);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A raw newline would end a single-quoted JavaScript literal with a syntax error.
        ASSERT_NE(body[i], '\n');
        if (body[i] == '\'') FAIL() << "unescaped quote at " << i;
        if (body[i] != '\\') {
            decoded += body[i];
            continue;
        }
        // Takes the escaped character along with its backslash, so the quote check above sees
        // unescaped quotes only. If the body ended in a lone backslash, this would read the
        // string's terminating NUL and the comparison at the end would fail.
        const char next = body[++i];
        decoded += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    EXPECT_EQ(decoded, text);
}

TEST_F(BridgeTest, MessageParseFailureWritesConsoleErrorOnly) {
    host.take_evals();
    bridge->handle_message("{not json", {"main", "main", "ipc://localhost/"});
    const auto evals = host.take_evals();
    // Text that does not parse yields no callback id, so the console is the only place left to
    // report to.
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_TRUE(evals[0].second.starts_with("console.error(\"[json.exception.parse_error")) << evals[0].second;

    // A missing key is treated differently from a wrong one. The message counts as malformed and
    // earns a console error, whereas a wrong key gets no script at all. The callback ids it
    // carries are not used.
    auto no_key = call("plugin:test|echo", {});
    no_key.erase(std::string(names::invoke_key_field));
    const auto scripts = message(no_key);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "console.error(\"missing field `__VARNEL_INVOKE_KEY__`\")");
}

TEST_F(BridgeTest, MessageTransportCarriesHeadersAndOrigin) {
    // The same message is sent twice and only the document URL differs, so the change from
    // callback 22 to callback 11 comes from the origin alone.
    auto m = call("plugin:test|echo", {{"v", 1}});
    EXPECT_EQ(message(m, "https://app.example.com/page"),
              std::vector<std::string>{
                  "window.__VARNEL_INTERNALS__.runCallback(22, \"Command plugin:test|echo not allowed by ACL\")"});
    EXPECT_EQ(message(m, "ipc://localhost/x"),
              std::vector<std::string>{"window.__VARNEL_INTERNALS__.runCallback(11, {\"v\":1})"});
    // The refused call did not get as far as echo, so this origin was recorded by the second call.
    ASSERT_TRUE(last_origin);
    EXPECT_EQ(last_origin->kind, CallOrigin::Kind::local);
}

TEST_F(BridgeTest, ArgumentErrorsCarryTheExactTexts) {
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        bool raw;
        std::string expected;
    };
    // Each text names the argument and the command without its facility prefix, then the cause.
    // 2147483648 is one above the largest i32. A bad channel value is quoted back as it came,
    // whether it is a string or a number.
    const Case cases[] = {
        {"exit without code", "plugin%3Aprocess%7Cexit", "{}", false,
         "invalid args `code` for command `exit`: command exit missing required key code"},
        {"exit with a string", "plugin%3Aprocess%7Cexit", R"({"code":"3"})", false,
         "invalid args `code` for command `exit`: invalid type: string \"3\", expected i32"},
        {"exit past i32", "plugin%3Aprocess%7Cexit", R"({"code":2147483648})", false,
         "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"},
        {"exit with bytes", "plugin%3Aprocess%7Cexit", "abc", true,
         "invalid args `code` for command `exit`: command exit expected a value for key code but the IPC call "
         "used a bytes payload"},
        {"channel not in form", "plugin%3Atest%7Cchannel", R"({"onEvent":"__CHANNEL__:x"})", false,
         "invalid args `onEvent` for command `channel`: invalid channel value `__CHANNEL__:x`, expected a string in "
         "the `__CHANNEL__:ID` format"},
        {"channel not a string", "plugin%3Atest%7Cchannel", R"({"onEvent":5})", false,
         "invalid args `onEvent` for command `channel`: invalid channel value `5`, expected a string in the "
         "`__CHANNEL__:ID` format"},
        {"listen with a bad name", "plugin%3Aevent%7Clisten",
         R"({"event":"bad name!","target":{"kind":"Any"},"handler":1})", false,
         "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, "
         "`/`, `:` and `_`."},
        {"listen with a bad target", "plugin%3Aevent%7Clisten",
         R"({"event":"e","target":{"kind":"Window"},"handler":1})", false,
         "invalid args `target` for command `listen`: missing field `label`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = post(c.path, c.body);
        // Bytes carry no named arguments, so the row marked raw must fail even before its content
        // matters.
        if (c.raw) set_header(request.headers, "Content-Type", "application/octet-stream");
        EXPECT_EQ(outcome(std::move(request)), c.expected);
    }
    // The exit code is empty until the app is asked to exit, so this shows that none of the
    // rejected exit calls got through.
    EXPECT_FALSE(app.exit_code);
}

TEST_F(BridgeTest, ProcessFacilityExitsAndRestartsThroughAppControl) {
    // The fake app only records the request, so the test process goes on and the answer can be
    // checked. A negative code must arrive unchanged.
    EXPECT_EQ(outcome(post("plugin%3Aprocess%7Cexit", R"({"code":-3})")), "ok:null");
    EXPECT_EQ(app.exit_code, -3);
    EXPECT_EQ(outcome(post("plugin%3Aprocess%7Crestart")), "ok:null");
    EXPECT_EQ(app.restarts, 1);
}

TEST(Responder, AnswersOnceAcrossThreadsAndRejectsWhenDropped) {
    std::atomic<int> delivered{0};
    {
        Responder responder([&](InvokeResponse) { ++delivered; });
        // Each thread works on its own copy of the responder, so the copies must share whatever
        // lets only the first answer through. The vector is declared after the responder and a
        // jthread joins when destroyed, so all eight threads are done before the count is read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([responder] { responder.respond(InvokeResponse::json_text("1")); });
    }
    EXPECT_EQ(delivered, 1);

    std::optional<InvokeResponse> dropped;
    {
        // Nobody answers here. The end of the last copy has to deliver a failure, or the page
        // would wait for this call forever.
        Responder responder([&](InvokeResponse r) { dropped = std::move(r); });
    }
    ASSERT_TRUE(dropped);
    EXPECT_EQ(std::get<InvokeResponse::Failure>(dropped->value).value, "command finished without an answer");
}

TEST(EventName, AcceptsLettersOfAnyAlphabetOnly) {
    // Letters and digits of any alphabet pass, as do the four signs - / : _ and the empty name.
    // Event names are written between single quotes in the emitted script, so a quote or a
    // backslash in one would change what the script says.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"my-event", true},
        {"\xC3\xA9v\xC3\xA8nement", true},
        {"a/b:c_d-1", true},
        {"\xD9\xA3", true},  // ARABIC-INDIC DIGIT THREE
        {"bad name!", false},
        {"a'b", false},
        {"a\\b", false},
        {"a\xE2\x80\xA8", false},  // U+2028 would end a script line
        {"\xC3", false},
        {"\xC0\xAF", false},  // truncated and overlong
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_valid_event_name(name), valid);
    }
}

TEST(DeliveryTarget, EmitTargetsReachTheListedListeners) {
    using K = DeliveryTarget::Kind;
    const std::vector<DeliveryTarget> listeners = {
        {K::any, ""},         {K::any_label, "main"},      {K::app, ""},         {K::window, "main"},
        {K::webview, "main"}, {K::webview_window, "main"}, {K::window, "other"},
    };
    // One letter per listener above: which of them each emit reaches.
    struct Case {
        const char* name;
        std::optional<DeliveryTarget> emit;
        std::string reached;
    };
    // Read each row against the listener list. Window main gives 1101000: the any, any_label main
    // and window main listeners take it, while the webview and webview_window listeners of that
    // label and the window listener for "other" do not. The first digit is 1 in each row, because
    // an any listener takes whatever is emitted.
    const Case cases[] = {
        {"no target", std::nullopt, "1111111"},
        {"Any", DeliveryTarget{K::any, ""}, "1111111"},
        {"AnyLabel main", DeliveryTarget{K::any_label, "main"}, "1101110"},
        {"App", DeliveryTarget{K::app, ""}, "1010000"},
        {"Window main", DeliveryTarget{K::window, "main"}, "1101000"},
        {"Webview main", DeliveryTarget{K::webview, "main"}, "1100100"},
        {"WebviewWindow main", DeliveryTarget{K::webview_window, "main"}, "1100010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reached;
        for (const auto& l : listeners) reached += l.accepts(c.emit) ? '1' : '0';
        EXPECT_EQ(reached, c.reached);
    }
    // An event of the window itself follows another rule than an emit to that window. The result
    // is 1001010 and not 1101000: the webview_window listener is reached, the any_label listener
    // is not.
    std::string window_event;
    for (const auto& l : listeners) window_event += l.accepts_window_event("main") ? '1' : '0';
    EXPECT_EQ(window_event, "1001010");
}

class EventTest : public BridgeTest {
protected:
    // Registers a listener through the listen command, as a page would, and returns the event id
    // that follows "ok:" in the answer. The handler number is the same each time, so tests tell
    // listeners apart by this id. The window is looked up in the host, with the webview's own
    // label as the fallback.
    std::uint32_t listen(const std::string& event, nlohmann::json target, std::string webview = "main") {
        const auto answer = outcome(post("plugin%3Aevent%7Clisten",
                                         nlohmann::json{{"event", event}, {"target", target}, {"handler", 7}}.dump()),
                                    {host.window_of(webview).value_or(webview), webview, ""});
        EXPECT_TRUE(answer.starts_with("ok:")) << answer;
        return static_cast<std::uint32_t>(std::stoul(answer.substr(3)));
    }
};

TEST_F(EventTest, EmitScriptGoesOnlyToWebviewsWithListenersWithTheAcceptedIds) {
    // Three webviews for three cases: "main" has listeners that accept, "second" will have one
    // that declines, and "quiet" listens to another event only.
    host.webviews = {{"main", "main"}, {"second", "second"}, {"quiet", "quiet"}};
    const auto any = listen("my-event", {{"kind", "Any"}});
    const auto window_main = listen("my-event", {{"kind", "Window"}, {"label", "main"}});
    const auto ww_main = listen("my-event", {{"kind", "WebviewWindow"}, {"label", "main"}});
    listen("my-event", {{"kind", "Window"}, {"label", "other"}}, "second");
    listen("other-event", {{"kind", "Any"}}, "quiet");
    host.take_evals();

    EXPECT_EQ(outcome(post("plugin%3Aevent%7Cemit_to",
                           R"({"target":{"kind":"Window","label":"main"},"event":"my-event","payload":{"a":1}})")),
              "ok:null");
    auto evals = host.take_evals();
    // Two scripts and not three, because "quiet" has no listener for this event.
    ASSERT_EQ(evals.size(), 2u);
    EXPECT_EQ(evals[0].first, "main");
    // The list holds the ids that accepted the target. The WebviewWindow listener is left out,
    // although it has the same label and sits in the same web view.
    EXPECT_NE(evals[0].second.find("{ event: 'my-event', payload: {\"a\":1} }, [" + std::to_string(any) + "," +
                                   std::to_string(window_main) + "]"),
              std::string::npos)
        << evals[0].second;
    // A web view whose listeners all decline still gets the script.
    EXPECT_EQ(evals[1].first, "second");
    EXPECT_NE(evals[1].second.find("[]"), std::string::npos);

    // Window events reach WebviewWindow listeners, which emit_to(Window) does not.
    bridge->emit_window_event("main", "my-event", nullptr);
    host.take_evals();
    (void)bridge->emit("my-event", nullptr);
    evals = host.take_evals();
    ASSERT_FALSE(evals.empty());
    // Without a target the WebviewWindow listener accepts too, so its id joins the list, which
    // keeps the order of registration.
    EXPECT_NE(evals[0].second.find("payload: null }, [" + std::to_string(any) + "," + std::to_string(window_main) +
                                   "," + std::to_string(ww_main) + "]"),
              std::string::npos);

    // emit refuses a bad name with its own text, which quotes the name and differs from the answer
    // of the listen command.
    auto bad = bridge->emit("bad name!", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name!");
}

TEST_F(EventTest, CloseRequestedListenerKeepsTheWindowOpenUntilUnlisten) {
    listen("varnel://close-requested", {{"kind", "Any"}});
    // An Any listener does not hold the window open, although it accepts events of each window.
    // Only the listener aimed at "main" does, and only for that window.
    EXPECT_FALSE(bridge->keeps_open_on_close("main"));
    const auto id = listen("varnel://close-requested", {{"kind", "Window"}, {"label", "main"}});
    EXPECT_TRUE(bridge->keeps_open_on_close("main"));
    EXPECT_FALSE(bridge->keeps_open_on_close("second"));
    EXPECT_EQ(outcome(post("plugin%3Aevent%7Cunlisten",
                           nlohmann::json{{"event", "varnel://close-requested"}, {"eventId", id}}.dump())),
              "ok:null");
    EXPECT_FALSE(bridge->keeps_open_on_close("main"));
    // Unknown ids change nothing and still answer null.
    EXPECT_EQ(outcome(post("plugin%3Aevent%7Cunlisten", R"({"event":"x","eventId":999})")), "ok:null");
}

TEST_F(EventTest, InternalListenersReceiveShellEvents) {
    std::vector<std::string> seen;
    // The callback gets the full name, with the prefix that emit_window_event puts before
    // "resize", and the payload as JSON text.
    const auto id = bridge->listen_internal("varnel://resize", [&](std::string_view event, const std::string& payload) {
        seen.push_back(std::string(event) + " " + payload);
    });
    bridge->emit_window_event("main", "resize", {{"width", 10}, {"height", 20}});
    bridge->unlisten_internal(id);
    bridge->emit_window_event("main", "resize", nullptr);
    // One entry shows that nothing arrived after unlisten_internal. Height comes before width
    // because nlohmann::json keeps object keys sorted, whatever order they were written in.
    EXPECT_EQ(seen, std::vector<std::string>{R"(varnel://resize {"height":20,"width":10})"});
}

TEST_F(BridgeTest, ChannelIndexesMessagesAndPullsLargeOnes) {
    // The first message is 19998 letters plus two quotes, 20000 bytes, and is pulled; the second
    // is 9 bytes and goes inline. Both are plain JSON strings, so a channel pulls a large scalar,
    // which a command answer never does.
    channel_messages = {"\"" + std::string(19998, 'x') + "\"", "\"0123456\""};
    host.take_evals();
    EXPECT_EQ(outcome(post("plugin%3Atest%7Cchannel", R"({"onEvent":"__CHANNEL__:99"})")), "ok:null");
    const auto evals = host.take_evals();
    ASSERT_EQ(evals.size(), 3u);
    // The index is given out when the message is sent. The fetched message may reach the page
    // after the inline one, and the page can still tell by 0 and 1 which came first. The end
    // message takes the next number, 2.
    EXPECT_NE(evals[0].second.find("runCallback(99, { message: response, index: 0 })"), std::string::npos);
    EXPECT_NE(evals[0].second.find("__VARNEL_CHANNEL__|fetch"), std::string::npos);
    EXPECT_EQ(evals[1].second, "window.__VARNEL_INTERNALS__.runCallback(99, { message: \"0123456\", index: 1 })");
    EXPECT_EQ(evals[2].second, "window.__VARNEL_INTERNALS__.runCallback(99, { end: true, index: 2 })");
}

TEST_F(BridgeTest, ReRegisteringAFacilityReplacesItAndMovesItLast) {
    std::vector<std::string> setups;
    const auto facility = [&](std::string name, std::string script, bool fails) {
        Facility f;
        f.name = name;
        f.script = std::move(script);
        // The setup function runs long after this factory has returned, so name and fails are
        // captured by value. Only setups is a reference, and it outlives the calls.
        f.setup = [&setups, name, fails](Bridge&) -> Result<void> {
            setups.push_back(name);
            if (fails) return fail("broken");
            return {};
        };
        return f;
    };
    bridge->register_facility(facility("alpha", "/*alpha 1*/", false));
    bridge->register_facility(facility("beta", "/*beta*/", true));
    bridge->register_facility(facility("alpha", "/*alpha 2*/", false));
    std::vector<std::string> facility_scripts;
    // Other entries are called "facility" too, so the opening comment mark picks out the scripts
    // of this test.
    for (const auto& [name, source] : bridge->named_init_scripts("main", "main"))
        if (name == "facility" && source.starts_with("/*")) facility_scripts.push_back(source);
    EXPECT_EQ(facility_scripts, (std::vector<std::string>{"/*beta*/", "/*alpha 2*/"}));
    // Registering alpha again moved it behind beta, so beta's setup runs first, fails, and stops
    // the rest. Had alpha kept its place, its name would be recorded before beta's.
    auto ok = bridge->setup();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message(), "beta: broken");
    EXPECT_EQ(setups, std::vector<std::string>{"beta"});
}

TEST_F(BridgeTest, InitScriptsWriteValuesAsJsonLiterals) {
    // The labels hold what naive quoting would get wrong: a double quote, a closing script tag and
    // the line separator U+2028.
    const auto scripts = bridge->named_init_scripts("ma\"in</script>", "w\xE2\x80\xA8v");
    std::vector<std::string> order;
    std::string all;
    for (const auto& [name, source] : scripts) {
        order.push_back(name);
        all += source;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"marker", "send", "metadata", "pattern", "ipc", "core", "event_dispatch",
                                               "facility"}));
    // A placeholder left in the text would mean that a value was never filled in.
    EXPECT_EQ(all.find("__VARNEL_TEMPLATE_"), std::string::npos);
    EXPECT_NE(all.find("const invokeKey = \"0123456789abcdefghij\";"), std::string::npos);
    EXPECT_NE(all.find("const osName = \"linux\";"), std::string::npos);
    // The double quote has to be escaped, while the closing script tag is expected to stay as it
    // is.
    EXPECT_NE(all.find("label: \"ma\\\"in</script>\""), std::string::npos);
}

}  // namespace
}  // namespace varnel::bridge
