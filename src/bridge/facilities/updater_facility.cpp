/*
 * Turns the page's update calls into work on worker threads and carries the results back. A
 * handler checks its arguments and looks up resource ids first, so mistakes there are returned at
 * once; it then enters the call in m_pending with track and starts a worker with spawn. From then
 * on the worker knows the call by its id, and answer, drop or shut_down, whichever comes first,
 * takes the entry out and ends it. One mutex guards the pending calls, the bridge pointer, the
 * loaded context and the hand-off state.
 */
#include "bridge/facilities/updater_facility.hpp"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/facilities/command_util.hpp"
#include "common/json_describe.hpp"
#include "os/os.hpp"
#include "os/process.hpp"

namespace varnel::bridge {

namespace {

// "headers": [[name, value], ...], as given (absent and null: none).
Result<std::optional<std::vector<std::pair<std::string, std::string>>>> read_headers(const ArgReader& args) {
    // The result fails on a malformed argument and holds an empty optional when no headers were
    // given. An empty array gives an empty list, which download treats differently from no list.
    auto value = args.optional_value("headers");
    if (!value) return propagate(value);
    if (!*value) return std::nullopt;
    const nlohmann::json& list = **value;
    const auto wrong = [&](const nlohmann::json& v) {
        return std::unexpected(args.error("headers", invalid_type(v, "a sequence of [name, value] strings")));
    };
    if (!list.is_array()) return wrong(list);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& pair : list) {
        // Elements are read only once the value is known to be an array of two.
        // [["A","1"],["B",2]] is refused at its second pair, and that pair alone goes into the
        // error.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return wrong(pair);
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const ArgReader& args) {
    auto value = args.optional_value("timeout");
    if (!value) return propagate(value);
    if (!*value) return std::nullopt;
    const auto ms = detail::non_negative(**value);
    // Beyond what milliseconds can hold there is no useful limit left.
    if (!ms || *ms > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) {
        return std::unexpected(args.error("timeout", invalid_type(**value, "u64")));
    }
    // The bound above keeps this cast from changing the value. With a 64-bit signed count,
    // 9223372036854775807 passes and 9223372036854775808 is refused, although a u64 could hold it.
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*ms));
}

Result<bool> read_optional_bool(const ArgReader& args, std::string_view key) {
    auto value = args.optional_value(key);
    if (!value) return propagate(value);
    if (!*value) return false;
    if (!(*value)->is_boolean()) {
        return std::unexpected(args.error(key, invalid_type(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

InvokeResponse failure(const Error& error) { return InvokeResponse::failure(error.message()); }

// The default handler throws on a string that is not valid UTF-8; with replace, such bytes become
// U+FFFD and the message still goes out.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string started_message(std::optional<std::uint64_t> content_length) {
    Json data = Json::object();
    data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
    Json message = Json::object();
    message["event"] = "Started";
    message["data"] = std::move(data);
    return dump(message);
}

std::string progress_message(std::size_t chunk_length) {
    Json message = Json::object();
    message["event"] = "Progress";
    message["data"] = Json{{"chunkLength", chunk_length}};
    return dump(message);
}

std::string finished_message() { return R"({"event":"Finished"})"; }

// A missing date or body becomes null. The rid is only copied in, which lets check make a trial
// call with 0.
Result<nlohmann::ordered_json> update_metadata(ResourceId rid, const update::UpdateInfo& info) {
    Json date = nullptr;
    if (info.date) {
        auto text = info.date->format_rfc3339();
        if (!text) return propagate(text);
        date = std::move(*text);
    }
    Json out = Json::object();
    out["rid"] = rid;
    out["currentVersion"] = info.current_version;
    out["version"] = info.version;
    out["date"] = std::move(date);
    out["body"] = info.body ? Json(*info.body) : Json(nullptr);
    out["rawJson"] = info.raw_json;
    return out;
}

// make_shared cannot reach the private constructor. Shared ownership is required, since facility()
// and spawn() call shared_from_this().
std::shared_ptr<UpdateCommands> UpdateCommands::create(UpdateCommandsOptions options) {
    return std::shared_ptr<UpdateCommands>(new UpdateCommands(std::move(options)));
}

Facility UpdateCommands::facility() {
    Facility facility;
    facility.name = "updater";
    facility.permission_key = "updater";
    auto self = shared_from_this();
    facility.commands.emplace("check", [self](CommandCall& call) { return self->check(call); });
    facility.commands.emplace("download", [self](CommandCall& call) { return self->download(call, false); });
    facility.commands.emplace("install", [self](CommandCall& call) { return self->install(call); });
    facility.commands.emplace("download_and_install", [self](CommandCall& call) { return self->download(call, true); });
    // The settings are loaded outside the lock. If that fails on a first setup, m_bridge stays
    // null and with_bridge() goes on returning false.
    facility.setup = [self](Bridge& bridge) -> Result<void> {
        if (!self->m_options.load_context) return fail("no update settings");
        auto context = self->m_options.load_context();
        if (!context) return propagate(context);
        std::lock_guard lock(self->m_mutex);
        self->m_context = std::move(*context);
        self->m_bridge = &bridge;
        return {};
    };
    return facility;
}

// Each worker gets its own copy, so check can move from it and no lock is held during network
// work.
Result<update::UpdateContext> UpdateCommands::context() const {
    std::lock_guard lock(m_mutex);
    if (!m_context) return fail("the update settings are not loaded");
    return *m_context;
}

update::HandOff UpdateCommands::hand_off() {
    if (m_options.hand_off) return m_options.hand_off();
    return shell_hand_off(update::HandOff::process());
}

update::HandOff UpdateCommands::shell_hand_off(update::HandOff edges) {
    // Any clean_up already in `edges` is replaced. The weak pointer keeps a stored hand-off from
    // holding this object alive. A parked worker stays counted in m_running_workers.
    edges.clean_up = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->clean_up_for_hand_off()) os::park_thread_until_exit();
    };
    return edges;
}

bool UpdateCommands::clean_up_for_hand_off() {
    // The state moves from none to waiting to released and never back, so one object grants a
    // single hand-off; a later attempt gets false even after the release.
    std::unique_lock lock(m_mutex);
    if (m_shut_down || m_bridge == nullptr || m_hand_off != HandOffState::none) return false;
    // The mutex is held from here until the wait gives it up, so release_hand_off() cannot slip in
    // between. The exit call must therefore return without waiting for the main thread, which may
    // itself want this mutex.
    m_hand_off = HandOffState::waiting;
    // The code does not matter: the hand-off, not the main thread, ends the
    // process, and with 0.
    m_bridge->app().exit(0);
    // While this sleeps, shut_down() can take the mutex and clear m_bridge, so the bridge must not
    // be used after waking.
    m_hand_off_released.wait(lock, [this] { return m_hand_off == HandOffState::released; });
    return true;
}

bool UpdateCommands::release_hand_off() {
    {
        std::lock_guard lock(m_mutex);
        if (m_hand_off != HandOffState::waiting) return false;
        m_hand_off = HandOffState::released;
    }
    m_hand_off_released.notify_all();
    return true;
}

// The lock is held while `work` runs, so shut_down() cannot finish in the middle of it. The mutex
// is not recursive: `work` must not call methods that lock it, such as context().
bool UpdateCommands::with_bridge(const std::function<void(Bridge&)>& work) {
    std::lock_guard lock(m_mutex);
    if (m_shut_down || m_bridge == nullptr) return false;
    work(*m_bridge);
    return true;
}

void UpdateCommands::shut_down() {
    std::map<CallId, Pending> pending;
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        m_bridge = nullptr;
        pending = std::move(m_pending);
        // A moved-from map may still hold entries, so it is emptied explicitly. A waiting hand-off
        // is not woken here; that takes release_hand_off().
        m_pending.clear();
    }
    // The pages are gone with the loop; nobody is left to answer.
    for (auto& [id, call] : pending) call.responder.abandon();
}

// Must come before spawn(): an answer for an id not yet entered would be lost silently. Ids start
// at 1.
UpdateCommands::CallId UpdateCommands::track(Responder responder, std::optional<Channel> channel) {
    std::lock_guard lock(m_mutex);
    const CallId id = ++m_next_call;
    m_pending.emplace(id, Pending{std::move(responder), std::move(channel)});
    return id;
}

void UpdateCommands::send(CallId id, std::string json_text) {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(id);
    // A message that cannot be delivered is dropped; the download goes on.
    if (it == m_pending.end() || !it->second.channel) return;
    it->second.channel->send_json(std::move(json_text));
}

void UpdateCommands::answer(CallId id, InvokeResponse response) {
    std::lock_guard lock(m_mutex);
    // Taking the entry out makes the answer single: a second one for this id finds nothing. The
    // lock is kept through respond(), so shut_down() waits for a reply in progress.
    auto node = m_pending.extract(id);
    if (node.empty()) return;
    // The channel ends before the answer, so that the page has every
    // progress message when its promise settles.
    node.mapped().channel.reset();
    node.mapped().responder.respond(std::move(response));
}

void UpdateCommands::drop(CallId id) {
    std::lock_guard lock(m_mutex);
    auto node = m_pending.extract(id);
    if (!node.empty()) node.mapped().responder.abandon();
}

void UpdateCommands::spawn(CallId id, std::function<void()> work) {
    // Counted before the thread starts; otherwise a quick worker could subtract first and wrap the
    // unsigned count below 0.
    ++m_running_workers;
    // The captured self keeps this object alive for the worker, which is why the handlers' work
    // may capture a bare `this`.
    auto started = os::start_worker("varnel-update", [self = shared_from_this(), id, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            self->answer(id, InvokeResponse::failure(e.what()));
        } catch (...) {
            self->answer(id, InvokeResponse::failure("the update command failed"));
        }
        --self->m_running_workers;
    });
    // Without a thread the subtraction above never runs, so it is made here. The handler still
    // returns through_responder(), so the failure must go through the tracked call.
    if (!started) {
        --m_running_workers;
        answer(id, failure(started.error()));
    }
}

CommandResult UpdateCommands::check(CommandCall& call) {
    const ArgReader args(call);
    auto headers = read_headers(args);
    if (!headers) return propagate(headers);
    auto timeout = read_timeout(args);
    if (!timeout) return propagate(timeout);
    auto proxy = args.optional_string("proxy");
    if (!proxy) return propagate(proxy);
    auto target = args.optional_string("target");
    if (!target) return propagate(target);
    auto downgrades = read_optional_bool(args, "allowDowngrades");
    if (!downgrades) return propagate(downgrades);

    // The worker keeps this table by shared_ptr. If the web view is dropped during the check, the
    // update lands in a table no page can reach and is released with it.
    auto table = m_options.resources->table(call.caller.webview_label);
    const CallId id = track(call.responder, std::nullopt);
    spawn(id, [this, id, table, headers = std::move(*headers), timeout = *timeout, proxy = std::move(*proxy),
               target = std::move(*target), downgrades = *downgrades] {
        const auto found = [&]() -> Result<Json> {
            auto context = this->context();
            if (!context) return propagate(context);
            auto checker = update::UpdateChecker::create(std::move(*context));
            if (!checker) return propagate(checker);
            if (headers) {
                for (const auto& [name, value] : *headers) {
                    if (auto set = checker->set_header(name, value); !set) return propagate(set);
                }
            }
            if (timeout) checker->set_timeout(*timeout);
            if (proxy) {
                auto url = Url::parse(*proxy);
                if (!url) return propagate(url);
                checker->set_proxy(std::move(*url));
            }
            if (target) checker->set_target(*target);
            if (downgrades) checker->set_version_rule(update::VersionRule::any_different);
            auto info = checker->check();
            if (!info) return propagate(info);
            // No update is a success: the page gets null and no resource is made.
            if (!*info) return Json(nullptr);
            // Formatted before the resource exists, so that a date the page
            // cannot be given leaves nothing behind.
            if (auto metadata = update_metadata(0, **info); !metadata) return propagate(metadata);
            auto rid = table->add(std::make_shared<UpdateResource>(**info));
            if (!rid) return propagate(rid);
            return update_metadata(*rid, **info);
        }();
        answer(id, found ? InvokeResponse::json_text(dump(*found)) : failure(found.error()));
    });
    return Answer::through_responder();
}

CommandResult UpdateCommands::download(CommandCall& call, bool then_install) {
    const ArgReader args(call);
    auto rid = args.u32("rid");
    if (!rid) return propagate(rid);
    auto channel = args.channel("onEvent");
    if (!channel) return propagate(channel);
    auto headers = read_headers(args);
    if (!headers) return propagate(headers);
    auto timeout = read_timeout(args);
    if (!timeout) return propagate(timeout);

    auto table = m_options.resources->table(call.caller.webview_label);
    auto found = table->get<UpdateResource>(*rid);
    if (!found) return propagate(found);
    // A copy: two downloads of one update must not share headers or limits.
    update::UpdateInfo info = (*found)->info;
    // Given headers replace the stored list as a whole. If the stored list has A and B and the
    // page sends [["C","3"]], only C remains; an empty array clears the list, and no argument
    // keeps A and B.
    if (*headers) {
        update::HeaderList replaced;
        for (const auto& [name, value] : **headers) {
            if (auto added = replaced.append(name, value); !added) return propagate(added);
        }
        info.headers = std::move(replaced);
    }
    // Unlike the headers, the limit is not inherited: without a timeout argument any stored limit
    // is cleared.
    info.timeout = *timeout;

    const CallId id = track(call.responder, std::move(*channel));
    spawn(id, [this, id, table, then_install, info = std::move(info)] {
        auto context = this->context();
        if (!context) return answer(id, failure(context.error()));
        bool started = false;
        const update::ChunkCallback on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
            // exchange returns the old value, so only the first chunk sends Started. Chunks of 100
            // and 50 with a total of 150 give Started 150, Progress 100, Progress 50; without a
            // chunk there is no Started.
            if (!std::exchange(started, true)) send(id, started_message(total));
            send(id, progress_message(length));
        };
        const update::FinishCallback on_finish = [&] { send(id, finished_message()); };
        auto bytes = update::download(info, context->settings, on_chunk, on_finish);
        if (!bytes) return answer(id, failure(bytes.error()));
        if (then_install) {
            auto installed = update::install(info, bytes->bytes(), context->settings.install_mode, hand_off());
            if (!installed) return answer(id, failure(installed.error()));
            return drop(id);
        }
        auto package = table->add(std::make_shared<PackageResource>(std::move(*bytes)));
        if (!package) return answer(id, failure(package.error()));
        answer(id, InvokeResponse::json_text(std::to_string(*package)));
    });
    return Answer::through_responder();
}

CommandResult UpdateCommands::install(CommandCall& call) {
    const ArgReader args(call);
    auto update_rid = args.u32("updateRid");
    if (!update_rid) return propagate(update_rid);
    auto bytes_rid = args.u32("bytesRid");
    if (!bytes_rid) return propagate(bytes_rid);
    auto table = m_options.resources->table(call.caller.webview_label);
    // Lookups are typed, so swapping the two ids fails here, before a worker is started.
    auto update = table->get<UpdateResource>(*update_rid);
    if (!update) return propagate(update);
    auto package = table->get<PackageResource>(*bytes_rid);
    if (!package) return propagate(package);

    const CallId id = track(call.responder, std::nullopt);
    // Both resources stay in the table; the worker holds them while it runs.
    spawn(id, [this, id, update = std::move(*update), package = std::move(*package)] {
        auto context = this->context();
        if (!context) return answer(id, failure(context.error()));
        auto installed =
            update::install(update->info, package->bytes.bytes(), context->settings.install_mode, hand_off());
        if (!installed) return answer(id, failure(installed.error()));
        drop(id);
    });
    return Answer::through_responder();
}

}  // namespace varnel::bridge
