/*
 * Applies POSIX rules to path text by parsing each path afresh and handing the split to the shared
 * `path_parts` functions. What is decided here is the head: leading slashes make a root, and a
 * path without them is relative. `push` and `is_absolute` look only at the ends of the text and
 * need no split.
 */
#include "bridge/facilities/posix_path.hpp"

#include "bridge/facilities/path_parts.hpp"

namespace varnel::bridge::posix_path {

namespace {

constexpr path_parts::Separators k_separators{[](char c) { return c == '/'; }, '/'};

path_parts::SplitPath parse(std::string_view s) {
    path_parts::SplitPath p = path_parts::split(s, 0, k_separators);
    // With a head of 0, `head_end` counts just the leading slashes, so any number of them means
    // one root.
    p.root = p.head_end > 0;
    p.relative = !p.root;
    return p;
}

}  // namespace

std::string lexical_normal(std::string_view path) {
    const path_parts::SplitPath p = parse(path);
    // The root is written back as a single "/", so "//a/../b" gives "/b", while "a/.." gives empty
    // text.
    return (p.root ? "/" : "") + path_parts::join_parts(path_parts::resolve(path, p), k_separators);
}

std::string normalize(std::string_view path) { return path_parts::normalize(path, lexical_normal(path), k_separators); }

std::string join(const std::vector<std::string>& paths) {
    return path_parts::join(paths, k_separators, lexical_normal);
}

std::string push(std::string_view base, std::string_view path) {
    if (path.empty()) return std::string(base);
    // An empty base returns the path alone, because adding a slash would make a relative path
    // absolute.
    if (path.front() == '/' || base.empty()) return std::string(path);
    std::string out(base);
    if (base.back() != '/') out += '/';
    out += path;
    return out;
}

Result<std::string> dirname(std::string_view path) { return path_parts::dirname(path, parse(path)); }

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    return path_parts::basename(path, parse(path), ext);
}

Result<std::string> extname(std::string_view path) { return path_parts::extname(path, parse(path)); }

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string confine(std::string_view path) { return path_parts::confine(path, parse(path), k_separators); }

}  // namespace varnel::bridge::posix_path
