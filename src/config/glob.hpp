#pragma once

#include <string_view>

namespace varnel {

// Shell-style glob over a whole text, case-sensitive: "*" matches any run of
// characters (including none), "?" exactly one character, "[abc]", "[a-z]"
// one character of the set and "[!abc]" / "[^abc]" one character outside it.
// "\" takes the next character literally. Characters are bytes: a pattern
// "?" matches one byte of a multi-byte UTF-8 letter, which no label here has.
//
// With GlobSyntax::star_only, "*" is the only wildcard and every other
// character is literal (URL patterns).
enum class GlobSyntax { full, star_only };
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text,
                              GlobSyntax syntax = GlobSyntax::full) noexcept;

}  // namespace varnel
