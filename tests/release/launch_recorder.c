/* A stand-in for varnel.exe in the installer tests: a small Windows program
   with the same version block fields, so the release command and the
   installers can be run end to end in seconds. When started, it appends
   the arguments it received (one per line, UTF-8, then a line "--end") to
   the file named by VARNEL_LAUNCH_LOG, which shows whether an installer
   started it again and with exactly which arguments. With
   VARNEL_LAUNCH_STAY_MS set it then keeps running that long, as a program
   that is still ending when its installer starts.
   Like varnel.exe, whose WebView2 loader reads runtime versions, its code
   names a ProductVersion of its own, so the release command has to tell
   the version block's entry from other copies of the name. */
#ifndef PACKAGE_KIND
#error "PACKAGE_KIND must name the package kind the program is built for"
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

/* The mark varnel.exe carries (src/update/bundle_type.cpp), which the
   release command checks before it packs a program. */
__attribute__((used)) static const char package_kind_mark[] = "varnel-package-kind:" PACKAGE_KIND ";";

static void write_utf8(HANDLE file, const wchar_t* text) {
    char buffer[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written = 0;
    if (length > 1) WriteFile(file, buffer, (DWORD)(length - 1), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    static const wchar_t version_query[] = L"\\StringFileInfo\\000004b0\\ProductVersion";
    wchar_t log_path[MAX_PATH];
    if (GetEnvironmentVariableW(L"VARNEL_LAUNCH_LOG", log_path, MAX_PATH) == 0) {
        OutputDebugStringW(version_query);
        return 0;
    }
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == NULL) return 1;
    HANDLE file =
        CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    for (int i = 1; i < count; ++i) write_utf8(file, args[i]);
    write_utf8(file, L"--end");
    CloseHandle(file);
    LocalFree(args);
    wchar_t stay_ms[16];
    if (GetEnvironmentVariableW(L"VARNEL_LAUNCH_STAY_MS", stay_ms, 16) > 0) Sleep((DWORD)_wtoi(stay_ms));
    return 0;
}
