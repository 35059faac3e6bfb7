/*
 * Cuts a path into offset pairs over its own text and answers questions from those pairs. A caller
 * runs `split`, sets `root` and `relative` from its reading of the head, and then passes the same
 * text and split to the other functions; offsets used with another text would be meaningless.
 * Normalizing goes through `resolve` and `join_parts`, while the parent, last part and extension
 * come from a filtered list of parts that leaves ".." unresolved.
 */
#include "bridge/facilities/path_parts.hpp"

namespace varnel::bridge::path_parts {

namespace {

std::size_t skip_separators(std::string_view s, std::size_t i, Separators seps) {
    while (i < s.size() && seps.is_separator(s[i])) ++i;
    return i;
}

// Parts as the last-part questions see them: "." parts are skipped except a
// leading one of a relative path, which names the current folder.
std::vector<Span> meaningful_parts(std::string_view s, const SplitPath& p) {
    // For "./a/./b" this keeps ".", "a" and "b"; for "/./a" it keeps only "a".
    std::vector<Span> out;
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        const bool leading = i == 0 && p.relative;
        if (part(s, p.parts[i]) == "." && !leading) continue;
        out.push_back(p.parts[i]);
    }
    return out;
}

}  // namespace

// For "//a//b/" with a head of 0, `head_end` is 2 and the parts are 2 to 3 and 5 to 6. Runs of
// separators are skipped whole, so neither a doubled nor a trailing one yields an empty part.
SplitPath split(std::string_view path, std::size_t head, Separators seps) {
    SplitPath p;
    std::size_t i = skip_separators(path, head, seps);
    p.head_end = i;
    while (i < path.size()) {
        std::size_t end = i;
        while (end < path.size() && !seps.is_separator(path[end])) ++end;
        p.parts.push_back({i, end});
        i = skip_separators(path, end, seps);
    }
    return p;
}

std::string_view part(std::string_view path, Span span) { return path.substr(span.begin, span.end - span.begin); }

// The returned views point into `path`, which must outlive them. The relative path "a/../../b"
// gives "..", "b": the first ".." removes "a", the second finds nothing and is kept. With a root
// the second is dropped, leaving "b".
std::vector<std::string_view> resolve(std::string_view path, const SplitPath& split) {
    std::vector<std::string_view> kept;
    for (const Span& span : split.parts) {
        const std::string_view name = part(path, span);
        if (name == ".") continue;
        if (name == "..") {
            // A kept ".." must not be removed by the next one, or "../.." would collapse to the
            // current folder.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!split.root)
                kept.push_back(name);
            continue;
        }
        kept.push_back(name);
    }
    return kept;
}

std::string join_parts(const std::vector<std::string_view>& parts, Separators seps) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += seps.written;
        out += parts[i];
    }
    return out;
}

std::string normalize(std::string_view path, std::string normal, Separators seps) {
    if (normal.empty() && (path == "." || path == "..")) return std::string(path);
    // A trailing separator marks a folder; keep that, but never turn an
    // empty (current-folder) result into the root.
    if (!path.empty() && seps.is_separator(path.back()) && !normal.empty() && normal.back() != seps.written)
        normal += seps.written;
    return normal;
}

std::string join(const std::vector<std::string>& paths, Separators seps,
                 std::string (*lexical_normal)(std::string_view)) {
    std::string joined;
    for (const auto& p : paths) {
        // Skipping empty elements also guards `p.back()` below, which needs at least one
        // character.
        if (p.empty()) continue;
        joined += p;
        if (!seps.is_separator(p.back())) joined += seps.written;
    }
    std::string out = lexical_normal(joined);
    return out.empty() ? std::string(".") : out;
}

Result<std::string> dirname(std::string_view path, const SplitPath& split) {
    const auto parts = meaningful_parts(path, split);
    if (parts.empty()) return fail("path does not have a parent");
    // With a single part the parent is the head alone: "/" for "/a", and empty text for "a".
    if (parts.size() == 1) return std::string(path.substr(0, split.head_end));
    // Cutting at the end of the part before the last also drops the separators between them, so
    // "a//b" gives "a".
    return std::string(path.substr(0, parts[parts.size() - 2].end));
}

Result<std::string> basename(std::string_view path, const SplitPath& split, std::optional<std::string_view> ext) {
    const auto parts = meaningful_parts(path, split);
    if (parts.empty()) return fail("path does not have a basename");
    std::string_view name = part(path, parts.back());
    if (name == "." || name == "..") return fail("path does not have a basename");
    // The suffix is compared literally, dot included: "a.txt" with ".txt" gives "a", but with
    // "txt" it gives "a.". A suffix equal to the whole name leaves empty text.
    if (ext && !ext->empty() && name.ends_with(*ext)) name.remove_suffix(ext->size());
    return std::string(name);
}

Result<std::string> extname(std::string_view path, const SplitPath& split) {
    auto name = basename(path, split, std::nullopt);
    // The last dot counts, so "a.tar.gz" has "gz", and "a." succeeds with an empty extension.
    const auto dot = name ? name->rfind('.') : std::string::npos;
    // No dot, or only a leading one (".profile"): no extension.
    if (!name || dot == std::string::npos || dot == 0) return fail("path does not have an extension");
    return name->substr(dot + 1);
}

std::string confine(std::string_view path, const SplitPath& split, Separators seps) {
    std::vector<std::string_view> out;
    if (!split.relative) out.push_back("_root_");
    for (const Span& span : split.parts) {
        const std::string_view name = part(path, span);
        if (name == ".") continue;
        // ".." is renamed and not resolved, so the part before it stays: "/a/../b" becomes
        // "_root_/a/_up_/b".
        out.push_back(name == ".." ? std::string_view("_up_") : name);
    }
    return join_parts(out, seps);
}

}  // namespace varnel::bridge::path_parts
