/*
 * Splits a URL pattern once into scheme, host, port and path, so that a match only has to compare
 * parts. parse() lower-cases the scheme and host and reduces a missing path to "*"; matches() then
 * tests the parts in turn and stops at the first that differs. Text input goes through Url::parse
 * first and then takes the same route as a parsed URL.
 */
#include "config/url_pattern.hpp"

#include "config/glob.hpp"

#include <algorithm>
#include <cctype>

namespace varnel {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
    // Groups, modifiers and regular expressions are URL Pattern syntax we
    // do not support; refusing them beats matching them literally.
    if (pattern.find_first_of("(){}?+") != std::string_view::npos) {
        return fail("unsupported URL pattern syntax in \"" + std::string(pattern) + "\"");
    }
    UrlPattern out;
    out.m_text = pattern;
    const auto sep = pattern.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return fail("URL pattern \"" + std::string(pattern) + "\" has no scheme");
    out.m_scheme = lower(pattern.substr(0, sep));
    std::string_view rest = pattern.substr(sep + 3);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.m_path = slash == std::string_view::npos ? "*" : std::string(rest.substr(slash));
    if (const auto colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        out.m_port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        if (out.m_port != "*" &&
            (out.m_port.empty() || !std::ranges::all_of(out.m_port, [](char c) { return c >= '0' && c <= '9'; }))) {
            return fail("URL pattern \"" + std::string(pattern) + "\" has an invalid port");
        }
    }
    if (authority.empty()) return fail("URL pattern \"" + std::string(pattern) + "\" has no host");
    out.m_host = lower(authority);
    if (out.m_path == "/*") out.m_path = "*";
    return out;
}

bool UrlPattern::matches(const Url& url) const {
    if (!glob_match(m_scheme, url.scheme(), GlobSyntax::star_only)) return false;
    if (!glob_match(m_host, url.host(), GlobSyntax::star_only)) return false;
    if (m_port != "*") {
        const std::string actual = url.port() ? std::to_string(*url.port()) : std::string();
        if (m_port != actual) {
            // An explicit default port in the pattern equals no port.
            const auto def = default_port(url.scheme());
            // With the pattern port "443" and an https URL that carries no port, actual is empty
            // and the scheme's default decides. An empty pattern port against "8080" fails here,
            // because actual is not empty.
            if (!(actual.empty() && def && m_port == std::to_string(*def))) return false;
        }
    }
    return glob_match(m_path, url.path(), GlobSyntax::star_only);
}

bool UrlPattern::matches(std::string_view url) const {
    auto parsed = Url::parse(url);
    // Text that does not parse as a URL matches no pattern.
    return parsed && matches(*parsed);
}

}  // namespace varnel
