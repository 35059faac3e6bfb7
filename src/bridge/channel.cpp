/*
 * Keeps payloads under numeric ids until the page takes them, and numbers the messages that one
 * command streams to a page callback. A Channel passes each send to its shared State, which draws
 * the next index and gives the finished script to the host.
 */
#include "bridge/channel.hpp"

#include "bridge/script_writer.hpp"

namespace varnel::bridge {

std::uint32_t ChannelDataQueue::push(std::string webview_label, Payload payload) {
    const std::uint32_t id = m_next_id.fetch_add(1);
    std::lock_guard lock(m_mutex);
    // Once the counter has wrapped, an entry still waiting under a reused id is replaced.
    m_entries.insert_or_assign(id, Entry{std::move(webview_label), std::move(payload)});
    return id;
}

std::optional<ChannelDataQueue::Payload> ChannelDataQueue::take(std::string_view webview_label, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.webview != webview_label) return std::nullopt;
    Payload payload = std::move(it->second.payload);
    m_entries.erase(it);
    return payload;
}

struct Channel::State {
    Sink sink;
    std::string webview;
    std::uint32_t callback;
    std::atomic<std::uint32_t> next_index{0};

    State(Sink s, std::string w, std::uint32_t c) : sink(s), webview(std::move(w)), callback(c) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Runs when the last Channel copy goes. After messages 0, 1 and 2 the end script carries 3.
    // The host is a raw pointer, so it must still exist here.
    ~State() { sink.host->eval(webview, ScriptWriter::channel_end(callback, next_index.load())); }

    void send(ChannelDataQueue::Payload payload) {
        const std::uint32_t index = next_index.fetch_add(1);
        sink.host->eval(webview, ScriptWriter::deliver(*sink.queue, webview, callback, std::move(payload), index));
    }
};

Channel::Channel(Sink sink, std::string webview_label, std::uint32_t callback_id)
    : m_state(std::make_shared<State>(sink, std::move(webview_label), callback_id)) {}

void Channel::send_json(std::string json_text) const { m_state->send(InvokeResponse::Json{std::move(json_text)}); }

void Channel::send_raw(std::string bytes) const { m_state->send(RawBytes{std::move(bytes)}); }

std::uint32_t Channel::callback_id() const noexcept { return m_state->callback; }

}  // namespace varnel::bridge
