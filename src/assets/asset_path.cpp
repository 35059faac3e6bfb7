#include "assets/asset_path.hpp"

#include <vector>

namespace varnel {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
            if (end < path.size()) end = component_end(end + 1, true);           // share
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

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += k_replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < s.size()) {
            const auto b = static_cast<unsigned char>(s[j]);
            const unsigned char min = got == 0 ? lo : 0x80;
            const unsigned char max = got == 0 ? hi : 0xBF;
            if (b < min || b > max) break;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(s.substr(i, j - i));
        } else {
            out += k_replacement;
        }
        i = j;
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return utf8_lossy(bytes);
}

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
