#include "bridge/invoke.hpp"

#include <mutex>

namespace varnel::bridge {

struct Responder::State {
    std::mutex mutex;
    Sink sink;  // emptied once answered or abandoned

    explicit State(Sink s) : sink(std::move(s)) {}

    ~State() {
        if (sink) sink(InvokeResponse::failure("command finished without an answer"));
    }

    Sink take() {
        std::lock_guard lock(mutex);
        return std::exchange(sink, nullptr);
    }
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>(std::move(sink))) {}

bool Responder::respond(InvokeResponse response) const {
    if (!m_state) return false;
    // The sink runs outside the lock: it may post to the host or evaluate a
    // script, and must not hold up a racing caller that only needs to learn
    // it came second.
    auto sink = m_state->take();
    if (!sink) return false;
    sink(std::move(response));
    return true;
}

void Responder::abandon() const {
    if (m_state) (void)m_state->take();
}

}  // namespace varnel::bridge
