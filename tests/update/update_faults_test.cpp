// Faults on the update road, from the network to the disk. In every case
// the road must end with the exact error text, start no installer, and
// leave no file in the temporary folder that anyone could start.

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "update/installer.hpp"

namespace varnel::update {
namespace {

using nlohmann::json;
using test::ServerCertificate;
using test::SigningKey;
using test::TempDir;
using test::UpdateServer;

// Printable (it travels inside the server's JSON routes) and read as an
// NSIS installer.
std::string installer_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (i * 131 + 7) % 90);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every file (not folder) below `root`: what could be started later.
std::vector<std::string> files_below(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) out.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    return out;
}

class UpdateFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both make their folders under the real temporary folder before a
        // test points TMPDIR elsewhere.
        (void)UpdateServer::shared();
        key = new SigningKey();
    }
    static void TearDownTestSuite() { delete key; }

    void SetUp() override {
        // The test folder is searchable by everyone, so that a child that
        // gave up root can still reach the temporary folder inside it.
        std::filesystem::permissions(m_root.path(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        m_temp = m_root.path() / "tmp";
        std::filesystem::create_directory(m_temp);
        if (const char* old = std::getenv("TMPDIR")) m_old_tmpdir = old;
        ::setenv("TMPDIR", m_temp.c_str(), 1);
    }

    void TearDown() override {
        if (m_old_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    UpdateSettings settings() const {
        UpdateSettings s;
        s.pubkey = key->public_key();
        s.install_mode = InstallMode::passive;
        return s;
    }

    static UpdateInfo info_for(const std::string& url, std::string_view signed_bytes) {
        UpdateInfo info;
        info.download_url = Url::parse(url).value();
        info.signature = key->sign(signed_bytes);
        info.app_name = "Varnel";
        info.version = "2.0.0";
        info.launch_args = {"/opt/varnel/varnel"};
        return info;
    }

    // The whole road from the download on, with the hand-off recorded.
    std::string download_and_install(const UpdateInfo& info) {
        HandOff hand_off;
        hand_off.launch = [this](const std::filesystem::path& program, const std::string&) -> Result<void> {
            launched.push_back(program);
            return {};
        };
        hand_off.exit = [this](int code) { exits.push_back(code); };
        auto result = update::download_and_install(
            info, settings(), [](std::size_t, std::optional<std::uint64_t>) {}, [] {}, hand_off);
        return result ? "ok" : result.error().message();
    }

    // What install() said when run in a child process that first calls
    // `restrict` (a limit or a dropped privilege must not outlive the
    // test), and how many launches it asked for.
    struct ChildOutcome {
        std::string text;
        int launches = -1;
    };
    ChildOutcome install_in_child(const UpdateInfo& info, const std::string& package,
                                  const std::function<void()>& restrict) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return {"pipe failed"};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            restrict();
            int launches = 0;
            HandOff hand_off;
            hand_off.launch = [&](const std::filesystem::path&, const std::string&) -> Result<void> {
                ++launches;
                return {};
            };
            hand_off.exit = [](int) {};
            auto result = install(info, as_bytes(package), InstallMode::passive, hand_off);
            const std::string report = std::to_string(launches) + "\n" + (result ? "ok" : result.error().message());
            (void)!::write(pipe_fds[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.find('\n') == std::string::npos)
            return {"child ended without a report (status " + std::to_string(status) + ")"};
        const auto newline = report.find('\n');
        return {report.substr(newline + 1), std::stoi(report.substr(0, newline))};
    }

    static SigningKey* key;
    TempDir m_root;
    std::filesystem::path m_temp;
    std::optional<std::string> m_old_tmpdir;
    std::vector<std::filesystem::path> launched;
    std::vector<int> exits;
};

SigningKey* UpdateFaults::key = nullptr;

TEST_F(UpdateFaults, NetworkFaultsEndTheDownloadWithTheClientsTextAndStartNothing) {
    auto& server = UpdateServer::shared();
    const std::string package = installer_bytes(64 * 1024);
    auto expired = UpdateServer::with_certificate(ServerCertificate::expired);
    auto self_signed = UpdateServer::with_certificate(ServerCertificate::self_signed);
    for (auto* s : {&server, expired.get(), self_signed.get()})
        s->route("/faults/package.exe", {{"status", 200}, {"body", package}});

    struct Case {
        const char* name;
        json route;  // served at /faults/NAME on the shared server; null: the path above
        std::string url;
        std::optional<std::chrono::milliseconds> timeout;
        std::string expected;  // URL stands for the case's URL
    };
    const auto path_of = [](std::string_view name) { return "/faults/" + std::string(name); };
    const std::vector<Case> cases = {
        {"closes mid-body",
         {{"mode", "truncate"}, {"body", package}},
         server.url(path_of("closes")),
         std::nullopt,
         "request or response body error for url (URL)"},
        {"stalls before the head past the time limit",
         {{"mode", "stall"}},
         server.url(path_of("stall-head")),
         std::chrono::milliseconds(800),
         "error sending request for url (URL)"},
        {"stalls mid-body past the time limit",
         {{"mode", "stallbody"}, {"body", package}},
         server.url(path_of("stall-body")),
         std::chrono::milliseconds(800),
         "request or response body error for url (URL)"},
        // The client reads what Content-Length announces; the bytes cut off
        // there are not what was signed.
        {"body longer than its Content-Length",
         {{"body", package}, {"content_length", std::to_string(package.size() / 2)}},
         server.url(path_of("longer")),
         std::nullopt,
         "The signature verification failed"},
        {"redirects in a loop",
         {{"status", 302}, {"headers", json::array({json::array({"Location", path_of("loop")})})}},
         server.url(path_of("loop")),
         std::nullopt,
         "error following redirect for url (URL)"},
        {"expired certificate", nullptr, expired->url("/faults/package.exe"), std::nullopt,
         "error sending request for url (URL)"},
        {"self-signed certificate", nullptr, self_signed->url("/faults/package.exe"), std::nullopt,
         "error sending request for url (URL)"},
        {"certificate for another host", nullptr, server.url("/faults/package.exe", "127.0.0.1"), std::nullopt,
         "error sending request for url (URL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.route.is_null()) server.route(Url::parse(c.url).value().path(), c.route);
        UpdateInfo info = info_for(c.url, package);
        info.timeout = c.timeout;
        std::string expected = c.expected;
        if (const auto at = expected.find("URL"); at != std::string::npos)
            expected.replace(at, 3, info.download_url.text());

        EXPECT_EQ(download_and_install(info), expected);
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(exits.empty());
        EXPECT_EQ(files_below(m_temp), std::vector<std::string>{});
    }
    // The certificate faults stop the check the same way, before any
    // manifest is read.
    for (auto* s : {expired.get(), self_signed.get()}) s->route("/faults/latest.json", {{"status", 204}});
    for (const auto& url : {expired->url("/faults/latest.json"), self_signed->url("/faults/latest.json"),
                            server.url("/faults/latest.json", "127.0.0.1")}) {
        SCOPED_TRACE(url);
        UpdateContext context;
        context.settings.endpoints.push_back(Url::parse(url).value());
        context.current_version = SemVer::parse("1.0.0").value();
        context.app_name = "Varnel";
        auto checker = UpdateChecker::create(context);
        ASSERT_TRUE(checker);
        auto found = checker->check();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(),
                  "error sending request for url (" + context.settings.endpoints[0].text() + ")");
    }
}

TEST_F(UpdateFaults, DiskFaultsEndTheInstallWithTheSystemsTextAndLeaveNothingToStart) {
    const std::string bare = installer_bytes(256 * 1024);
    const std::string zipped =
        test::make_zip({"file:readme.txt=read me", "file:setup.exe=" + installer_bytes(96 * 1024)});
    const UpdateInfo info = info_for("https://localhost/unused", "");

    // The disk takes 16 KiB of a file and then refuses more. SIGXFSZ is
    // ignored so that the write fails instead of the process ending, which
    // is what a full disk looks like to the program.
    const auto small_disk = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    // A temporary folder this user may not write to. Root may write
    // anywhere, so a root test run gives up root in the child first.
    const auto read_only_temp = [this] {
        std::filesystem::permissions(m_temp,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        if (::geteuid() == 0) {
            const gid_t nobody_group = 65534;
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 || ::setuid(nobody) != 0) ::_exit(3);
        }
    };

    struct Case {
        const char* name;
        const std::string& package;
        std::function<void()> restrict;
        std::string expected;
        bool folder_made;  // the update folder exists (and stays, empty)
    };
    const Case cases[] = {
        {"temporary folder not writable", bare, read_only_temp, "Permission denied (os error 13)", false},
        {"installer write fails half-way", bare, small_disk, "File too large (os error 27)", true},
        {"archive unpacking fails half-way", zipped, small_disk, "i/o error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = install_in_child(info, c.package, c.restrict);
        std::filesystem::permissions(m_temp, std::filesystem::perms::owner_all);
        EXPECT_EQ(outcome.text, c.expected);
        EXPECT_EQ(outcome.launches, 0);
        // Nothing that could be started; the archive's readme, written
        // whole before the limit hit, is no program.
        std::vector<std::string> files = files_below(m_temp);
        std::erase_if(files, [](const std::string& f) { return f.ends_with("/readme.txt"); });
        EXPECT_EQ(files, std::vector<std::string>{});
        std::size_t folders = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_temp)) {
            EXPECT_TRUE(entry.path().filename().string().starts_with("Varnel-2.0.0-updater-")) << entry.path();
            ++folders;
        }
        EXPECT_EQ(folders, c.folder_made ? 1u : 0u);
        for (const auto& entry : std::filesystem::directory_iterator(m_temp)) std::filesystem::remove_all(entry.path());
    }
}

// Workers are detached: when the window closes, some may be in the middle
// of a request over TLS, others just ending and releasing their TLS state.
// The probe ends its process the ordinary way once the first of its four
// workers is answered; none of its runs may crash on the way out.
TEST(ProcessExit, WorkersEndingWhileTheProcessExitsDoNotCrashIt) {
    auto& server = UpdateServer::shared();
    server.route("/exit", {{"status", 200}, {"body", "ok"}});
    const std::string url = server.url("/exit");
    const std::string ca = (server.folder() / "ca.pem").string();
    constexpr int k_runs = 60;
    std::vector<std::string> faults;
    for (int run = 0; run < k_runs; ++run) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl(VARNEL_EXIT_PROBE, VARNEL_EXIT_PROBE, url.c_str(), ca.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            faults.push_back(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                 : "exit " + std::to_string(WEXITSTATUS(status)));
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << k_runs << " runs ended badly, first: " << faults.front();
}
}  // namespace
}  // namespace varnel::update
