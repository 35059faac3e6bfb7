#pragma once

// The URL patterns a Remote permission entry carries. Supported: the pattern
// forms such an entry needs, a subset of the WHATWG URL Pattern syntax:
//
//   scheme://host[:port][/path]
//
// where each component is literal text in which "*" matches any run of
// characters. The host "*.example.com" therefore matches "a.example.com" and
// "a.b.example.com" but not "example.com". A missing port matches the
// scheme's default port only; ":*" matches any. A missing path matches every
// path, as does "/*". Query and fragment are never compared. Named groups,
// regular expressions and optional parts are not supported and are refused
// when the pattern is parsed.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/url.hpp"

namespace varnel {

class UrlPattern {
public:
    [[nodiscard]] static Result<UrlPattern> parse(std::string_view pattern);

    [[nodiscard]] bool matches(const Url& url) const;
    [[nodiscard]] bool matches(std::string_view url) const;

    [[nodiscard]] const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
    std::string m_scheme;
    std::string m_host;
    std::string m_port;  // empty: the scheme's default
    std::string m_path;
};

}  // namespace varnel
