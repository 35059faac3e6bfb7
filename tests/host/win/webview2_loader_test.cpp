// The built-in WebView2 loader's Windows side: a fixed-version runtime found
// on disk, with the stand-in runtime's client DLL, and the administrators'
// policy values as the registry holds them.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/win/webview2_loader.hpp"
#include "host/win/webview2_search.hpp"

namespace varnel::host::win {
namespace {

// A fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, as a
// process that is not elevated reads it (Wine runs every program elevated,
// so the program itself never gets here under Wine).
class FixedFolder : public ::testing::Test {
protected:
    // A folder per test, as a DLL that was loaded cannot be removed until
    // the process ends: what a test leaves goes at the start of the next run.
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() / "varnel-fixed-runtime" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_root);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // A runtime folder holding `dll` as its client DLL, or no DLL.
    std::string folder(const char* name, const char* dll) {
        const auto folder = m_root / name;
        std::filesystem::create_directories(folder / "EBWebView" / "x64");
        if (dll != nullptr) {
            std::filesystem::copy_file(std::string("Z:") + dll,
                                       folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
        }
        return folder.string();
    }
    static SearchSettings with_folder(std::string folder) {
        SearchSettings settings;
        settings.browser_folder = std::move(folder);
        settings.browser_folder_origin = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
        return settings;
    }

    std::filesystem::path m_root;
};

TEST_F(FixedFolder, IsLoadedWithTheVersionOfItsResource) {
    const std::string runtime = folder("runtime", VARNEL_STANDIN_RUNTIME_DLL);
    const auto found = find_client_runtime(with_folder(runtime));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->version, "128.0.2739.42");
    EXPECT_EQ(found->runtime_type, 1);
    EXPECT_EQ(found->dll, runtime + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    EXPECT_NE(found->create, nullptr);
}

TEST_F(FixedFolder, ThatCannotServeIsNamedWithTheReason) {
    struct Case {
        const char* name;
        std::string folder;
        const char* reason;
    };
    const Case cases[] = {
        {"no client DLL", folder("empty", nullptr), "EmbeddedBrowserWebView.dll is missing"},
        {"no version resource", folder("loader", VARNEL_STANDIN_LOADER_DLL), "has no ProductVersion of four numbers"},
        {"the Edge browser", folder("Edge\\Application\\120.0.2210.91", VARNEL_STANDIN_RUNTIME_DLL),
         "a folder of the Edge browser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_client_runtime(with_folder(c.folder));
        ASSERT_FALSE(found);
        const std::string& message = found.error().message();
        EXPECT_TRUE(message.starts_with(
            "WebView2 runtime found but not usable: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names " + c.folder))
            << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// Regression: the client DLL was loaded with LOAD_WITH_ALTERED_SEARCH_PATH,
// so a DLL it imports that is missing from its own folder was taken from
// the current folder or from PATH.
TEST_F(FixedFolder, ImportsComeFromTheClientsFolderNotTheCurrentOneOrPath) {
    const std::filesystem::path dependency = std::string("Z:") + VARNEL_DLL_SEARCH_DEPENDENCY;
    const auto planted = m_root / "planted";
    const auto elsewhere = m_root / "elsewhere";
    std::filesystem::create_directories(planted);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(dependency, planted / dependency.filename());
    wchar_t current[MAX_PATH];
    current[::GetCurrentDirectoryW(MAX_PATH, current)] = L'\0';
    const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(path_size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));

    struct Case {
        const char* name;
        std::filesystem::path current;
        std::filesystem::path on_path;
        bool beside;  // a copy in the client DLL's own folder
    };
    // The loading row comes last: the dependency stays loaded after it.
    const Case cases[] = {
        {"in the current folder", planted, elsewhere, false},
        {"on PATH", elsewhere, planted, false},
        {"beside the client DLL", elsewhere, elsewhere, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = folder(c.name, VARNEL_DLL_SEARCH_PROBE);
        if (c.beside) {
            std::filesystem::copy_file(dependency,
                                       std::filesystem::path(runtime) / "EBWebView" / "x64" / dependency.filename());
        }
        ::SetCurrentDirectoryW(c.current.c_str());
        ::SetEnvironmentVariableW(L"PATH", c.on_path.c_str());
        const auto found = find_client_runtime(with_folder(runtime));
        ::SetCurrentDirectoryW(current);
        ::SetEnvironmentVariableW(L"PATH", path.c_str());
        if (c.beside) {
            EXPECT_TRUE(found) << found.error().message();
        } else {
            ASSERT_FALSE(found) << "loaded with the planted copy";
            EXPECT_NE(found.error().message().find("could not be loaded"), std::string::npos)
                << found.error().message();
        }
    }
}

// Policy values as an administrator stores them, under a setting of the
// tests' own in the per-user policy key.
TEST(PolicyReader, ReadsTextsExpandedAndNumbers) {
    const std::wstring key_path = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\VarnelReaderTest";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const auto set = [&](const wchar_t* name, DWORD type, const void* data, std::size_t bytes) {
        ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)),
                  ERROR_SUCCESS);
    };
    const auto set_text = [&](const wchar_t* name, DWORD type, const std::wstring& text) {
        set(name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    };
    // Longer than MAX_PATH, in bytes and in characters.
    const std::wstring long_folder = L"C:\\" + std::wstring(300, L'r');
    const DWORD one = 1;
    const BYTE bytes[] = {1, 2, 3};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VARNEL_POLICY_TEST_ROOT", L"D:\\expanded root"));
    set_text(L"varnel.exe", REG_SZ, L"C:\\runtime");
    set_text(L"expanded", REG_EXPAND_SZ, L"%VARNEL_POLICY_TEST_ROOT%\\runtime");
    set_text(L"long", REG_SZ, long_folder);
    set_text(L"empty", REG_SZ, L"");
    set(L"*", REG_DWORD, &one, sizeof one);
    set(L"binary", REG_BINARY, bytes, sizeof bytes);
    ::RegCloseKey(key);

    struct Case {
        const char* name;
        std::optional<PolicyValue> expected;
    };
    const Case cases[] = {
        {"varnel.exe", PolicyValue(std::string("C:\\runtime"))},
        {"VARNEL.EXE", PolicyValue(std::string("C:\\runtime"))},  // value names ignore letter case
        {"expanded", PolicyValue(std::string("D:\\expanded root\\runtime"))},
        {"long", PolicyValue(std::string(long_folder.begin(), long_folder.end()))},
        {"empty", PolicyValue(std::string())},
        {"*", PolicyValue(std::uint32_t{1})},
        {"binary", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_policy(PolicyRoot::user, "VarnelReaderTest", c.name), c.expected);
    }
    EXPECT_EQ(read_policy(PolicyRoot::user, "VarnelNoSuchSetting", "varnel.exe"), std::nullopt);
    EXPECT_EQ(read_policy(PolicyRoot::machine, "VarnelReaderTest", "varnel.exe"), std::nullopt);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
}

}  // namespace
}  // namespace varnel::host::win
