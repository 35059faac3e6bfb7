#pragma once

// The operating-system services the portable core needs. Each platform folder
// (linux/, win/) implements these; the core never includes a platform header.
//
// Every function here may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"

namespace varnel::os {

// Fills `out` from the OS's cryptographically secure random source
// (getrandom on Linux, ProcessPrng on Windows).
[[nodiscard]] Result<void> random_bytes(std::span<std::byte> out);

// The running program's own file, absolute. Errors carry the system's text.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The process's command-line arguments as the OS holds them, the program
// path first, each in UTF-8.
[[nodiscard]] Result<std::vector<std::string>> command_line_arguments();

// The value of an environment variable, absent when it is unset or not valid
// Unicode.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

// The language the user reads the user interface in, as a locale name:
// "en-US", or a neutral name such as "de". Empty when the system cannot
// say. On Windows the user's user-interface language; on Linux the locale
// of messages (LC_ALL, LC_MESSAGES, LANG: the first one set), written the
// same way ("de_DE.UTF-8" reads "de-DE"; "C" and "POSIX" name none).
[[nodiscard]] std::string user_interface_language();

// The user's temporary folder as the OS reports it (TMPDIR on Linux,
// GetTempPathW on Windows), made absolute against the current folder.
[[nodiscard]] Result<std::filesystem::path> temp_directory();

// Creates one folder that only the current user can read and write (mode
// 0700 on Linux; on Windows a protected access list for the user and the
// system, inherited by what is made inside). Returns false, without error,
// when the name exists.
[[nodiscard]] Result<bool> create_private_directory(const std::filesystem::path& path);

// Creates `path`, which must not exist yet, and writes `bytes` to it. On
// failure nothing is left at `path`: a half-written file is removed. Errors
// are the system's text (io_error_text).
[[nodiscard]] Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Starts `program` with one parameter string and does not wait for it. On
// Windows this is ShellExecuteW ("open", no owner, SW_SHOW); on Linux, where
// it only stands in, the string is handed over as the single argument. Fails
// when the program could not be started (the system's text).
[[nodiscard]] Result<void> shell_open(const std::filesystem::path& program, const std::string& parameters);

// Windows: DLLs the process loads later by bare name are searched for only
// in the program's folder and System32, never in the current folder or on
// PATH, where someone else may have put a DLL of that name. Nothing to do
// on Linux. Called first thing in the process.
void restrict_library_search();

// Ends the process at once with `code`: no destructors, no atexit handlers.
[[noreturn]] void exit_process(int code);

// Blocks the calling thread for good. Nothing wakes it: it sleeps until
// the process ends around it (exit_process, or another thread leaving
// main), and never returns. For a thread that must not go on while another
// one ends the process: an installer hand-off, a restart.
[[noreturn]] void park_thread_until_exit();

// The system's text for an error code, in the form "text (os error N)".
[[nodiscard]] std::string io_error_text(const std::error_code& error);

}  // namespace varnel::os
