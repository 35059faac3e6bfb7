#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/os.hpp"
#include "temp_dir.hpp"

namespace varnel {
namespace {

using test_support::TempDir;

// Waits up to 30 s for `file` to hold text, and returns it.
std::string wait_for_text(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

// The program really starts and gets the parameter string: on Windows as
// its command line, on Linux (a stand-in) as one argument.
TEST(ShellOpen, StartsTheProgramWithTheParameterString) {
    TempDir dir;
    const auto answer = dir.path() / "answer";
#ifdef _WIN32
    const std::string root = os::environment_variable("SYSTEMROOT").value_or("C:\\windows");
    const auto program = std::filesystem::path(root) / "System32" / "cmd.exe";
    ASSERT_TRUE(os::shell_open(program, "/c echo started> \"" + answer.string() + "\""));
    EXPECT_EQ(wait_for_text(answer), "started\r\n");
#else
    const auto program = dir.path() / "installer";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/answer\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(os::shell_open(program, R"(/P /R /UPDATE /ARGS "a b")"));
    EXPECT_EQ(wait_for_text(answer), "1|/P /R /UPDATE /ARGS \"a b\"\n");
#endif
}

TEST(ShellOpen, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
    TempDir dir;
    const auto missing = os::shell_open(dir.path() / "missing-installer.exe", "/S");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
#ifndef _WIN32
    // Written but not executable: what the hand-off meets on Linux.
    const auto plain = dir.path() / "installer.exe";
    std::ofstream(plain) << "MZ";
    const auto refused = os::shell_open(plain, "/S");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("(os error 13)"), std::string::npos) << refused.error().message();
#endif
}

}  // namespace
}  // namespace varnel
