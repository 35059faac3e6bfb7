#pragma once

// A small absolute-URL parser and writer, following the WHATWG URL standard
// for what this program meets: the special schemes (http, https, ws, wss,
// ftp, file) with an authority, and other schemes with either an authority
// ("varnel://localhost/x") or an opaque path ("data:text/plain,x").
//
// Not supported, because nothing here needs them: relative references,
// internationalised (non-ASCII) host names, and IPv4 numbers written in
// other forms than dotted decimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace varnel {

class Url {
public:
    // Parses absolute URL text. Errors: "relative URL without a base",
    // "empty host", "invalid port number", "invalid domain character",
    // "invalid IPv6 address".
    [[nodiscard]] static Result<Url> parse(std::string_view text);

    [[nodiscard]] const std::string& scheme() const noexcept { return m_scheme; }
    [[nodiscard]] const std::string& username() const noexcept { return m_username; }
    [[nodiscard]] const std::string& password() const noexcept { return m_password; }
    // Empty for URLs without an authority.
    [[nodiscard]] const std::string& host() const noexcept { return m_host; }
    [[nodiscard]] bool has_authority() const noexcept { return m_has_authority; }
    // The explicit port, absent when the URL names none or names the
    // scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return m_port; }
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const noexcept;
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // Without the leading "?" / "#"; absent when the URL has none.
    [[nodiscard]] const std::optional<std::string>& query() const noexcept { return m_query; }
    [[nodiscard]] const std::optional<std::string>& fragment() const noexcept { return m_fragment; }

    [[nodiscard]] bool is_special() const noexcept;

    // The serialised origin: scheme://host[:port] for http(s), ws(s) and
    // ftp, "null" for every other scheme (an opaque origin).
    [[nodiscard]] std::string origin() const;

    // The normalised text form.
    [[nodiscard]] const std::string& text() const noexcept { return m_text; }

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.m_text == b.m_text; }

private:
    void serialise();

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    bool m_has_authority = false;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    std::string m_text;
};

// Default port of a special scheme, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace varnel
