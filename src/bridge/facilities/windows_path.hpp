#pragma once

// Path texts read and written with Windows rules, as plain string logic so
// that it behaves the same on every host: slash and backslash both separate
// parts, a path may start with a prefix (a drive "C:", a share
// "\\server\share", a device "\\.\name", or a verbatim "\\?\..." form) and
// a root (a separator after the prefix). Results are joined with
// backslashes. Nothing here touches the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/windows_path_rules.hpp"

namespace varnel::bridge::windows_path {

// Prefix, root and the "." / ".." parts resolved: "." parts are dropped,
// ".." removes the part before it; at a root it has nothing to remove and
// is dropped, in a relative path with nothing before it it is kept (so
// "../a" stays "..\a" rather than silently becoming "a").
[[nodiscard]] std::string lexical_normal(std::string_view path);

// The page's normalize: lexical_normal; an empty result is "." for "." and
// ".." for ".."; a trailing separator on the input is kept as one trailing
// backslash; a leading verbatim prefix is removed where the plain form names
// the same file (windows_path::plain_form).
[[nodiscard]] std::string normalize(std::string_view path);

// The page's join: each non-empty element not ending in a separator gets a
// backslash, the elements are concatenated and lexical_normal'ed; "." when
// that is empty.
[[nodiscard]] std::string join(const std::vector<std::string>& paths);

// Windows' rule for joining `path` onto `base`: an absolute or
// drive-qualified path replaces the base; a rooted one keeps only the
// base's prefix; any other is appended after a backslash.
[[nodiscard]] std::string push(std::string_view base, std::string_view path);

// The path without its last part, as written ("a/b" -> "a", "a" -> "").
// Fails with "path does not have a parent".
[[nodiscard]] Result<std::string> dirname(std::string_view path);

// The extension of the last part without the dot. A name whose only dot
// starts it (".profile") has none. Fails with "path does not have an
// extension".
[[nodiscard]] Result<std::string> extname(std::string_view path);

// The last part, with `ext` cut from its end when it ends so. A path that
// ends in "..", or is only a prefix and root, has none: "path does not have
// a basename".
[[nodiscard]] Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);

// A drive with a root, a share, a device or a verbatim path.
[[nodiscard]] bool is_absolute(std::string_view path);

// A page path made safe to join below the program's folder: the prefix and
// root become one "_root_" part, ".." parts become "_up_", "." parts are
// dropped. The result is relative, so it can never leave that folder.
[[nodiscard]] std::string confine(std::string_view path);

}  // namespace varnel::bridge::windows_path
