#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/ascii.hpp"

namespace varnel {

namespace {

constexpr std::string_view k_hex = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares exactly, so the scheme must already be in lower case, as parse() stores it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

enum class EncodeSet { fragment, query, special_query, path, userinfo, opaque };

// '%' is in none of the sets, so escapes already written are not encoded twice: "%20" stays "%20",
// and a bare '%' is kept too. Controls, DEL and bytes beyond ASCII are encoded in every set, even
// `opaque`.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7f) return true;
    switch (set) {
    case EncodeSet::opaque: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
               c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
               c == ']' || c == '^' || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    // Unsigned, so that both halves of a byte above 0x7F index the table within 0..15. The UTF-8
    // bytes C3 A9 become "%C3%A9".
    for (unsigned char c : text) {
        if (needs_encoding(c, set)) {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string lower;
    for (char c : s) lower += ascii::to_lower(c);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Splits a hierarchical path into segments, drops "." segments and lets ".."
// remove its predecessor, as browsers do.
std::string normalise_path(std::string_view raw, bool special) {
    std::vector<std::string> segments;
    std::size_t pos = 0;
    // The first slash is skipped because the output puts one before every segment. An empty path
    // and "/" both yield one empty segment and so "/".
    if (!raw.empty() && (raw[0] == '/' || (special && raw[0] == '\\'))) pos = 1;
    bool trailing_slash_needed = false;
    while (true) {
        std::size_t end = pos;
        while (end < raw.size() && raw[end] != '/' && !(special && raw[end] == '\\')) ++end;
        const std::string_view segment = raw.substr(pos, end - pos);
        const bool last = end >= raw.size();
        if (is_double_dot(segment)) {
            // At the root there is nothing to remove, so ".." cannot climb above it: "/../a" gives
            // "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end still names a directory, so its slash is kept: "/a/b/.."
            // gives "/a/", not "/a".
            trailing_slash_needed = last;
        } else if (is_single_dot(segment)) {
            trailing_slash_needed = last;
        } else {
            std::string encoded;
            append_encoded(encoded, segment, EncodeSet::path);
            // Empty segments are kept as well: "/a//b" comes out unchanged.
            segments.push_back(std::move(encoded));
            trailing_slash_needed = false;
        }
        if (last) break;
        pos = end + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += '/';
        out += segment;
    }
    if (trailing_slash_needed || out.empty()) out += '/';
    return out;
}

Result<std::string> parse_ipv6(std::string_view text) {
    // Validates the form and writes it back in lower case; compression is
    // kept as written, which is enough to compare hosts we produce ourselves.
    if (text.empty()) return fail("invalid IPv6 address");
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    std::string out;
    if (text.starts_with("::")) {
        compressed = true;
        i = 2;
        out = "::";
    }
    while (i < text.size()) {
        std::size_t start = i;
        while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
        if (i == start || i - start > 4) return fail("invalid IPv6 address");
        for (std::size_t k = start; k < i; ++k) out += ascii::to_lower(text[k]);
        ++groups;
        if (i == text.size()) break;
        if (text[i] != ':') return fail("invalid IPv6 address");
        ++i;
        out += ':';
        if (i < text.size() && text[i] == ':') {
            if (compressed) return fail("invalid IPv6 address");
            compressed = true;
            ++i;
            out += ':';
        } else if (i == text.size()) {
            return fail("invalid IPv6 address");
        }
    }
    if (groups > 8 || (!compressed && groups != 8)) return fail("invalid IPv6 address");
    return out;
}

Result<std::string> parse_host(std::string_view raw, bool special) {
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']')) return fail("invalid IPv6 address");
        auto v6 = parse_ipv6(raw.substr(1, raw.size() - 2));
        if (!v6) return propagate(v6);
        return "[" + *v6 + "]";
    }
    if (!special) {
        // An opaque host may hold percent escapes and non-ASCII text, but
        // none of the characters that delimit the parts of a URL: with one
        // of them the written text would read back as another URL.
        for (const char c : raw) {
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
                c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
                c == '|') {
                return fail("invalid domain character");
            }
        }
        std::string out;
        append_encoded(out, raw, EncodeSet::opaque);
        return out;
    }
    if (raw.empty()) return fail("empty host");
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            return fail("invalid domain character");
        }
        if (static_cast<unsigned char>(c) >= 0x80) return fail("invalid domain character");
        if (c <= ' ' || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' ||
            c == '\\' || c == ']' || c == '^' || c == '|' || c == '\x7f') {
            return fail("invalid domain character");
        }
        out += ascii::to_lower(c);
    }
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const noexcept { return is_special_scheme(m_scheme); }

std::optional<std::uint16_t> Url::port_or_default() const noexcept { return m_port ? m_port : default_port(m_scheme); }

Result<Url> Url::parse(std::string_view input) {
    // Leading and trailing C0 controls and blanks are stripped; tabs and line
    // breaks anywhere are removed, as the standard says.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }

    Url url;
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return fail("relative URL without a base");
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return fail("relative URL without a base");
        }
        url.m_scheme += ascii::to_lower(c);
    }
    const bool special = is_special_scheme(url.m_scheme);
    std::string_view rest = std::string_view(text).substr(colon + 1);

    // Fragment and query come off the end first.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        std::string fragment;
        append_encoded(fragment, rest.substr(hash + 1), EncodeSet::fragment);
        url.m_fragment = std::move(fragment);
        rest = rest.substr(0, hash);
    }
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    const bool has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    if (special && !has_authority) {
        // "https:host/x" and "https:/host/x" are read as "https://host/x".
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (has_authority) {
        rest.remove_prefix(2);
    }

    std::string_view path_part = rest;
    if (special || has_authority) {
        url.m_has_authority = true;
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
        std::string_view authority = rest.substr(0, end);
        path_part = rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            auto sep = userinfo.find(':');
            append_encoded(url.m_username, userinfo.substr(0, sep), EncodeSet::userinfo);
            if (sep != std::string_view::npos)
                append_encoded(url.m_password, userinfo.substr(sep + 1), EncodeSet::userinfo);
        }
        std::string_view host = authority;
        std::string_view port;
        bool has_port = false;
        const std::size_t bracket = authority.rfind(']');
        const std::size_t port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
            has_port = true;
        }
        if (special && url.m_scheme != "file" && host.empty()) return fail("empty host");
        // A port needs a host to belong to.
        if (has_port && host.empty()) return fail("empty host");
        if (!host.empty()) {
            auto parsed = parse_host(host, special);
            if (!parsed) return propagate(parsed);
            url.m_host = std::move(*parsed);
        }
        if (has_port && !port.empty()) {
            std::uint32_t value = 0;
            for (char c : port) {
                if (!is_digit(c)) return fail("invalid port number");
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                if (value > 65535) return fail("invalid port number");
            }
            if (default_port(url.m_scheme) != static_cast<std::uint16_t>(value)) {
                url.m_port = static_cast<std::uint16_t>(value);
            }
        }
    }

    std::string_view query_part;
    bool has_query = false;
    if (auto q = path_part.find('?'); q != std::string_view::npos) {
        query_part = path_part.substr(q + 1);
        path_part = path_part.substr(0, q);
        has_query = true;
    }
    if (url.m_has_authority) {
        if (special || !path_part.empty()) url.m_path = normalise_path(path_part, special);
    } else if (!path_part.empty() && path_part.front() == '/') {
        url.m_path = normalise_path(path_part, false);
    } else {
        append_encoded(url.m_path, path_part, EncodeSet::opaque);
    }
    if (has_query) {
        std::string query;
        append_encoded(query, query_part, special ? EncodeSet::special_query : EncodeSet::query);
        url.m_query = std::move(query);
    }
    url.serialise();
    return url;
}

void Url::serialise() {
    m_text = m_scheme + ":";
    if (m_has_authority) {
        m_text += "//";
        if (!m_username.empty() || !m_password.empty()) {
            m_text += m_username;
            if (!m_password.empty()) m_text += ":" + m_password;
            m_text += "@";
        }
        m_text += m_host;
        if (m_port) m_text += ":" + std::to_string(*m_port);
    }
    m_text += m_path;
    if (m_query) m_text += "?" + *m_query;
    if (m_fragment) m_text += "#" + *m_fragment;
}

std::string Url::origin() const {
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp") {
        std::string out = m_scheme + "://" + m_host;
        if (m_port) out += ":" + std::to_string(*m_port);
        return out;
    }
    return "null";
}

}  // namespace varnel
