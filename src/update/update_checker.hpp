#pragma once

// The update check: asks the configured endpoints in turn whether another
// release is published and turns the manifest into an UpdateInfo.
//
// A check blocks the calling thread (run it on a worker thread), keeps
// no state between calls and touches nothing shared, so several may run at
// once. Every failure is an Error with the message the page or the startup
// task receives.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "common/semver.hpp"
#include "common/url.hpp"
#include "config/app_config.hpp"
#include "update/http_client.hpp"
#include "update/update_manifest.hpp"

namespace varnel::update {

// The bundle type this build was packaged as (set at configure time).
[[nodiscard]] BundleType build_bundle_type() noexcept;
// The processor name of this build: "x86", "x86_64", "arm" or "aarch64".
[[nodiscard]] std::string_view build_arch() noexcept;

// What the update stages read from the configuration.
struct UpdateContext {
    UpdateSettings settings;
    SemVer current_version;
    std::string app_name;
    BundleType bundle_type = build_bundle_type();
    std::string arch = std::string(build_arch());

    // Reads the "updater" facility settings and the package version. A
    // configuration without updater settings has no endpoints.
    [[nodiscard]] static Result<UpdateContext> from_config(const AppConfig& config);
};

// A pending update. Owned by the caller; copies are independent.
struct UpdateInfo {
    std::string current_version;
    std::string version;
    std::optional<DateTime> date;
    std::optional<std::string> body;
    Url download_url;
    std::string signature;
    std::string target;
    nlohmann::ordered_json raw_json;
    HeaderList headers;
    std::optional<Url> proxy;
    std::optional<std::chrono::milliseconds> timeout;
    std::string app_name;
    std::vector<std::string> installer_args;
    std::vector<std::string> launch_args;
};

struct CheckOptions {
    // Applied in order; each replaces earlier values of its name.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<Url> proxy;
    std::optional<std::string> target;
    bool allow_downgrades = false;
};

class UpdateChecker {
public:
    // Errors: "Updater does not have any endpoints set.", the system's text
    // when the running executable's path cannot be read, "Failed to
    // determine updater package extract path.", and the two header texts.
    [[nodiscard]] static Result<UpdateChecker> create(UpdateContext context, const CheckOptions& options = {});

    [[nodiscard]] Result<void> set_header(std::string_view name, std::string_view value);
    void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    void set_proxy(Url proxy) { m_proxy = std::move(proxy); }
    void set_target(std::string target) { m_target = std::move(target); }
    void set_version_rule(VersionRule rule) { m_rule = rule; }

    // No update (absent), an UpdateInfo, or the error of the check.
    [[nodiscard]] Result<std::optional<UpdateInfo>> check() const;

private:
    explicit UpdateChecker(UpdateContext context) : m_context(std::move(context)) {}

    UpdateContext m_context;
    HeaderList m_headers;
    std::optional<std::chrono::milliseconds> m_timeout;
    std::optional<Url> m_proxy;
    std::optional<std::string> m_target;
    VersionRule m_rule = VersionRule::newer_only;
};

// The HTTP settings every update request uses.
[[nodiscard]] HttpSettings http_settings(const UpdateSettings& settings,
                                         std::optional<std::chrono::milliseconds> timeout,
                                         const std::optional<Url>& proxy);

}  // namespace varnel::update
