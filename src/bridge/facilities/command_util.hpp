#pragma once

// Small helpers shared by the query facilities.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/facility.hpp"
#include "common/error.hpp"

namespace varnel::bridge::detail {

// Results keep their keys in the order the page contract lists them.
using Json = nlohmann::ordered_json;

// A command written as a function from the call to its result: success is
// answered as JSON, an error as its text.
template <class Fn>
CommandHandler answering(Fn fn) {
    return [fn = std::move(fn)](CommandCall& call) {
        Result<Json> result = fn(call);
        if (result)
            call.responder.respond(InvokeResponse::json_text(result->dump(-1, ' ', false, Json::error_handler_t::replace)));
        else
            call.responder.respond(InvokeResponse::failure(result.error().message()));
    };
}

// How the argument reader names a value it did not expect.
std::string describe(const nlohmann::json& value);

// An optional text argument: absent and null give nothing.
Result<std::optional<std::string>> optional_string(const ArgReader& args, std::string_view key);

// An integer JSON value that is not negative (however it was stored).
std::optional<std::uint64_t> non_negative(const nlohmann::json& value);

// A required number argument (integer or not).
Result<double> number(const ArgReader& args, std::string_view key);

}  // namespace varnel::bridge::detail
