#pragma once

// One call from a page, its answer, and the one-shot responder that carries
// the answer back over whichever transport the call came by.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/http_message.hpp"
#include "common/url.hpp"

namespace varnel::bridge {

// Raw bytes travel as std::string: it is the cheapest owner of a byte
// buffer that both transports already produce and consume.
struct RawBytes {
    std::string bytes;
};

// The call's arguments: a JSON value (usually an object keyed by argument
// name) or raw bytes.
using InvokeBody = std::variant<nlohmann::json, RawBytes>;

struct InvokeRequest {
    std::string command;  // percent-decoded identifier
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    // Shared: the IPC endpoint hands every call of a page the one parse of
    // its Origin.
    std::shared_ptr<const Url> origin;
    InvokeBody body;
    HeaderList headers;
    std::string invoke_key;
};

// The answer: success with JSON text, success with raw bytes, or failure
// with a JSON value (as a rule a string holding the message).
struct InvokeResponse {
    struct Json {
        std::string text;
    };
    struct Failure {
        nlohmann::json value;
    };
    std::variant<Json, RawBytes, Failure> value;

    [[nodiscard]] static InvokeResponse json_text(std::string text) { return {Json{std::move(text)}}; }
    // Text that is not valid UTF-8 (a file name from the OS, say) is written
    // with U+FFFD in place of the bad bytes: this runs in answer paths that
    // may not throw.
    [[nodiscard]] static InvokeResponse json(const nlohmann::json& value) {
        return {Json{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    }
    [[nodiscard]] static InvokeResponse raw(std::string bytes) { return {RawBytes{std::move(bytes)}}; }
    [[nodiscard]] static InvokeResponse failure(std::string message) { return {Failure{std::move(message)}}; }
};

// Carries one answer back. Copyable (copies share one state) and callable
// from any thread; only the first respond() is delivered, later ones are
// ignored. When every copy is gone without an answer, the call is rejected
// with "command finished without an answer", so a facility that loses a
// call cannot leave the page's promise pending forever.
class Responder {
public:
    using Sink = std::function<void(InvokeResponse)>;

    Responder() = default;
    explicit Responder(Sink sink);

    // True when this call delivered the answer (false if one was already
    // given or the responder is empty).
    bool respond(InvokeResponse response) const;

    // Drops the call on purpose: nothing is ever delivered.
    void abandon() const;

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(m_state); }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace varnel::bridge
