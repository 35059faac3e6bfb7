#include "bridge/facilities/windows_path.hpp"

#include "bridge/facilities/path_parts.hpp"
#include "common/windows_path_rules.hpp"

namespace varnel::bridge::windows_path {

namespace {

// Prefixes are read, and verbatim paths made plain, by the rules the asset
// store and the file dialogs use too.
using ::varnel::windows_path::parse_prefix;
using ::varnel::windows_path::plain_form;
using ::varnel::windows_path::Prefix;
using ::varnel::windows_path::PrefixKind;

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr path_parts::Separators k_separators{is_sep, '\\'};

struct Parsed : path_parts::SplitPath {
    PrefixKind kind = PrefixKind::none;
    std::size_t prefix_end = 0;
    // A separator stands after the prefix; `root` is also set without one
    // for the prefixes that imply it.
    bool root_written = false;
};

Parsed parse(std::string_view s) {
    const Prefix prefix = parse_prefix(s);
    Parsed p{path_parts::split(s, prefix.end, k_separators)};
    p.kind = prefix.kind;
    p.prefix_end = prefix.end;
    p.root = p.root_written = p.head_end > p.prefix_end;
    // Every prefix but a drive letter implies a root: "\\server\share" is
    // as absolute as "\\server\share\".
    if (p.kind != PrefixKind::none && p.kind != PrefixKind::disk) p.root = true;
    p.relative = p.kind == PrefixKind::none && !p.root;
    return p;
}

std::string prefix_text(std::string_view s, const Parsed& p) {
    std::string out(s.substr(0, p.prefix_end));
    // In a verbatim prefix "/" is an ordinary character: written as a backslash it
    // would split the prefix differently when read again.
    if (Prefix{p.kind, p.prefix_end}.verbatim()) return out;
    for (auto& c : out)
        if (c == '/') c = '\\';
    return out;
}

}  // namespace

std::string lexical_normal(std::string_view path) {
    const Parsed p = parse(path);
    const std::vector<std::string_view> kept = path_parts::resolve(path, p);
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
    if (p.relative && drive_like) out += ".\\";
    out += path_parts::join_parts(kept, k_separators);
    return out;
}

std::string normalize(std::string_view path) {
    return plain_form(path_parts::normalize(path, lexical_normal(path), k_separators));
}

std::string join(const std::vector<std::string>& paths) {
    return path_parts::join(paths, k_separators, lexical_normal);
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

Result<std::string> dirname(std::string_view path) { return path_parts::dirname(path, parse(path)); }

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    return path_parts::basename(path, parse(path), ext);
}

Result<std::string> extname(std::string_view path) { return path_parts::extname(path, parse(path)); }

bool is_absolute(std::string_view path) {
    const Parsed p = parse(path);
    return p.kind != PrefixKind::none && p.root;
}

std::string confine(std::string_view path) { return path_parts::confine(path, parse(path), k_separators); }

}  // namespace varnel::bridge::windows_path
