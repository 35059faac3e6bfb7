/*
 * Implements the operating system layer for Linux on system calls, /proc and environment
 * variables. The functions are independent of one another and keep no state between calls.
 * Failures that carry a system error code mostly share one text format, the message followed by
 * the number. Calls that can stop early, such as reading random bytes or writing a file, are
 * repeated until the whole buffer is done.
 */
#include "os/os.hpp"

#include <spawn.h>
#include <sys/random.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "common/utf8.hpp"

// POSIX leaves it to the program to declare this; shell_open passes it on so that the child
// inherits the environment.
extern char** environ;

namespace varnel::os {

Result<void> random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // May deliver fewer bytes than asked, for example when a signal interrupts a large
        // request, so the loop continues after what has arrived. EINTR means nothing was delivered
        // and the call is simply repeated.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

std::string io_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    // The kernel keeps this link. If the program's file has been deleted or replaced since the
    // start, the text ends in " (deleted)".
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(io_error_text(ec));
    return path;
}

Result<std::vector<std::string>> command_line_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return fail(io_error_text(std::error_code(errno, std::generic_category())));
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so "app", NUL, "-v", NUL gives two entries, and two NULs in
        // a row keep an empty argument. Text without a final NUL is taken as the last argument.
        const std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            args.push_back(all.substr(start));
            break;
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not UTF-8 counts as unset, while an empty one is returned as an empty
    // string.
    if (value == nullptr || !is_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string user_interface_language() {
    std::string_view locale;
    // The order is the locale system's precedence, and an empty variable counts as unset.
    // "de_AT.UTF-8" ends up as "de-AT".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Compared after the codeset is cut off, so "C.UTF-8" also gives an empty result, as does
    // having no variable set.
    if (locale == "C" || locale == "POSIX") return {};
    std::string out(locale);
    for (auto& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

Result<std::filesystem::path> temp_directory() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(io_error_text(ec));
    // The directory comes from variables such as TMPDIR, which may hold a relative path.
    auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return fail(io_error_text(ec));
    return absolute;
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes the call fail if the name already exists, even as a symbolic link. The unlink
    // calls below therefore clean up a file this call created, not an earlier one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(std::error_code(errno, std::generic_category())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and could repeat forever, so it is reported as EIO.
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            const std::error_code error(n < 0 ? errno : EIO, std::generic_category());
            ::close(fd);
            ::unlink(path.c_str());
            return fail(io_error_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only on close, so the file counts as written
    // only after this succeeds.
    if (::close(fd) != 0) {
        const std::error_code error(errno, std::generic_category());
        ::unlink(path.c_str());
        return fail(io_error_text(error));
    }
    return {};
}

// True when the directory was made here, with access for its owner alone. False says only that the
// name is already taken, by a directory or anything else.
Result<bool> create_private_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(io_error_text(std::error_code(errno, std::generic_category())));
}

Result<void> shell_open(const std::filesystem::path& program, const std::string& parameters) {
    std::string program_text = program.string();
    std::string parameter_text = parameters;
    // The argument array needs writable strings, hence the copies. The parameters arrive as one
    // argument, so "a b" is not split, and the program is not searched for in PATH.
    char* argv[] = {program_text.data(), parameter_text.data(), nullptr};
    pid_t pid = 0;
    // glibc reports a failed exec here too, not only a failed fork.
    if (const int error = ::posix_spawn(&pid, program_text.c_str(), nullptr, nullptr, argv, environ); error != 0) {
        return fail(io_error_text(std::error_code(error, std::generic_category())));
    }
    return {};
}

void restrict_library_search() {}

// Ends at once, without running static destructors or atexit handlers.
void exit_process(int code) { std::_Exit(code); }

}  // namespace varnel::os
