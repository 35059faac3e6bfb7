#include "host/os.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace varnel::os {

namespace {

// ProcessPrng lives in bcryptprimitives.dll from Windows 10 on and cannot
// fail; older systems and Wine lack it, so BCryptGenRandom with the system's
// preferred generator is the fallback.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn load_process_prng() {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

Result<void> random_bytes(std::span<std::byte> out) {
    static const ProcessPrngFn process_prng = load_process_prng();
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

}  // namespace varnel::os
