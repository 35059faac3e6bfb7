// The process facility: the page ends or restarts the program.

#include "bridge/facilities/process_facility.hpp"

#include "bridge/bridge.hpp"

namespace varnel::bridge {

Facility process_facility() {
    Facility f;
    f.name = "process";
    f.permission_key = "process";
    // Both answer first: ending the loop may leave no later chance.
    f.commands.emplace("exit", [](CommandCall& call) -> CommandResult {
        auto code = ArgReader(call).i32("code");
        if (!code) return propagate(code);
        call.responder.respond(InvokeResponse::json_text("null"));
        call.bridge->app().exit(*code);
        return Answer::through_responder();
    });
    f.commands.emplace("restart", [](CommandCall& call) -> CommandResult {
        call.responder.respond(InvokeResponse::json_text("null"));
        call.bridge->app().restart();
        return Answer::through_responder();
    });
    return f;
}

}  // namespace varnel::bridge
