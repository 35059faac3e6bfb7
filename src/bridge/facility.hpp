#pragma once

// A facility: a named unit of page commands ("plugin:" + name + "|" +
// command), with an optional page script and a setup step. Each lives in
// facilities/<name>_facility.cpp and has the same shape: a function that
// returns the Facility, whose commands read their arguments with ArgReader
// and return a CommandResult.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/app_control.hpp"
#include "bridge/channel.hpp"
#include "bridge/invoke.hpp"
#include "common/error.hpp"
#include "config/permission_set.hpp"
#include "host/webview.hpp"

namespace varnel::bridge {

class Bridge;

// One admitted call as a facility receives it. The handler runs on the main
// thread under the facility table's lock, so lasting work must move to
// another thread, taking the call (or its responder) along and answering
// later from there. That lock is not recursive: a handler must not register
// facilities, render init scripts or dispatch another call synchronously.
struct CommandCall {
    std::string identifier;  // "plugin:dialog|open"
    std::string command;     // "open"
    InvokeBody body;
    HeaderList headers;
    host::Caller caller;
    CallOrigin origin;
    PermissionEntries permissions;
    Responder responder;
    Bridge* bridge = nullptr;
};

// Results keep their keys in the order the page contract lists them.
using Json = nlohmann::ordered_json;

// What a command gives back when it does not fail: a value for the page, a
// prepared response (JSON text, raw bytes), or nothing for the dispatcher to
// send because the handler answers through call.responder itself: later,
// from another thread or a dialog's callback, or already before an action
// that may end the loop.
class Answer {
public:
    Answer(const Json& value)
        : m_response(InvokeResponse::json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace))) {}
    Answer(const nlohmann::json& value) : m_response(InvokeResponse::json(value)) {}
    Answer(std::nullptr_t) : m_response(InvokeResponse::json_text("null")) {}

    [[nodiscard]] static Answer response(InvokeResponse response) { return Answer(std::move(response)); }
    [[nodiscard]] static Answer through_responder() { return Answer(std::nullopt); }

    // The response to send now, or nothing.
    [[nodiscard]] std::optional<InvokeResponse> take() && { return std::move(m_response); }

private:
    explicit Answer(std::optional<InvokeResponse> response) : m_response(std::move(response)) {}
    std::optional<InvokeResponse> m_response;
};

// A failure's text is what the page's promise rejects with.
using CommandResult = Result<Answer>;
using CommandHandler = std::function<CommandResult(CommandCall&)>;

struct Facility {
    std::string name;
    // Its key in the permission catalogue ("core:window", "dialog"). Every
    // command below is declared under it, and the key's default set grants
    // it (declared_permissions()). Empty for a facility whose calls are
    // never checked: the channel-data fetch.
    std::string permission_key;
    std::map<std::string, CommandHandler, std::less<>> commands;
    // Injected into every document after the bridge core, in registration
    // order.
    std::optional<std::string> script;
    // Runs when the application is built, in registration order.
    std::function<Result<void>(Bridge&)> setup;
};

// The permissions the facilities declare: those of the facilities every
// Bridge registers itself, then those of `facilities`. The permission set
// is built from these (PermissionSet::application), so a command and its
// grant are written once, in the facility.
[[nodiscard]] std::vector<FacilityPermissions> declared_permissions(const std::vector<Facility>& facilities);

// Reads a command's arguments by name from the call's JSON body. Every
// failure is the page-visible text:
//   "invalid args `<key>` for command `<command>`: <reason>".
class ArgReader {
public:
    explicit ArgReader(const CommandCall& call) : m_call(call) {}

    [[nodiscard]] Result<nlohmann::json> value(std::string_view key) const;
    // Absent and null both give nothing.
    [[nodiscard]] Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
    [[nodiscard]] Result<std::string> string(std::string_view key) const;
    // Absent and null both give nothing.
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // Any JSON number, integer or not.
    [[nodiscard]] Result<double> number(std::string_view key) const;
    [[nodiscard]] Result<bool> boolean(std::string_view key) const;
    [[nodiscard]] Result<std::int32_t> i32(std::string_view key) const;
    [[nodiscard]] Result<std::uint32_t> u32(std::string_view key) const;
    // A "__CHANNEL__:<id>" argument, bound to the calling web view.
    [[nodiscard]] Result<Channel> channel(std::string_view key) const;

    [[nodiscard]] Error error(std::string_view key, std::string_view reason) const;

private:
    [[nodiscard]] Result<const nlohmann::json*> find(std::string_view key, bool required) const;

    const CommandCall& m_call;
};

}  // namespace varnel::bridge
