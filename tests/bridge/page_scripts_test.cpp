// The page scripts in a real browser engine: headless Chromium loads a test
// page from a loopback server of ours, which routes the private "ipc" host
// (mapped to the server with --host-resolver-rules) to the C++ endpoint and
// stands in for the web view host: window.ipc.postMessage becomes a POST to
// /message, and scripts the bridge evaluates are long-polled from /eval.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>

#include "bridge/bridge.hpp"
#include "bridge/invoke_key.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "temp_dir.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

using namespace std::chrono_literals;

// Header names keep the case in which they arrived, and the target is what the request line
// carries. For the browser's requests that is the path alone, so the host has to be read from the
// Host header.
struct Request {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
};

// The headers here come on top of Content-Length and Cache-Control, which serve() writes itself.
struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
};

// HTTP/1.1 on 127.0.0.1 with a thread per connection, enough for one
// browser talking to it with keep-alive and a long poll.
class LoopbackServer {
public:
    using Handler = std::function<Response(const Request&)>;

    // The accept thread is started in the body and not in the initializer list: m_mutex,
    // m_connections and m_threads are declared after m_accept and would not exist yet. Starting it
    // last also means that a throw above leaves no running thread behind.
    explicit LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and the kernel picks a free port; getsockname below writes the
        // chosen one back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The calls run left to right and stop at the first failure, so getsockname sees a socket
        // that is already bound.
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] { accept_loop(); });
    }

    // The order matters. The flag keeps the loops from going round again, the shutdown wakes a
    // blocked accept(), and once the accept thread has ended the connections are shut down, so
    // that threads blocked in recv() return and can be joined.
    ~LoopbackServer() {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // The accept thread is the one that appends to m_threads, so after this join the list can
        // be walked below without the lock.
        m_accept.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
        }
        // A thread that is inside the handler finishes it first, so this can last as long as the
        // handler blocks. Whatever the handler uses must still exist until then.
        for (auto& t : m_threads) t.join();
    }

    [[nodiscard]] int port() const { return m_port; }

private:
    void accept_loop() {
        while (!m_stopping) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            // A failed accept() ends the loop for good; that is how the destructor's shutdown of
            // the listening socket stops it.
            if (fd < 0) return;
            std::lock_guard lock(m_mutex);
            m_connections.push_back(fd);
            // A thread of its own lets a connection block in the /eval long poll while others are
            // answered. The thread object is kept for the destructor, because destroying one that
            // is still joinable ends the process.
            m_threads.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Answers requests on one connection until the peer closes it or the server stops. The buffer
    // outlives a single request: with "...\r\n\r\n{}GET" received and a length of 2, the body is
    // "{}" and "GET" stays as the start of the next request.
    void serve(int fd) {
        std::string buffer;
        char chunk[65536];
        while (!m_stopping) {
            std::size_t head_end;
            // A head may come in several pieces, so the search is repeated after each read. It
            // comes before the first recv(), because a complete head may be left over from the
            // previous round.
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            Request request;
            std::istringstream head(buffer.substr(0, head_end));
            std::string line;
            std::getline(head, line);
            // The HTTP version, the third word, is not read. Extraction stops at white space, so
            // the trailing '\r' does no harm.
            std::istringstream(line) >> request.method >> request.target;
            std::size_t length = 0;
            while (std::getline(head, line)) {
                // getline removes just the '\n'. The last header line has no '\r', since the head
                // was cut off before the blank line, hence the test.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                // "Host: ipc.localhost" gives " ipc.localhost" and loses the blank here. For an
                // empty value find_first_not_of returns npos, and erasing that many characters
                // leaves it empty.
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace_back(line.substr(0, colon), value);
                // Without this header the length stays 0 and the body is empty; nothing else marks
                // where a body ends.
                if (auto* h = find(request.headers, "content-length")) length = std::stoul(*h);
            }
            // Drops the head and the four characters of the blank line, so that the buffer starts
            // with the body.
            buffer.erase(0, head_end + 4);
            while (buffer.size() < length) {
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = buffer.substr(0, length);
            buffer.erase(0, length);

            const Response response = m_handler(request);
            // The browser goes by the status number, so any reason word will do. Content-Length
            // tells it where the body ends on a connection that stays open, and no-store makes it
            // ask again instead of using its cache.
            std::string out = "HTTP/1.1 " + std::to_string(response.status) +
                              " X\r\nContent-Length: " + std::to_string(response.body.size()) +
                              "\r\nCache-Control: no-store\r\n";
            for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
            out += "\r\n" + response.body;
            // With MSG_NOSIGNAL a connection the browser has closed gives an error here; otherwise
            // SIGPIPE would end the whole test process.
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
        }
    }

    // Header names are compared without regard to case, but just the header's side is lowered, so
    // `name` has to be given in lower case. The result points into `headers` and is valid only
    // while that list is unchanged.
    static const std::string* find(const HeaderList& headers, std::string_view name) {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size(); ++i)
                same &= std::tolower(static_cast<unsigned char>(k[i])) == name[i];
            if (same) return &v;
        }
        return nullptr;
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    // Read by the accept and connection threads without a lock, hence atomic.
    std::atomic<bool> m_stopping{false};
    std::thread m_accept;
    // Guards the two lists below while the accept thread may still append to them.
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
};

// A string with quotes and backslashes, long enough for JSON.parse delivery.
// The page builds the same text.
std::string awkward_text() {
    std::string out;
    // The piece has 21 characters, so the text has 8400. Page b compares with the same piece
    // repeated 400 times; the two have to change together.
    for (int i = 0; i < 400; ++i) out += "it's a \\ and \" and ' ";
    return out;
}

// Has to come first in the page: it defines window.ipc and wraps fetch before the bridge's scripts
// run and could pick up the plain one. The evaluated scripts go through an indirect eval, which
// runs them in the global scope. finish() turns an exception into a failed check and reports all
// the same, so a broken page shows up as a failure and not as a timeout.
const char* const page_prelude = R"(<!doctype html><meta charset="utf-8"><script>
window.ipc = Object.freeze({ postMessage: (text) => fetch('/message', { method: 'POST', body: text }) });
const checks = [];
// The order in which the page hands calls to the network; the server may
// see parallel requests in another order.
const sentBodies = [];
const ipcResponses = [];
const networkFetch = window.fetch;
window.fetch = (url, init) => {
  if (!String(url).includes('ipc.localhost')) return networkFetch(url, init);
  sentBodies.push(init && init.body);
  const response = networkFetch(url, init);
  ipcResponses.push(response);
  return response;
};
function check(name, ok, detail) { checks.push({ name, ok: !!ok, detail: String(detail) }); }
let stopped = false;
(async function evalLoop() {
  while (!stopped) {
    const scripts = await (await fetch('/eval')).json();
    for (const s of scripts) (0, eval)(s);
  }
})();
async function finish(run) {
  try { await run(); } catch (e) { check('no exception', false, e && e.stack || e); }
  stopped = true;
  await fetch('/report', { method: 'POST', body: JSON.stringify(checks) });
}
</script>
)";

// Two calls are made while `ipc` is absent, and /mark/calls-made is awaited before the script is
// added, which fixes the order of the server's log. The stream is complete when the number of
// messages equals the index of the end mark: messages 0 and 1, end 2. Of the six presses on the
// drag region the first two are taken, so two window commands are expected.
const char* const page_a_test = R"(<script>
finish(async () => {
  const I = window.__VARNEL_INTERNALS__;
  check('ipc absent at start', typeof I.ipc === 'undefined', typeof I.ipc);
  const first = I.invoke('plugin:test|echo', { n: 1 });
  const second = I.invoke('plugin:test|echo', { n: 2 });
  await fetch('/mark/calls-made');
  const s = document.createElement('script');
  s.src = '/script/ipc';
  document.head.appendChild(s);
  const both = await Promise.all([first, second]);
  check('queued calls resolve', JSON.stringify(both) === '[{"n":1},{"n":2}]', JSON.stringify(both));
  check('queued calls sent in call order', sentBodies.slice(0, 2).join() === '{"n":1},{"n":2}', sentBodies.join());

  const id = await I.invoke('plugin:t\u00ebst|\u00ebcho');
  check('identifier survives', id === 'plugin:t\u00ebst|\u00ebcho', id);

  let handlerRan;
  const received = new Promise((resolve) => { handlerRan = resolve; });
  const handler = I.transformCallback(handlerRan);
  const listenerId = await I.invoke('plugin:event|listen', { event: 'my-event', target: { kind: 'Any' }, handler });
  await I.invoke('plugin:event|emit', { event: 'my-event', payload: { a: 1 } });
  const event = await received;
  check('listener receives event', JSON.stringify(event) === JSON.stringify({ event: 'my-event', payload: { a: 1 }, id: listenerId }),
        JSON.stringify(event) + ' id ' + listenerId);

  const bytes = await I.invoke('plugin:test|echo', new Uint8Array([1, 2, 255]));
  check('raw bytes stay raw', bytes instanceof ArrayBuffer && new Uint8Array(bytes).join() === '1,2,255', bytes);

  // A call the shell drops (its key is replaced on the way) settles nothing,
  // and the document keeps the HTTP transport.
  let dropped = 'pending';
  const fetchesBefore = ipcResponses.length;
  I.invoke('plugin:test|wrongkey').then(() => { dropped = 'resolved'; }, () => { dropped = 'rejected'; });
  while (ipcResponses.length === fetchesBefore) await new Promise((resolve) => setTimeout(resolve, 0));
  await ipcResponses[fetchesBefore];
  const sentBefore = sentBodies.length;
  const after = await I.invoke('plugin:test|echo', { n: 3 });
  check('dropped call settles nothing and keeps HTTP', dropped === 'pending' && after.n === 3 && sentBodies.length === sentBefore + 1,
        dropped + ' ' + JSON.stringify(after) + ' ' + (sentBodies.length - sentBefore));

  const refused = await I.invoke('plugin:test|missing').then(() => 'resolved', (e) => e);
  check('rejection text', refused === 'Command missing not found', refused);
  const bad = await I.invoke('plugin:test|echo', {}, { headers: { 'Varnel-Callback': 'x' } }).then((r) => r, (e) => e);
  check('option headers do not override', JSON.stringify(bad) === '{}', JSON.stringify(bad));

  const messages = [];
  let streamComplete;
  const complete = new Promise((resolve) => { streamComplete = resolve; });
  const onMessage = I.transformCallback((m) => {
    messages.push(m);
    const end = messages.find((x) => x.end);
    if (end && messages.filter((x) => !x.end).length === end.index) streamComplete();
  });
  await I.invoke('plugin:test|stream', { onEvent: '__CHANNEL__:' + onMessage });
  await complete;
  // The pulled message usually lands after the inline one; the page orders
  // by index, so only completeness is fixed.
  const indexes = messages.filter((m) => !m.end).map((m) => m.index).sort().join();
  const endIndex = messages.find((m) => m.end).index;
  check('channel indexes', indexes === '0,1' && endIndex === 2, indexes + ' end ' + endIndex);
  const large = messages.find((m) => m.index === 0 && !m.end);
  check('channel large message pulled intact', large && large.message.text === 'y'.repeat(20000), large && large.message.text.length);

  const region = document.createElement('div');
  document.body.appendChild(region);
  const press = (attribute, detail, button = 0) => {
    if (attribute === null) region.removeAttribute('data-varnel-drag-region');
    else region.setAttribute('data-varnel-drag-region', attribute);
    const e = new MouseEvent('mousedown', { button, detail, bubbles: true, cancelable: true });
    region.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const taken = [press('', 1), press('', 2), press('false', 1), press(null, 1), press('', 1, 2), press('', 3)];
  check('drag region takes left presses', taken.join() === 'true,true,false,false,false,false', taken.join());
});
</script>)";

// The same `echo` command as on page a, but here raw bytes come back as the array [1,2,3], since
// they travel as JSON text. The three header answers are "object", "map" and null; join() writes
// null as an empty string, hence the expected 'object,map,'.
const char* const page_b_test = R"(<script>
finish(async () => {
  const I = window.__VARNEL_INTERNALS__;
  const text = "it's \\ \"quoted\" \u00e9";
  const echoed = await I.invoke('plugin:test|echo', { q: text });
  check('fallback answers', echoed && echoed.q === text, JSON.stringify(echoed));
  const bytes = await I.invoke('plugin:test|echo', new Uint8Array([1, 2, 3]));
  check('raw bytes as array', JSON.stringify(bytes) === '[1,2,3]', JSON.stringify(bytes));
  const big = await I.invoke('plugin:test|big');
  check('long text unchanged', big && big.s === "it's a \\ and \" and ' ".repeat(400), big && big.s.length);
  // What the message's JSON writer must still convert, and leave out.
  const mixed = await I.invoke('plugin:test|echo', {
    map: new Map([['a', 1]]), view: new Uint8Array([4, 5]), key: { __VARNEL_TO_IPC_KEY__: () => 'k' },
    gone: undefined, when: new Date(0),
  });
  check('payload values converted',
        mixed && mixed.map.a === 1 && mixed.view.join() === '4,5' && mixed.key === 'k' && !('gone' in mixed) &&
        mixed.when === '1970-01-01T00:00:00.000Z', JSON.stringify(mixed));
  const map = await I.invoke('plugin:test|echo', new Map([['x', 2]]));
  check('map payload converted', JSON.stringify(map) === '{"x":2}', JSON.stringify(map));
  const headers = [await I.invoke('plugin:test|header', {}, { headers: { 'X-Test': 'object' } }),
                   await I.invoke('plugin:test|header', {}, { headers: new Map([['X-Test', 'map']]) }),
                   await I.invoke('plugin:test|header', {}, null)];
  check('option headers sent', headers.join() === 'object,map,', JSON.stringify(headers));
});
</script>)";

// The test body starts the browser and waits, while route() runs on the server's connection
// threads, several at a time. Calls into the bridge are made under `main_thread`, results are
// noted under `mutex`, and `reported` wakes the test. Command handlers take `mutex` and may run
// inside a bridge call, so code that holds `mutex` must not enter the bridge.
class PageScripts : public ::testing::Test {
protected:
    // The server comes first because its port is part of the frontend URL. It accepts connections
    // from then on, but the browser is not started until run_page(), so the bridge and the scripts
    // are in place before the page asks for them.
    void SetUp() override {
        auto key = generate_invoke_key();
        ASSERT_TRUE(key);
        server = std::make_unique<LoopbackServer>([this](const Request& r) { return route(r); });
        base = "http://127.0.0.1:" + std::to_string(server->port());
        BridgeOptions options;
        options.os_name = "linux";
        // Chromium only reaches http hosts, so the page uses the WebView2 form.
        options.scheme_form = host::SchemeForm::localhost_subdomain;
        options.frontend_url = *Url::parse(base);
        // The drag region's two window commands, noted as they arrive.
        Facility window;
        window.name = "window";
        window.permission_key = "core:window";
        for (const char* name : {"start_dragging", "internal_toggle_maximize"}) {
            // One handler serves both names; call.command tells them apart. The notification is
            // for the test, which may still be waiting for these calls after the page has
            // reported.
            window.commands.emplace(name, [this](CommandCall& call) -> CommandResult {
                std::lock_guard lock(mutex);
                window_commands.push_back(call.command);
                reported.notify_all();
                return nullptr;
            });
        }
        // Granted as the shell grants them: internal_toggle_maximize by the
        // window facility's default set, start_dragging (which the shell's
        // window facility does not implement) by name.
        Facility declared_window;
        declared_window.name = window.name;
        declared_window.permission_key = window.permission_key;
        // Copied, not moved: `window` keeps both commands and is registered with the bridge
        // further down.
        declared_window.commands.emplace("internal_toggle_maximize", window.commands.at("internal_toggle_maximize"));
        permissions = test_support::test_permissions(
            {"test:allow-big", "test:allow-stream", "core:window:allow-start-dragging"}, {declared_window});
        bridge = std::make_unique<Bridge>(host, app, permissions, *key, options);

        Facility test;
        test.name = "test";
        // The log entry shows how the payload arrived: "echo " and the JSON text, or "echo raw"
        // for bytes. Both tests compare these entries literally.
        test.commands.emplace("echo", [this](CommandCall& call) -> CommandResult {
            if (auto* json = std::get_if<nlohmann::json>(&call.body)) {
                log("echo " + json->dump());
                return *json;
            }
            log("echo raw");
            return Answer::response(InvokeResponse::raw(std::get<RawBytes>(call.body).bytes));
        });
        test.commands.emplace("stream", [](CommandCall& call) -> CommandResult {
            auto channel = ArgReader(call).channel("onEvent");
            if (!channel) return std::unexpected(channel.error());
            // One message the page has to pull and one small enough to come inline. Page a expects
            // the first at index 0 with all 20000 characters.
            channel->send_json(nlohmann::json{{"text", std::string(20000, 'y')}}.dump());
            channel->send_json(R"({"text":"small"})");
            return nullptr;
        });
        // The value of the call's X-Test header, or null.
        test.commands.emplace("header", [](CommandCall& call) -> CommandResult {
            // The comparison is exact, so the name has to arrive in the case the page wrote.
            for (const auto& [name, value] : call.headers)
                if (name == "X-Test") return nlohmann::json(value);
            return nullptr;
        });
        test.commands.emplace("big",
                              [](CommandCall&) -> CommandResult { return nlohmann::json{{"s", awkward_text()}}; });
        bridge->register_facility(std::move(test));
        bridge->register_facility(std::move(window));
        Facility umlaut;
        umlaut.name = "tëst";
        umlaut.commands.emplace("ëcho",
                                [](CommandCall& call) -> CommandResult { return nlohmann::json(call.identifier); });
        bridge->register_facility(std::move(umlaut));

        // Several scripts share the name "facility" and would overwrite each other in the map, so
        // they become facility0, facility1 and so on in the bridge's order. page() counts up the
        // same way and relies on there being no gaps.
        int i = 0;
        for (auto& [name, source] : bridge->named_init_scripts("main", "main"))
            scripts[name == "facility" ? "facility" + std::to_string(i++) : name] = std::move(source);
    }

    void TearDown() override {
        // The browser leads a process group of its own, and the negative number kills the group
        // with its helper processes. The test is needed for -1, which means not started or a
        // failed fork: negated, it would name process 1.
        if (browser > 0) {
            ::kill(-browser, SIGKILL);
            ::waitpid(browser, nullptr, 0);
        }
        // Joins the threads that may still be in route(). This cannot be left to the destructor:
        // `mutex`, `events` and `report` are declared after `server` and would be gone before it.
        server.reset();
        profile.reset();
    }

    // Takes `mutex`, which is not recursive, so the caller must not hold it.
    void log(std::string entry) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(entry));
    }

    // The host is tested before the path, because ipc.localhost is mapped to this same port and
    // its paths are call identifiers, not pages of ours.
    Response route(const Request& r) {
        const std::string* host_header = nullptr;
        for (const auto& [k, v] : r.headers)
            if (k == "Host" || k == "host") host_header = &v;
        // A prefix test, so that a port after the name does not matter.
        if (host_header && host_header->starts_with("ipc.localhost")) return ipc(r);
        if (r.target.starts_with("/page/")) return page(r.target.substr(6));
        if (r.target.starts_with("/script/")) {
            // "/script/" has 8 characters, so "/script/facility0" looks up "facility0".
            const auto found = scripts.find(r.target.substr(8));
            if (found == scripts.end()) return {404, {}, ""};
            // Noted before the script is sent, so it comes ahead of any call that the script sets
            // free.
            if (found->first == "ipc") log("ipc script loaded");
            return {200, {{"Content-Type", "text/javascript"}}, found->second};
        }
        if (r.target.starts_with("/mark/")) {
            log(r.target.substr(6));
            return {204, {}, ""};
        }
        if (r.target == "/eval") {
            // The scripts waiting for the page, after at most 200 ms.
            nlohmann::json pending = nlohmann::json::array();
            // With nothing waiting the page gets an empty array and polls again. The short limit
            // lets its loop notice `stopped` and keeps the server's destructor from waiting long.
            for (auto& [webview, script] : host.wait_for_evals(200ms)) pending.push_back(std::move(script));
            return {200, {{"Content-Type", "application/json"}}, pending.dump()};
        }
        if (r.target == "/message") {
            // Requests come in on several threads; this lock makes the bridge see them one after
            // another, as from a single main thread.
            std::lock_guard lock(main_thread);
            bridge->handle_message(r.body, {"main", "main", base + "/page/b"});
            return {204, {}, ""};
        }
        if (r.target == "/report") {
            // The report is set under the lock that run_page() waits with. Even an empty list
            // counts as a report, since it is not null.
            std::lock_guard lock(mutex);
            report = nlohmann::json::parse(r.body);
            reported.notify_all();
            return {204, {}, ""};
        }
        return {404, {}, ""};
    }

    // Turns the bridge's callback into a plain return value by waiting for it on the connection's
    // thread.
    Response ipc(const Request& r) {
        // Shared with the callback, which may run after the wait below has given up and this
        // function has returned.
        auto answer = std::make_shared<std::promise<HttpReply>>();
        auto future = answer->get_future();
        {
            // Held for the call alone. Keeping it during the wait would shut out other requests to
            // the bridge for as long as this answer takes.
            std::lock_guard lock(main_thread);
            HttpRequest request{r.method, "ipc://localhost" + r.target, r.headers, r.body};
            if (r.target.find("wrongkey") != std::string::npos) {
                for (auto& [name, value] : request.headers)
                    if (strcasecmp(name.c_str(), "Varnel-Invoke-Key") == 0) value = "ZZZZZZZZZZZZZZZZZZZZ";
            }
            bridge->handle_ipc_request(std::move(request), {"main", "main", base + "/page/a"},
                                       [answer](HttpReply reply) { answer->set_value(std::move(reply)); });
        }
        // Well below the 45 s of run_page(), so that an answer that never comes reaches the page
        // as a status 500 before the whole test times out.
        if (future.wait_for(10s) != std::future_status::ready) return {500, {}, "no answer"};
        auto reply = future.get();
        return {reply.status, std::move(reply.headers), std::move(reply.body)};
    }

    // Plain script tags run in document order: the prelude, then the bridge's scripts, then the
    // test that uses them.
    Response page(const std::string& which) {
        std::string html = page_prelude;
        const auto tag = [&](const std::string& name) { html += "<script src=\"/script/" + name + "\"></script>\n"; };
        for (const auto& name : {"marker", "send", "metadata", "pattern"}) tag(name);
        if (which == "b") tag("ipc");  // page a loads it late, on purpose
        tag("core");
        tag("event_dispatch");
        // Stops at the first number that is missing from the map.
        for (int i = 0; scripts.contains("facility" + std::to_string(i)); ++i) tag("facility" + std::to_string(i));
        html += which == "a" ? page_a_test : page_b_test;
        Response response{200, {{"Content-Type", "text/html; charset=utf-8"}}, html};
        // Page b's policy refuses the ipc host, as a strict page's CSP would.
        if (which == "b") response.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
        return response;
    }

    // Loads the page and waits for its report.
    nlohmann::json run_page(const std::string& which) {
        profile.emplace("varnel-chromium-");
        const std::string profile_dir = profile->path().string();
        const std::string chromium =
            std::getenv("VARNEL_CHROMIUM") ? std::getenv("VARNEL_CHROMIUM") : "/usr/bin/chromium";
        // Tested before the fork, so that a missing browser fails at once and by name. The null
        // returned here then fails the array test in expect_checks().
        if (!std::filesystem::exists(chromium)) {
            ADD_FAILURE() << chromium << " is missing; scripts/install-deps.sh installs it";
            return nullptr;
        }
        const std::string url = base + "/page/" + which;
        const std::vector<std::string> args = {
            chromium,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-dev-shm-usage",
            "--user-data-dir=" + profile_dir,
            "--host-resolver-rules=MAP ipc.localhost 127.0.0.1:" + std::to_string(server->port()),
            url};
        const std::string log_path = profile_dir + "/browser.log";
        // Parent and child both call setpgid, so the group exists whichever of them runs first,
        // and TearDown() can kill it by the browser's number.
        browser = ::fork();
        if (browser == 0) {
            ::setpgid(0, 0);
            // Standard output and error go to a file, so that the parent can show them if no
            // report comes.
            std::FILE* out = std::fopen(log_path.c_str(), "w");
            if (out) {
                ::dup2(::fileno(out), 1);
                ::dup2(::fileno(out), 2);
            }
            std::vector<char*> argv;
            // execv takes pointers to non-const characters but does not change them. They point
            // into `args`, which has to stay alive until the call.
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(browser, browser);
        std::unique_lock lock(mutex);
        // The condition also covers a report that came before the wait began, and wake-ups by the
        // window commands, which notify the same variable.
        if (!reported.wait_for(lock, 45s, [&] { return !report.is_null(); })) {
            std::ifstream in(log_path);
            std::stringstream text;
            text << in.rdbuf();
            ADD_FAILURE() << "the page did not report within 45 s; browser output:\n" << text.str();
        }
        // Copied while the lock is still held. After a timeout it is null, which expect_checks()
        // rejects.
        return report;
    }

    // Works both ways: each check reported must have passed, including the "no exception" one of
    // finish(), and each required name must be among them, so a page that stops early cannot pass.
    // The names have to match the page's check() calls to the letter.
    static void expect_checks(const nlohmann::json& report, std::initializer_list<const char*> required) {
        // On failure this leaves just this function; the test that called it goes on.
        ASSERT_TRUE(report.is_array());
        std::set<std::string> seen;
        for (const auto& c : report) {
            SCOPED_TRACE(c.dump());
            EXPECT_TRUE(c["ok"].get<bool>());
            seen.insert(c["name"].get<std::string>());
        }
        for (const char* name : required) EXPECT_TRUE(seen.contains(name)) << "missing check " << name;
    }

    test_support::FakeApp app;
    PermissionSet permissions;
    test_support::FakeHost host;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<LoopbackServer> server;
    std::string base;
    // Filled in SetUp() and only read after that, so the server's threads use it without a lock.
    std::map<std::string, std::string> scripts;
    std::optional<test_support::TempDir> profile;
    pid_t browser = -1;
    std::mutex main_thread;  // the host's main thread, for the bridge
    // Guards `report`, `events` and `window_commands`, which the server's threads write and the
    // test reads.
    std::mutex mutex;
    std::condition_variable reported;
    // Null until the page has reported.
    nlohmann::json report;
    std::vector<std::string> events;
    std::vector<std::string> window_commands;
};

TEST_F(PageScripts, HttpTransportQueueIdentifiersAndEvents) {
    const auto result = run_page("a");
    expect_checks(result, {"ipc absent at start", "queued calls resolve", "queued calls sent in call order",
                           "identifier survives", "listener receives event", "raw bytes stay raw", "rejection text",
                           "dropped call settles nothing and keeps HTTP", "option headers do not override",
                           "drag region takes left presses", "channel indexes", "channel large message pulled intact"});
    // Held to the end of the test, since `events` is read below while the server is still running.
    std::unique_lock lock(mutex);
    // The two presses the drag region took, in whichever order their
    // requests arrived.
    reported.wait_for(lock, 10s, [&] { return window_commands.size() >= 2; });
    std::ranges::sort(window_commands);
    EXPECT_EQ(window_commands, (std::vector<std::string>{"internal_toggle_maximize", "start_dragging"}));
    // Nothing reached the shell before `ipc` existed.
    ASSERT_GE(events.size(), 4u);
    // The page waits for the answer to its mark before it adds the `ipc` script, which fixes the
    // first two entries.
    EXPECT_EQ(events[0], "calls-made");
    EXPECT_EQ(events[1], "ipc script loaded");
    // Entries 2 and 3 are the queued calls. They are compared as a set because parallel requests
    // may arrive in either order; the order of sending is checked in the page.
    std::set<std::string> queued(events.begin() + 2, events.begin() + 4);
    EXPECT_EQ(queued, (std::set<std::string>{R"(echo {"n":1})", R"(echo {"n":2})"}));
}

TEST_F(PageScripts, RefusedCustomProtocolFallsBackToTheMessageChannel) {
    const auto result = run_page("b");
    expect_checks(result, {"fallback answers", "raw bytes as array", "long text unchanged", "payload values converted",
                           "map payload converted", "option headers sent"});
    std::lock_guard lock(mutex);
    // The array form shows that the bytes came as JSON through the message channel; over HTTP the
    // entry would be "echo raw".
    EXPECT_NE(std::ranges::find(events, "echo [1,2,3]"), events.end());
}

}  // namespace
}  // namespace varnel::bridge
