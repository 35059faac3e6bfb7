#include "bridge/facilities/windows_path.hpp"

namespace varnel::bridge::windows_path {

namespace {

// The prefix is read by the one parser the asset store uses too.
using ::varnel::windows_path::parse_prefix;
using ::varnel::windows_path::part_end;
using ::varnel::windows_path::Prefix;
using ::varnel::windows_path::PrefixKind;

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Span {
    std::size_t begin;
    std::size_t end;
};

struct Parsed {
    PrefixKind kind = PrefixKind::none;
    std::size_t prefix_end = 0;
    bool root = false;
    // A separator stands after the prefix; `root` is also set without one
    // for the prefixes that imply it.
    bool root_written = false;
    std::size_t head_end = 0;  // prefix and root separators
    std::vector<Span> parts;   // non-empty, "." and ".." included
};

Parsed parse(std::string_view s) {
    Parsed p;
    const Prefix prefix = parse_prefix(s);
    p.kind = prefix.kind;
    p.prefix_end = prefix.end;
    std::size_t i = p.prefix_end;
    if (i < s.size() && is_sep(s[i])) p.root = p.root_written = true;
    while (i < s.size() && is_sep(s[i])) ++i;
    // Every prefix but a drive letter implies a root: "\\server\share" is
    // as absolute as "\\server\share\".
    if (p.kind != PrefixKind::none && p.kind != PrefixKind::disk) p.root = true;
    p.head_end = i;
    while (i < s.size()) {
        const std::size_t end = part_end(s, i, false);
        p.parts.push_back({i, end});
        i = end;
        while (i < s.size() && is_sep(s[i])) ++i;
    }
    return p;
}

std::string_view part(std::string_view s, Span span) { return s.substr(span.begin, span.end - span.begin); }

std::string prefix_text(std::string_view s, const Parsed& p) {
    std::string out(s.substr(0, p.prefix_end));
    // In a verbatim prefix "/" is an ordinary character: written as a backslash it
    // would split the prefix differently when read again.
    if (Prefix{p.kind, p.prefix_end}.verbatim()) return out;
    for (auto& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string join_parts(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\\';
        out += parts[i];
    }
    return out;
}

// Parts as the last-part questions see them: "." parts are skipped except a
// leading one of a relative path, which names the current folder.
std::vector<Span> meaningful_parts(std::string_view s, const Parsed& p) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const bool leading = i == 0 && p.kind == PrefixKind::none && !p.root;
        if (part(s, p.parts[i]) == "." && !leading) continue;
        out.push_back(p.parts[i]);
    }
    return out;
}

}  // namespace

std::string lexical_normal(std::string_view path) {
    const Parsed p = parse(path);
    std::vector<std::string_view> kept;
    for (const Span& span : p.parts) {
        const std::string_view name = part(path, span);
        if (name == ".") continue;
        if (name == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!p.root)
                kept.push_back(name);
            continue;
        }
        kept.push_back(name);
    }
    std::string out = prefix_text(path, p);
    // Only a separator that is there is written back: one added after a
    // prefix that merely implies the root ("\\server", "\\?\UNC") would
    // read back as part of a longer prefix, and every normalisation would
    // add another.
    if (p.root_written) out += '\\';
    // A relative result whose first part starts like a drive ("C:x", first
    // once a "." before it, or a part and its "..", went) would read back
    // as a path on that drive; a "." part in front keeps it relative.
    const bool drive_like =
        !kept.empty() && kept.front().size() >= 2 && is_letter(kept.front()[0]) && kept.front()[1] == ':';
    if (p.kind == PrefixKind::none && !p.root && drive_like) out += ".\\";
    out += join_parts(kept);
    return out;
}

std::string normalize(std::string_view path) {
    std::string out = lexical_normal(path);
    if (out.empty() && (path == "." || path == "..")) return std::string(path);
    // A trailing separator marks a folder; keep that, but never turn an
    // empty (current-folder) result into the root "\".
    if (!path.empty() && is_sep(path.back()) && !out.empty() && out.back() != '\\') out += '\\';
    return strip_verbatim(std::move(out));
}

std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        joined += p;
        if (!is_sep(p.back())) joined += '\\';
    }
    std::string out = lexical_normal(joined);
    return out.empty() ? std::string(".") : out;
}

std::string push(std::string_view base, std::string_view path) {
    if (path.empty()) return std::string(base);
    const Parsed p = parse(path);
    if (p.kind != PrefixKind::none) return std::string(path);
    if (p.root) return prefix_text(base, parse(base)) + std::string(path);
    if (base.empty()) return std::string(path);
    const Parsed b = parse(base);
    // "C:" + "a" is "C:a": the drive's current folder, not its root.
    const bool bare_drive = b.kind == PrefixKind::disk && b.prefix_end == base.size();
    std::string out(base);
    if (!is_sep(base.back()) && !bare_drive) out += '\\';
    out += path;
    return out;
}

Result<std::string> dirname(std::string_view path) {
    const Parsed p = parse(path);
    const auto parts = meaningful_parts(path, p);
    if (parts.empty()) return fail("path does not have a parent");
    if (parts.size() == 1) return std::string(path.substr(0, p.head_end));
    return std::string(path.substr(0, parts[parts.size() - 2].end));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    const Parsed p = parse(path);
    const auto parts = meaningful_parts(path, p);
    if (parts.empty()) return fail("path does not have a basename");
    std::string_view name = part(path, parts.back());
    if (name == "." || name == "..") return fail("path does not have a basename");
    if (ext && !ext->empty() && name.ends_with(*ext)) name.remove_suffix(ext->size());
    return std::string(name);
}

Result<std::string> extname(std::string_view path) {
    auto name = basename(path, std::nullopt);
    const auto dot = name ? name->rfind('.') : std::string::npos;
    // No dot, or only a leading one (".profile"): no extension.
    if (!name || dot == std::string::npos || dot == 0) return fail("path does not have an extension");
    return name->substr(dot + 1);
}

bool is_absolute(std::string_view path) {
    const Parsed p = parse(path);
    return p.kind != PrefixKind::none && p.root;
}

std::string strip_verbatim(std::string path) {
    const Parsed p = parse(path);
    if (p.kind == PrefixKind::verbatim_unc) {
        // The plain spelling needs a server name that does not turn it into
        // another prefix ("?" or "." would make a verbatim or device path),
        // and names without "/", which a plain path reads as a separator.
        const std::string_view names = std::string_view(path).substr(8, p.prefix_end - 8);
        const std::string_view server = names.substr(0, names.find('\\'));
        if (!server.empty() && server != "?" && server != "." && names.find('/') == std::string_view::npos)
            return "\\\\" + path.substr(8);
        return path;
    }
    if (p.kind == PrefixKind::verbatim_disk) return path.substr(4);
    // Other verbatim forms ("\\?\Volume{...}") have no plain spelling;
    // cutting their prefix would leave a relative path, so they stay.
    return path;
}

std::string confine(std::string_view path) {
    const Parsed p = parse(path);
    std::vector<std::string_view> out;
    if (p.kind != PrefixKind::none || p.root) out.push_back("_root_");
    for (const Span& span : p.parts) {
        const std::string_view name = part(path, span);
        if (name == ".") continue;
        out.push_back(name == ".." ? std::string_view("_up_") : name);
    }
    return join_parts(out);
}

}  // namespace varnel::bridge::windows_path
