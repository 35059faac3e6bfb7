#include "assets/asset_path.hpp"

#include "common/windows_path_rules.hpp"

namespace varnel {

namespace {

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// Request paths are URL paths: only backslashes introduce a share or a
// device there ("//x" is no share), and "C:" is an ordinary name.
constexpr windows_path::PrefixRules k_request_path_rules{.slash_introduces = false, .drives = false};

}  // namespace

std::string to_asset_path(std::string_view path) {
    const windows_path::Prefix parsed = windows_path::parse_prefix(path, k_request_path_rules);
    const std::size_t prefix = parsed.end;
    const bool verbatim = parsed.verbatim();
    std::string rooted;
    if (prefix == 0 && (path.empty() || !is_separator(path[0], false))) {
        rooted = "/";
        rooted += path;
        path = rooted;
    }

    std::string out;
    std::size_t i = 0;
    if (prefix > 0) {
        out.append(path.substr(0, prefix));
        i = prefix;
    }
    const bool has_root = i < path.size() && is_separator(path[i], verbatim);
    if (has_root) {
        out += '/';
        while (i < path.size() && is_separator(path[i], verbatim)) ++i;
    }
    bool first = true;
    while (i <= path.size()) {
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end], verbatim)) ++end;
        const std::string_view part = path.substr(i, end - i);
        if (part.empty()) {
            // empty parts vanish
        } else if (part == "." && !verbatim) {
            // "." vanishes except as the very first part of a relative path,
            // which cannot happen here because the path always has a root.
            if (first && !has_root && prefix == 0) out += "./";
        } else if (part == ".." && !verbatim) {
            out += "../";
        } else {
            out.append(part);
            out += '/';
        }
        first = false;
        if (end >= path.size()) break;
        i = end + 1;
    }
    // The trailing "/" of the last part goes; a "/" inside a kept prefix
    // ("\\server/") stays, or the prefix would read differently next time.
    if (out != "/" && out.size() > prefix && out.ends_with('/')) out.pop_back();
    return out;
}

}  // namespace varnel
