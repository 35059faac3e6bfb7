// Stands in for an installer and for msiexec in the hand-off tests: writes
// the command line it was started with, in UTF-8, to the file named by
// VARNEL_RECORD_FILE, then sets the event named by VARNEL_RECORD_EVENT so
// the test need not poll. Started through the shell, so it has no console.

#include <windows.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 1024);
    if (n == 0 || n >= 1024) return {};
    return {buffer, n};
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring file = variable(L"VARNEL_RECORD_FILE");
    const std::wstring event_name = variable(L"VARNEL_RECORD_EVENT");
    if (file.empty() || event_name.empty()) return 2;

    const wchar_t* line = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);

    // Written beside the target and renamed, so the test never reads half a file.
    const std::wstring partial = file + L".partial";
    HANDLE out =
        ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(out);
    if (!ok || written != text.size()) return 4;
    if (!::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return 5;

    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str());
    if (event == nullptr) return 6;
    ::SetEvent(event);
    ::CloseHandle(event);
    return 0;
}
