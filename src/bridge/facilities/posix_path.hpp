#pragma once

// Path texts read and written with POSIX rules, the counterpart of
// windows_path for hosts whose file system is POSIX: only "/" separates
// parts (a backslash is an ordinary character of a name), a path is
// absolute when it starts with "/", and there are no drives, shares or
// verbatim forms. Results are joined with "/". Nothing here touches the
// file system. Each operation answers the question its windows_path
// namesake answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace varnel::bridge::posix_path {

// The root and the "." / ".." parts resolved: "." parts are dropped, ".."
// removes the part before it; at the root it has nothing to remove and is
// dropped, in a relative path with nothing before it it is kept.
[[nodiscard]] std::string lexical_normal(std::string_view path);

// The page's normalize: lexical_normal; an empty result is "." for "." and
// ".." for ".."; a trailing separator on the input is kept as one "/".
[[nodiscard]] std::string normalize(std::string_view path);

// The page's join: each non-empty element not ending in "/" gets one, the
// elements are concatenated and lexical_normal'ed; "." when that is empty.
[[nodiscard]] std::string join(const std::vector<std::string>& paths);

// `path` joined onto `base`: an absolute path replaces the base, any other
// is appended after a "/".
[[nodiscard]] std::string push(std::string_view base, std::string_view path);

// The path without its last part, as written ("a/b" -> "a", "a" -> "",
// "/a" -> "/"). Fails with "path does not have a parent".
[[nodiscard]] Result<std::string> dirname(std::string_view path);

// The extension of the last part without the dot. A name whose only dot
// starts it (".profile") has none. Fails with "path does not have an
// extension".
[[nodiscard]] Result<std::string> extname(std::string_view path);

// The last part, with `ext` cut from its end when it ends so. A path that
// ends in "..", or is only the root, has none: "path does not have a
// basename".
[[nodiscard]] Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);

// Starts with "/".
[[nodiscard]] bool is_absolute(std::string_view path);

// A page path made safe to join below the program's folder: the root
// becomes one "_root_" part, ".." parts become "_up_", "." parts are
// dropped. The result is relative, so it can never leave that folder.
[[nodiscard]] std::string confine(std::string_view path);

}  // namespace varnel::bridge::posix_path
