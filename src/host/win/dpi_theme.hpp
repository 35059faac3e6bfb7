#pragma once

// What the Windows host asks the system about scale and theme, and tells it
// back: each call looks up the newer API at run time and falls back where
// the system lacks it. Main thread, like the windows they concern.

#include <windows.h>

namespace varnel::host::win {

// Makes the process aware of each monitor's DPI (per-monitor v2 where the
// system has it, else system-wide), before any window is made.
void enable_per_monitor_dpi();

// The DPI of `window`; the screen's for nullptr or when the system cannot
// say per window.
[[nodiscard]] UINT dpi_of(HWND window);

// dpi_of(window) as a factor of 96 DPI.
[[nodiscard]] double scale_of(HWND window);

// True when the user chose the dark theme for applications.
[[nodiscard]] bool system_prefers_dark();

// Draws the window's title bar dark or light, where the system can.
void use_dark_title_bar(HWND window, bool dark);

}  // namespace varnel::host::win
