/*
 * Starts the installer held in a downloaded package and then ends the running program. The
 * package's leading bytes decide the route: an archive is unpacked and searched for an installer,
 * while a bare NSIS or MSI file is written out under a name of its own, in both cases inside a
 * fresh private folder. The launch arguments are then escaped for the kind of installer found and
 * joined into one parameter string. Steps that can fail come before the clean-up wherever
 * possible, because after it only the launch and the exit remain.
 */
#include "update/installer.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os.hpp"
#include "update/zip_extract.hpp"

namespace varnel::update {

namespace {

// The size test comes first, so memcmp never reads past a package shorter than the prefix.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Gives the path as UTF-8 bytes on every platform; path.string() would use the narrow code page on
// Windows and could lose characters.
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Element 0 is the program's own path. The empty case is handled apart because subspan(1) of an
// empty span is undefined.
std::span<const std::string> without_program(std::span<const std::string> launch_args) {
    return launch_args.empty() ? launch_args : launch_args.subspan(1);
}

// Adds no quoting, so each part must already be escaped for the installer that will read it.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ' ';
        out += parts[i];
    }
    return out;
}

Result<void> write_installer(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Created exclusively: a file planted at the name is never written
    // through, and a half-written installer is not left for anyone to start.
    return os::write_new_file(path, bytes);
}

// Returns the first match in directory order, which is unspecified when the folder holds several
// installers. Extensions are compared exactly, so "setup.EXE" is passed over. `kind` is written
// only on success.
Result<std::filesystem::path> find_top_level_installer(const std::filesystem::path& folder, PackageKind& kind) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(os::io_error_text(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Only a regular file in the folder itself is started: a folder named
        // like an installer is none, and a link could lead anywhere.
        std::error_code status_ec;
        if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
        const auto extension = it->path().extension();
        if (extension == ".exe") {
            kind = PackageKind::nsis;
            return it->path();
        }
        if (extension == ".msi") {
            kind = PackageKind::msi;
            return it->path();
        }
    }
    // A failed increment turns the iterator into the end iterator, so a read error leaves the loop
    // like a normal finish and is told apart here.
    if (ec) return fail(os::io_error_text(ec));
    return fail("binary for the current target not found in the archive");
}

}  // namespace

// Judges by the first bytes alone: whatever starts with "MZ" counts as NSIS. Empty input, or input
// too short for a signature, ends in the error.
Result<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes) noexcept {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "PK\x03\x04"sv) || starts_with(bytes, "PK\x05\x06"sv) ||
        starts_with(bytes, "PK\x07\x08"sv) || starts_with(bytes, "PK00PK\x03\x04"sv)) {
        return PackageKind::zip;
    }
    if (starts_with(bytes, "MZ"sv)) return PackageKind::nsis;
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
    return fail("invalid updater binary format");
}

// Follows the Windows argv rules, where backslashes are literal unless a double quote follows
// them. An empty argument becomes "" so that it keeps its place.
std::string escape_nsis_argument(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // The run of backslashes is already in `out`, so adding as many again plus one doubles
            // it and escapes the quote: one backslash before a quote comes out as three, then the
            // quote.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        // Trailing backslashes are doubled before the closing quote, which they would otherwise
        // escape. Without surrounding quotes they stay as they are.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

// The result lands inside the quoted LAUNCHAPPARGS value, where two double quotes stand for one.
// An empty argument thus becomes four quotes, which read back as an empty quoted pair.
std::string escape_msi_argument(std::string_view argument) {
    if (argument.empty()) return "\"\"\"\"";
    if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
    std::string doubled;
    for (const char c : argument) {
        if (c == '"') {
            doubled += "\"\"\"\"";
        } else {
            doubled += c;
        }
    }
    const std::size_t equals = doubled.find('=');
    // Only the part after the first "=" is quoted for an option: -name=a b becomes -name=""a b"",
    // whereas a plain a b becomes ""a b"".
    if (doubled.starts_with('-') && equals != std::string::npos) {
        return doubled.substr(0, equals) + "=\"\"" + doubled.substr(equals + 1) + "\"\"";
    }
    return "\"\"" + doubled + "\"\"";
}

Result<void> check_nsis_launch_arguments(std::span<const std::string> launch_args) {
    const auto args = without_program(launch_args);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Positions count from 1, as the program's own argv does after its path.
        const std::string which = "launch argument " + std::to_string(i + 1);
        if (arg.find('"') != std::string::npos) {
            return fail(which + " cannot be passed to the installer: it holds a double quote, which the NSIS " +
                        "installer reads as the end of the argument");
        }
        // Quoted, as a "/" makes it, the installer still takes these for its
        // silent and no-CRC-check switches (exact letter case, then a blank).
        if (arg.starts_with("/S ") || arg.starts_with("/NCRC ")) {
            return fail(which + " cannot be passed to the installer: the NSIS installer would take it for its own " +
                        arg.substr(0, arg.find(' ')) + " switch");
        }
    }
    return {};
}

// With mode quiet, launch arguments {app, --tray} and no installer arguments, the result is /S /R
// /UPDATE /ARGS --tray. Basic UI adds no mode switch. Installer arguments are passed on unescaped.
std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> launch_args,
                                        std::span<const std::string> installer_args) {
    std::vector<std::string> args;
    if (mode == InstallMode::quiet) args = {"/S", "/R"};
    if (mode == InstallMode::passive) args = {"/P", "/R"};
    args.emplace_back("/UPDATE");
    args.emplace_back("/ARGS");
    for (const auto& arg : without_program(launch_args)) args.push_back(escape_nsis_argument(arg));
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    return args;
}

std::vector<std::string> msi_arguments(std::string_view installer_path, InstallMode mode,
                                       std::span<const std::string> launch_args,
                                       std::span<const std::string> installer_args) {
    std::vector<std::string> args;
    args.emplace_back("/i");
    if (installer_path.find(' ') != std::string_view::npos) {
        args.push_back("\"" + std::string(installer_path) + "\"");
    } else {
        args.emplace_back(installer_path);
    }
    switch (mode) {
    case InstallMode::basic_ui: args.emplace_back("/qb+"); break;
    case InstallMode::quiet: args.emplace_back("/quiet"); break;
    case InstallMode::passive: args.emplace_back("/passive"); break;
    }
    args.emplace_back("/promptrestart");
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    args.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const auto& arg : without_program(launch_args)) escaped.push_back(escape_msi_argument(arg));
    // The whole property is one element with its own outer quotes, since the list is later joined
    // with plain blanks. Without launch arguments its value is empty.
    args.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    return args;
}

// The full path keeps the choice of msiexec out of any search by name; the bare name is the
// fallback when SYSTEMROOT is not set.
std::filesystem::path msiexec_program() {
    if (auto root = os::environment_variable("SYSTEMROOT")) {
        return std::filesystem::path(std::u8string(root->begin(), root->end()) + u8"\\System32\\msiexec.exe");
    }
    return "msiexec.exe";
}

// Appends six random characters to the prefix and tries again with a new name when the directory
// call reports false; an error from it ends the search at once.
Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp, std::string_view app_name,
                                                   std::string_view version) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = std::string(app_name) + "-" + std::string(version) + "-updater-";
    for (int attempt = 0; attempt < 65536; ++attempt) {
        std::string name = prefix;
        // One round of 16 bytes normally fills the six places, but dropped bytes can leave it
        // short, so the loop draws again. A byte of 70 gives index 8, the letter I.
        while (name.size() < prefix.size() + 6) {
            std::array<std::byte, 16> random{};
            if (auto r = os::random_bytes(random); !r) return propagate(r);
            for (const std::byte b : random) {
                const auto value = static_cast<unsigned>(b);
                // 248 = 4 * 62: dropping the rest keeps every character equally likely.
                if (value < 248 && name.size() < prefix.size() + 6) name += alphabet[value % alphabet.size()];
            }
        }
        const auto path = temp / std::filesystem::path(std::u8string(name.begin(), name.end()));
        auto created = os::create_private_directory(path);
        if (!created) return propagate(created);
        if (*created) return path;
    }
    return fail("too many temporary files exist");
}

// `clean_up` may be empty, as install tests it before the call; `launch` and `exit` are called
// untested, so a HandOff built another way must set both.
HandOff HandOff::process(std::function<void()> clean_up) {
    HandOff hand_off;
    hand_off.clean_up = std::move(clean_up);
    hand_off.launch = [](const std::filesystem::path& program, const std::string& parameters) {
        return os::shell_open(program, parameters);
    };
    hand_off.exit = [](int code) { os::exit_process(code); };
    return hand_off;
}

Result<void> install(const UpdateInfo& info, std::span<const std::uint8_t> package, InstallMode mode,
                     const HandOff& hand_off) {
    auto kind = detect_package_kind(package);
    if (!kind) return propagate(kind);
    // Checked before anything touches the disk, so arguments that NSIS cannot carry leave no
    // folder behind.
    if (*kind == PackageKind::nsis) {
        if (auto carried = check_nsis_launch_arguments(info.launch_args); !carried) return carried;
    }

    auto temp = os::temp_directory();
    if (!temp) return propagate(temp);
    auto folder = create_update_folder(*temp, info.app_name, info.version);
    if (!folder) return propagate(folder);

    std::filesystem::path installer;
    // For an archive the search below replaces this with the kind of the file it found, so zip
    // never reaches the choice of arguments.
    PackageKind installer_kind = *kind;
    if (*kind == PackageKind::zip) {
        if (auto unpacked = extract_zip(package, *folder); !unpacked) return unpacked;
        auto found = find_top_level_installer(*folder, installer_kind);
        if (!found) return propagate(found);
        installer = std::move(*found);
    } else {
        const std::string name =
            info.app_name + "-" + info.version + "-installer" + (*kind == PackageKind::msi ? ".msi" : ".exe");
        installer = *folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        if (auto written = write_installer(installer, package); !written) return written;
    }

    std::filesystem::path program;
    std::vector<std::string> args;
    if (installer_kind == PackageKind::msi) {
        program = msiexec_program();
        args = msi_arguments(path_text(installer), mode, info.launch_args, info.installer_args);
    } else {
        // An archive shows only now that it holds an NSIS installer, so its launch arguments get
        // their check here.
        if (auto carried = check_nsis_launch_arguments(info.launch_args); !carried) return carried;
        program = installer;
        args = nsis_arguments(mode, info.launch_args, info.installer_args);
    }

    // Runs as late as possible: every earlier failure returns to a program that is still intact.
    if (hand_off.clean_up) hand_off.clean_up();
    if (auto launched = hand_off.launch(program, join(args)); !launched) {
        // The windows are gone by now: standard error and the exit code are
        // all that is left to say that nothing was installed.
        const std::string message = "the installer could not be started: " + launched.error().message();
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        hand_off.exit(1);
        return fail(message);
    }
    // The return below is reached only with an `exit` that comes back.
    hand_off.exit(0);
    return {};
}

// `bytes` owns the package that install reads through a span, so it must live until install
// returns. A failed download or signature check returns before anything is written.
Result<void> download_and_install(const UpdateInfo& info, const UpdateSettings& settings, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish, const HandOff& hand_off) {
    auto bytes = download(info, settings, on_chunk, on_finish);
    if (!bytes) return propagate(bytes);
    return install(info, bytes->bytes(), settings.install_mode, hand_off);
}

}  // namespace varnel::update
