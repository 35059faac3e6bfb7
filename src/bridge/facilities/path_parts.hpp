#pragma once

// What posix_path and windows_path share. Each reads the head of a path its
// own way (a root, or a Windows prefix and root); past the head a path is
// parts between runs of separators, and the questions about those parts
// (resolving "." and "..", the last part, its parent, its extension) are
// answered the same way for both. Plain string logic, no file system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace varnel::bridge::path_parts {

// A path style's separators: which characters separate parts, and the one
// written between parts of a result.
struct Separators {
    bool (*is_separator)(char);
    char written;
};

struct Span {
    std::size_t begin;
    std::size_t end;
};

struct SplitPath {
    // ".." at the start has nothing to remove.
    bool root = false;
    // Neither a prefix nor a root: a leading "." part names the current
    // folder.
    bool relative = false;
    std::size_t head_end = 0;  // prefix and root separators
    std::vector<Span> parts;   // non-empty, "." and ".." included
};

// The separators right after the first `head` characters end the head; the
// rest is split into parts. `root` and `relative` are left for the caller,
// who knows what the head means.
[[nodiscard]] SplitPath split(std::string_view path, std::size_t head, Separators seps);

[[nodiscard]] std::string_view part(std::string_view path, Span span);

// The parts with "." dropped and ".." removing the part before it; at a
// root it has nothing to remove and is dropped, in a relative path with
// nothing before it it is kept.
[[nodiscard]] std::vector<std::string_view> resolve(std::string_view path, const SplitPath& split);

[[nodiscard]] std::string join_parts(const std::vector<std::string_view>& parts, Separators seps);

// The page's normalize over `normal`, the style's lexical_normal of `path`:
// an empty result is "." for "." and ".." for ".."; a trailing separator on
// `path` is kept as one written separator.
[[nodiscard]] std::string normalize(std::string_view path, std::string normal, Separators seps);

// The page's join: each non-empty element not ending in a separator gets
// one, the elements are concatenated and put through `lexical_normal`; "."
// when that is empty.
[[nodiscard]] std::string join(const std::vector<std::string>& paths, Separators seps,
                               std::string (*lexical_normal)(std::string_view));

// The path without its last part, as written. Fails with "path does not
// have a parent".
[[nodiscard]] Result<std::string> dirname(std::string_view path, const SplitPath& split);

// The last part, with `ext` cut from its end when it ends so. Fails with
// "path does not have a basename" when there is no last part, or it is "."
// or "..".
[[nodiscard]] Result<std::string> basename(std::string_view path, const SplitPath& split,
                                           std::optional<std::string_view> ext);

// The extension of the last part without the dot; none for a name whose
// only dot starts it. Fails with "path does not have an extension".
[[nodiscard]] Result<std::string> extname(std::string_view path, const SplitPath& split);

// The path made relative and unable to leave the folder it is joined below:
// a head that is not relative becomes one "_root_" part, ".." parts become
// "_up_", "." parts are dropped.
[[nodiscard]] std::string confine(std::string_view path, const SplitPath& split, Separators seps);

}  // namespace varnel::bridge::path_parts
