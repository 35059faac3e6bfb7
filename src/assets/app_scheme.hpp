#pragma once

// The application scheme: serves the asset store to web views. Host
// independent: the web view host hands every request for the application
// host to serve() and writes the response back. Any thread; no state.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.hpp"
#include "common/http_message.hpp"
#include "config/app_config.hpp"

namespace varnel {

class AppScheme {
public:
    // `scheme` is the application scheme's name (the bridge prefix, lower case).
    AppScheme(const AssetStore& store, std::string scheme) : m_store(store), m_scheme(std::move(scheme)) {}

    // `request_url` arrives as scheme + "://localhost" + path; `window_origin`
    // is the requesting web view's origin (see window_origin()).
    [[nodiscard]] HttpReply serve(std::string_view request_url, std::string_view window_origin) const;

    [[nodiscard]] const std::string& scheme() const noexcept { return m_scheme; }

private:
    const AssetStore& m_store;
    std::string m_scheme;
};

// The origin the application scheme names in Access-Control-Allow-Origin,
// computed once per web view from its start URL: "null" for data URLs and
// opaque origins, scheme://host[:port] for http(s), and for any other scheme
// "http://" (or "https://" under useHttpsScheme) + scheme + ".localhost".
[[nodiscard]] std::string window_origin(const Url& start_url, bool use_https_scheme);

}  // namespace varnel
