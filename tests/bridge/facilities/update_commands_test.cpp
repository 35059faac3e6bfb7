/*
 * Drives the updater commands the way a page does and checks what comes back. A call goes through
 * the bridge's dispatcher, its answer lands in a future through a Responder, and download progress
 * is read from the scripts the host was asked to evaluate. The commands build on one another
 * through ids in the "main" resource table: check stores an update, download turns its id into the
 * id of a package, and install needs both, while download_and_install needs just the first. Waits
 * are bounded by k_wait, so a lost answer fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "updater_fixture.hpp"

namespace varnel::bridge::testing {
namespace {

using nlohmann::json;
using update::test::UpdateServer;

// The number is arbitrary, but download_args() and channel_messages() must use the same one, or
// the messages are not found.
constexpr std::uint32_t k_channel = 7;

// [[name, value], ...]; brace lists of two strings would read as objects.
json pairs(const std::vector<std::pair<std::string, std::string>>& headers) {
    // An array of pairs can also repeat a name, which a JSON object could not; the download test
    // sends one header twice.
    json out = json::array();
    for (const auto& [name, value] : headers) out.push_back(json::array({name, value}));
    return out;
}

class UpdateCommandsTest : public UpdaterFixture {
protected:
    // Dispatches one call from a local page in the main window; the future
    // holds "ok:" + the JSON answer, or the rejection's text.
    std::shared_future<std::string> call(const std::string& command, json args) {
        // Shared because the answer may arrive after this function has returned, and because a
        // promise cannot be copied along with the closure that holds it.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future().share();
        InvokeRequest request;
        request.command = "plugin:updater|" + command;
        request.origin = std::make_shared<const Url>(Url::parse("varnel://localhost/").value());
        request.body = std::move(args);
        request.invoke_key = std::string(test_key);
        bridge->dispatch(std::move(request), {"main", "main", "varnel://localhost/"},
                         Responder([answer](InvokeResponse r) {
                             // The three kinds of answer stay apart in one string: JSON gets the
                             // "ok:" prefix, a rejection is passed on bare, and any other body
                             // becomes "raw". A rejection has to be a JSON string, since
                             // get<std::string>() throws on other types.
                             if (auto* ok = std::get_if<InvokeResponse::Json>(&r.value))
                                 answer->set_value("ok:" + ok->text);
                             else if (auto* bad = std::get_if<InvokeResponse::Failure>(&r.value))
                                 answer->set_value(bad->value.get<std::string>());
                             else
                                 answer->set_value("raw");
                         }));
        return future;
    }

    // A timeout gives a text that no test expects, so the comparison fails and shows what
    // happened.
    std::string wait(const std::string& command, json args) {
        auto answer = call(command, std::move(args));
        if (answer.wait_for(k_wait) != std::future_status::ready) return "<no answer>";
        return answer.get();
    }

    // A rejection comes back as a JSON string and a success as the parsed answer, so a test can
    // compare the text directly or ask is_object() first. Dropping three characters removes "ok:".
    json check(json args = json::object()) {
        const std::string answer = wait("check", std::move(args));
        if (!answer.starts_with("ok:")) return answer;
        return json::parse(answer.substr(3));
    }

    // The channel messages the page was sent, in order, and whether the
    // channel was ended.
    std::vector<json> channel_messages(bool* ended = nullptr) {
        const std::string prefix = "runCallback(" + std::to_string(k_channel) + ", { message: ";
        std::vector<json> out;
        for (const auto& [label, script] : host.take_evals()) {
            // The end marker carries no message, so it is noted and skipped before the search for
            // a payload.
            if (script.find("runCallback(" + std::to_string(k_channel) + ", { end: true") != std::string::npos) {
                if (ended) *ended = true;
                continue;
            }
            const auto at = script.find(prefix);
            if (at == std::string::npos) continue;
            const auto begin = at + prefix.size();
            // The payload runs from the prefix to the last ", index: " in the script. Searching
            // from the back matters because the payload could hold the same text. For example,
            // `runCallback(7, { message: {"event":"Finished"}, index: 4` gives
            // {"event":"Finished"}.
            out.push_back(json::parse(script.substr(begin, script.rfind(", index: ") - begin)));
        }
        return out;
    }

    json download_args(std::uint32_t rid) const {
        // The page names its channel by a string, the fixed prefix followed by the number, here 7.
        return {{"rid", rid}, {"onEvent", std::string(channel_argument_prefix) + std::to_string(k_channel)}};
    }

    // Runs `command` on a published update with the recorded launch and exit
    // behind the shell's own clean-up step, this thread playing the main
    // thread once its loop has ended, and checks the order of what happened.
    void expect_clean_up_launch_exit(const std::string& command) {
        const std::string package = installer_bytes(4096);
        // The command is part of the path, so the two tests that use this helper do not overwrite
        // each other's route on the shared server.
        const std::string package_path = "/dl/ordered-" + command;
        UpdateServer::shared().route(package_path, {{"status", 200}, {"body", package}});
        publish("2.0.0", package_path, package);
        const json found = check();
        ASSERT_TRUE(found.is_object()) << found;
        json args = download_args(found["rid"]);
        // install works on a package that is already stored, so it needs a download first and
        // takes two ids. download_and_install fetches the package itself and keeps the arguments
        // built above.
        if (command == "install") {
            const std::string bytes_rid = wait("download", download_args(found["rid"]));
            ASSERT_TRUE(bytes_rid.starts_with("ok:")) << bytes_rid;
            args = {{"updateRid", found["rid"]}, {"bytesRid", json::parse(bytes_rid.substr(3))}};
        }

        // Set up before the command is sent, because the command may reach the hand-off on another
        // thread straight away.
        auto loop_ended = hand_off_through_shell();
        // The answer is not waited for; the proof is in the recorded events.
        call(command, args);
        ASSERT_EQ(loop_ended.wait_for(k_wait), std::future_status::ready);
        clean_up_as_main_thread();

        const bool exited = record.exited.wait_for(k_wait) == std::future_status::ready;
        // Taken only after the wait, since holding the mutex while waiting would shut out the
        // threads that record events. It stays held to the end because `launched` is read under it
        // too.
        std::lock_guard lock(record.mutex);
        const std::vector<std::string> order = {"main loop asked to end with 0", "clean-up", "launch", "exit 0"};
        EXPECT_EQ(record.events, order);
        ASSERT_TRUE(exited);
        ASSERT_EQ(record.launched.size(), 1u);
        EXPECT_EQ(update::test::read_file(record.launched[0]), package);
    }
};

TEST_F(UpdateCommandsTest, CheckAnswersNullOrTheMetadataInTheRightForm) {
    struct Case {
        const char* name;
        json route;  // null: publish a manifest for version `version` with `extra`
        const char* version;
        json extra;
        json args;
        json expected_date;  // compared when an update is expected
        bool update;
    };
    // The running version is 1.0.0, so 0.9.0 is offered only when downgrades are allowed. The
    // dates show the normal form the page gets: ".500" loses its trailing zeros to become ".5",
    // and "+00:00" becomes "Z".
    const Case cases[] = {
        {"no update published", {{"status", 204}}, "", {}, json::object(), nullptr, false},
        {"older version", nullptr, "0.9.0", json::object(), json::object(), nullptr, false},
        {"older version, downgrades allowed",
         nullptr,
         "0.9.0",
         json::object(),
         {{"allowDowngrades", true}},
         nullptr,
         true},
        {"fraction with trailing zeros",
         nullptr,
         "2.0.0",
         {{"pub_date", "2024-05-01T10:00:00.500+02:00"}},
         json::object(),
         "2024-05-01T10:00:00.5+02:00",
         true},
        {"UTC",
         nullptr,
         "2.0.0",
         {{"pub_date", "2024-05-01T10:00:00+00:00"}},
         json::object(),
         "2024-05-01T10:00:00Z",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.route.is_null())
            publish(c.version, "/unused", "x", c.extra);
        else
            UpdateServer::shared().route(endpoint_path(), c.route);
        const std::string raw = wait("check", c.args);
        // A rejection is kept as a JSON string, so a failed check cannot pass for the null that
        // means no update.
        const json answer = raw.starts_with("ok:") ? json::parse(raw.substr(3)) : json(raw);
        const auto table = resources->table("main");
        if (!c.update) {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(table->size(), 0u);
            continue;
        }
        ASSERT_TRUE(answer.is_object()) << answer;
        // The page reads the keys in the order of the text.
        std::size_t last = 0;
        // The order is checked on the raw text because the parsed json type sorts its keys. The
        // quotes are part of each search, which keeps "version" from matching inside
        // "currentVersion", and rawJson comes last, so its own keys are not found first.
        for (const char* name :
             {"\"rid\"", "\"currentVersion\"", "\"version\"", "\"date\"", "\"body\"", "\"rawJson\""}) {
            const std::size_t at = raw.find(name);
            EXPECT_GT(at, last) << name;
            last = at;
        }
        EXPECT_EQ(answer["currentVersion"], "1.0.0");
        EXPECT_EQ(answer["version"], c.version);
        EXPECT_EQ(answer["date"], c.expected_date);
        EXPECT_EQ(answer["rawJson"]["version"], c.version);
        auto stored = table->get<UpdateResource>(answer["rid"].get<std::uint32_t>());
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)->info.version, c.version);
        // Leaves the table empty again, as the cases without an update demand a size of 0.
        ASSERT_TRUE(table->close(answer["rid"].get<std::uint32_t>()));
    }
}

TEST_F(UpdateCommandsTest, MetadataKeepsThePageOrderAndRefusesUnwritableDates) {
    update::UpdateInfo info;
    info.current_version = "1.0.0";
    info.version = "2.0.0";
    // ordered_json keeps "z" ahead of "a" as the manifest wrote them; the plain json type would
    // turn them round.
    info.raw_json = nlohmann::ordered_json::parse(R"({"z":1,"a":2})");
    auto metadata = update_metadata(5, info);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(
        metadata->dump(),
        R"({"rid":5,"currentVersion":"1.0.0","version":"2.0.0","date":null,"body":null,"rawJson":{"z":1,"a":2}})");

    info.date = DateTime{};
    // An RFC 3339 offset has hours and minutes but no seconds, so 30 seconds cannot be written.
    // The whole answer is refused rather than the offset rounded.
    info.date->offset_seconds = 30;
    auto refused = update_metadata(5, info);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Failed to format date");
}

TEST_F(UpdateCommandsTest, CheckTwiceGivesTwoResourcesAndRejectsBadArguments) {
    publish("2.0.0", "/unused", "x", {{"notes", "Fixes"}});
    const json first = check();
    const json second = check();
    ASSERT_TRUE(first.is_object() && second.is_object()) << first << second;
    // A second check does not replace the first: both updates stay in the table under their own
    // ids.
    EXPECT_NE(first["rid"], second["rid"]);
    EXPECT_EQ(resources->table("main")->size(), 2u);

    struct Case {
        const char* name;
        json args;
        std::string expected;
    };
    // Each case spoils one argument. The proxy text is taken from Url::parse itself, so the case
    // holds whatever the parser's wording, and the last case passes a bare string where a [name,
    // value] pair belongs.
    const Case cases[] = {
        {"header name", {{"headers", pairs({{"bad name", "v"}})}}, "invalid HTTP header name"},
        {"header value", {{"headers", pairs({{"X-A", "a\nb"}})}}, "failed to parse header value"},
        {"proxy", {{"proxy", "not a url"}}, Url::parse("not a url").error().message()},
        {"headers shape",
         {{"headers", {"X-A"}}},
         "invalid args `headers` for command `check`: invalid type: string \"X-A\", expected a sequence of [name, "
         "value] strings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.args), c.expected);
    }
    // Still the two from before, so a rejected check leaves nothing behind in the table.
    EXPECT_EQ(resources->table("main")->size(), 2u);
}

// Regression: an https endpoint redirecting to http handed the page a
// manifest that crossed the network in the clear.
TEST_F(UpdateCommandsTest, CheckRejectsAnHttpsEndpointRedirectedToHttp) {
    auto& server = UpdateServer::shared();
    const std::string plain_path = endpoint_path() + "/plain";
    // The target serves a manifest for a newer version, so a check that followed the redirect
    // would have something to offer and the test would notice.
    server.route(plain_path,
                 {{"status", 200}, {"body", R"({"version":"2.0.0","url":"https://localhost/p","signature":"s"})"}});
    const json to_plain = json::array({json::array({"Location", server.plain_url(plain_path)})});
    server.route(endpoint_path(), {{"status", 302}, {"headers", to_plain}});
    // The message names the https endpoint that was asked, not the address it redirected to.
    EXPECT_EQ(check({{"headers", pairs({{"Authorization", "Bearer secret"}})}}),
              "error following redirect for url (" + server.url(endpoint_path()) + ")");
    EXPECT_EQ(resources->table("main")->size(), 0u);
    // The error alone would not show whether the plain address had been contacted before the
    // refusal, so the server's own list of requests is searched as well.
    for (const auto& r : server.requests()) EXPECT_NE(r["path"], plain_path) << "plain HTTP was asked";
}

TEST_F(UpdateCommandsTest, DownloadSendsProgressInOrderThenStoresThePackage) {
    // The sizes differ on purpose in the expected messages: chunks of 300, 200 and 100 bytes must
    // give three Progress events with those lengths in that order. A chunked response states no
    // total, hence the null contentLength in Started.
    const std::vector<std::string> chunks = {installer_bytes(300), std::string(200, 'b'), std::string(100, 'c')};
    const std::string package = chunks[0] + chunks[1] + chunks[2];
    UpdateServer::shared().route("/dl/chunked", {{"status", 200}, {"mode", "chunked"}, {"chunks", chunks}});
    publish("2.0.0", "/dl/chunked", package);
    const json found = check({{"headers", pairs({{"X-From-Check", "1"}})}});
    ASSERT_TRUE(found.is_object()) << found;
    // Throws away the scripts recorded so far, so that channel_messages() below sees just those of
    // the download.
    host.take_evals();

    json args = download_args(found["rid"]);
    args["headers"] = pairs({{"X-From-Download", "1"}, {"X-From-Download", "2"}});
    const std::string answer = wait("download", args);
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;

    bool ended = false;
    const std::vector<json> expected = {
        json::parse(R"({"event":"Started","data":{"contentLength":null}})"),
        json::parse(R"({"event":"Progress","data":{"chunkLength":300}})"),
        json::parse(R"({"event":"Progress","data":{"chunkLength":200}})"),
        json::parse(R"({"event":"Progress","data":{"chunkLength":100}})"),
        json::parse(R"({"event":"Finished"})"),
    };
    EXPECT_EQ(channel_messages(&ended), expected);
    EXPECT_TRUE(ended);

    // The answer is "ok:" followed by the id of the stored package, so the digits start at the
    // fourth character.
    auto stored = resources->table("main")->get<PackageResource>(std::stoul(answer.substr(3)));
    ASSERT_TRUE(stored);
    const auto bytes = (*stored)->bytes.bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), package);
    // The update stays and may be downloaded again.
    EXPECT_TRUE(resources->table("main")->get<UpdateResource>(found["rid"]));

    // The download's headers replace the check's entirely.
    const json sent = UpdateServer::shared().requests().back();
    std::vector<std::string> names;
    for (const auto& h : sent["headers"]) names.push_back(h[0]);
    // Both headers of the same name must arrive as two, which a map of headers would have merged.
    EXPECT_EQ(std::ranges::count(names, "X-From-Download"), 2);
    EXPECT_EQ(std::ranges::count(names, "X-From-Check"), 0);
}

TEST_F(UpdateCommandsTest, BadSignatureIsRejectedAfterFinishedAndStoresNothing) {
    const std::string package = installer_bytes(1000);
    // One byte more than the package the manifest was published for, so the transfer completes and
    // only the signature check can fail.
    UpdateServer::shared().route("/dl/tampered", {{"status", 200}, {"body", package + "!"}});
    publish("2.0.0", "/dl/tampered", package);
    const json found = check();
    ASSERT_TRUE(found.is_object()) << found;
    host.take_evals();

    const std::string answer = wait("download", download_args(found["rid"]));
    // The same text the download stage gives, unchanged.
    auto info = resources->table("main")->get<UpdateResource>(found["rid"]).value()->info;
    // Runs the download stage on the same update without the bridge, so the expected text comes
    // from the code and is not written out here.
    auto direct = update::download(info, context()->settings, {}, {});
    ASSERT_FALSE(direct);
    EXPECT_EQ(answer, direct.error().message());

    const auto messages = channel_messages();
    ASSERT_FALSE(messages.empty());
    // Finished marks the end of the transfer, not a good signature: the page sees it even though
    // the command is then rejected.
    EXPECT_EQ(messages.back(), json::parse(R"({"event":"Finished"})"));
    // The one entry is the update from the check; the rejected package was not added.
    EXPECT_EQ(resources->table("main")->size(), 1u);
}

TEST_F(UpdateCommandsTest, UnknownOrWrongKindIdsAreInvalid) {
    publish("2.0.0", "/unused", "x");
    const json found = check();
    ASSERT_TRUE(found.is_object()) << found;
    const std::uint32_t update_rid = found["rid"];
    // The check stored a single resource in this table, so the next number up belongs to nothing.
    const std::uint32_t unknown = update_rid + 1;
    const auto invalid = [](std::uint32_t id) { return "The resource id " + std::to_string(id) + " is invalid."; };
    struct Case {
        const char* name;
        const char* command;
        json args;
        std::string expected;
    };
    // An id of the wrong kind gives the same text as an unknown one. In the second case neither id
    // fits its argument, and the error names the update's, so that one is looked up first.
    const Case cases[] = {
        {"install with an update as bytes",
         "install",
         {{"updateRid", update_rid}, {"bytesRid", update_rid}},
         invalid(update_rid)},
        {"install with an unknown update",
         "install",
         {{"updateRid", unknown}, {"bytesRid", update_rid}},
         invalid(unknown)},
        {"download of an unknown id", "download", download_args(unknown), invalid(unknown)},
        {"download_and_install of an unknown id", "download_and_install", download_args(unknown), invalid(unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wait(c.command, c.args), c.expected);
    }
    EXPECT_FALSE(record.called());
}

TEST_F(UpdateCommandsTest, DownloadAndInstallHandsTheInstallerOverAndExits) {
    const std::string package = installer_bytes(4096);
    UpdateServer::shared().route("/dl/good", {{"status", 200}, {"body", package}});
    publish("2.0.0", "/dl/good", package);
    const json found = check();
    ASSERT_TRUE(found.is_object()) << found;

    auto pending = call("download_and_install", download_args(found["rid"]));
    // Waits for the exit and not for the command's answer, because the hand-off is meant to end
    // the process.
    ASSERT_EQ(record.exited.wait_for(k_wait), std::future_status::ready);
    EXPECT_EQ(record.exited.get(), 0);
    {
        // The lock covers just these reads and is released before the wait for the workers below,
        // which might need it to finish.
        std::lock_guard lock(record.mutex);
        ASSERT_EQ(record.launched.size(), 1u);
        EXPECT_EQ(record.launched[0].filename(), "Varnel-2.0.0-installer.exe");
        EXPECT_EQ(update::test::read_file(record.launched[0]), package);
    }
    // The recorded exit returns, so the worker goes on to its end; let it
    // finish before the test process does, or its TLS library's per-thread
    // state is still held and the leak checker reports it.
    const auto deadline = std::chrono::steady_clock::now() + k_wait;
    while (updates->running_workers() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The loop above also ends at its deadline, so the count is checked again to tell a finished
    // worker from a stuck one.
    EXPECT_EQ(updates->running_workers(), 0u) << "the download worker did not finish";
}

// Regression: the page's install and download_and_install started the
// installer first and only then asked the main loop to end, so the shell's
// clean-up ran beside the starting installer, and the process ended later
// through the main loop instead of at once.
TEST_F(UpdateCommandsTest, InstallCleansUpFirstThenStartsTheInstallerThenEnds) {
    // The package is already stored when install is called, so the recorded events come from the
    // hand-off alone.
    expect_clean_up_launch_exit("install");
}

TEST_F(UpdateCommandsTest, DownloadAndInstallCleansUpFirstThenStartsTheInstallerThenEnds) {
    // Here the transfer happens inside the same call, and the loop must be asked to end only once
    // the package is ready.
    expect_clean_up_launch_exit("download_and_install");
}

}  // namespace
}  // namespace varnel::bridge::testing
