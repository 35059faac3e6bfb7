// The update folder's random names with the random source scripted: this
// program is linked with the shell's random source wrapped (--wrap of
// VARNEL_RANDOM_BYTES_SYMBOL, the mangled name of os::random_bytes), so a
// test decides the bytes each draw gets and can make every name collide.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "temp_dir.hpp"
#include "update/installer.hpp"

namespace {

// While set, every draw fills its buffer with the next byte of the script
// (the last one repeats); otherwise the real source serves.
bool g_scripted = false;
std::vector<std::uint8_t> g_script;
std::size_t g_draws = 0;

}  // namespace

// The linker's names for the shell's random source and its stand-in here.
varnel::Result<void> real_random_bytes(std::span<std::byte> out) asm("__real_" VARNEL_RANDOM_BYTES_SYMBOL);
varnel::Result<void> scripted_random_bytes(std::span<std::byte> out) asm("__wrap_" VARNEL_RANDOM_BYTES_SYMBOL);

varnel::Result<void> scripted_random_bytes(std::span<std::byte> out) {
    if (!g_scripted) return real_random_bytes(out);
    const std::uint8_t byte = g_script[std::min(g_draws, g_script.size() - 1)];
    ++g_draws;
    std::memset(out.data(), byte, out.size());
    return {};
}

namespace varnel::update {
namespace {

namespace fs = std::filesystem;

class ScriptedRandom {
public:
    explicit ScriptedRandom(std::vector<std::uint8_t> script) {
        g_script = std::move(script);
        g_draws = 0;
        g_scripted = true;
    }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;
    ~ScriptedRandom() { g_scripted = false; }
};

TEST(UpdateFolder, NamesAreDrawnAgainWhileTakenAndGiveUpAfter65536) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> script;
        std::vector<std::string> taken;  // random parts that exist already
        std::string expected;            // the random part made, or the error
        std::size_t draws;
    };
    const Case cases[] = {
        {"a free name at once", {0}, {}, "AAAAAA", 1},
        {"the last letter of the alphabet", {61}, {}, "999999", 1},
        {"a taken name is drawn again", {0, 1}, {"AAAAAA"}, "BBBBBB", 2},
        // 248 = 4 * 62: a byte from there on would favour the first letters.
        {"bytes of 248 and more are dropped", {248, 255, 62 + 3}, {}, "DDDDDD", 3},
        {"every name taken", {0}, {"AAAAAA"}, "too many temporary files exist", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::TempDir temp;
        for (const std::string& part : c.taken) fs::create_directory(temp.path() / ("Varnel-1.2.0-updater-" + part));
        const std::size_t before = std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator());
        Result<fs::path> made = fail("not run");
        {
            const ScriptedRandom random(c.script);
            made = create_update_folder(temp.path(), "Varnel", "1.2.0");
            EXPECT_EQ(g_draws, c.draws);
        }
        const std::size_t after = std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator());
        if (c.expected.size() == 6) {
            ASSERT_TRUE(made) << made.error().message();
            EXPECT_EQ(*made, temp.path() / ("Varnel-1.2.0-updater-" + c.expected));
            EXPECT_TRUE(fs::is_directory(*made));
            EXPECT_EQ(after, before + 1);
        } else {
            ASSERT_FALSE(made) << made->string();
            EXPECT_EQ(made.error().message(), c.expected);
            EXPECT_EQ(after, before) << "nothing is made when every name is taken";
        }
    }
}

// The system's temporary folder pointed at another one while it lives.
class TemporaryFolderAt {
public:
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;
#ifdef _WIN32
    explicit TemporaryFolderAt(const fs::path& folder) {
        if (const wchar_t* old = ::_wgetenv(k_name)) m_old = old;
        ::_wputenv_s(k_name, folder.c_str());
    }
    ~TemporaryFolderAt() { ::_wputenv_s(k_name, m_old ? m_old->c_str() : L""); }

private:
    static constexpr const wchar_t* k_name = L"TMP";  // read first by GetTempPath
    std::optional<std::wstring> m_old;
#else
    explicit TemporaryFolderAt(const fs::path& folder) {
        if (const char* old = std::getenv(k_name)) m_old = old;
        ::setenv(k_name, folder.c_str(), 1);
    }
    ~TemporaryFolderAt() {
        if (m_old) {
            ::setenv(k_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(k_name);
        }
    }

private:
    static constexpr const char* k_name = "TMPDIR";
    std::optional<std::string> m_old;
#endif
};

TEST(UpdateFolder, AHandOffWithEveryNameTakenStartsNothing) {
    const test_support::TempDir temp;
    fs::create_directory(temp.path() / "Varnel-1.2.0-updater-AAAAAA");
    const TemporaryFolderAt temporary(temp.path());
    UpdateInfo info;
    info.app_name = "Varnel";
    info.version = "1.2.0";
    info.launch_args = {"varnel"};
    std::vector<std::string> events;
    HandOff hand_off;
    hand_off.clean_up = [&] { events.emplace_back("clean-up"); };
    hand_off.launch = [&](const fs::path&, const std::string&) -> Result<void> {
        events.emplace_back("launch");
        return {};
    };
    hand_off.exit = [&](int code) { events.push_back("exit " + std::to_string(code)); };
    const std::string package = "MZ pretend installer";
    Result<void> result;
    {
        const ScriptedRandom random({0});
        result = install(info, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                         InstallMode::passive, hand_off);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "too many temporary files exist");
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace varnel::update
