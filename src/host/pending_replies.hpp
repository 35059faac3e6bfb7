#pragma once

// Private-scheme requests waiting for their answer, for a host whose web
// view objects may be touched, and released, on the main thread only.
//
// The host keeps what finishes a request (the runtime's objects, inside a
// Finish) in this table on the main thread, under an id. The responder it
// hands to the scheme handler carries nothing but that id, so it may be
// copied, answered and dropped on any thread. An answer given on the main
// thread finishes the request at once; one from another thread is posted
// to the main thread, which finishes the request and drops its entry there. A
// responder dropped without an answer posts unanswered_reply() instead, so
// the page's request still settles.
//
// Threads: the table itself is main-thread only. Responders go anywhere,
// and may outlive the table: they reach it through a weak handle from the
// main thread, and reach the main thread only through `post`.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace varnel::host {

class PendingReplies {
public:
    // Queues work to the main thread; false when the loop no longer takes
    // work. Called from any thread, also after the table and its host are
    // gone, so it must not reach the host through a plain pointer.
    using Post = std::function<bool(std::function<void()>)>;
    // Finishes one request with its reply, on the main thread. It owns the
    // request's objects; they are released when its entry goes, on the
    // main thread, answered or not.
    using Finish = std::function<void(const HttpReply&)>;

    // Made on the main thread.
    explicit PendingReplies(Post post);
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;
    // Drops what is still waiting, unanswered.
    ~PendingReplies();

    // Keeps `finish` until the request is answered and returns the request's
    // responder. `owner` names the web view the request came from.
    [[nodiscard]] HttpResponder add(std::string owner, Finish finish);

    // The web view `owner` is gone: its requests are dropped unanswered, as
    // there is no page left to answer.
    void drop_owner(std::string_view owner);

    // Drops every request unanswered (the loop has ended).
    void clear();

    // Requests waiting for their answer.
    [[nodiscard]] std::size_t size() const;

private:
    struct Table;
    struct Ticket;
    std::shared_ptr<Table> m_table;
    std::shared_ptr<const Post> m_post;
};

}  // namespace varnel::host
