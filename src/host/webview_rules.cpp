#include "host/webview_rules.hpp"

#include "common/http_status.hpp"

namespace varnel::host {

namespace {

std::string_view http_scheme(bool use_https_scheme) { return use_https_scheme ? "https" : "http"; }

}  // namespace

std::string app_origin(std::string_view app_scheme, SchemeForm form, bool use_https_scheme) {
    if (form == SchemeForm::custom_scheme) return std::string(app_scheme) + "://localhost";
    return std::string(http_scheme(use_https_scheme)) + "://" + std::string(app_scheme) + ".localhost";
}

std::string start_url(const WindowConfig& config, std::string_view app_scheme, SchemeForm form) {
    switch (config.url.kind) {
    case WindowUrl::Kind::external: return config.url.url->text();
    case WindowUrl::Kind::custom: {
        const Url& url = *config.url.url;
        if (form == SchemeForm::custom_scheme) return url.text();
        // N://localhost/path is reached as http://N.localhost/path.
        std::string out = app_origin(url.scheme(), form, config.use_https_scheme);
        out += url.path().empty() ? "/" : url.path();
        if (url.query()) out += "?" + *url.query();
        if (url.fragment()) out += "#" + *url.fragment();
        return out;
    }
    case WindowUrl::Kind::app: {
        // Leading slashes go so that exactly one follows the origin: "a.html" and "//a.html" give
        // the same address, and empty text gives the origin plus "/".
        std::string page = config.url.text;
        while (!page.empty() && page.front() == '/') page.erase(0, 1);
        return app_origin(app_scheme, form, config.use_https_scheme) + "/" + page;
    }
    }
    return "about:blank";
}

std::string private_scheme_filter(std::string_view scheme, bool use_https_scheme) {
    // The dot before the star ends the scheme name, so a filter for "app" does not also catch a
    // host such as "apple.localhost".
    return std::string(http_scheme(use_https_scheme)) + "://" + std::string(scheme) + ".*";
}

std::string handler_url(std::string_view request_url, std::string_view scheme, bool use_https_scheme) {
    const std::string from = std::string(http_scheme(use_https_scheme)) + "://" + std::string(scheme) + ".";
    const std::string to = std::string(scheme) + "://";
    std::string out;
    // Each replacement is shorter than the text it replaces, so the result fits this one
    // reservation.
    out.reserve(request_url.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = request_url.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(request_url.substr(at, hit - at));
        out += to;
    }
    out.append(request_url.substr(at));
    return out;
}

bool is_header_text(std::string_view text) {
    // CR and LF lie below 0x20, so a value that passes cannot end its line in the header block
    // early. Bytes from 0x80 up fail too, and empty text passes.
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

std::string response_header_block(const HeaderList& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        if (!is_header_text(value)) continue;
        out += name;
        out += ": ";
        out += value;
        out += '\n';
    }
    return out;
}

std::string_view response_reason_phrase(int status) { return standard_reason_phrase(status).value_or("OK"); }

HttpReply unanswered_reply() {
    return HttpReply{
        500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, "the shell did not answer"};
}

std::string browser_arguments(const WindowConfig& config) {
    // Configured arguments replace the defaults as a whole, and the proxy setting is then not
    // read.
    if (config.additional_browser_args) return *config.additional_browser_args;
    std::string out =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
    if (config.proxy_url) {
        const Url& proxy = *config.proxy_url;
        // The runtime takes http and SOCKS5 proxies; other schemes are not
        // passed on.
        if (proxy.scheme() == "http" || proxy.scheme() == "socks5") {
            out += " --proxy-server=" + proxy.scheme() + "://" + proxy.host();
            if (auto port = proxy.port_or_default()) out += ":" + std::to_string(*port);
        }
    }
    return out;
}

std::string failed_load_report(std::string_view address, std::string_view reason) {
    // With neither character present, end is npos and substr keeps the whole address.
    const auto end = address.find_first_of("?#");
    std::string line = "varnel: the page at ";
    line += address.substr(0, end);
    line += " could not be loaded: ";
    line += reason;
    return line;
}

}  // namespace varnel::host
