// The table that keeps a web view's runtime objects on the main thread
// while a private-scheme request waits for its answer. It guards a fault
// seen on Windows: a request answered from a worker made the responder copy
// and release the runtime's objects on that worker.

#include "host/pending_replies.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "host/webview_rules.hpp"

namespace varnel::host {
namespace {

// The main loop's queue as a host has it; the test thread is the main
// thread and runs what was posted when it chooses.
struct MainLoop {
    // Guards work and open, which workers use through post_to while the test thread drains the
    // queue.
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool open = true;

    // Looks at the queue again after each task, so work posted by a running task is run too. It
    // returns on an empty queue instead of waiting, so workers must have been joined before their
    // posts can be counted on.
    void run() {
        while (true) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex);
                if (work.empty()) return;
                next = std::move(work.front());
                work.pop_front();
            }
            // Called with the lock released: a task that posts through post_to takes the same
            // mutex, and one thread must not lock a std::mutex twice.
            next();
        }
    }
    // Later posts are refused, while work already queued stays and can still be run.
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

// The returned function shares ownership of the loop, so a late post still finds a live mutex and
// queue. On false the work is not queued, and what it captured is released on the posting thread.
PendingReplies::Post post_to(const std::shared_ptr<MainLoop>& loop) {
    return [loop](std::function<void()> work) {
        std::lock_guard lock(loop->mutex);
        if (!loop->open) return false;
        loop->work.push_back(std::move(work));
        return true;
    };
}

// What one request's entry saw: the replies it was finished with, the
// thread that finished it, and the thread that released the objects it
// holds (the stand-in for the runtime's final Release).
struct Seen {
    // A list, so that a second finish shows up as an extra element.
    std::vector<int> statuses;
    std::optional<std::thread::id> finished_on;
    // Stays empty until the release, which lets a test tell "not yet" from "on the wrong thread".
    std::optional<std::thread::id> released_on;
};

struct RuntimeObjects {
    explicit RuntimeObjects(Seen* s) : seen(s) {}
    RuntimeObjects(const RuntimeObjects&) = delete;
    RuntimeObjects& operator=(const RuntimeObjects&) = delete;
    Seen* seen;
    // Seen is held by a bare pointer and must outlive the last copy of the finish function.
    ~RuntimeObjects() { seen->released_on = std::this_thread::get_id(); }
};

// Copies of the finish function share one RuntimeObjects, so released_on is written once, by the
// thread that drops the last copy.
PendingReplies::Finish finish_into(Seen& seen) {
    auto objects = std::make_shared<RuntimeObjects>(&seen);
    return [objects](const HttpReply& reply) {
        objects->seen->statuses.push_back(reply.status);
        objects->seen->finished_on = std::this_thread::get_id();
    };
}

// Joining makes the steps sequential: whatever the worker posted is in the queue before the test
// goes on.
void on_worker(std::function<void()> work) { std::thread(std::move(work)).join(); }

TEST(PendingReplies, EveryRequestIsFinishedOnceAndReleasedOnTheMainThread) {
    const int unanswered = unanswered_reply().status;
    struct Case {
        const char* name;
        std::function<void(HttpResponder)> use;
        int expected_status;
    } cases[] = {
        {"answered on the main thread", [](HttpResponder r) { r(HttpReply{201, {}, "a"}); }, 201},
        {"answered on a worker", [](HttpResponder r) { on_worker([r] { r(HttpReply{202, {}, "b"}); }); }, 202},
        {"answered twice on two workers, the first wins",
         [](HttpResponder r) {
             // on_worker joins, so 203 is always given before 500 and the expected winner does not
             // depend on timing.
             on_worker([r] { r(HttpReply{203, {}, {}}); });
             on_worker([r] { r(HttpReply{500, {}, {}}); });
         },
         203},
        {"dropped unanswered on a worker", [](HttpResponder r) { on_worker([r = std::move(r)] {}); }, unanswered},
        {"dropped unanswered on the main thread", [](HttpResponder) {}, unanswered},
        {"copies spread over threads, the last dropped on a worker",
         [](HttpResponder r) {
             HttpResponder copy = r;
             // Clearing r leaves copy as the only holder here; moving it into the lambda makes the
             // worker drop the last one.
             r = nullptr;
             on_worker([copy = std::move(copy)] {});
         },
         unanswered},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_shared<MainLoop>();
        PendingReplies pending(post_to(loop));
        Seen seen;
        c.use(pending.add("main", finish_into(seen)));
        // Runs the workers' posts on the test thread, hence its id in the checks below.
        loop->run();
        // Comparing the whole list checks the count as well: a second finish would give {203,
        // 500}.
        EXPECT_EQ(seen.statuses, std::vector<int>{c.expected_status});
        EXPECT_EQ(seen.finished_on, std::this_thread::get_id());
        EXPECT_EQ(seen.released_on, std::this_thread::get_id());
        EXPECT_EQ(pending.size(), 0u);
    }
}

TEST(PendingReplies, AGoneWebViewsRequestsAreReleasedOnTheMainThreadAndNeverFinished) {
    auto loop = std::make_shared<MainLoop>();
    PendingReplies pending(post_to(loop));
    Seen gone, kept;
    HttpResponder gone_responder = pending.add("closed", finish_into(gone));
    HttpResponder kept_responder = pending.add("open", finish_into(kept));

    pending.drop_owner("closed");
    // Checked before the loop runs, so drop_owner itself must do the release.
    EXPECT_EQ(gone.released_on, std::this_thread::get_id());
    on_worker([&] {
        // The entry is already gone, so this answer must have no effect, while the other owner's
        // request is still served.
        gone_responder(HttpReply{200, {}, {}});
        kept_responder(HttpReply{204, {}, {}});
    });
    loop->run();
    EXPECT_TRUE(gone.statuses.empty());
    EXPECT_EQ(kept.statuses, std::vector<int>{204});
    EXPECT_EQ(kept.released_on, std::this_thread::get_id());
}

TEST(PendingReplies, AnAnswerGivenOnTheMainThreadFinishesTheRequestWithoutWaitingForTheLoop) {
    auto loop = std::make_shared<MainLoop>();
    PendingReplies pending(post_to(loop));
    Seen seen;
    HttpResponder responder = pending.add("main", finish_into(seen));
    responder(HttpReply{201, {}, {}});
    // There is no run() before this check: the answer must take effect inside the call.
    EXPECT_EQ(seen.statuses, std::vector<int>{201});
    EXPECT_EQ(seen.released_on, std::this_thread::get_id());
    EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingReplies, AfterTheLoopEndsAnswersAreRefusedAndTheEntriesWaitForTheMainThread) {
    auto loop = std::make_shared<MainLoop>();
    PendingReplies pending(post_to(loop));
    Seen answered_late, dropped_late;
    HttpResponder late = pending.add("main", finish_into(answered_late));
    HttpResponder dropped = pending.add("main", finish_into(dropped_late));
    // Closed before the worker starts, so nothing it posts is accepted.
    loop->close();

    on_worker([late = std::move(late), dropped = std::move(dropped)]() mutable {
        late(HttpReply{200, {}, {}});
        dropped = nullptr;
    });
    // Both responders are used up by now, yet neither worker-side step may release the objects
    // there.
    EXPECT_FALSE(answered_late.released_on);
    EXPECT_FALSE(dropped_late.released_on);
    EXPECT_EQ(pending.size(), 2u);

    // Releases both entries on the calling thread without finishing them, even the one that was
    // answered.
    pending.clear();
    EXPECT_TRUE(answered_late.statuses.empty());
    EXPECT_EQ(answered_late.released_on, std::this_thread::get_id());
    EXPECT_EQ(dropped_late.released_on, std::this_thread::get_id());
}

TEST(PendingReplies, AResponderThatOutlivesTheTableReachesNothing) {
    auto loop = std::make_shared<MainLoop>();
    Seen seen;
    HttpResponder responder;
    {
        PendingReplies pending(post_to(loop));
        responder = pending.add("main", finish_into(seen));
    }
    // The table's end releases the entry although a responder for it still exists.
    EXPECT_EQ(seen.released_on, std::this_thread::get_id());
    on_worker([r = std::move(responder)] { r(HttpReply{200, {}, {}}); });
    loop->run();
    EXPECT_TRUE(seen.statuses.empty());
}

}  // namespace
}  // namespace varnel::host
