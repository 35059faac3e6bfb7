/*
 * Finds out whether a release should be offered and gathers what the download and install stages
 * need. Configuration becomes an UpdateContext, create() checks it and applies the caller's
 * options, and check() then asks the endpoints in order until one gives a readable manifest.
 * check() works on local copies and leaves the checker unchanged, so it can be repeated. The
 * setters take effect from the next check() on.
 */
#include "update/update_checker.hpp"

#include "os/os.hpp"

namespace varnel::update {

namespace {

// Large enough for any real manifest; stops an endless answer.
constexpr std::size_t max_manifest_bytes = 16 * 1024 * 1024;

std::string join_for_url(std::string_view kind, const Url& url) {
    return std::string(kind) + " for url (" + url.text() + ")";
}

}  // namespace

// The name becomes part of the platform key looked up in the manifest, as in "windows-x86_64", so
// changing a spelling here makes published entries unfindable.
std::string_view build_arch() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
#error "the update client knows no processor name for this build"
#endif
}

// Without an "updater" entry the settings keep their defaults, and it is create() that later
// refuses the empty endpoint list.
Result<UpdateContext> UpdateContext::from_config(const AppConfig& config) {
    UpdateContext context;
    if (const auto it = config.facilities.find("updater"); it != config.facilities.end()) {
        auto settings = UpdateSettings::from_json(nlohmann::json(it->second));
        if (!settings) return propagate(settings);
        context.settings = std::move(*settings);
    }
    context.current_version = config.package.version;
    context.app_name = config.product_name;
    return context;
}

HttpSettings http_settings(const UpdateSettings& settings, std::optional<std::chrono::milliseconds> timeout,
                           const std::optional<Url>& proxy) {
    HttpSettings http;
    http.timeout = timeout;
    http.proxy = proxy;
    http.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
    http.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
    return http;
}

Result<UpdateChecker> UpdateChecker::create(UpdateContext context, const CheckOptions& options) {
    if (context.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    // The installer is written beside nothing of ours, but an executable
    // without a readable path or parent folder cannot be replaced either.
    auto exe = os::executable_path();
    if (!exe) return propagate(exe);
    // A bare file name has no parent path, and a root directory is its own parent; both are
    // refused.
    if (!exe->has_parent_path() || exe->parent_path() == *exe)
        return fail("Failed to determine updater package extract path.");

    UpdateChecker checker(std::move(context));
    for (const auto& [name, value] : options.headers) {
        if (auto r = checker.set_header(name, value); !r) return propagate(r);
    }
    checker.m_timeout = options.timeout;
    checker.m_proxy = options.proxy;
    checker.m_target = options.target;
    // Without the flag the rule stays at newer_only, the member's initial value.
    if (options.allow_downgrades) checker.m_rule = VersionRule::any_different;
    return checker;
}

Result<void> UpdateChecker::set_header(std::string_view name, std::string_view value) {
    return m_headers.set(name, value);
}

Result<std::optional<UpdateInfo>> UpdateChecker::check() const {
    // The default Accept header goes into this copy only. m_headers itself is handed on in the
    // UpdateInfo, so the download does not inherit a request for JSON.
    HeaderList request_headers = m_headers;
    if (!request_headers.contains("Accept")) {
        if (auto r = request_headers.append("Accept", "application/json"); !r) return propagate(r);
    }
    // The default fills the URL placeholder and the UpdateInfo. m_target is still passed to
    // choose_platform as it is, because there a set value means an exact key and an unset one
    // means a search built from "windows".
    const std::string target = m_target.value_or("windows");
    const std::string current = m_context.current_version.to_string();
    const HttpSettings settings = http_settings(m_context.settings, m_timeout, m_proxy);

    std::optional<Error> last_error;
    std::optional<JsonDocument> document;
    std::optional<UpdateManifest> manifest;
    // A failed request or an unreadable manifest is remembered and the next endpoint is tried; a
    // status outside 200 to 299 moves on without being remembered. So a refused connection
    // followed by a 404 reports the connection error, while two 404s end in the general message
    // below.
    for (const Url& endpoint : m_context.settings.endpoints) {
        auto url = expand_endpoint(endpoint, current, target, m_context.arch, m_context.bundle_type);
        if (!url) return propagate(url);
        // A client that cannot be built is no endpoint's fault: stop at once.
        if (auto usable = check_http_settings(settings); !usable) return propagate(usable);

        long status = 0;
        std::string body;
        ResponseHandler handler;
        handler.on_head = [&](const ResponseHead& head) {
            status = head.status;
            return (status >= 200 && status <= 299 && status != 204) ? BodyChoice::read : BodyChoice::skip;
        };
        handler.on_body = [&](std::span<const std::uint8_t> chunk) {
            // Tested before appending, so `body` never grows past the limit; exactly 16 MiB still
            // fits.
            if (body.size() + chunk.size() > max_manifest_bytes) return false;
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        };
        auto sent = http_get(*url, request_headers, settings, handler);
        if (!sent) {
            // A body that broke off is the server's answer gone wrong, not a
            // missing answer: it ends the check.
            if (status >= 200 && status <= 299) return propagate(sent);
            last_error = sent.error();
            continue;
        }
        // 204 is a full answer, no update: later endpoints are not asked and an earlier endpoint's
        // error is dropped.
        if (status == 204) return std::optional<UpdateInfo>();
        if (status < 200 || status > 299) continue;

        // Text that is not JSON ends the check, whereas JSON that is no valid manifest only passes
        // the turn to the next endpoint.
        auto parsed = JsonDocument::parse(body);
        if (!parsed) return fail(join_for_url("error decoding response body", *url));
        auto read = UpdateManifest::read(*parsed);
        if (!read) {
            last_error = read.error();
            continue;
        }
        // Clears what earlier endpoints left behind; otherwise the test after the loop would
        // report their error despite this manifest.
        last_error.reset();
        document = std::move(parsed);
        manifest = std::move(*read);
        break;
    }
    if (last_error) return std::unexpected(*last_error);
    if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

    const bool update = is_update(m_context.current_version, manifest->version, m_rule);
    // The entry is chosen even when there is no update, so that a manifest
    // that lacks this platform is reported either way.
    auto entry = choose_platform(*manifest, m_target, target, m_context.arch, m_context.bundle_type);
    if (!entry) return propagate(entry);
    if (!update) return std::optional<UpdateInfo>();

    auto launch_args = os::command_line_arguments();
    if (!launch_args) return propagate(launch_args);

    // `document` was set together with `manifest`, so it holds a value here. The check's own
    // timeout is not carried over; the UpdateInfo starts without one.
    UpdateInfo info{
        .current_version = current,
        .version = manifest->version.to_string(),
        .date = manifest->pub_date,
        .body = manifest->notes,
        .download_url = entry->url,
        .signature = entry->signature,
        .target = target,
        .raw_json = std::move(document->value),
        .headers = m_headers,
        .proxy = m_proxy,
        .timeout = std::nullopt,
        .app_name = m_context.app_name,
        .installer_args = m_context.settings.installer_args,
        .launch_args = std::move(*launch_args),
    };
    return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace varnel::update
