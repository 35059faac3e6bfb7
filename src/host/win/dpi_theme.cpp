/*
 * Reads DPI and theme from Windows, and looks the newer DPI functions up by name in user32.dll, so
 * that the program still loads on systems without them. scale_of rests on dpi_of, whose fallbacks
 * end in a fixed value, so neither returns 0.
 */
#include "host/win/dpi_theme.hpp"

#include <dwmapi.h>

#include "os/win/find_function.hpp"

namespace varnel::host::win {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, for Windows 10 20H1 and later.
constexpr DWORD k_dark_mode_attribute = 20;

}  // namespace

void enable_per_monitor_dpi() {
    auto* const set_context =
        os::win::find_function<BOOL WINAPI(HANDLE)>(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context != nullptr && set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    ::SetProcessDPIAware();
}

UINT dpi_of(HWND window) {
    // Static, so the lookup runs only on the first call.
    static auto* const get_dpi =
        os::win::find_function<UINT WINAPI(HWND)>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    if (window != nullptr && get_dpi != nullptr) {
        if (UINT dpi = get_dpi(window); dpi != 0) return dpi;
    }
    // Reached for a null window, a missing function, or a DPI of 0, which means an invalid window
    // handle.
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// 144 DPI gives 1.5.
double scale_of(HWND window) { return dpi_of(window) / 96.0; }

bool system_prefers_dark() {
    // Starts as light, and only a stored 0 that was read successfully counts as dark.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

void use_dark_title_bar(HWND window, bool dark) {
    const BOOL value = dark ? TRUE : FALSE;
    // Older systems lack the attribute; the title bar then stays light.
    (void)::DwmSetWindowAttribute(window, k_dark_mode_attribute, &value, sizeof value);
}

}  // namespace varnel::host::win
