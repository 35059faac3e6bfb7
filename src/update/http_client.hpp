#pragma once

// The update client's HTTP layer: one GET at a time on libcurl, the same
// code on every platform (OpenSSL on Linux, Schannel on Windows).
//
// Server certificates are always verified against the system's trust store
// unless a leniency flag of the configuration says otherwise. Without an
// explicit proxy, libcurl's usual proxy environment variables apply.
//
// Failures are texts in the form the update messages use: a kind
// ("builder error", "error sending request", "error following redirect",
// "request or response body error", "error decoding response body")
// followed by " for url (URL)". get() blocks the calling thread (a worker
// thread); it may run on several threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/url.hpp"

namespace varnel::update {

// The fixed product token sent as User-Agent.
inline constexpr std::string_view user_agent = "varnel-updater/0.1.0";

// Request headers in the order they are sent. Names compare without regard
// to case.
class HeaderList {
public:
    // Replaces every earlier value of `name`. Errors: "invalid HTTP header
    // name", "failed to parse header value".
    [[nodiscard]] Result<void> set(std::string_view name, std::string_view value);
    // Adds one more value of `name`, keeping earlier ones.
    [[nodiscard]] Result<void> append(std::string_view name, std::string_view value);

    [[nodiscard]] bool contains(std::string_view name) const noexcept;
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return m_entries; }

    friend bool operator==(const HeaderList&, const HeaderList&) = default;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

struct HttpSettings {
    std::optional<std::chrono::milliseconds> timeout;  // whole request, connect to end of body
    std::optional<Url> proxy;                          // for every scheme
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
};

// What the caller does with the response once its head has arrived.
enum class BodyChoice { read, skip };

struct ResponseHead {
    long status = 0;
    // The final response's headers, names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const noexcept;
};

struct ResponseHandler {
    // Once, when the final response's head is complete (after redirects).
    std::function<BodyChoice(const ResponseHead&)> on_head;
    // Per body chunk, in network-delivered sizes. Returning false stops the
    // transfer with "request or response body error".
    std::function<bool(std::span<const std::uint8_t>)> on_body;
};

// Whether a client can be built from `settings`: "builder error" for a
// proxy whose scheme is not http, https or socks.
[[nodiscard]] Result<void> check_http_settings(const HttpSettings& settings);

// Sends GET `url` with `headers` (then User-Agent) and feeds the response
// to `handler`. Returns once the body has ended or been skipped; an error
// when no response came or the body could not be read to its end.
[[nodiscard]] Result<void> http_get(const Url& url, const HeaderList& headers, const HttpSettings& settings,
                                    const ResponseHandler& handler);

// The standard reason phrase of a status code, or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status) noexcept;

namespace testing {
// Trust anchors for tests: a PEM file that replaces the system's store.
// Production code never calls this; empty restores the system's store.
void set_trust_anchor_file(std::string path);
}  // namespace testing

}  // namespace varnel::update
