// The Windows host itself, with the stand-in runtime beside this program as
// WebView2Loader.dll (its log and scenario named through the environment),
// on a display of its own: how its loop ends and what a page gets when the
// shell does not answer. The stand-in plays its scenario in the first web
// view of the process only, so one test here makes a web view.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace varnel::host {
namespace {

using namespace std::chrono_literals;

// Ends the loop with 99 when the test has not seen run() return in time, so
// a loop that would run on forever fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(Host& host)
        : m_thread([this, &host] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, 30s, [this] { return m_returned; })) (void)host.request_exit(99);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_returned = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_returned = false;
    std::thread m_thread;
};

// The stand-in reads the name of its log once, when the first host made
// here loads it; the scenario file it reads when it makes a web view.
const std::filesystem::path g_folder = [] {
    auto folder =
        std::filesystem::temp_directory_path() / ("varnel-win-host-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::SetEnvironmentVariableW(L"VARNEL_STANDIN_LOG", (folder / "standin.jsonl").c_str());
    ::SetEnvironmentVariableW(L"VARNEL_STANDIN_SCENARIO", (folder / "scenario.json").c_str());
    return folder;
}();

TEST(WinHostLoop, AnExceptionDuringStartUpEndsTheLoopAndReachesTheCaller) {
    auto host = create_host(HostOptions{"net.brimdal.varnel.test", "varnel", {}});
    ASSERT_TRUE(host);
    std::optional<int> code;
    {
        Watchdog watchdog(*host);
        try {
            code = host->run([] { throw std::runtime_error("start-up failed"); });
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "start-up failed");
        }
    }
    EXPECT_FALSE(code.has_value()) << "run() returned " << *code << " instead of handing the exception on";
}

TEST(WinHostSchemes, ARequestWhoseResponderIsDroppedIsAnswered500) {
    std::ofstream(g_folder / "scenario.json") << nlohmann::json{
        {"steps",
         {{{"do", "request"}, {"name", "dropped"}, {"method", "GET"}, {"url", "http://dropping.localhost/x"}},
          {{"do", "close"}}}}};

    auto host = create_host(HostOptions{"net.brimdal.varnel.test", "varnel", {}});
    ASSERT_TRUE(host);
    int handled = 0;
    int code = -1;
    {
        Watchdog watchdog(*host);
        code = host->run([&] {
            WebviewHooks hooks;
            hooks.schemes.emplace("dropping", [&handled](HttpRequest, const Caller&, HttpResponder) { ++handled; });
            WindowConfig config;
            config.data_directory = (g_folder / "profile").string();
            if (auto created = host->create_window(config, std::move(hooks)); !created) {
                ADD_FAILURE() << created.error().message();
                (void)host->request_exit(1);
            }
        });
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(handled, 1);

    std::ifstream log(g_folder / "standin.jsonl");
    std::optional<nlohmann::json> answer;
    for (std::string line; std::getline(log, line);) {
        const auto entry = nlohmann::json::parse(line);
        if (entry.value("event", "") == "answer" && entry.value("name", "") == "dropped") answer = entry["answer"];
    }
    ASSERT_TRUE(answer.has_value()) << "the page's request got no answer";
    EXPECT_EQ((*answer)["status"], 500);
    EXPECT_EQ((*answer)["body"], "the shell did not answer");
}

}  // namespace
}  // namespace varnel::host
