#include "bridge/process_facility.hpp"

#include "bridge/bridge.hpp"

namespace varnel::bridge {

Facility process_facility() {
    Facility f;
    f.name = "process";
    f.commands.emplace("exit", [](CommandCall& call) {
        auto code = ArgReader(call).i32("code");
        if (!code) {
            call.responder.respond(InvokeResponse::failure(code.error().message()));
            return;
        }
        // Answer first: the exit may end the loop before a later answer
        // could reach the page.
        call.responder.respond(InvokeResponse::json_text("null"));
        call.bridge->app().exit(*code);
    });
    f.commands.emplace("restart", [](CommandCall& call) {
        call.responder.respond(InvokeResponse::json_text("null"));
        call.bridge->app().restart();
    });
    return f;
}

}  // namespace varnel::bridge
