/*
 * Runs the update checker against a local server: a test registers answers by path, checks one or
 * more endpoints, then compares the outcome and the server's request log. The server and its log
 * are shared by the tests, so each uses paths of its own and looks at the newest requests or at a
 * difference in counts. An outcome is an error, an empty optional for no update, or the update's
 * details. Tests that change the trust anchor or the environment put it back before they assert,
 * since a failed ASSERT leaves the test at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "test_support.hpp"
#include "update/update_checker.hpp"

namespace varnel::update {
namespace {

using nlohmann::json;
using test::RefusingPort;
using test::UpdateServer;

// The keys are out of alphabetical order and the text has no blanks between tokens, because one
// test compares the raw JSON with this string character by character.
const std::string manifest_2_0_0 =
    R"({"version":"2.0.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","zeta":1,"alpha":2,)"
    R"("platforms":{"windows-x86_64":{"url":"https://localhost/pkg.exe","signature":"c2ln"}}})";

json ok(const std::string& body) { return {{"status", 200}, {"body", body}}; }
// The body is not JSON, so a checker that parsed the answer despite its status would report a
// decoding error instead of the expected outcome.
json status(int code) { return {{"status", code}, {"body", "x"}}; }

// value() throws on a malformed endpoint or version, so a mistake in a test's own data is not
// taken for a checker error. With nsis and x86_64 the platform lookup tries "windows-x86_64-nsis",
// then "windows-x86_64".
UpdateContext context_for(const std::vector<std::string>& endpoints, const char* version = "1.0.0") {
    UpdateContext context;
    for (const auto& e : endpoints) context.settings.endpoints.push_back(Url::parse(e).value());
    context.current_version = SemVer::parse(version).value();
    context.app_name = "Varnel";
    context.bundle_type = BundleType::nsis;
    context.arch = "x86_64";
    return context;
}

// A failed creation comes back in the same error slot as a failed check, so callers see one
// result. They must look at two levels: the outer one says whether the check worked, the inner one
// whether there is an update.
Result<std::optional<UpdateInfo>> check(const std::vector<std::string>& endpoints, const CheckOptions& options = {},
                                        const char* version = "1.0.0") {
    auto checker = UpdateChecker::create(context_for(endpoints, version), options);
    if (!checker) return std::unexpected(checker.error());
    return checker->check();
}

// Returns the whole log, including requests of earlier tests and those made by following
// redirects; callers have to take out what is not theirs.
std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const auto& r : UpdateServer::shared().requests()) paths.push_back(r["path"]);
    return paths;
}

// The name must be spelled exactly as in the log, as the comparison is case-sensitive. The first
// match is returned, so a header sent twice would go unnoticed here.
std::optional<std::string> request_header(const json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
        if (h[0] == name) return h[1].get<std::string>();
    }
    return std::nullopt;
}

TEST(UpdateCheck, EndpointsAreTriedInOrderWithEachOutcomeRule) {
    auto& server = UpdateServer::shared();
    RefusingPort refused;
    struct Step {
        json spec;  // null: the connection is refused
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string expected;  // "update", "none", or the error text
        std::size_t asked;     // endpoints of ours that were asked
    };
    const std::string bad_json = "{\"version\": ";
    // Version 0.1.0 is older than the current 1.0.0, yet the case below expects the platform
    // error: the platform is looked up before the versions are compared.
    const std::string only_linux =
        R"({"version":"0.1.0","platforms":{"linux-x86_64":{"url":"https://localhost/x","signature":"s"}}})";
    // An error status, a refused connection or a manifest with a missing field lets the next
    // endpoint have its turn, while a body that is not JSON ends the check. A remembered failure
    // is reported when nothing later answers: a missing version followed by 404 gives the field
    // error, but 404 twice gives the general text. A 204 ends the check with no update and drops
    // what was remembered. The count proves where the check stopped; a refused endpoint is not in
    // it, as no request reaches the server.
    const std::vector<Case> cases = {
        {"refused then 204", {{nullptr}, {{{"status", 204}}}}, "none", 1},
        {"500 then manifest", {{status(500)}, {ok(manifest_2_0_0)}}, "update", 2},
        {"all 404", {{status(404)}, {status(404)}}, "Could not fetch a valid release JSON from the remote", 2},
        {"refused then 404", {{nullptr}, {status(404)}}, "error sending request for url (REFUSED)", 1},
        {"not JSON stops at once",
         {{ok("<html>")}, {ok(manifest_2_0_0)}},
         "error decoding response body for url (FIRST)",
         1},
        {"truncated JSON", {{ok(bad_json)}}, "error decoding response body for url (FIRST)", 1},
        {"missing version then manifest", {{ok(R"({"notes":"x"})")}, {ok(manifest_2_0_0)}}, "update", 2},
        {"missing version then 404", {{ok(R"({"notes":"x"})")}, {status(404)}}, "missing field `version`", 2},
        {"204 drops a remembered failure", {{ok(R"({"notes":"x"})")}, {{{"status", 204}}}}, "none", 2},
        {"platform missing even for an older release",
         {{ok(only_linux)}},
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object",
         1},
        {"date without time",
         {{ok(R"({"version":"2.0.0","pub_date":"2024-05-01","url":"https://localhost/x","signature":"s"})")}},
         "invalid value for `pub_date`: premature end of input",
         1},
        {"same version", {{ok(R"({"version":"v1.0.0","url":"https://localhost/x","signature":"s"})")}}, "none", 1},
        {"redirect is followed",
         {{{{"status", 302}, {"headers", json::array({json::array({"Location", "/redirect-target"})})}}}},
         "update",
         1},
        // Regression: a redirect without a target counted as followed, so
        // its answer was never read and the check failed with "error
        // sending request" instead of trying the next endpoint.
        {"redirect with an empty Location is a final answer",
         {{{{"status", 302}, {"headers", json::array({json::array({"Location", ""})})}}}, {status(404)}},
         "Could not fetch a valid release JSON from the remote",
         2},
        {"redirect with a blank Location is a final answer",
         {{{{"status", 301}, {"headers", json::array({json::array({"Location", "   "})})}}}, {status(404)}},
         "Could not fetch a valid release JSON from the remote",
         2},
        {"redirect loop is remembered",
         {{{{"status", 302}, {"headers", json::array({json::array({"Location", "/redirect-loop"})})}}}, {status(404)}},
         "error following redirect for url (FIRST)",
         2},
        {"garbage answer", {{{{"mode", "garbage"}}}}, "error sending request for url (FIRST)", 1},
        {"huge head", {{{{"mode", "hugeheaders"}, {"status", 200}}}}, "error sending request for url (FIRST)", 1},
        {"body cut short",
         {{{{"mode", "truncate"}, {"status", 200}, {"body", manifest_2_0_0}}}, {ok(manifest_2_0_0)}},
         "request or response body error for url (FIRST)",
         1},
    };
    server.route("/redirect-target", ok(manifest_2_0_0));
    // This path redirects to itself, so following it can only end when the client gives up.
    server.route("/redirect-loop",
                 {{"status", 302}, {"headers", json::array({json::array({"Location", "/redirect-loop"})})}});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A prefix per case keeps the routes of earlier cases from answering: the second step of
        // case 2 is asked at "/outcome2/1/latest.json".
        const std::string prefix = "/outcome" + std::to_string(++n);
        std::vector<std::string> endpoints;
        std::vector<std::string> ours;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].spec.is_null()) {
                endpoints.push_back(refused.url(prefix + "/latest.json"));
                continue;
            }
            // The number is the step's place in the case, refused steps included, so "refused then
            // 204" serves its answer under "/outcome1/1".
            const std::string path = prefix + "/" + std::to_string(i) + "/latest.json";
            server.route(path, c.steps[i].spec);
            endpoints.push_back(server.url(path));
            ours.push_back(path);
        }
        // Taken just before the check, so that the log entries of earlier cases and tests can be
        // cut off below.
        const auto before = requested_paths().size();
        const auto result = check(endpoints);

        std::string got;
        if (!result) {
            got = result.error().message();
        } else {
            got = *result ? "update" : "none";
        }
        std::string expected = c.expected;
        // The port is known only at run time, so the table writes a word where the URL belongs.
        // Both words stand for the first endpoint, which means a case that expects REFUSED must
        // have its refused step first. The 7 and 5 are the lengths of the words.
        if (auto at = expected.find("REFUSED"); at != std::string::npos) expected.replace(at, 7, endpoints[0]);
        if (auto at = expected.find("FIRST"); at != std::string::npos) expected.replace(at, 5, endpoints[0]);
        EXPECT_EQ(got, expected);

        auto paths = requested_paths();
        paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
        // Redirect targets are not endpoints. The followed redirect logs its own path and this one
        // but counts as one endpoint asked, and a loop may log its target many times.
        std::erase(paths, "/redirect-target");
        std::erase(paths, "/redirect-loop");
        EXPECT_EQ(paths.size(), c.asked);
    }
}

std::size_t plain_requests() {
    std::size_t n = 0;
    // The comparison adds 1 for a request that came in over plain HTTP and 0 otherwise.
    for (const auto& r : UpdateServer::shared().requests()) n += r["scheme"] == "http";
    return n;
}

// Regression: an https endpoint could redirect to http, which sent the
// request with its headers in the clear and took the manifest from there.
TEST(UpdateCheck, RedirectsFromHttpsNeverLeaveTls) {
    auto& server = UpdateServer::shared();
    // Routes go by path alone, so this manifest is served over both HTTPS and plain HTTP. A
    // redirect wrongly followed to HTTP would therefore succeed and show up as "update".
    server.route("/leave-tls/manifest.json", ok(manifest_2_0_0));
    struct Case {
        const char* name;
        std::string endpoint;
        std::string location;
        std::string expected;  // "update", or the error text
        std::size_t plain;     // requests the plain-HTTP listener received
    };
    // A count of 0 in the first case shows that the plain listener was not even contacted, which
    // the error text alone would not prove. The last case counts 2: the endpoint itself and the
    // manifest it redirects to.
    const Case cases[] = {
        {"https to http", server.url("/leave-tls/a"), server.plain_url("/leave-tls/manifest.json"),
         "error following redirect for url (" + server.url("/leave-tls/a") + ")", 0},
        {"https to https", server.url("/leave-tls/b"), server.url("/leave-tls/manifest.json"), "update", 0},
        // An endpoint allowed to be plain HTTP may also be redirected to one.
        {"http to http", server.plain_url("/leave-tls/c"), server.plain_url("/leave-tls/manifest.json"), "update", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(Url::parse(c.endpoint).value().path(),
                     {{"status", 302}, {"headers", json::array({json::array({"Location", c.location})})}});
        // The log also holds plain requests from earlier cases, so only the growth during this
        // check is compared.
        const auto before = plain_requests();
        CheckOptions options;
        options.headers = {{"Authorization", "Bearer secret"}};
        const auto result = check({c.endpoint}, options);
        EXPECT_EQ(result ? (*result ? "update" : "none") : result.error().message(), c.expected);
        EXPECT_EQ(plain_requests() - before, c.plain);
    }
}

TEST(UpdateCheck, UpdateInfoCarriesEverythingLaterStagesNeed) {
    auto& server = UpdateServer::shared();
    // This is what the endpoint template below must turn into: windows, x86_64, the version with
    // its "+" written as %2B, and nsis in the query. A placeholder filled in differently would ask
    // for another path and miss the route.
    const std::string path = "/info/windows/x86_64/1.0.0%2Bbuild.5?kind=nsis";
    server.route(path, ok(manifest_2_0_0));
    auto context = context_for({server.url("/info/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}")},
                               "1.0.0+build.5");
    context.settings.installer_args = {"/D=C:\\x"};
    CheckOptions options;
    // Header names are compared without regard to case: the second entry replaces the first,
    // spelling included, and keeps its place ahead of X-Other.
    options.headers = {{"X-Token", "a"}, {"x-token", "b"}, {"X-Other", "c"}};
    options.timeout = std::chrono::milliseconds(20000);
    auto checker = UpdateChecker::create(std::move(context), options);
    ASSERT_TRUE(checker);
    const auto result = checker->check();
    ASSERT_TRUE(result) << result.error().message();
    // Both levels must be checked before the double dereference below: first that the check
    // worked, then that it found an update.
    ASSERT_TRUE(*result);
    const UpdateInfo& info = **result;

    EXPECT_EQ(info.current_version, "1.0.0+build.5");
    EXPECT_EQ(info.version, "2.0.0");
    ASSERT_TRUE(info.date);
    EXPECT_EQ(info.date->format_rfc3339().value(), "2024-05-01T10:00:00Z");
    EXPECT_EQ(info.body, "Fixes");
    EXPECT_EQ(info.download_url.text(), "https://localhost/pkg.exe");
    EXPECT_EQ(info.signature, "c2ln");
    EXPECT_EQ(info.target, "windows");
    // nlohmann::json sorts its keys, which would put "alpha" before "zeta"; this holds only while
    // raw_json is of a type that keeps the order of insertion.
    EXPECT_EQ(info.raw_json.dump(), manifest_2_0_0) << "key order must be the manifest's";
    const std::vector<std::pair<std::string, std::string>> headers = {{"x-token", "b"}, {"X-Other", "c"}};
    EXPECT_EQ(info.headers.entries(), headers);
    // The 20-second limit set above applies to the check alone and is not handed on with the
    // update.
    EXPECT_FALSE(info.timeout);
    EXPECT_EQ(info.app_name, "Varnel");
    EXPECT_EQ(info.installer_args, std::vector<std::string>{"/D=C:\\x"});
    EXPECT_EQ(info.launch_args, os::command_line_arguments().value());
    // The comparison above would also pass with two empty lists, so this makes sure there was
    // something to compare.
    ASSERT_FALSE(info.launch_args.empty());

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const json& sent = requests.back();
    EXPECT_EQ(sent["path"], path);
    EXPECT_EQ(request_header(sent, "Accept"), "application/json");
    EXPECT_EQ(request_header(sent, "User-Agent"), "varnel-updater/0.1.0");
    EXPECT_EQ(request_header(sent, "x-token"), "b");
}

TEST(UpdateCheck, CallerOptionsChangeTheRequestAndTheDecision) {
    auto& server = UpdateServer::shared();
    server.route("/options/older.json", ok(R"({"version":"0.9.0","url":"https://localhost/x","signature":"s"})"));
    server.route(
        "/options/other.json",
        ok(R"({"version":"2.0.0","platforms":{"linux-aarch64":{"url":"https://localhost/arm","signature":"a"}}})"));

    CheckOptions downgrade;
    downgrade.allow_downgrades = true;
    // value() throws when the check failed, so an error cannot pass for "no update" here.
    EXPECT_FALSE(check({server.url("/options/older.json")}).value());
    const auto lower = check({server.url("/options/older.json")}, downgrade);
    ASSERT_TRUE(lower && *lower);
    EXPECT_EQ((*lower)->version, "0.9.0");

    // The context still says windows, x86_64 and nsis, and the manifest has no entry for those.
    // Finding an update shows that the caller's name replaced the whole lookup, fallbacks
    // included.
    CheckOptions target;
    target.target = "linux-aarch64";
    target.headers = {{"Accept", "application/vnd.custom+json"}};
    const auto other = check({server.url("/options/other.json")}, target);
    ASSERT_TRUE(other && *other) << (other ? "no update" : other.error().message());
    EXPECT_EQ((*other)->target, "linux-aarch64");
    EXPECT_EQ((*other)->signature, "a");
    // The caller's value takes the place of the default "application/json".
    EXPECT_EQ(request_header(server.requests().back(), "Accept"), "application/vnd.custom+json");
}

TEST(UpdateCheck, InvalidOptionsAndSettingsAreRefusedAtCreation) {
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string expected;
    };
    // Creation must fail by itself, so check() is not called and no request is made to these
    // endpoints. The line break in the last value would otherwise begin a header of its own in the
    // request.
    const Case cases[] = {
        {"no endpoints", {}, {}, "Updater does not have any endpoints set."},
        {"header name with blank", {"https://localhost/x"}, {{"X Bad", "v"}}, "invalid HTTP header name"},
        {"empty header name", {"https://localhost/x"}, {{"", "v"}}, "invalid HTTP header name"},
        {"header value with newline",
         {"https://localhost/x"},
         {{"X-Ok", "a\r\nInjected: 1"}},
         "failed to parse header value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOptions options;
        options.headers = c.headers;
        const auto checker = UpdateChecker::create(context_for(c.endpoints), options);
        ASSERT_FALSE(checker);
        EXPECT_EQ(checker.error().message(), c.expected);
    }
}

TEST(UpdateCheck, TlsIsVerifiedUnlessTheConfigurationRelaxesIt) {
    auto& server = UpdateServer::shared();
    server.route("/tls.json", ok(manifest_2_0_0));
    // Same server and certificate, but addressed by number instead of "localhost", which the
    // certificate does not cover.
    const std::string by_address = server.url("/tls.json", "127.0.0.1");

    auto strict = context_for({by_address});
    const auto refused = UpdateChecker::create(strict)->check();
    ASSERT_FALSE(refused);
    // A failed TLS check has the same text as a refused connection, so the message does not tell a
    // user which of the two happened.
    EXPECT_EQ(refused.error().message(), "error sending request for url (" + by_address + ")");

    auto lenient = context_for({by_address});
    // Relaxing the name check alone is enough, which shows that the name was the reason for the
    // refusal above.
    lenient.settings.dangerous_accept_invalid_hostnames = true;
    EXPECT_TRUE(UpdateChecker::create(lenient)->check().value());

    // Without the test CA the server's certificate has no trusted issuer.
    testing::set_trust_anchor_file("/dev/null");
    auto untrusted = context_for({server.url("/tls.json")});
    const auto no_anchor = UpdateChecker::create(untrusted)->check();
    // The same endpoint is checked again while the trust anchor is still empty, so this setting is
    // the only difference between the two results.
    untrusted.settings.dangerous_accept_invalid_certs = true;
    const auto accepted = UpdateChecker::create(untrusted)->check();
    // Restored before the assertions: a failed ASSERT would otherwise leave later tests without a
    // trusted CA.
    testing::set_trust_anchor_file((server.folder() / "ca.pem").string());
    ASSERT_FALSE(no_anchor);
    EXPECT_EQ(no_anchor.error().message(), "error sending request for url (" + server.url("/tls.json") + ")");
    EXPECT_TRUE(accepted && *accepted);
}

TEST(UpdateCheck, TimeLimitBoundsAStalledOrEndlessAnswer) {
    auto& server = UpdateServer::shared();
    server.route("/stall.json", {{"mode", "stall"}, {"status", 200}});
    server.route("/endless.json", {{"mode", "endless"}, {"status", 200}});
    CheckOptions options;
    options.timeout = std::chrono::milliseconds(300);
    struct Case {
        const char* path;
        const char* kind;
    };
    // The limit strikes at two different stages, and the error tells which: the stalled answer
    // fails as a request, the endless one while its body is being read.
    for (const Case c :
         {Case{"/stall.json", "error sending request"}, Case{"/endless.json", "request or response body error"}}) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        const auto result = check({server.url(c.path)}, options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), std::string(c.kind) + " for url (" + server.url(c.path) + ")");
        // Far above the 300 ms limit on purpose: it tells a bounded check from a hanging one
        // without failing on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}

TEST(UpdateCheck, ProxyGivenByTheCallerOrTheEnvironmentCarriesTheRequest) {
    auto& server = UpdateServer::shared();
    server.route("/proxied.json", ok(manifest_2_0_0));
    RefusingPort dead_proxy;
    // The helper gives an https URL, but the proxy itself is addressed over http, so the scheme is
    // swapped and the host and port are kept.
    const std::string dead = "http://" + dead_proxy.url("").substr(std::string("https://").size());

    CheckOptions via_proxy;
    via_proxy.proxy = Url::parse(server.proxy_url()).value();
    ASSERT_TRUE(check({server.url("/proxied.json")}, via_proxy).value());
    // The check would also succeed over a direct connection; only the proxy's own log proves that
    // the request went through it.
    const auto targets = server.proxied_targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), "localhost:" + server.url("").substr(server.url("").rfind(':') + 1));

    ::setenv("https_proxy", dead.c_str(), 1);
    // This proxy refuses connections, so the failure expected below is the proof that the variable
    // was used. Both results are kept and asserted after the variable is removed, so a failed
    // assertion cannot leave it set for other tests.
    const auto through_environment = check({server.url("/proxied.json")});
    // Succeeds although the variable still names the dead proxy, so the caller's proxy must take
    // precedence.
    const auto explicit_wins = check({server.url("/proxied.json")}, via_proxy);
    ::unsetenv("https_proxy");
    CheckOptions unusable;
    unusable.proxy = Url::parse("ftp://127.0.0.1:1").value();
    // The second endpoint would deliver the manifest if the unusable proxy were ignored, and a
    // connection refused by the first would read "error sending request". The text expected below
    // therefore shows that the proxy itself was turned down.
    const auto refused = check({dead_proxy.url("/a.json"), server.url("/proxied.json")}, unusable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "builder error");

    ASSERT_FALSE(through_environment);
    EXPECT_EQ(through_environment.error().message(),
              "error sending request for url (" + server.url("/proxied.json") + ")");
    EXPECT_TRUE(explicit_wins && *explicit_wins);
}

}  // namespace
}  // namespace varnel::update
