/*
 * Classifies the start of a Windows path text and measures how far it reaches, looking at
 * characters only. parse_prefix tries the verbatim form first, then device, share and drive, and
 * takes the first that fits. The ends of names come from part_end, directly or twice over through
 * share_end.
 */
#include "common/windows_prefix.hpp"

namespace varnel::windows_path {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\\server\share" after the two leading separators, from `from`.
std::size_t share_end(std::string_view s, std::size_t from, bool verbatim) {
    std::size_t end = part_end(s, from, verbatim);
    // With no separator after the server name, the prefix ends with the text.
    if (end < s.size()) end = part_end(s, end + 1, verbatim);
    return end;
}

}  // namespace

std::size_t part_end(std::string_view path, std::size_t from, bool verbatim) {
    while (from < path.size() && path[from] != '\\' && (verbatim || path[from] != '/')) ++from;
    return from;
}

Prefix parse_prefix(std::string_view s, PrefixRules rules) {
    const auto introduces = [&](std::size_t at) {
        return at < s.size() && (s[at] == '\\' || (rules.slash_introduces && s[at] == '/'));
    };
    if (s.starts_with("\\\\?\\")) {
        const std::string_view rest = s.substr(4);
        if (rest.starts_with("UNC\\")) return {PrefixKind::verbatim_unc, share_end(s, 8, true)};
        if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\')) {
            // Four characters of "\\?\" plus "C:"; a separator after them stays outside the
            // prefix.
            return {PrefixKind::verbatim_disk, 6};
        }
        return {PrefixKind::verbatim, part_end(s, 4, true)};
    }
    if (introduces(0) && introduces(1) && s.size() >= 4 && s[2] == '.' && introduces(3)) {
        return {PrefixKind::device, part_end(s, 4, false)};
    }
    if (introduces(0) && introduces(1) && s.size() >= 3 && s[2] != '\\' && s[2] != '/') {
        // "\\server\share\x" ends at 14: the server stops at 8, the share runs from 9.
        return {PrefixKind::unc, share_end(s, 2, false)};
    }
    if (rules.drives && s.size() >= 2 && is_letter(s[0]) && s[1] == ':') return {PrefixKind::disk, 2};
    return {};
}

}  // namespace varnel::windows_path
