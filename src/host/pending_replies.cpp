#include "host/pending_replies.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "host/webview_rules.hpp"

namespace varnel::host {

struct PendingReplies::Table {
    // The thread that made the table: the main thread.
    std::thread::id main_thread = std::this_thread::get_id();
    struct Entry {
        std::string owner;
        Finish finish;
    };
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t next_id = 1;

    void deliver(std::uint64_t id, const HttpReply& reply) {
        auto it = entries.find(id);
        if (it == entries.end()) return;  // dropped meanwhile, with its web view
        // Out of the table before it runs, and released right after it, on
        // this thread.
        Finish finish = std::move(it->second.finish);
        entries.erase(it);
        finish(reply);
    }
};

// Shared by every copy of one responder (its ticket): the first answer wins, and the
// last copy to go answers for a responder that was never called. It holds
// no object of the request, so it may end on any thread.
struct PendingReplies::Ticket {
    std::weak_ptr<Table> table;
    // Shared by every ticket of the table: a copy of the function itself
    // would cost an allocation per request.
    std::shared_ptr<const Post> post;
    std::uint64_t id = 0;
    std::atomic<bool> answered{false};

    Ticket(std::weak_ptr<Table> t, std::shared_ptr<const Post> p, std::uint64_t i)
        : table(std::move(t)), post(std::move(p)), id(i) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    ~Ticket() {
        if (!answered.exchange(true)) send(unanswered_reply());
    }

    void answer(HttpReply reply) {
        if (answered.exchange(true)) return;
        send(std::move(reply));
    }

    void send(HttpReply reply) {
        // On the main thread the request is finished at once: most calls
        // are answered while their handler runs, and a trip through the
        // loop would only delay them.
        if (auto t = table.lock(); t && t->main_thread == std::this_thread::get_id()) {
            t->deliver(id, reply);
            return;
        }
        // A refused post means the loop has ended; the entry is then
        // released by the table's own teardown, on the main thread.
        (void)(*post)([table = table, id = id, reply = std::move(reply)] {
            if (auto t = table.lock()) t->deliver(id, reply);
        });
    }
};

PendingReplies::PendingReplies(Post post)
    : m_table(std::make_shared<Table>()), m_post(std::make_shared<const Post>(std::move(post))) {}

PendingReplies::~PendingReplies() = default;

HttpResponder PendingReplies::add(std::string owner, Finish finish) {
    const std::uint64_t id = m_table->next_id++;
    m_table->entries.emplace(id, Table::Entry{std::move(owner), std::move(finish)});
    auto ticket = std::make_shared<Ticket>(m_table, m_post, id);
    return [ticket](HttpReply reply) { ticket->answer(std::move(reply)); };
}

void PendingReplies::drop_owner(std::string_view owner) {
    // Moved out first: releasing an entry's objects may reenter the host.
    std::map<std::uint64_t, Table::Entry> dropped;
    for (auto it = m_table->entries.begin(); it != m_table->entries.end();) {
        if (it->second.owner == owner) {
            dropped.insert(m_table->entries.extract(it++));
        } else {
            ++it;
        }
    }
}

void PendingReplies::clear() { auto dropped = std::exchange(m_table->entries, {}); }

std::size_t PendingReplies::size() const { return m_table->entries.size(); }

}  // namespace varnel::host
