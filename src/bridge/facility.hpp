#pragma once

// A facility: a named unit of page commands ("plugin:" + name + "|" +
// command), with an optional page script and a setup step.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/app_control.hpp"
#include "host/webview.hpp"
#include "bridge/channel.hpp"
#include "bridge/invoke.hpp"
#include "common/error.hpp"
#include "config/permission_set.hpp"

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
    std::vector<PermissionEntry> permissions;
    Responder responder;
    Bridge* bridge = nullptr;
};

using CommandHandler = std::function<void(CommandCall&)>;

struct Facility {
    std::string name;
    std::map<std::string, CommandHandler, std::less<>> commands;
    // Injected into every document after the bridge core, in registration
    // order.
    std::optional<std::string> script;
    // Runs when the application is built, in registration order.
    std::function<Result<void>(Bridge&)> setup;
};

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
