#include "common/windows_path_rules.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace varnel::windows_path {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes that cannot be read as UTF-8 count one unit each: such a text names
// no file anyway, and the count only needs to be no smaller than the truth.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto code_point = next_code_point(text, i);
        if (!code_point) ++i;
        units += code_point && *code_point > 0xFFFF ? 2 : 1;
    }
    return units;
}

// Whether each name of `names` ("a\b\c") reads the same in a plain path. Only
// the last name may be empty: a path may end in a separator.
bool plain_names(std::string_view names) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(names.find('\\', start), names.size());
        const std::string_view name = names.substr(start, end - start);
        if (name.empty()) {
            if (end != names.size()) return false;
        } else {
            if (name == "." || name == "..") return false;
            for (const char c : name) {
                if (static_cast<unsigned char>(c) < 0x20 ||
                    std::string_view("<>:\"/|?*").find(c) != std::string_view::npos)
                    return false;
            }
            if (name.back() == ' ' || name.back() == '.') return false;
            if (is_reserved_name(name)) return false;
        }
        if (end == names.size()) return true;
        start = end + 1;
    }
}

// "\\server\share" after the two leading separators, from `from`.
std::size_t share_end(std::string_view s, std::size_t from, bool verbatim) {
    std::size_t end = part_end(s, from, verbatim);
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
            return {PrefixKind::verbatim_disk, 6};
        }
        return {PrefixKind::verbatim, part_end(s, 4, true)};
    }
    if (introduces(0) && introduces(1) && s.size() >= 4 && s[2] == '.' && introduces(3)) {
        return {PrefixKind::device, part_end(s, 4, false)};
    }
    if (introduces(0) && introduces(1) && s.size() >= 3 && s[2] != '\\' && s[2] != '/') {
        return {PrefixKind::unc, share_end(s, 2, false)};
    }
    if (rules.drives && s.size() >= 2 && is_letter(s[0]) && s[1] == ':') return {PrefixKind::disk, 2};
    return {};
}

bool is_reserved_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (ascii::equals_ignoring_case(base, device)) return true;
    }
    if (base.size() < 4) return false;
    const std::string_view port = base.substr(0, 3);
    if (!ascii::equals_ignoring_case(port, "COM") && !ascii::equals_ignoring_case(port, "LPT")) return false;
    const std::string_view number = base.substr(3);
    // The digits 0 to 9 and the superscripts 1, 2 and 3 (U+00B9, U+00B2, U+00B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string plain_form(std::string path) {
    const Prefix prefix = parse_prefix(path);
    std::string plain;
    std::string_view names;
    if (prefix.kind == PrefixKind::verbatim_unc) {
        // "\\?\UNC\" + server and share + the rest; the server's name must be
        // there, or the plain spelling would start some other prefix.
        names = std::string_view(path).substr(8);
        if (names.empty() || names.front() == '\\') return path;
        plain = "\\\\" + std::string(names);
    } else if (prefix.kind == PrefixKind::verbatim_disk && path.size() > prefix.end) {
        // "\\?\C:\" + the rest; a bare "\\?\C:" is the volume itself.
        names = std::string_view(path).substr(prefix.end + 1);
        plain = path.substr(4);
    } else {
        return path;
    }
    if (utf16_length(plain) >= k_max_path || !plain_names(names)) return path;
    return plain;
}

}  // namespace varnel::windows_path
