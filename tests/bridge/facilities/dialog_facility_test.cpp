/*
 * Sends dialog commands through a real bridge, as a page would, and compares the answer the page
 * gets. A call becomes a dialog request that the scripted backend stores together with its
 * callback; the test then runs that callback, and the reply comes back as one line of text.
 * Requests with bad arguments are answered during dispatch and never reach the backend. The
 * backend's stored requests and callbacks live as long as the fixture, so the cases of one test
 * share them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/dialog_facility.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

using test_support::FakeApp;
using test_support::FakeHost;
using test_support::test_key;

// Dialogs that answer only when the test says so, after the call has left
// dispatch, as a real dialog does from its own callback.
class ScriptedDialogs final : public host::DialogBackend {
public:
    // The three show functions work alike: they store the request and its callback and return
    // without answering. There is one slot for each kind of dialog, so a second request of the
    // same kind replaces the first.
    void show_message(host::MessageDialogRequest request, std::function<void(host::MessageAnswer)> done) override {
        message = std::move(request);
        message_done = std::move(done);
    }
    void show_open(host::OpenDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        open = std::move(request);
        open_done = std::move(done);
    }
    void show_save(host::SaveDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        save = std::move(request);
        save_done = std::move(done);
    }

    // A value here means that a dialog of this kind was asked for. Answering does not clear it, so
    // a test that wants to know whether one particular call showed a dialog must reset it before
    // that call.
    std::optional<host::MessageDialogRequest> message;
    std::optional<host::OpenDialogRequest> open;
    std::optional<host::SaveDialogRequest> save;
    // Empty until the matching show function has run, and calling an empty std::function throws.
    // Run one only for a call that is still waiting for its dialog.
    std::function<void(host::MessageAnswer)> message_done;
    std::function<void(std::vector<std::string>)> open_done;
    std::function<void(std::optional<std::string>)> save_done;
};

class DialogFacilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The member initialisers have already run at this point, so the permissions and services
        // used here exist. The key given to the bridge is the one that call sends in its header.
        bridge = std::make_unique<Bridge>(host, app, permissions, std::string(test_key), BridgeOptions{});
        config.product_name = "Product";
        bridge->register_facility(dialog_facility(services));
    }

    // Calls "plugin:dialog|<command>" from the local main page; the answer
    // text once `answer` (if any) has closed the dialog: "ok:" + JSON, or
    // the rejection's text, or "<pending>".
    std::string call(std::string_view command, std::string body, const std::function<void()>& answer = {}) {
        HttpRequest r;
        r.method = "POST";
        // The colon and the bar of the command name are percent-encoded: for "open", the path
        // "plugin%3Adialog%7Copen" stands for "plugin:dialog|open".
        r.url = "ipc://localhost/plugin%3Adialog%7C" + std::string(command);
        r.headers = {{"Content-Type", "application/json"},
                     {std::string(names::invoke_key_header), std::string(test_key)},
                     {"Origin", "ipc://localhost"},
                     {std::string(names::callback_header), "1"},
                     {std::string(names::error_header), "2"}};
        r.body = std::move(body);
        // Stays empty until the bridge answers, which is how a call refused at once is told from
        // one that waits for its dialog.
        std::optional<HttpReply> reply;
        // The callback writes into a local of this function, so a waiting call has to be answered
        // through `answer`, before this function returns.
        bridge->handle_ipc_request(std::move(r), {"main", "main", "ipc://localhost/"},
                                   [&](HttpReply h) { reply = std::move(h); });
        // Skipped when the reply is already there. That lets the refused cases pass the same
        // answer function as the others, although no dialog was opened for them.
        if (!reply && answer) answer();
        if (!reply) return "<pending>";
        for (const auto& [name, value] : reply->headers) {
            if (name != names::response_header) continue;
            // The body of a success is left as JSON text, so a string keeps its quotes, as in
            // ok:"Ok", and null stays apart from a file called null.
            if (value == "ok") return "ok:" + reply->body;
            // A rejection's body is a JSON string; parsing it gives the plain message that the
            // cases spell out.
            return nlohmann::json::parse(reply->body).get<std::string>();
        }
        // Reached only when the reply has no response header, so an unexpected kind of reply shows
        // its status in the failed comparison.
        return "status " + std::to_string(reply->status);
    }

    // The order of these members matters. Each initialiser uses members declared above it: the
    // services take the configuration, host and dialogs, and the permissions take the services.
    // Destruction runs the other way, so the bridge goes first.
    FakeHost host;
    FakeApp app;
    AppConfig config;
    ScriptedDialogs dialogs;
    std::shared_ptr<Services> services =
        std::make_shared<Services>(config, Services::HostParts{&host, nullptr, &dialogs, nullptr});
    // The facility made here serves only to build the permission set; SetUp makes another one from
    // the same services and registers that.
    PermissionSet permissions = test_support::test_permissions({"dialog:default"}, {dialog_facility(services)});
    std::unique_ptr<Bridge> bridge;
};

TEST_F(DialogFacilityTest, MessageReadsKindsAndButtonFormsWithTheirErrors) {
    using host::MessageAnswer;
    using host::MessageKind;
    struct Case {
        const char* name;
        std::string body;
        MessageAnswer answer;
        std::string expected;
        MessageKind kind = MessageKind::info;
        // The index follows the order in which the "unknown variant" message lists the sets: Ok is
        // 0, YesNoCancel 3, OkCustom 4 and OkCancelCustom 5. A request that names no buttons is
        // expected to give 0.
        std::size_t buttons = 0;  // index of the button set
    };
    const MessageAnswer ok{MessageAnswer::Kind::ok, {}};
    // The answers cover three ways of closing a dialog: a standard button gives its own name, a
    // custom button gives its label, and a default-made answer, as from a dialog closed without a
    // choice, gives "Cancel".
    const Case cases[] = {
        {"message only", R"({"message":"Hi"})", ok, R"(ok:"Ok")"},
        {"kind in upper case", R"({"message":"Hi","kind":"WARNING"})", ok, R"(ok:"Ok")", MessageKind::warning},
        {"unknown kind is info", R"({"message":"Hi","kind":"fatal"})", ok, R"(ok:"Ok")"},
        {"error kind", R"({"message":"Hi","kind":"error"})", ok, R"(ok:"Ok")", MessageKind::error},
        {"kind that is not text", R"({"message":"Hi","kind":3})", ok,
         "invalid args `kind` for command `message`: invalid type: expected a string"},
        {"kind null is info", R"({"message":"Hi","kind":null})", ok, R"(ok:"Ok")"},
        {"YesNoCancel",
         R"({"message":"Hi","buttons":"YesNoCancel"})",
         {MessageAnswer::Kind::no, {}},
         R"(ok:"No")",
         MessageKind::info,
         3},
        {"custom labels",
         R"({"message":"Hi","buttons":{"OkCancelCustom":["Save","Discard"]}})",
         {MessageAnswer::Kind::custom, "Discard"},
         R"(ok:"Discard")",
         MessageKind::info,
         5},
        {"closed custom dialog",
         R"({"message":"Hi","buttons":{"OkCustom":"Go"}})",
         {},
         R"(ok:"Cancel")",
         MessageKind::info,
         4},
        {"unknown button set", R"({"message":"Hi","buttons":"Nope"})", ok,
         "invalid args `buttons` for command `message`: unknown variant `Nope`, expected one of `Ok`, `OkCancel`, "
         "`YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`"},
        {"too few custom labels", R"({"message":"Hi","buttons":{"OkCancelCustom":["a"]}})", ok,
         "invalid args `buttons` for command `message`: expected an array of 2 strings"},
        {"no message", R"({"title":"T"})", ok,
         "invalid args `message` for command `message`: command message missing required key message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the request of an earlier case would still be there and a refused call
        // would seem to have shown a dialog.
        dialogs.message.reset();
        EXPECT_EQ(call("message", c.body, [&] { dialogs.message_done(c.answer); }), c.expected);
        // An expected text without "ok:" marks a refusal. There is then no request to look into,
        // so the checks below are skipped.
        if (!c.expected.starts_with("ok:")) {
            EXPECT_FALSE(dialogs.message) << "a refused call showed a dialog";
            continue;
        }
        ASSERT_TRUE(dialogs.message);
        EXPECT_EQ(dialogs.message->kind, c.kind);
        EXPECT_EQ(dialogs.message->buttons.value.index(), c.buttons);
        // The owner is the window label that call passes to the bridge; the request's JSON does
        // not name it.
        EXPECT_EQ(dialogs.message->owner_window, "main");
    }
    EXPECT_EQ(dialogs.message->title, "Product");
}

// The shape of the answer follows the `multiple` option, not the number of picks: one file gives a
// string without it and an array of one with it. Cancelling gives null for both commands.
TEST_F(DialogFacilityTest, OpenAndSaveAnswerAStringAnArrayOrNull) {
    struct Case {
        const char* name;
        std::string command;
        std::string body;
        std::vector<std::string> picked;  // empty: cancelled
        std::string expected;
    };
    // The expected text for the bad file name is not a raw string, because it needs its escapes:
    // the byte FF becomes the three bytes EF BF BD. The full stop after each escape also ends it;
    // a hex digit in that place would be read as part of the number.
    const Case cases[] = {
        {"one file", "open", R"({"options":{}})", {"/tmp/a.txt"}, R"(ok:"/tmp/a.txt")"},
        {"multiple with one pick stays an array",
         "open",
         R"({"options":{"multiple":true}})",
         {"/tmp/a.txt"},
         R"(ok:["/tmp/a.txt"])"},
        {"folders", "open", R"({"options":{"directory":true,"multiple":true}})", {"/a", "/b"}, R"(ok:["/a","/b"])"},
        {"cancelled open", "open", R"({"options":{}})", {}, "ok:null"},
        {"save", "save", R"({"options":{"defaultPath":"/tmp/x.txt"}})", {"/tmp/x.txt"}, R"(ok:"/tmp/x.txt")"},
        {"cancelled save", "save", R"({"options":{}})", {}, "ok:null"},
        // A file name that is not UTF-8 reaches the page with U+FFFD in
        // place of its bad byte; writing it used to throw out of the
        // dialog's callback and end the process.
        {"name that is not UTF-8", "open", R"({"options":{}})", {"/tmp/\xFF.txt"}, "ok:\"/tmp/\xEF\xBF\xBD.txt\""},
        {"filter without a name",
         "open",
         R"({"options":{"filters":[{"extensions":["png"]}]}})",
         {},
         "invalid args `options` for command `open`: missing field `name`"},
        {"multiple that is not a flag",
         "open",
         R"({"options":{"multiple":"yes"}})",
         {},
         "invalid args `options` for command `open`: invalid type: expected a boolean for `multiple`"},
        {"no options",
         "save",
         "{}",
         {},
         "invalid args `options` for command `save`: command save missing required key options"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the callback that fits the command. The two report a cancel differently: open
        // passes an empty list, save passes no value, so the first pick is read only when there is
        // one.
        const auto answer = [&] {
            if (c.command == "open") {
                dialogs.open_done(c.picked);
            } else {
                dialogs.save_done(c.picked.empty() ? std::nullopt : std::optional<std::string>(c.picked.front()));
            }
        };
        EXPECT_EQ(call(c.command, c.body, answer), c.expected);
    }
}

}  // namespace
}  // namespace varnel::bridge
