#include "update/http_client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/ascii.hpp"
#include "common/http_status.hpp"
#include "update/curl_library.hpp"

namespace varnel::update {

namespace {

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Visible ASCII, blanks, tabs and bytes above 0x7F; no other control byte.
bool valid_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::mutex trust_anchor_mutex;
std::string trust_anchor_file;  // empty: the system's store

std::string current_trust_anchor_file() {
    std::lock_guard lock(trust_anchor_mutex);
    return trust_anchor_file;
}

struct CurlDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct SlistDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// Bounds the response head, so that a hostile server cannot make us buffer
// headers without end.
constexpr std::size_t max_head_bytes = 256 * 1024;

struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* handle = nullptr;
    const ResponseHandler* handler = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    bool redirected = false;  // a redirect answer was read and is being followed
    bool skipped = false;
    bool stopped_by_caller = false;
    bool head_too_large = false;
    std::size_t head_bytes = 0;
};

// libcurl follows a redirect only when its Location has a value: one that
// is empty or blank is ignored, and the redirect answer itself is then the
// final one, to be read and judged by its status like any other.
bool is_followed_redirect(long status, const ResponseHead& head) {
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const auto location = head.header("Location");
    return redirect && location && !trim(*location).empty();
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Trailers of a chunked body arrive here too; the head is already out.
    if (t->head_delivered) return length;
    t->head_bytes += length;
    if (t->head_bytes > max_head_bytes) {
        t->head_too_large = true;
        return 0;
    }
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();
        return length;
    }
    if (trim(line).empty()) {
        long status = 0;
        t->curl->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return length;
        if (is_followed_redirect(status, t->head)) {
            t->redirected = true;
            return length;
        }
        t->head.status = status;
        t->head_delivered = true;
        if (t->handler->on_head && t->handler->on_head(t->head) == BodyChoice::skip) {
            t->skipped = true;
            return 0;
        }
        return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!t->head_delivered) return 0;
    if (t->handler->on_body &&
        !t->handler->on_body(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length))) {
        t->stopped_by_caller = true;
        return 0;
    }
    return length;
}

std::string for_url(std::string_view kind, const Url& url) {
    return std::string(kind) + " for url (" + url.text() + ")";
}

}  // namespace

Result<void> HeaderList::set(std::string_view name, std::string_view value) {
    if (!valid_name(name)) return fail("invalid HTTP header name");
    if (!valid_value(value)) return fail("failed to parse header value");
    std::erase_if(m_entries, [&](const auto& entry) { return ascii::equals_ignoring_case(entry.first, name); });
    m_entries.emplace_back(std::string(name), std::string(value));
    return {};
}

Result<void> HeaderList::append(std::string_view name, std::string_view value) {
    if (!valid_name(name)) return fail("invalid HTTP header name");
    if (!valid_value(value)) return fail("failed to parse header value");
    m_entries.emplace_back(std::string(name), std::string(value));
    return {};
}

bool HeaderList::contains(std::string_view name) const noexcept {
    return std::ranges::any_of(m_entries,
                               [&](const auto& entry) { return ascii::equals_ignoring_case(entry.first, name); });
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const noexcept {
    for (const auto& [key, value] : headers) {
        if (ascii::equals_ignoring_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

Result<void> check_http_settings(const HttpSettings& settings) {
    if (settings.proxy) {
        static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        if (std::ranges::find(schemes, settings.proxy->scheme()) == std::end(schemes)) return fail("builder error");
    }
    return {};
}

Result<void> http_get(const Url& url, const HeaderList& headers, const HttpSettings& settings,
                      const ResponseHandler& handler) {
    if (auto usable = check_http_settings(settings); !usable) return usable;
    auto library = curl_library();
    if (!library) return fail(for_url("error sending request", url) + ": " + library.error().message());
    const CurlLibrary& curl = **library;
    std::unique_ptr<CURL, CurlDeleter> handle(curl.easy_init(), CurlDeleter{&curl});
    if (!handle) return fail(for_url("builder error", url));
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list(nullptr, SlistDeleter{&curl});
    for (const auto& [name, value] : headers.entries()) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl.slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) return fail(for_url("builder error", url));
        (void)header_list.release();
        header_list.reset(grown);
    }

    Transfer transfer;
    transfer.curl = &curl;
    transfer.handle = h;
    transfer.handler = &handler;

    const std::string url_text = url.text();
    const std::string anchors = current_trust_anchor_file();
    const std::string proxy_text = settings.proxy ? settings.proxy->text() : std::string();
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl.easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_URL, url_text.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not take a request that began under TLS out of it:
    // the manifest, the package and the caller's headers would cross the
    // network in the clear.
    set(CURLOPT_REDIR_PROTOCOLS_STR, url.scheme() == "https" ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_USERAGENT, user_agent.data());
    set(CURLOPT_HTTPHEADER, header_list.get());
    // A proxy's own CONNECT answer must not be mistaken for the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L);
    set(CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L);
    if (!anchors.empty()) {
        set(CURLOPT_CAINFO, anchors.c_str());
        // Without this, a libcurl built with a CA folder (Debian's) would
        // still trust the system's store beside the file. A TLS backend with
        // no CA folder (Schannel) refuses the option, and has nothing to undo.
        (void)curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (settings.timeout)
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, settings.timeout->count())));
    if (settings.proxy) {
        set(CURLOPT_PROXY, proxy_text.c_str());
        // An explicit proxy serves every host: no_proxy must not bypass it.
        set(CURLOPT_NOPROXY, "");
    }
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body_data);
    set(CURLOPT_WRITEDATA, &transfer);
    if (!ok) return fail(for_url("builder error", url));

    const CURLcode code = curl.easy_perform(h);
    if (transfer.skipped) return {};
    if (code == CURLE_OK) {
        if (!transfer.head_delivered) return fail(for_url("error sending request", url));
        return {};
    }
    if (transfer.stopped_by_caller) return fail(for_url("request or response body error", url));
    if (transfer.head_too_large) return fail(for_url("error sending request", url));
    if (code == CURLE_TOO_MANY_REDIRECTS) return fail(for_url("error following redirect", url));
    // libcurl refuses a redirect to a protocol it may not follow as an
    // unsupported protocol; the request itself was sent under an allowed one.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirected) {
        return fail(for_url("error following redirect", url));
    }
    if (transfer.head_delivered) return fail(for_url("request or response body error", url));
    return fail(for_url("error sending request", url));
}

std::string_view reason_phrase(long status) noexcept {
    return standard_reason_phrase(status).value_or("<unknown status code>");
}

namespace testing {

void set_trust_anchor_file(std::string path) {
    std::lock_guard lock(trust_anchor_mutex);
    trust_anchor_file = std::move(path);
}

}  // namespace testing

}  // namespace varnel::update
