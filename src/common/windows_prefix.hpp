#pragma once

// The prefix that may start a Windows path text: a drive "C:", a share
// "\\server\share", a device "\\.\name" or a verbatim "\\?\..." form. Plain
// string logic, the same on every host.

#include <cstddef>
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

}  // namespace varnel::windows_path
