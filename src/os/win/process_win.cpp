#include "os/process.hpp"

#include <windows.h>
#include <process.h>

#include <string>

#include "os/win/find_function.hpp"

namespace varnel::os {

namespace {

struct ThreadStart {
    std::function<void()> work;
};

unsigned __stdcall thread_main(void* data) {
    static_cast<ThreadStart*>(data)->work();
    return 0;
}

std::string stack_error(std::size_t stack_bytes) {
    return "unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) + "MiB stack";
}

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != nullptr) ::CloseHandle(handle);
    }
};

}  // namespace

void name_this_thread(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on, and not in every
    // Wine, so it is looked up.
    static auto* const fn =
        win::find_function<HRESULT WINAPI(HANDLE, PCWSTR)>(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (fn == nullptr) return;
    // Thread names are ours and ASCII.
    const std::wstring wide(name.begin(), name.end());
    (void)fn(::GetCurrentThread(), wide.c_str());
}

Result<void> run_on_thread(std::string_view, std::size_t stack_bytes, std::function<void()> work) {
    ThreadStart start{std::move(work)};
    // _beginthreadex (not CreateThread) so the C runtime is set up for the
    // thread; the size is the reserve, as the stack must be able to grow
    // to it.
    const auto raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, &start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0) return fail(stack_error(stack_bytes));
    HandleCloser thread{reinterpret_cast<HANDLE>(raw)};
    ::WaitForSingleObject(thread.handle, INFINITE);
    return {};
}

Result<void> relaunch_self() {
    std::wstring exe(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return fail("GetModuleFileNameW failed (" + std::to_string(::GetLastError()) + ")");
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    // The command line as this process received it keeps every argument's
    // original quoting.
    std::wstring command_line = ::GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return fail("CreateProcessW failed (" + std::to_string(::GetLastError()) + ")");
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

}  // namespace varnel::os
