// Every command identifier the shell knows, through the IPC endpoint, from
// three kinds of caller: the remote web application, a local page in the
// window "main" and a local page in another window. Where the compiled-in
// permission set refuses, the page must get exactly the ACL refusal and no
// handler may run; where it admits, the call must reach its facility's
// handler (or the routing answer when no facility has the command).
//
// The identifiers are not listed here: they come from the facilities built
// the way the application builds them, from the permission set's table and
// from its catalogue, plus near-misses of each (case, extra "|" part).
// Commands that would act (exit, restart, dialogs, installs, maximising)
// reach fakes that only record.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "app/shell_facilities.hpp"
#include "config/app_config.hpp"
#include "fake_window_system.hpp"
#include "fake_app.hpp"
#include "fake_host.hpp"
#include "test_permissions.hpp"

namespace varnel::bridge {
namespace {

using nlohmann::json;

class RecordingDialogs final : public host::DialogBackend {
public:
    void show_message(host::MessageDialogRequest, std::function<void(host::MessageAnswer)> done) override {
        ++shown;
        done(host::MessageAnswer{});
    }
    void show_open(host::OpenDialogRequest, std::function<void(std::vector<std::string>)> done) override {
        ++shown;
        done({});
    }
    void show_save(host::SaveDialogRequest, std::function<void(std::optional<std::string>)> done) override {
        ++shown;
        done(std::nullopt);
    }
    std::atomic<int> shown{0};
};

// encodeURIComponent, as the page builds the IPC URL.
std::string encode_component(std::string_view text) {
    static constexpr std::string_view unreserved = "-_.!~*'()";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Split {
    std::string facility;
    std::string command;
};

// Facility and command name of a plugin identifier: up to the first "|",
// then up to a second "|".
Split split(std::string_view id) {
    id.remove_prefix(std::string_view("plugin:").size());
    const auto bar = id.find('|');
    Split out{std::string(id.substr(0, bar)), {}};
    if (bar != std::string_view::npos) {
        auto rest = id.substr(bar + 1);
        out.command = std::string(rest.substr(0, rest.find('|')));
    }
    return out;
}

struct Caller {
    const char* name;
    host::Caller context;
    std::string origin;
};

class PermissionSweep : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = AppConfig::load_embedded();
        ASSERT_TRUE(loaded) << loaded.error().message();
        config = std::move(*loaded);
        host.webviews = {{"main", "main"}, {"other", "other"}};
        windows.windows = {{"main", {}}, {"other", {}}};
        windows.webviews = {{"main", {}}, {"other", {}}};

        // The application's facilities, made where the program makes them.
        auto services = std::make_shared<Services>(config, Services::HostParts{&host, &windows, &dialogs, &menus});
        ShellFacilityOptions options;
        options.services = services;
        options.queries.resources = resources;
        options.queries.folders.known = [](os::KnownFolder) {
            return std::optional<std::filesystem::path>("/nowhere");
        };
        options.queries.folders.executable_dir = [] {
            return Result<std::filesystem::path>(std::filesystem::path("/nowhere"));
        };
        options.queries.folders.temp_dir = [] {
            return Result<std::filesystem::path>(std::filesystem::path("/nowhere"));
        };
        options.queries.folders.current_dir = [] {
            return Result<std::filesystem::path>(std::filesystem::path("/nowhere"));
        };
        options.update_context = [] {
            // No endpoints: a check ends at once with its error, without
            // touching the network.
            update::UpdateContext c;
            c.current_version = SemVer::parse("1.0.0").value();
            c.app_name = "Varnel";
            return Result<update::UpdateContext>(c);
        };
        options.hand_off = [this] {
            update::HandOff h;
            h.launch = [this](const std::filesystem::path&, const std::string&) -> Result<void> {
                ++launches;
                return {};
            };
            h.exit = [](int) {};
            return h;
        };
        auto shell = shell_facilities(std::move(options));
        updates = shell.updates;
        std::vector<Facility> registry = std::move(shell.facilities);
        declared = declared_permissions(registry);
        auto set = PermissionSet::application(declared);
        ASSERT_TRUE(set) << set.error().message();
        permissions = std::move(*set);

        BridgeOptions bridge_options;
        bridge_options.os_name = "linux";
        bridge = std::make_unique<Bridge>(host, app, permissions, std::string(test_support::test_key), bridge_options);

        // Each handler notes that it ran, then does its work.
        for (auto& facility : registry) {
            for (auto& [command, handler] : facility.commands) {
                const std::string id = "plugin:" + facility.name + "|" + command;
                known[facility.name].insert(command);
                handler = [this, id, inner = std::move(handler)](CommandCall& call) {
                    {
                        std::lock_guard lock(mutex);
                        ++reached[id];
                    }
                    return inner(call);
                };
            }
            bridge->register_facility(std::move(facility));
        }
        ASSERT_TRUE(bridge->setup());
    }

    void TearDown() override { updates->shut_down(); }

    // Every identifier to try: the registry's, the permission set's table,
    // the catalogue's commands and allow- permissions, near-misses of all
    // of them, and a few that name nothing.
    std::set<std::string> identifiers() const {
        std::set<std::string> ids;
        for (const auto& [facility, commands] : known)
            for (const auto& command : commands) ids.insert("plugin:" + facility + "|" + command);
        for (const auto& id : permissions.allowed_commands()) ids.insert(id);
        const auto catalogue = PermissionCatalogue::shell(declared).value();
        for (const auto& entry : catalogue.facilities) {
            const std::string facility = entry.key.starts_with("core:") ? entry.key.substr(5) : entry.key;
            for (const auto& command : entry.commands) ids.insert("plugin:" + facility + "|" + command);
            for (const auto& permission : entry.default_set) {
                if (!permission.starts_with("allow-")) continue;
                std::string command = permission.substr(6);
                std::ranges::replace(command, '-', '_');
                ids.insert("plugin:" + facility + "|" + command);
            }
        }
        std::set<std::string> near_misses;
        for (const auto& id : ids) {
            std::string upper = id;
            upper[7] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[7])));
            near_misses.insert(upper);
            near_misses.insert(id + "|extra");
            near_misses.insert(id.substr(std::string_view("plugin:").size()));  // not a plugin identifier
        }
        ids.merge(near_misses);
        ids.insert(std::string(names::channel_fetch_command));
        ids.insert("plugin:nosuch|thing");
        ids.insert("plugin:window");
        ids.insert("plugin:");
        return ids;
    }

    // Sends every identifier from `caller` and returns the answers' texts
    // ("ok:" + body for successes), once every call has been answered.
    std::map<std::string, std::string> sweep(const Caller& caller, const std::set<std::string>& ids) {
        std::map<std::string, std::string> answers;
        std::mutex answers_mutex;
        std::condition_variable answered;
        for (const auto& id : ids) {
            HttpRequest r;
            r.method = "POST";
            r.url = "ipc://localhost/" + encode_component(id);
            r.headers = {{"Content-Type", "application/json"},
                         {std::string(names::invoke_key_header), std::string(test_support::test_key)},
                         {"Origin", caller.origin},
                         {std::string(names::callback_header), "1"},
                         {std::string(names::error_header), "2"}};
            r.body = "{}";
            bridge->handle_ipc_request(std::move(r), caller.context, [&, id](HttpReply reply) {
                std::string text = "status " + std::to_string(reply.status) + ": " + reply.body;
                for (const auto& [k, v] : reply.headers)
                    if (k == names::response_header)
                        text = v == "ok" ? "ok:" + reply.body : json::parse(reply.body).get<std::string>();
                {
                    std::lock_guard lock(answers_mutex);
                    answers.emplace(id, std::move(text));
                }
                answered.notify_all();
            });
        }
        std::unique_lock lock(answers_mutex);
        EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == ids.size(); }))
            << "calls left without an answer";
        return answers;
    }

    std::map<std::string, int> take_reached() {
        std::lock_guard lock(mutex);
        return std::exchange(reached, {});
    }

    AppConfig config;
    std::vector<FacilityPermissions> declared;
    PermissionSet permissions;
    test_support::FakeHost host;
    test_support::FakeApp app;
    test_support::FakeWindows windows;
    test_support::FakeMenus menus;
    RecordingDialogs dialogs;
    std::atomic<int> launches{0};
    std::shared_ptr<ResourceTables> resources = std::make_shared<ResourceTables>();
    std::shared_ptr<UpdateCommands> updates;
    std::unique_ptr<Bridge> bridge;
    std::map<std::string, std::set<std::string>, std::less<>> known;  // facility -> commands

    std::mutex mutex;
    std::map<std::string, int> reached;
};

TEST_F(PermissionSweep, EveryIdentifierIsRefusedExactlyWhereThePermissionSetRefuses) {
    const Caller callers[] = {
        {"remote page in main", {"main", "main", "https://app.example.com/"}, "https://app.example.com"},
        {"local page in main", {"main", "main", "varnel://localhost/"}, "varnel://localhost"},
        {"local page in another window", {"other", "other", "varnel://localhost/"}, "varnel://localhost"},
    };
    const std::set<std::string> ids = identifiers();
    // The bridge's own facilities, which are not part of the registry above.
    const std::set<std::string> builtin = {"event", std::string(names::channel_facility)};
    ASSERT_GT(ids.size(), 300u);

    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        const auto answers = sweep(caller, ids);
        const auto reached_now = take_reached();
        const CallOrigin origin =
            caller.origin.starts_with("varnel:") ? CallOrigin::local() : CallOrigin::remote(caller.origin + "/");

        std::set<std::string> admitted;
        for (const auto& id : ids) {
            SCOPED_TRACE(id);
            const std::string& text = answers.at(id);
            const auto it = reached_now.find(id);
            const int handler_runs = it == reached_now.end() ? 0 : it->second;
            const std::string refusal = "Command " + id + " not allowed by ACL";

            if (!id.starts_with("plugin:")) {
                // Not a plugin command: the application has no commands of
                // its own and no permission manifest for them.
                EXPECT_EQ(text, "Command " + id + " not found");
                continue;
            }
            const bool admits =
                permissions.admit(id, caller.context.window_label, caller.context.webview_label, origin).has_value();
            if (admits) admitted.insert(id);
            if (!admits && id != names::channel_fetch_command) {
                EXPECT_EQ(text, refusal);
                EXPECT_EQ(handler_runs, 0) << "a refused command ran";
                continue;
            }
            EXPECT_NE(text, refusal);
            const auto [facility, command] = split(id);
            const auto registered = known.find(facility);
            if (registered != known.end()) {
                if (registered->second.contains(command)) {
                    EXPECT_EQ(handler_runs, 1) << "answer: " << text;
                } else {
                    EXPECT_EQ(text, "Command " + command + " not found");
                }
            } else if (builtin.contains(facility)) {
                EXPECT_FALSE(text.ends_with(" not found")) << text;
            } else {
                EXPECT_EQ(text, "plugin " + facility + " not found");
            }
        }

        // The table itself, independently of admit(): only the main
        // window's local pages get anything, and then exactly the table.
        if (std::string_view(caller.name) == "local page in main") {
            const auto table = permissions.allowed_commands();
            EXPECT_EQ(admitted, std::set<std::string>(table.begin(), table.end()));
            EXPECT_EQ(admitted.size(), 97u);
        } else {
            EXPECT_TRUE(admitted.empty()) << *admitted.begin();
        }
    }

    // Nothing acted for real: no installer started, no exit, and the one
    // restart came from the only caller allowed to ask for it.
    EXPECT_EQ(launches.load(), 0);
    EXPECT_EQ(app.restarts, 1);
    EXPECT_FALSE(app.exit_code.has_value());
}

}  // namespace
}  // namespace varnel::bridge
