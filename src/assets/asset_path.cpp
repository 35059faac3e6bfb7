#include "assets/asset_path.hpp"

#include <vector>

namespace varnel {

namespace {

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// Windows path prefixes start with two backslashes ("\\server\share",
// "\\?\C:", "\\.\device"); only backslashes introduce them. Returns the
// prefix's length, 0 when there is none, and whether it is verbatim ("\\?\"),
// in which "/" does not separate and "." is an ordinary name.
std::size_t prefix_length(std::string_view path, bool& verbatim) {
    verbatim = false;
    if (!path.starts_with("\\\\")) return 0;
    auto component_end = [&](std::size_t from, bool verb) {
        std::size_t i = from;
        while (i < path.size() && !is_separator(path[i], verb)) ++i;
        return i;
    };
    if (path.starts_with("\\\\?\\")) {
        verbatim = true;
        std::size_t end = component_end(4, true);
        if (path.substr(4, end - 4) == "UNC") {
            end = component_end(end + 1 < path.size() ? end + 1 : end, true);  // server
            if (end < path.size()) end = component_end(end + 1, true);         // share
        }
        return end;
    }
    if (path.starts_with("\\\\.\\")) return component_end(4, false);
    // UNC: \\server\share
    std::size_t end = component_end(2, false);
    if (end == 2) return 0;
    if (end < path.size()) end = component_end(end + 1, false);
    return end;
}

}  // namespace

std::string to_asset_path(std::string_view path) {
    bool verbatim = false;
    std::size_t prefix = prefix_length(path, verbatim);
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
