#pragma once

// Windows' rules for path texts, as plain string logic that behaves the same
// on every host: the prefix that may start a path (a drive "C:", a share
// "\\server\share", a device "\\.\name" or a verbatim "\\?\..." form), the
// names Windows reserves for devices, and when a verbatim path may lose its
// "\\?\". The asset store, the path facility and the file dialogs all read
// paths through these. Texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel::windows_path {

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_unc, verbatim_disk };

struct PrefixRules {
    // Whether "/" may stand for "\" in the separators that introduce a share
    // or a device ("//server/share"). A verbatim prefix always needs "\\?\".
    bool slash_introduces = true;
    // Whether "C:" is a prefix.
    bool drives = true;
};

struct Prefix {
    PrefixKind kind = PrefixKind::none;
    // The prefix's length in the text; 0 when there is none.
    std::size_t end = 0;

    // In a verbatim path "/" is an ordinary character and "." and ".." are
    // ordinary names.
    [[nodiscard]] bool verbatim() const {
        return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_unc || kind == PrefixKind::verbatim_disk;
    }
};

[[nodiscard]] Prefix parse_prefix(std::string_view path, PrefixRules rules = {});

// The end of the part that starts at `from`: the next separator, where a
// verbatim path has only "\".
[[nodiscard]] std::size_t part_end(std::string_view path, std::size_t from, bool verbatim);

// The longest plain path, in UTF-16 units with the terminating zero: longer
// ones need the verbatim form to be opened by every program.
inline constexpr std::size_t k_max_path = 260;

// A name that Windows reads as a device in a plain path, whatever folder it
// is in: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9
// and the two with a superscript 1, 2 or 3 ("COM¹"), in any case, also with
// an extension or blanks before it ("nul.txt", "COM1 .exe", "COM1 ").
[[nodiscard]] bool is_reserved_name(std::string_view name);

// `path` without its "\\?\" when the plain form names the same file:
// "\\?\C:\x" becomes "C:\x" and "\\?\UNC\server\share\x" becomes
// "\\server\share\x". Windows rewrites a plain path before it opens it, so
// the prefix stays when that rewriting would change the path or the plain
// form cannot hold it: a name that is empty, "." or "..", ends in a blank or
// a dot, holds a character from <>:"/|?* or a control character, or is
// reserved (is_reserved_name); a plain form of k_max_path UTF-16 units or
// more; and the verbatim forms without a plain spelling ("\\?\C:", the
// volume rather than its root folder, or "\\?\Volume{...}"). Any other
// path comes back as it is.
[[nodiscard]] std::string plain_form(std::string path);

}  // namespace varnel::windows_path
