#pragma once

// The installer hand-off: writes the verified package to a fresh folder in
// the user's temporary folder, starts the installer through the OS shell
// with a command line for the configured install mode, and ends the process
// with code 0 so that the installer can replace the program.
//
// Runs on a worker thread, never on the main thread. The launch and
// the exit go through a HandOff, which tests replace to watch them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "update/download.hpp"
#include "update/update_checker.hpp"

namespace varnel::update {

enum class PackageKind { zip, nsis, msi };

// From the first bytes; "invalid updater binary format" for anything else.
[[nodiscard]] Result<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes) noexcept;

// One launch argument for the NSIS installer's command line: the Windows
// quoting rule, with "/" also forcing quotes.
[[nodiscard]] std::string escape_nsis_argument(std::string_view argument);
// One launch argument inside msiexec's LAUNCHAPPARGS="...".
[[nodiscard]] std::string escape_msi_argument(std::string_view argument);

// Whether every launch argument (after the program path) reaches the
// program that the NSIS installer starts again, and nothing else. The
// installer reads its own switches (/S, /NCRC, /D=) anywhere on its command
// line before its script runs, splitting it at blanks and at double quotes
// with no escapes: an argument holding a double quote would end its quoted
// form early, and one beginning with "/S " or "/NCRC " is taken for the
// switch even in quotes. Such an argument is refused, naming its position.
[[nodiscard]] Result<void> check_nsis_launch_arguments(std::span<const std::string> launch_args);

// `launch_args` holds the program path first; it is not passed on.
[[nodiscard]] std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> launch_args,
                                                      std::span<const std::string> installer_args);
// The installer path is quoted when it holds a blank, so that msiexec reads
// it as one argument.
[[nodiscard]] std::vector<std::string> msi_arguments(std::string_view installer_path, InstallMode mode,
                                                     std::span<const std::string> launch_args,
                                                     std::span<const std::string> installer_args);

// msiexec in SYSTEMROOT's System32 when SYSTEMROOT is set and valid
// Unicode, else the bare "msiexec.exe".
[[nodiscard]] std::filesystem::path msiexec_program();

// Creates temp/NAME-VERSION-updater-XXXXXX with 6 random letters and digits,
// readable only by the user where the OS allows. Errors: the system's text,
// "too many temporary files exist" after 65536 names were taken.
[[nodiscard]] Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp,
                                                                 std::string_view app_name, std::string_view version);

// The process-ending steps, replaceable for tests.
struct HandOff {
    std::function<void()> clean_up;  // the shell's exit clean-up; may be empty
    std::function<Result<void>(const std::filesystem::path& program, const std::string& parameters)> launch;
    std::function<void(int code)> exit;

    // Clean-up as given, then the OS shell and the process exit.
    [[nodiscard]] static HandOff process(std::function<void()> clean_up = {});
};

// Returns only on failure when `hand_off` ends the process; returns success
// only when a test's exit returns. Failures before the launch leave the
// program running; a folder already made stays behind. An NSIS installer is
// not started with launch arguments it cannot carry (see
// check_nsis_launch_arguments). A launch that fails
// after the clean-up is written to standard error and ends the process
// with 1 instead of 0.
[[nodiscard]] Result<void> install(const UpdateInfo& info, std::span<const std::uint8_t> package, InstallMode mode,
                                   const HandOff& hand_off);

// download(), then install() with the verified bytes.
[[nodiscard]] Result<void> download_and_install(const UpdateInfo& info, const UpdateSettings& settings,
                                                const ChunkCallback& on_chunk, const FinishCallback& on_finish,
                                                const HandOff& hand_off);

}  // namespace varnel::update
