#pragma once

// UTF-8 <-> UTF-16 at the Windows API edge. Any thread.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnel::os::win {

// Text that is not valid UTF-8 turns into replacement characters; the
// system's own strings never reach this way, only ours and the page's.
[[nodiscard]] inline std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Strict: a lone surrogate makes the text invalid, and the answer is empty.
[[nodiscard]] inline std::optional<std::string> to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

}  // namespace varnel::os::win
