#include "bridge/facilities/posix_path.hpp"

namespace varnel::bridge::posix_path {

namespace {

struct Span {
    std::size_t begin;
    std::size_t end;
};

struct Parsed {
    bool root = false;
    std::size_t head_end = 0;  // the leading separators
    std::vector<Span> parts;   // non-empty, "." and ".." included
};

Parsed parse(std::string_view s) {
    Parsed p;
    std::size_t i = 0;
    while (i < s.size() && s[i] == '/') ++i;
    p.root = i > 0;
    p.head_end = i;
    while (i < s.size()) {
        const std::size_t end = std::min(s.find('/', i), s.size());
        p.parts.push_back({i, end});
        i = end;
        while (i < s.size() && s[i] == '/') ++i;
    }
    return p;
}

std::string_view part(std::string_view s, Span span) { return s.substr(span.begin, span.end - span.begin); }

std::string join_parts(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// Parts as the last-part questions see them: "." parts are skipped except a
// leading one of a relative path, which names the current folder.
std::vector<Span> meaningful_parts(std::string_view s, const Parsed& p) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const bool leading = i == 0 && !p.root;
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
    return (p.root ? "/" : "") + join_parts(kept);
}

std::string normalize(std::string_view path) {
    std::string out = lexical_normal(path);
    if (out.empty() && (path == "." || path == "..")) return std::string(path);
    // A trailing separator marks a folder; keep that, but never turn an
    // empty (current-folder) result into the root "/".
    if (!path.empty() && path.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        joined += p;
        if (p.back() != '/') joined += '/';
    }
    std::string out = lexical_normal(joined);
    return out.empty() ? std::string(".") : out;
}

std::string push(std::string_view base, std::string_view path) {
    if (path.empty()) return std::string(base);
    if (path.front() == '/' || base.empty()) return std::string(path);
    std::string out(base);
    if (base.back() != '/') out += '/';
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

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string confine(std::string_view path) {
    const Parsed p = parse(path);
    std::vector<std::string_view> out;
    if (p.root) out.push_back("_root_");
    for (const Span& span : p.parts) {
        const std::string_view name = part(path, span);
        if (name == ".") continue;
        out.push_back(name == ".." ? std::string_view("_up_") : name);
    }
    return join_parts(out);
}

}  // namespace varnel::bridge::posix_path
