/*
 * Speaks the DevTools protocol to a browser over a single WebSocket, which the first command or
 * subscription opens. A command gets a numbered id, its reply is stored under that id, and the
 * frame is written from the UI thread. A detached reader thread turns incoming frames into JSON
 * and posts each message to the UI thread, where an id finds its reply and a session name finds
 * its event sink. Since the reply and sink maps are used on that thread alone, they have no lock.
 * When the socket ends, replies still waiting are called with an error.
 */
#include "devtools_client.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "standin_core.hpp"

namespace standin::devtools {

namespace {

// Gives an empty string when the variable is unset, empty or too long. For a value that does not
// fit, Windows returns the size needed instead of the length, so n >= 1024 means the buffer holds
// nothing usable; 1023 characters still fit beside the terminator.
std::string endpoint() {
    char buffer[1024];
    const DWORD n = ::GetEnvironmentVariableA("VARNEL_STANDIN_DEVTOOLS", buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

// The WebSocket client's half of the protocol (RFC 6455): text frames out,
// masked; frames in, unmasked, possibly fragmented.
class Socket {
public:
    ~Socket() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    }

    std::string open(const std::string& url) {
        const std::string scheme = "ws://";
        if (url.rfind(scheme, 0) != 0) return "not a ws:// address: " + url;
        const auto slash = url.find('/', scheme.size());
        // Without a slash, npos minus 5 is still far beyond the end, so substr takes the whole
        // rest.
        const std::string authority = url.substr(scheme.size(), slash - scheme.size());
        const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
        const auto colon = authority.rfind(':');
        if (colon == std::string::npos) return "no port in " + url;
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return "WSAStartup failed";
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(authority.substr(0, colon).c_str(), authority.substr(colon + 1).c_str(), &hints, &found) !=
                0 ||
            found == nullptr) {
            return "cannot resolve " + authority;
        }
        m_socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        const bool connected =
            m_socket != INVALID_SOCKET && ::connect(m_socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
        ::freeaddrinfo(found);
        if (!connected) return "cannot connect to " + authority + " (" + std::to_string(::WSAGetLastError()) + ")";
        // Commands are small frames; without this the stack may hold one back to join it with
        // later data.
        const BOOL no_delay = TRUE;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!write_all(request.data(), request.size())) return "handshake not sent";
        std::string answer;
        char c;
        // Reading byte by byte stops exactly after the blank line. A larger read could swallow the
        // start of the first frame, which receive() would then miss.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            if (!read_all(&c, 1)) return "handshake not answered";
            answer.push_back(c);
        }
        if (answer.find(" 101 ") == std::string::npos)
            return "handshake refused: " + answer.substr(0, answer.find('\r'));
        return {};
    }

    // UI thread (and at exit).
    bool send_text(const std::string& text) {
        std::string frame;
        // FIN bit plus opcode 1: a whole text message in one frame.
        frame.push_back(static_cast<char>(0x81));
        const std::uint64_t n = text.size();
        // The length takes the shortest of three forms, big-endian, with 0x80 marking the frame as
        // masked. 5 bytes give 0x85; 300 bytes give 0xFE 0x01 0x2C.
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else if (n < 65536) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(n >> 8));
            frame.push_back(static_cast<char>(n & 0xff));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
        }
        // The mask only has to be unpredictable to intermediaries; there
        // are none on loopback.
        const unsigned char mask[4] = {0x5a, 0x17, 0xc3, 0x8e};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        return write_all(frame.data(), frame.size());
    }

    // The next whole text message; false once the connection is gone.
    // Reader thread.
    bool receive(std::string& message) {
        message.clear();
        for (;;) {
            unsigned char head[2];
            if (!read_all(reinterpret_cast<char*>(head), 2)) return false;
            const bool fin = (head[0] & 0x80) != 0;
            const int opcode = head[0] & 0x0f;
            std::uint64_t n = head[1] & 0x7f;
            if (n == 126 || n == 127) {
                unsigned char ext[8];
                const int bytes = n == 126 ? 2 : 8;
                if (!read_all(reinterpret_cast<char*>(ext), bytes)) return false;
                n = 0;
                // Big-endian again: 0x01 0x2C becomes 1 * 256 + 44 = 300.
                for (int i = 0; i < bytes; ++i) n = (n << 8) | ext[i];
            }
            std::string payload(n, '\0');
            if (n > 0 && !read_all(payload.data(), n)) return false;
            if (opcode == 0x8) return false;
            // Control frames may arrive between the fragments of a message, so what has been
            // gathered so far is kept.
            if (opcode == 0x9 || opcode == 0xA) continue;  // Chromium does not ping; nothing to answer
            message += payload;
            if (fin) return true;
        }
    }

    // Wakes a reader blocked in recv, yet keeps the handle valid for it, which closing the socket
    // here would not.
    void shut() { ::shutdown(m_socket, SD_BOTH); }

private:
    // send may take only part of the data, hence the loop. The 1 MiB cap keeps the size within an
    // int.
    bool write_all(const char* data, std::size_t size) {
        while (size > 0) {
            const int sent = ::send(m_socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool read_all(char* data, std::uint64_t size) {
        while (size > 0) {
            const int got = ::recv(m_socket, data, static_cast<int>(std::min<std::uint64_t>(size, 1 << 20)), 0);
            // 0 means the peer closed in an orderly way; a block cut short by that counts as
            // failure too.
            if (got <= 0) return false;
            data += got;
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    SOCKET m_socket = INVALID_SOCKET;
};

struct Connection {
    Socket socket;
    std::string failure;  // why there is no connection, once known
    bool open = false;
    std::mutex write_mutex;
    // Atomic because the exit path draws ids as well as the UI thread.
    std::atomic<long> next_id{0};
    // Replies and sinks are touched on the UI thread only.
    std::map<long, Reply> replies;
    // Keyed by session id; the empty key receives events that carry no session.
    std::map<std::string, EventSink> sinks;
    std::set<std::string> targets;  // made by this process and not closed
};

Connection* g_connection = nullptr;

// Runs on the UI thread. A message with an id answers a command; anything else is an event.
// Unknown ids and sessions are dropped.
void dispatch(const json& message) {
    Connection& c = *g_connection;
    if (message.contains("id")) {
        const auto it = c.replies.find(message["id"].get<long>());
        if (it == c.replies.end()) return;
        // Taken out of the map before the call, because the reply may send further commands that
        // change the map.
        Reply reply = std::move(it->second);
        c.replies.erase(it);
        if (!reply) return;
        if (message.contains("error")) {
            reply(json::object(), message["error"].value("message", std::string("error")));
        } else {
            reply(message.value("result", json::object()), {});
        }
        return;
    }
    const auto it = c.sinks.find(message.value("sessionId", std::string()));
    if (it == c.sinks.end()) return;
    // The sink may unsubscribe itself.
    EventSink sink = it->second;
    sink(message.value("method", std::string()), message.value("params", json::object()));
}

// Body of the reader thread. It must not touch the maps itself, so even the final clean-up is
// posted.
void read_messages() {
    std::string text;
    while (g_connection->socket.receive(text)) {
        json message;
        try {
            message = json::parse(text);
        } catch (const std::exception& error) {
            record({{"event", "standin_error"}, {"what", std::string("devtools message: ") + error.what()}});
            continue;
        }
        post([message = std::move(message)] { dispatch(message); });
    }
    post([] {
        Connection& c = *g_connection;
        // Cleared before the replies run, so that a command sent from inside one is answered with
        // the failure instead of waiting forever.
        c.open = false;
        c.failure = "the browser closed the connection";
        record({{"event", "devtools_closed"}, {"unanswered", c.replies.size()}});
        auto replies = std::move(c.replies);
        c.replies.clear();
        for (auto& [id, reply] : replies) {
            if (reply) reply(json::object(), c.failure);
        }
    });
}

// Tries to connect just once. A failed connection is kept too, and later commands get its stored
// failure.
Connection& connection() {
    if (g_connection != nullptr) return *g_connection;
    // Lives as long as the process: the reader thread uses it until exit.
    g_connection = new Connection();
    const std::string url = endpoint();
    g_connection->failure = g_connection->socket.open(url);
    g_connection->open = g_connection->failure.empty();
    record({{"event", "devtools_connected"},
            {"endpoint", url},
            {"ok", g_connection->open},
            {"failure", g_connection->failure}});
    // Started last, since the reader uses g_connection from its first step.
    if (g_connection->open) std::thread(read_messages).detach();
    return *g_connection;
}

}  // namespace

bool enabled() { return !endpoint().empty(); }

void send(const std::string& session, const std::string& method, json params, Reply reply) {
    Connection& c = connection();
    if (method == "Target.createTarget") {
        // Wraps the caller's reply to note the new target, so that close_targets_at_exit can find
        // it.
        reply = [inner = std::move(reply)](const json& result, const std::string& error) {
            if (error.empty()) g_connection->targets.insert(result.value("targetId", std::string()));
            if (inner) inner(result, error);
        };
    } else if (method == "Target.closeTarget") {
        // Forgotten when the close is requested, without waiting for the browser's answer.
        c.targets.erase(params.value("targetId", std::string()));
    }
    if (!c.open) {
        // Posted rather than called, to keep the promise that a reply never runs inside send.
        if (reply) post([reply, failure = c.failure] { reply(json::object(), failure); });
        return;
    }
    const long id = ++c.next_id;
    json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    // Stored before the write, even when empty: if the write fails, the reader's last post finds
    // it here and fails it.
    c.replies[id] = std::move(reply);
    bool sent;
    {
        std::lock_guard lock(c.write_mutex);
        sent = c.socket.send_text(message.dump());
    }
    if (!sent) {
        record({{"event", "standin_error"}, {"what", "devtools: could not send " + method}});
        c.socket.shut();  // the reader then ends and fails what waits
    }
}

// Replaces an earlier sink of the same session.
void subscribe(const std::string& session, EventSink sink) { connection().sinks[session] = std::move(sink); }

void unsubscribe(const std::string& session) {
    if (g_connection != nullptr) g_connection->sinks.erase(session);
}

void close_targets_at_exit() {
    Connection* c = g_connection;
    if (c == nullptr || !c->open) return;
    // The UI thread is gone and may have held the lock.
    std::unique_lock lock(c->write_mutex, std::try_to_lock);
    // The lock's holder may have stopped halfway through a frame, and bytes written now would land
    // inside it.
    if (!lock.owns_lock()) return;
    for (const auto& target : c->targets) {
        const json message{{"id", ++c->next_id}, {"method", "Target.closeTarget"}, {"params", {{"targetId", target}}}};
        (void)c->socket.send_text(message.dump());
    }
}

}  // namespace standin::devtools
