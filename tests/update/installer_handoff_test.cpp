// The installer hand-off through the real shell launch: the installer in
// the package is our recording program, so what the installer (or msiexec)
// would receive is written down and read back.

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <zip.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "os/win/wide.hpp"
#include "temp_dir.hpp"
#include "update/installer.hpp"

namespace varnel::update {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether two absolute paths name the same place, by their text: the
// library's equivalent() cannot open folders here.
bool same_place(const fs::path& a, const fs::path& b) {
    auto text = [](const fs::path& p) {
        std::wstring t = p.lexically_normal().wstring();
        while (t.size() > 3 && t.back() == L'\\') t.pop_back();
        for (auto& c : t) c = static_cast<wchar_t>(::towlower(c));
        return t;
    };
    return text(a) == text(b);
}

// A ZIP archive with the given entries, written by libzip.
std::string make_zip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path file = scratch / "package.zip";
    int error = 0;
    zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return {};
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return {};
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    return read_file(file);
}

// Sets an environment variable (or unsets it, for nullopt) for the life of
// the object, then restores it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : m_name(name) {
        wchar_t buffer[1024];
        const DWORD n = ::GetEnvironmentVariableW(name, buffer, 1024);
        if (n > 0 && n < 1024) m_old = std::wstring(buffer, n);
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { ::SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto temp = os::temp_directory();
        ASSERT_TRUE(temp.has_value());
        m_temp.emplace(*temp, "varnel-handoff-test-");
        m_dir = m_temp->path();
        auto exe = os::executable_path();
        ASSERT_TRUE(exe.has_value());
        m_recorder = exe->parent_path() / "varnel_record_command_line.exe";
        ASSERT_TRUE(fs::is_regular_file(m_recorder)) << m_recorder.string();

        const std::wstring event_name = L"Local\\varnel-handoff-" + std::to_wstring(::GetCurrentProcessId());
        m_event = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
        ASSERT_NE(m_event, nullptr);
        m_record_file.emplace(L"VARNEL_RECORD_FILE", (m_dir / "record.txt").wstring());
        m_record_event.emplace(L"VARNEL_RECORD_EVENT", event_name);

        m_info.app_name = "Varnel";
        m_info.version = "1.2.0";
        m_info.launch_args = {"C:\\Program Files\\Varnel\\varnel.exe", "--flag", "a b"};
    }

    void TearDown() override {
        m_system_root.reset();
        m_record_file.reset();
        m_record_event.reset();
        if (m_event != nullptr) ::CloseHandle(m_event);
        m_temp.reset();
        std::error_code ec;
        if (!m_update_folder.empty()) fs::remove_all(m_update_folder, ec);
    }

    // Runs the real hand-off, except that the process is not ended, and
    // returns the recorded command line split into arguments.
    std::vector<std::wstring> hand_off(const std::string& package) {
        HandOff real = HandOff::process();
        std::optional<int> exit_code;
        real.exit = [&](int code) { exit_code = code; };
        auto installed = install(m_info, bytes_of(package), InstallMode::passive, real);
        EXPECT_TRUE(installed.has_value()) << installed.error().message();
        EXPECT_EQ(exit_code, 0);
        if (!installed) return {};
        if (::WaitForSingleObject(m_event, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the started program did not report within 60 s";
            return {};
        }
        m_record = read_file(m_dir / "record.txt");
        int count = 0;
        LPWSTR* argv = ::CommandLineToArgvW(os::win::to_wide(m_record).c_str(), &count);
        std::vector<std::wstring> args(argv, argv + count);
        ::LocalFree(argv);
        return args;
    }

    // The installer must sit in a fresh update folder in the temporary
    // folder, which is removed at the end.
    void expect_installer_file(const fs::path& installer, const std::string& name, const std::string& bytes) {
        SCOPED_TRACE(installer.string());
        m_update_folder = installer.parent_path();
        EXPECT_EQ(installer.filename().string(), name);
        EXPECT_TRUE(std::regex_match(m_update_folder.filename().string(),
                                     std::regex("Varnel-1\\.2\\.0-updater-[A-Za-z0-9]{6}")));
        auto temp = os::temp_directory();
        ASSERT_TRUE(temp.has_value());
        EXPECT_TRUE(same_place(m_update_folder.parent_path(), *temp)) << temp->string();
        EXPECT_EQ(read_file(installer), bytes);
    }

    // Points SYSTEMROOT at a folder of ours whose msiexec is the recorder.
    fs::path fake_system_root() {
        const fs::path root = m_dir / "windows";
        fs::create_directories(root / "System32");
        fs::copy_file(m_recorder, root / "System32" / "msiexec.exe");
        m_system_root.emplace(L"SYSTEMROOT", root.wstring());
        return root;
    }

    // msiexec's parameters for the package at `installer`.
    void expect_msiexec_parameters(const std::vector<std::wstring>& args, const fs::path& root,
                                   const fs::path& installer) {
        ASSERT_GE(args.size(), 3u) << m_record;
        EXPECT_TRUE(same_place(args[0], root / "System32" / "msiexec.exe")) << m_record;
        EXPECT_EQ(args[1], L"/i");
        EXPECT_EQ(fs::path(args[2]), installer);
        const std::string text = *os::win::to_utf8(installer.wstring());
        const std::string quoted = text.find(' ') == std::string::npos ? text : '"' + text + '"';
        EXPECT_TRUE(m_record.ends_with(" /i " + quoted +
                                       R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag ""a b""")"))
            << m_record;
    }

    std::optional<test_support::TempDir> m_temp;
    fs::path m_dir;
    fs::path m_recorder;
    fs::path m_update_folder;
    HANDLE m_event = nullptr;
    std::optional<ScopedVariable> m_record_file;
    std::optional<ScopedVariable> m_record_event;
    std::optional<ScopedVariable> m_system_root;
    UpdateInfo m_info;
    std::string m_record;
};

TEST_F(HandOffTest, NsisInstallerFromAnArchiveIsStartedWithThePassiveSwitches) {
    const std::string installer = read_file(m_recorder);
    ASSERT_TRUE(installer.starts_with("MZ"));
    const std::string package = make_zip(m_dir, {{"readme.txt", "read me"}, {"setup.exe", installer}});
    ASSERT_FALSE(package.empty());
    const auto args = hand_off(package);
    ASSERT_FALSE(args.empty());
    expect_installer_file(args[0], "setup.exe", installer);
    EXPECT_TRUE(m_record.ends_with(R"( /P /R /UPDATE /ARGS --flag "a b")")) << m_record;
}

// Regression: entry names were joined to the folder as std::string, which
// MinGW's library reads in the ANSI code page, so "été-setup.exe" was
// written and started as "Ã©tÃ©-setup.exe".
TEST_F(HandOffTest, ArchiveNamesBeyondAsciiAreWrittenAndStartedAsTheyAre) {
    const std::string installer = read_file(m_recorder);
    const std::string name = "\xC3\xA9t\xC3\xA9-\xE6\x9B\xB4\xE6\x96\xB0-setup.exe";  // été-更新-setup.exe
    const std::string package = make_zip(m_dir, {{"d\xC3\xB6"
                                                  "cs/r\xC3\xA9"
                                                  "adme.txt",
                                                  "read me"},
                                                 {name, installer}});
    ASSERT_FALSE(package.empty());
    const auto args = hand_off(package);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0].substr(args[0].find_last_of(L'\\') + 1), L"\u00E9t\u00E9-\u66F4\u65B0-setup.exe");
    m_update_folder = fs::path(args[0]).parent_path();
    EXPECT_EQ(read_file(fs::path(args[0])), installer);
    EXPECT_EQ(read_file(m_update_folder / L"d\u00F6cs" / L"r\u00E9adme.txt"), "read me");
}

TEST_F(HandOffTest, MsiPackageFromAnArchiveGoesToMsiexecInSystemRoot) {
    const fs::path root = fake_system_root();
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "not really a package";
    const std::string package = make_zip(m_dir, {{"setup.msi", msi}});
    ASSERT_FALSE(package.empty());
    const auto args = hand_off(package);
    ASSERT_GE(args.size(), 3u) << m_record;
    expect_installer_file(args[2], "setup.msi", msi);
    expect_msiexec_parameters(args, root, args[2]);
}

// Regression: the installer file was once opened with std::ofstream and
// std::ios::noreplace, which MinGW's C++ library maps to an "x" open mode
// that msvcrt does not know; every bare installer then failed with "No such
// file or directory (os error 2)" before the launch.
TEST_F(HandOffTest, BareNsisInstallerIsStartedItselfWithThePassiveSwitches) {
    const std::string package = read_file(m_recorder);
    const auto args = hand_off(package);
    ASSERT_FALSE(args.empty());
    expect_installer_file(args[0], "Varnel-1.2.0-installer.exe", package);
    EXPECT_TRUE(m_record.ends_with(R"( /P /R /UPDATE /ARGS --flag "a b")")) << m_record;
}

TEST_F(HandOffTest, BareMsiPackageGoesToMsiexecInSystemRoot) {
    const fs::path root = fake_system_root();
    const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "not really a package";
    const auto args = hand_off(package);
    ASSERT_GE(args.size(), 3u) << m_record;
    expect_installer_file(args[2], "Varnel-1.2.0-installer.msi", package);
    expect_msiexec_parameters(args, root, args[2]);
}

TEST_F(HandOffTest, WithoutSystemRootMsiexecIsLookedUpByName) {
    // Starting the system's msiexec with a made-up package would leave it
    // waiting on its error dialog, so only the chosen program is checked.
    const ScopedVariable system_root(L"SYSTEMROOT", std::nullopt);
    EXPECT_EQ(msiexec_program(), fs::path("msiexec.exe"));
}

}  // namespace
}  // namespace varnel::update
