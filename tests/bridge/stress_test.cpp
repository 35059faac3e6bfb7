// Many threads through the bridge at once. Each test runs a fixed amount of
// work and then checks what must hold however the threads interleaved:
// every call answered exactly once, ids unique, every channel index seen
// once and the end last, every queued payload fetched once, no listener or
// resource left behind. Under ThreadSanitizer the same runs look for data
// races in the shared tables.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/facilities/resource_table.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

using nlohmann::json;
using test_support::FakeApp;
using test_support::FakeHost;
using test_support::test_key;

// The longest a test waits for replies, not a pause: wait_for returns as soon as the count is
// reached, and only a run that loses a reply uses up the whole minute.
constexpr auto k_wait = std::chrono::seconds(60);
// Loops and expected totals scale with this number, but two places depend on its value. The
// pulling loop of the channel test pairs threads as t / 2, so the count must be even, and the
// listener test names its events "stress-0" to "stress-3" by hand, so a fifth thread's event would
// go unchecked there.
constexpr int k_page_threads = 4;

// Answers later from its own threads, like the task pool does. Every job
// submitted before stop() runs.
class WorkerPool {
public:
    // Threads start inside the constructor body, when every member, including the mutex and the
    // stop flag declared above m_threads, is already initialised. Each thread captures `this`,
    // which is why copying is deleted.
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { run(); });
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // The lock is released before the notify, so the woken thread does not block at once on a
    // mutex still held here. A job submitted after stop() has returned would stay in the queue, as
    // no thread is left to take it.
    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Sets the flag under the mutex, so a worker cannot miss it between testing its condition and
    // going to sleep, then joins. Calling it twice is fine: the second time no thread is joinable,
    // which lets a test stop the pool early and the destructor do it again. It must not be called
    // from a job, since a thread cannot join itself.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        for (;;) {
            // Declared inside the loop so that the job and all it captured are destroyed at the
            // end of each round, before the thread waits again. The channel test depends on this:
            // destroying the job releases the channel it holds, and stop() returns only after that
            // has happened.
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
                // The wait ends with an empty queue only when stopping, so this is the sole way
                // out. While jobs remain the thread goes on taking them even with the flag set,
                // which is how jobs submitted before stop() all get run.
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs outside the lock, so jobs overlap and a job may itself submit another.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The answers of calls numbered 0..n-1, from whatever thread gives them.
class Answers {
public:
    // All slots exist from the start and the outer vector never grows, so a call number stays a
    // valid index for every responder. A slot is a list rather than a single reply so that a
    // second answer to the same call is kept and can be seen.
    explicit Answers(std::size_t calls) : m_replies(calls) {}

    // The returned function refers to this object, which must outlive every thread that may still
    // answer. The call number is not checked and must be below the size given to the constructor.
    host::HttpResponder responder(std::size_t call) {
        return [this, call](HttpReply reply) {
            {
                std::lock_guard lock(m_mutex);
                m_replies[call].push_back(std::move(reply));
                ++m_total;
            }
            m_changed.notify_all();
        };
    }

    // Counts replies, not answered calls, so reaching the total does not prove each call got one.
    // With three calls, two replies to call 0 and one to call 1 also make 3; the tests therefore
    // check afterwards that every slot holds exactly one reply. Returns false when k_wait runs out
    // first.
    bool wait_for(std::size_t total) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, k_wait, [&] { return m_total >= total; });
    }

    // Read once every thread that answers has been joined.
    const std::vector<std::vector<HttpReply>>& replies() const { return m_replies; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<HttpReply>> m_replies;
    std::size_t m_total = 0;
};

// Builds the request a page would send. The command is put in the URL as given, so callers pass it
// percent-encoded: "plugin%3Atest%7Cecho" stands for "plugin:test|echo". The defaults make a local
// call with the right key; a test overrides only the origin or key it wants refused.
HttpRequest post(std::string_view command, const json& body, std::string_view origin = "ipc://localhost",
                 std::string_view key = test_key, HeaderList extra = {}) {
    HttpRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/" + std::string(command);
    r.headers = {{"Content-Type", "application/json"},
                 {std::string(names::invoke_key_header), std::string(key)},
                 {"Origin", std::string(origin)},
                 {std::string(names::callback_header), "1"},
                 {std::string(names::error_header), "2"}};
    // Added after the fixed headers and without replacing any, so an extra header with one of the
    // names above would appear twice.
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.body = body.dump();
    return r;
}

// "ok:" + body, or the failure text.
std::string outcome(const HttpReply& reply) {
    // The first response header decides. Any value other than "ok" is taken as a failure whose
    // body is a JSON string; a body of another type makes get throw. Without the header the status
    // is reported, so an empty 204 reads "status 204: ".
    for (const auto& [k, v] : reply.headers) {
        if (k != names::response_header) continue;
        if (v == "ok") return "ok:" + reply.body;
        return json::parse(reply.body).get<std::string>();
    }
    return "status " + std::to_string(reply.status) + ": " + reply.body;
}

// Members are destroyed in reverse order, so the bridge, declared last, goes first while the host,
// app and permissions it was built with still exist. Keep it last when adding members.
class StressBridge {
public:
    StressBridge() {
        host.webviews = {{"main", "main"}, {"second", "second"}};
        BridgeOptions options;
        options.os_name = "linux";
        bridge = std::make_unique<Bridge>(host, app, permissions, std::string(test_key), options);
    }

    FakeHost host;
    FakeApp app;
    PermissionSet permissions = test_support::test_permissions();
    std::unique_ptr<Bridge> bridge;
};

TEST(Stress, EveryCallFromManyThreadsIsAnsweredExactlyOnce) {
    StressBridge s;
    WorkerPool pool(3);
    std::atomic<int> double_answer_wins{0};

    Facility test;
    test.name = "test";
    // Answered at once, on the dispatching thread.
    test.commands.emplace("echo", [](CommandCall& call) -> CommandResult { return std::get<json>(call.body); });
    // Answered later from a pool thread.
    test.commands.emplace("reply", [&pool](CommandCall& call) {
        // The job copies the responder and the body, so it uses nothing of `call`, which is only a
        // reference and may be gone when a pool thread gets here.
        pool.submit([responder = call.responder, body = std::get<json>(call.body)] {
            responder.respond(InvokeResponse::json(body));
        });
        return Answer::through_responder();
    });
    // Two pool threads race to answer the same call; one must win.
    test.commands.emplace("missing", [&](CommandCall& call) {
        const json body = std::get<json>(call.body);
        for (int racer = 0; racer < 2; ++racer) {
            pool.submit([&double_answer_wins, responder = call.responder, body, racer] {
                json answer = body;
                answer["racer"] = racer;
                // respond tells whether this answer was the one delivered. Adding up the true
                // results over both racers should give one per raced call, which is compared with
                // the number of races at the end.
                if (responder.respond(InvokeResponse::json(answer))) ++double_answer_wins;
            });
        }
        return Answer::through_responder();
    });
    s.bridge->register_facility(std::move(test));

    // Per call: what is asked, and what the answer must be.
    enum class Kind { echo, reply, race, remote, wrong_key };
    constexpr int calls_per_thread = 240;
    constexpr std::size_t total = static_cast<std::size_t>(k_page_threads) * calls_per_thread;
    // Kinds repeat every five calls, and 240 is a multiple of 5, so each thread sends 48 of each
    // kind and the run holds 192 of each.
    const auto kind_of = [](std::size_t call) { return static_cast<Kind>(call % 5); };
    Answers answers(total);

    std::vector<std::thread> pages;
    for (int t = 0; t < k_page_threads; ++t) {
        pages.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                // Gives each thread its own block of numbers, so no two calls share a slot. Thread
                // 2 at i = 7 sends call 2 * 240 + 7 = 487, and 487 % 5 = 2 makes it a race.
                const std::size_t call = static_cast<std::size_t>(t) * calls_per_thread + i;
                const json body{{"call", call}};
                const host::Caller caller{t % 2 ? "second" : "main", t % 2 ? "second" : "main", "ipc://localhost/"};
                HttpRequest request;
                switch (kind_of(call)) {
                case Kind::echo: request = post("plugin%3Atest%7Cecho", body); break;
                case Kind::reply: request = post("plugin%3Atest%7Creply", body); break;
                case Kind::race: request = post("plugin%3Atest%7Cmissing", body); break;
                // Only the Origin header is remote here; the caller's URL stays local. The refusal
                // expected below therefore has to come from the header.
                case Kind::remote: request = post("plugin%3Atest%7Cecho", body, "https://app.example.com"); break;
                case Kind::wrong_key: request = post("plugin%3Atest%7Cecho", body, "ipc://localhost", "x"); break;
                }
                s.bridge->handle_ipc_request(std::move(request), caller, answers.responder(call));
            }
        });
    }
    for (auto& p : pages) p.join();

    ASSERT_TRUE(answers.wait_for(total)) << "requests left without a reply";
    // The replies alone are not enough to go on. The losing racer may still be queued, and the
    // winner raises its counter only after its reply is recorded. Joining the pool settles both
    // the counter and the reply lists before they are read without a lock.
    pool.stop();

    int races = 0;
    for (std::size_t call = 0; call < total; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const auto& got = answers.replies()[call];
        ASSERT_EQ(got.size(), 1u);
        if (kind_of(call) == Kind::wrong_key) {
            // Dropped: the request ends, but with no answer in it.
            EXPECT_EQ(got.front().status, 204);
            EXPECT_EQ(outcome(got.front()), "status 204: ") << "a call with a wrong invoke key was answered";
            continue;
        }
        const std::string text = outcome(got.front());
        switch (kind_of(call)) {
        case Kind::echo:
        case Kind::reply: EXPECT_EQ(text, "ok:" + json({{"call", call}}).dump()); break;
        case Kind::race: {
            ++races;
            ASSERT_TRUE(text.starts_with("ok:")) << text;
            // Compares the call number and leaves "racer" out, because either thread may win.
            // substr(3) drops the "ok:" that outcome puts in front.
            EXPECT_EQ(json::parse(text.substr(3)).at("call"), call);
            break;
        }
        case Kind::remote: EXPECT_EQ(text, "Command plugin:test|echo not allowed by ACL"); break;
        case Kind::wrong_key: break;
        }
    }
    EXPECT_EQ(double_answer_wins.load(), races) << "a raced call was delivered twice or never";
}

// One script the bridge evaluated for a channel, taken apart.
struct ChannelScript {
    // The id the page gave in its channel argument; the test sorts scripts into channels by it.
    std::uint32_t callback = 0;
    std::uint32_t index = 0;
    bool end = false;
    std::optional<std::uint32_t> data_id;  // pulled through the fetch command
    // Set only for a message carried in the script itself; an end script and one with a data id
    // leave it empty.
    std::optional<json> inline_message;
};

// Reads the digits right after the marker; stoul stops at the first other character, so "index: 12
// }" gives 12. A missing marker gives nullopt, but a marker not followed by a number makes stoul
// throw. With `last` the final occurrence counts, not the first.
std::optional<std::uint32_t> number_after(const std::string& text, std::string_view marker, bool last = false) {
    const auto at = last ? text.rfind(marker) : text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text.substr(at + marker.size())));
}

// Callback and index are both required, so a script of any other shape gives nullopt. They are
// searched from the back because the message text comes earlier in the script and could hold the
// same words.
std::optional<ChannelScript> parse_channel_script(const std::string& script) {
    const auto callback = number_after(script, "runCallback(", true);
    const auto index = number_after(script, "index: ", true);
    if (!callback || !index) return std::nullopt;
    ChannelScript out{*callback, *index, script.find("{ end: true") != std::string::npos, std::nullopt, std::nullopt};
    const std::string id_marker = "\"" + std::string(names::channel_id_header) + "\": \"";
    out.data_id = number_after(script, id_marker);
    if (!out.end && !out.data_id) {
        // 11 is the length of "{ message: ", so `from` is the first character of the JSON. The
        // message runs up to the last ", index: ": in `{ message: {"k":1}, index: 4 }` the slice
        // is `{"k":1}`.
        const auto from = script.find("{ message: ") + 11;
        const auto to = script.rfind(", index: ");
        out.inline_message = json::parse(script.substr(from, to - from));
    }
    return out;
}

TEST(Stress, ChannelsFromPoolThreadsDeliverEveryIndexOnceAndQueuedPayloadsAreFetchedOnce) {
    StressBridge s;
    WorkerPool pool(3);
    constexpr int messages = 12;
    // Every third message is too large to evaluate inline and goes through
    // the data queue; the rest are inline.
    const auto message_of = [](std::uint32_t callback, int k) {
        json m{{"callback", callback}, {"k", k}};
        // Pads k = 0, 3, 6 and 9, so 4 of the 12 messages in each channel take the queue. The
        // content depends only on callback and k, which lets the checks below rebuild the expected
        // message instead of storing it.
        if (k % 3 == 0) m["pad"] = std::string(9000, 'p');
        return m;
    };

    Facility test;
    test.name = "test";
    test.commands.emplace("channel", [&](CommandCall& call) -> CommandResult {
        auto channel = ArgReader(call).channel("onEvent");
        if (!channel) return std::unexpected(channel.error());
        // The channel is moved into the job, so the job is what keeps it open. One job sends all
        // messages of a channel, which is what fixes their order; separate jobs could overtake
        // each other.
        pool.submit([&message_of, channel = std::move(*channel), responder = call.responder] {
            for (int k = 0; k < messages; ++k) channel.send_json(message_of(channel.callback_id(), k).dump());
            // Answers while the channel is still held, so having this reply does not mean the end
            // script is out. The evals may be read only after the pool has been stopped.
            responder.respond(InvokeResponse::json_text("null"));
        });  // the channel's end goes out when the job is destroyed
        return Answer::through_responder();
    });
    s.bridge->register_facility(std::move(test));

    constexpr int channels_per_thread = 40;
    constexpr std::size_t total = static_cast<std::size_t>(k_page_threads) * channels_per_thread;
    Answers answers(total);
    std::vector<std::thread> pages;
    for (int t = 0; t < k_page_threads; ++t) {
        pages.emplace_back([&, t] {
            for (int i = 0; i < channels_per_thread; ++i) {
                const std::size_t call = static_cast<std::size_t>(t) * channels_per_thread + i;
                // Callback ids run from 1000 to 1159, one for each of the 160 calls, so the
                // scripts can be told apart by channel although they all go to "main".
                const std::string argument = std::string(channel_argument_prefix) + std::to_string(1000 + call);
                s.bridge->handle_ipc_request(post("plugin%3Atest%7Cchannel", {{"onEvent", argument}}),
                                             {"main", "main", "ipc://localhost/"}, answers.responder(call));
            }
        });
    }
    for (auto& p : pages) p.join();
    ASSERT_TRUE(answers.wait_for(total));
    pool.stop();  // every channel has been released: its end script is out
    for (const auto& got : answers.replies()) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(outcome(got.front()), "ok:null");
    }

    std::map<std::uint32_t, std::vector<ChannelScript>> by_callback;
    std::set<std::uint32_t> data_ids;
    for (auto& [webview, script] : s.host.take_evals()) {
        auto parsed = parse_channel_script(script);
        ASSERT_TRUE(parsed) << script.substr(0, 200);
        EXPECT_EQ(webview, "main");
        if (parsed->data_id) {
            // One set for all channels: a data id must be unique across the whole bridge, not just
            // within its channel.
            EXPECT_TRUE(data_ids.insert(*parsed->data_id).second) << "data id handed out twice";
        }
        by_callback[parsed->callback].push_back(std::move(*parsed));
    }
    ASSERT_EQ(by_callback.size(), total);

    // The page pulls the queued payloads, again from several threads.
    struct Pull {
        std::uint32_t callback;
        std::uint32_t index;
        std::uint32_t data_id;
    };
    std::vector<Pull> pulls;
    for (const auto& [callback, scripts] : by_callback) {
        SCOPED_TRACE("callback " + std::to_string(callback));
        // Twelve messages and one end script, indexes 0 to 12. Checking the size first keeps the
        // loops below within the vector.
        ASSERT_EQ(scripts.size(), messages + 1u);
        // One sender per channel, so the stream is in index order and the
        // end comes last, carrying the number of messages.
        for (std::size_t k = 0; k < scripts.size(); ++k) {
            EXPECT_EQ(scripts[k].index, k);
            EXPECT_EQ(scripts[k].end, k == messages);
        }
        for (int k = 0; k < messages; ++k) {
            const auto& sc = scripts[static_cast<std::size_t>(k)];
            EXPECT_EQ(sc.data_id.has_value(), k % 3 == 0);
            if (sc.inline_message) {
                EXPECT_EQ(*sc.inline_message, message_of(callback, k));
            }
            if (sc.data_id) pulls.push_back({callback, sc.index, *sc.data_id});
        }
    }

    // The id travels in a header and the body is just "null". The request comes from a remote
    // origin, the one whose echo is refused in the first test, and must still get its payload.
    const auto fetch = [&](std::uint32_t id) {
        return post(names::channel_fetch_command, nullptr, "https://app.example.com", test_key,
                    {{std::string(names::channel_id_header), std::to_string(id)}});
    };
    // Two slots for each payload: 160 channels with 4 queued messages make 640 pulls and 1280
    // replies.
    Answers fetched(pulls.size() * 2);
    std::vector<std::thread> pullers;
    for (int t = 0; t < k_page_threads; ++t) {
        pullers.emplace_back([&, t] {
            // Each payload is fetched twice, by two different threads.
            for (std::size_t p = 0; p < pulls.size(); ++p) {
                // Threads work in pairs: t / 2 picks the payloads, even or odd p, and t % 2 the
                // slot. Payload 5 is odd, so threads 2 and 3 fetch it, into slots 10 and 11. Both
                // walk the list in the same order, so their requests for one payload tend to come
                // close together.
                const std::size_t slot = p * 2 + (static_cast<std::size_t>(t) % 2);
                if (static_cast<int>(p % (k_page_threads / 2)) != t / 2) continue;
                s.bridge->handle_ipc_request(fetch(pulls[p].data_id), {"main", "main", "https://app.example.com/"},
                                             fetched.responder(slot));
            }
        });
    }
    for (auto& p : pullers) p.join();
    ASSERT_TRUE(fetched.wait_for(pulls.size() * 2));
    for (std::size_t p = 0; p < pulls.size(); ++p) {
        SCOPED_TRACE("data id " + std::to_string(pulls[p].data_id));
        std::vector<std::string> texts;
        for (std::size_t slot : {p * 2, p * 2 + 1}) {
            ASSERT_EQ(fetched.replies()[slot].size(), 1u);
            texts.push_back(outcome(fetched.replies()[slot].front()));
        }
        // One of the two fetches got the payload, the other nothing.
        if (texts[1].starts_with("ok:")) std::swap(texts[0], texts[1]);
        EXPECT_EQ(texts[1], "data not found");
        ASSERT_TRUE(texts[0].starts_with("ok:")) << texts[0].substr(0, 80);
        // A plain comparison in EXPECT_TRUE, so a mismatch prints the first 80 characters and not
        // two padded messages of 9000 bytes.
        EXPECT_TRUE(json::parse(texts[0].substr(3)) == message_of(pulls[p].callback, static_cast<int>(pulls[p].index)))
            << "callback " << pulls[p].callback << " index " << pulls[p].index << " got " << texts[0].substr(0, 80);
    }
}

TEST(Stress, ListenersAddedAndRemovedFromManyThreadsLeaveNothingBehind) {
    StressBridge s;
    constexpr int rounds = 150;
    constexpr std::string_view shared_event = "stress-shared";

    std::mutex ids_mutex;
    std::set<std::uint32_t> all_ids;
    // The page threads count failures here and the main thread checks the sum once after joining
    // them.
    std::atomic<int> failures{0};

    // Works only for commands answered before handle_ipc_request returns, as the reply goes into a
    // local variable that is read straight away. No reply by then gives "<no answer>", which
    // matches none of the expected texts and so counts as a failure.
    const auto call = [&](std::string_view command, const json& body, const std::string& webview) {
        std::optional<HttpReply> reply;
        s.bridge->handle_ipc_request(post(command, body), {webview, webview, "ipc://localhost/"},
                                     [&](HttpReply r) { reply = std::move(r); });
        return reply ? outcome(*reply) : std::string("<no answer>");
    };

    std::vector<std::thread> pages;
    for (int t = 0; t < k_page_threads; ++t) {
        pages.emplace_back([&, t] {
            const std::string webview = t % 2 ? "second" : "main";
            // Two threads share each web view, but each has an event of its own. That makes the
            // number of listeners for it known, while the shared event has threads listening,
            // emitting and removing at the same time.
            const std::string own_event = "stress-" + std::to_string(t);
            for (int r = 0; r < rounds; ++r) {
                std::vector<std::pair<std::string, std::uint32_t>> mine;
                for (const std::string& event : {own_event, std::string(shared_event)}) {
                    // Odd rounds listen for any target, even rounds for the thread's own window,
                    // so both forms are in the table together.
                    const json target = r % 2 ? json{{"kind", "Any"}} : json{{"kind", "Window"}, {"label", webview}};
                    const std::string text = call("plugin%3Aevent%7Clisten",
                                                  {{"event", event}, {"target", target}, {"handler", r}}, webview);
                    if (!text.starts_with("ok:")) {
                        ++failures;
                        continue;
                    }
                    const auto id = json::parse(text.substr(3)).get<std::uint32_t>();
                    {
                        std::lock_guard lock(ids_mutex);
                        // Ids are never taken out of the set on unlisten, so an id reused later in
                        // the run counts as a failure as well as one given to two live listeners.
                        if (!all_ids.insert(id).second) ++failures;
                    }
                    mine.emplace_back(event, id);
                }
                for (const std::string& event : {own_event, std::string(shared_event)}) {
                    if (call("plugin%3Aevent%7Cemit", {{"event", event}, {"payload", {{"t", t}, {"r", r}}}}, webview) !=
                        "ok:null")
                        ++failures;
                }
                if (call("plugin%3Aevent%7Cemit_to",
                         {{"target", {{"kind", "Window"}, {"label", webview}}}, {"event", shared_event}},
                         webview) != "ok:null")
                    ++failures;
                // Removes just the listeners that were really added; a failed listen has already
                // been counted and has no id to remove.
                for (const auto& [event, id] : mine) {
                    if (call("plugin%3Aevent%7Cunlisten", {{"event", event}, {"eventId", id}}, webview) != "ok:null")
                        ++failures;
                }
            }
        });
    }
    for (auto& p : pages) p.join();
    EXPECT_EQ(failures.load(), 0);
    // Two listeners a round: 4 threads * 150 rounds * 2 = 1200 ids.
    EXPECT_EQ(all_ids.size(), static_cast<std::size_t>(k_page_threads) * rounds * 2) << "listener ids not unique";

    // An emit of a thread's own event names that thread's listeners only,
    // and only ids the shell handed out.
    for (const auto& [webview, script] : s.host.take_evals()) {
        if (!script.contains("dispatch({ event: ")) continue;
        const auto open = script.find("}, [");
        const auto close = script.find("])", open);
        ASSERT_NE(open, std::string::npos);
        // open + 3 is the opening bracket and the length runs through the closing one. For "}, [7,
        // 8])" open is 0 and close is 8, so substr(3, 6) gives "[7, 8]".
        const json ids = json::parse(script.substr(open + 3, close - open - 2));
        for (const auto& id : ids) EXPECT_TRUE(all_ids.contains(id.get<std::uint32_t>())) << script;
        // The shared event may reach listeners of several threads at that moment, so its count is
        // not fixed. A thread has one listener for its own event at the time it emits it.
        if (script.contains("event: 'stress-shared'")) continue;
        EXPECT_EQ(ids.size(), 1u) << "a thread's own event reached other listeners than its one: " << script;
    }

    // Everything was unlistened: no web view is a recipient any more.
    for (const std::string event : {"stress-0", "stress-1", "stress-2", "stress-3", "stress-shared"}) {
        int recipients = 0;
        // The filter accepts every target, so a listener left behind is counted whatever target it
        // was added with.
        s.bridge->listeners().for_each_recipient(
            event, [](const DeliveryTarget&) { return true; },
            [&](const std::string&, const std::vector<std::uint32_t>&) { ++recipients; });
        EXPECT_EQ(recipients, 0) << event;
    }
}

// A resource that counts how many of its kind are alive.
class Counted final : public Resource {
public:
    // Keeps a reference to the counter, which must outlive the last object; the test declares it
    // outside the block that holds the tables.
    Counted(std::atomic<int>& live, std::uint32_t owner_call) : m_live(live), owner(owner_call) { ++m_live; }
    ~Counted() override { --m_live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<int>& m_live;

public:
    const std::uint32_t owner;
};

TEST(Stress, ResourceTablesNeverNameTwoLiveObjectsWithOneIdAndReleaseEverything) {
    std::atomic<int> live{0};
    std::atomic<int> failures{0};
    {
        // Ids from a range of 256 so that draws collide often and the
        // table's retry is exercised; every thread keeps at most 8 objects
        // per table, far below the range.
        std::atomic<std::uint32_t> draws{0};
        // The product wraps at 32 bits and the shift keeps its top 8, so ids lie in 0..255: draws
        // 0, 1 and 2 give 0, 158 and 60. All tables and threads share the one counter.
        auto tables = std::make_shared<ResourceTables>(
            [&draws]() -> Result<ResourceId> { return (draws.fetch_add(1) * 2654435761u) >> 24; });
        constexpr int rounds = 400;
        std::vector<std::thread> threads;
        for (int t = 0; t < k_page_threads; ++t) {
            threads.emplace_back([&, t] {
                // Seeded with the thread number, so each thread picks the same labels and drops in
                // every run; only the interleaving differs.
                std::mt19937 rng(static_cast<unsigned>(t));
                const std::string labels[] = {"main", "second", "third"};
                for (int r = 0; r < rounds; ++r) {
                    const std::string& label = labels[rng() % 3];
                    auto table = tables->table(label);
                    std::vector<ResourceId> mine;
                    // Different for every thread and round: thread 1 in round 5 gets 405. The
                    // eight objects of a round share it, so the check below finds an object from
                    // another thread or round, not a mix-up within the eight.
                    const std::uint32_t owner = static_cast<std::uint32_t>(t * rounds + r);
                    for (int k = 0; k < 8; ++k) {
                        auto id = table->add(std::make_shared<Counted>(live, owner));
                        if (!id) {
                            ++failures;
                            continue;
                        }
                        mine.push_back(*id);
                    }
                    // Another thread may drop the web view meanwhile; the
                    // table this thread holds still answers for its ids.
                    for (auto id : mine) {
                        auto got = table->get<Counted>(id);
                        if (!got || (*got)->owner != owner) ++failures;
                    }
                    for (auto id : mine)
                        if (!table->close(id)) ++failures;
                    if (rng() % 16 == 0) tables->drop_webview(label);
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0) << "an id named another thread's object";
        for (const std::string label : {"main", "second", "third"})
            EXPECT_EQ(tables->table(label)->size(), 0u) << label;
    }
    // The block has ended and the tables with it. The counter sees an object wherever it is held,
    // so it also covers one kept alive by a table that was dropped earlier and that no label leads
    // to any more.
    EXPECT_EQ(live.load(), 0) << "objects outlived every table";
}

}  // namespace
}  // namespace varnel::bridge
