#include "os/os.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "os/win/find_function.hpp"
#include "os/win/wide.hpp"

namespace varnel::os {

namespace {

// ProcessPrng lives in bcryptprimitives.dll from Windows 10 on and cannot
// fail; older systems and Wine lack it, so BCryptGenRandom with the system's
// preferred generator is the fallback.
using ProcessPrngFn = BOOL WINAPI(PBYTE, SIZE_T);

ProcessPrngFn* load_process_prng() {
    return win::find_function<ProcessPrngFn>(
        ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "ProcessPrng");
}

}  // namespace

Result<void> random_bytes(std::span<std::byte> out) {
    static ProcessPrngFn* const process_prng = load_process_prng();
    if (out.empty()) return {};
    if (process_prng != nullptr) {
        if (process_prng(reinterpret_cast<PBYTE>(out.data()), out.size())) return {};
    }
    // BCryptGenRandom takes a ULONG count; fill large buffers in pieces.
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return fail(std::string("BCryptGenRandom failed (") + code + ")");
        }
        filled += chunk;
    }
    return {};
}

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

std::string io_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(io_error_text(last_error()));
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::vector<std::string>> command_line_arguments() {
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return fail(io_error_text(last_error()));
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        auto text = win::to_utf8(argv[i]);
        // A lone surrogate cannot be written in UTF-8; such an argument is
        // passed on with the replacement character instead.
        if (!text) {
            const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string lossy(static_cast<std::size_t>(std::max(size, 1)), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, lossy.data(), size, nullptr, nullptr);
            lossy.resize(lossy.size() - 1);
            text = std::move(lossy);
        }
        args.push_back(std::move(*text));
    }
    ::LocalFree(argv);
    return args;
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = win::to_wide(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    return win::to_utf8(std::wstring_view(value.data(), n));
}

std::string user_interface_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LANGID language = ::GetUserDefaultUILanguage();
    if (::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                           LOCALE_ALLOW_NEUTRAL_NAMES) <= 0) {
        return {};
    }
    return win::to_utf8(name).value_or(std::string());
}

Result<std::filesystem::path> temp_directory() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return fail(io_error_text(last_error()));
    std::error_code ec;
    auto absolute = std::filesystem::absolute(std::filesystem::path(std::wstring(buffer, n)), ec);
    if (ec) return fail(io_error_text(ec));
    return absolute;
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto system_error = [] { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); };
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(io_error_text(system_error()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const std::error_code error = system_error();
            ::CloseHandle(file);
            ::DeleteFileW(path.c_str());
            return fail(io_error_text(error));
        }
        done += written;
    }
    if (!::CloseHandle(file)) {
        const std::error_code error = system_error();
        ::DeleteFileW(path.c_str());
        return fail(io_error_text(error));
    }
    return {};
}

namespace {

// The current user's SID in its text form ("S-1-5-21-...").
Result<std::wstring> current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(io_error_text(last_error()));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const BOOL read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const std::error_code read_error = last_error();
    ::CloseHandle(token);
    if (!read) return fail(io_error_text(read_error));
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return fail(io_error_text(last_error()));
    }
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

Result<bool> create_private_directory(const std::filesystem::path& path) {
    // The folder does not inherit the temporary folder's permissions: TEMP
    // may be a folder other users can write to (C:\Temp), and one of them
    // could put a program into the folder before the installer is chosen
    // from it. A protected list grants the user, and the system for the
    // Windows Installer service that reads an MSI package from here; what is
    // made inside inherits it.
    auto sid = current_user_sid();
    if (!sid) return propagate(sid);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return fail(io_error_text(last_error()));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL created = ::CreateDirectoryW(path.c_str(), &attributes);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (created) return true;
    if (error == ERROR_ALREADY_EXISTS) return false;
    return fail(io_error_text(std::error_code(static_cast<int>(error), std::system_category())));
}

void restrict_library_search() {
    // Fails only where the function is missing (Windows 7 without
    // KB2533623); the default order then stays, and nothing else depends
    // on it.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

Result<void> shell_open(const std::filesystem::path& program, const std::string& parameters) {
    const std::wstring wide_parameters = win::to_wide(parameters);
    ::SetLastError(ERROR_SUCCESS);
    const auto started = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", program.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW));
    // Values above 32 mean started; the rest are the shell's own error codes,
    // and the last error, where set, says more.
    if (started > 32) return {};
    const DWORD error = ::GetLastError();
    if (error != ERROR_SUCCESS) {
        return fail(io_error_text(std::error_code(static_cast<int>(error), std::system_category())));
    }
    return fail("the shell could not start the program (code " + std::to_string(started) + ")");
}

void exit_process(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace varnel::os
