#pragma once

// A function of a loaded module reached by name, for the system functions
// that not every supported Windows (or Wine) has, and for the entry points
// of the WebView2 runtime's DLLs. Any thread.

#include <windows.h>

#include <type_traits>

namespace varnel::os::win {

// `Function` is the function's type, e.g. `BOOL WINAPI(PBYTE, SIZE_T)`.
// nullptr when `module` is null or does not export `name`. The pointer is
// only as good as the module: it must stay loaded while the pointer is used.
template <typename Function>
    requires std::is_function_v<Function>
[[nodiscard]] Function* find_function(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    // GetProcAddress answers every export as the same generic pointer type;
    // the caller's declaration is what gives it its real one.
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace varnel::os::win
