#pragma once

// Large answers and channel messages that the page pulls instead of having
// them evaluated inline, and the ordered message stream of one command back
// to one page callback.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/webview.hpp"
#include "bridge/invoke.hpp"

namespace varnel::bridge {

// Process-wide store of payloads waiting to be fetched. Any thread; one lock
// held only for the map operation. Entries that are never fetched stay.
//
// Data ids are a plain counter, so any page could guess the ids of another
// web view's answers: each entry belongs to the web view it was queued for,
// and only that web view can take it. A foreign fetch finds nothing and
// leaves the entry for its rightful page.
class ChannelDataQueue {
public:
    using Payload = std::variant<InvokeResponse::Json, RawBytes>;

    // Stores under the next data id (starting at 0, wrapping at 2^32).
    std::uint32_t push(std::string webview_label, Payload payload);
    [[nodiscard]] std::optional<Payload> take(std::string_view webview_label, std::uint32_t id);

private:
    struct Entry {
        std::string webview;
        Payload payload;
    };
    std::atomic<std::uint32_t> m_next_id{0};
    std::mutex m_mutex;
    std::map<std::uint32_t, Entry> m_entries;
};

// A stream to one page callback in one web view. Copies share the stream;
// when the last copy is dropped the end message goes out with the number of
// messages sent. send_*() may be called from any thread; indexes are taken
// atomically, so concurrent senders each get their own index.
class Channel {
public:
    struct Sink {
        host::WebviewHost* host;
        ChannelDataQueue* queue;
    };

    Channel(Sink sink, std::string webview_label, std::uint32_t callback_id);

    void send_json(std::string json_text) const;
    void send_raw(std::string bytes) const;

    [[nodiscard]] std::uint32_t callback_id() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// "__CHANNEL__:" + decimal callback id.
inline constexpr std::string_view channel_argument_prefix = "__CHANNEL__:";

}  // namespace varnel::bridge
