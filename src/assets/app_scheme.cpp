#include "assets/app_scheme.hpp"

#include "assets/asset_path.hpp"
#include "assets/content_type.hpp"
#include "common/utf8.hpp"

namespace varnel {

HttpReply AppScheme::serve(std::string_view request_url, std::string_view origin) const {
    // 1. Query and fragment are ignored.
    std::string_view text = request_url.substr(0, request_url.find_first_of("?#"));
    // 2. Only the path after scheme://localhost counts.
    std::string_view raw_path;
    const std::string lead = m_scheme + "://localhost";
    if (text.starts_with(lead)) raw_path = text.substr(lead.size());
    // 3. One trailing "/" goes.
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    // 4. Percent-decoding with U+FFFD for invalid UTF-8.
    std::string path = percent_decode_lossy(raw_path);
    // 5. The bare host is the index page.
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // 6. Lookups in order; each candidate goes through the path rules first.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    std::optional<std::string> body;
    for (const auto& candidate : candidates) {
        if ((body = m_store.get(to_asset_path(candidate)))) break;
    }

    HttpReply response;
    if (!body) {
        // 7. The only failure in practice: a missing file.
        response.status = 500;
        response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
        response.body = "asset not found: " + path;
        return response;
    }

    // 8. SVG by extension (a signature would call it XML); everything else
    // by signature first.
    std::string_view type;
    if (!path.ends_with(".svg")) {
        type = sniff_content_type(*body);
        if (type == "text/plain") type = {};
    }
    if (type.empty()) type = content_type_by_extension(path);

    response.status = 200;
    response.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", std::string(type)}};
    response.body = std::move(*body);
    return response;
}

std::string window_origin(const Url& start_url, bool use_https_scheme) {
    const std::string& scheme = start_url.scheme();
    if (scheme == "data") return "null";
    if (scheme == "http" || scheme == "https") {
        return start_url.host().empty() ? "null" : start_url.origin();
    }
    return (use_https_scheme ? "https://" : "http://") + scheme + ".localhost";
}

}  // namespace varnel
