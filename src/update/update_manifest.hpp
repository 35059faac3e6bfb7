#pragma once

// The stages of an update check as functions over values: reading the
// manifest an endpoint returned, forming the request URL, deciding whether
// the announced version is an update, and choosing the platform entry.
// Nothing here touches the network or the OS.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "common/semver.hpp"
#include "common/url.hpp"

namespace varnel::update {

// How this copy was installed; sent to the server as {{bundle_type}}.
enum class BundleType { nsis, msi, unknown };

[[nodiscard]] std::string_view bundle_type_name(BundleType type) noexcept;

enum class VersionRule { newer_only, any_different };

struct PlatformEntry {
    Url url;
    std::string signature;
};

// A JSON document with its top-level keys in the order they were written,
// repeats included, which the parsed value alone cannot show.
struct JsonDocument {
    nlohmann::ordered_json value;
    std::vector<std::string> top_level_keys;

    // Absent when `text` is not JSON or nests deeper than 128 levels.
    [[nodiscard]] static std::optional<JsonDocument> parse(std::string_view text);
};

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Set when "platforms" is an object, in document order.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    // The top-level "url" and "signature", set only without "platforms".
    std::optional<PlatformEntry> every_platform;

    // Errors: "missing field `version`", "duplicate field `version`" (also
    // for "version" together with its alias "name"), "invalid type: ...",
    // the version parser's and URL parser's texts, "invalid value for
    // `pub_date`: ...", and the two "... field was not set on the updater
    // response" texts.
    [[nodiscard]] static Result<UpdateManifest> read(const JsonDocument& document);
};

// The current version as it goes into a URL: control bytes, DEL, "+" and
// every non-ASCII byte percent-encoded with upper-case hex digits.
[[nodiscard]] std::string escape_version(std::string_view version);

// Replaces the placeholders of an endpoint, encoded forms first.
[[nodiscard]] Result<Url> expand_endpoint(const Url& endpoint, std::string_view current_version,
                                          std::string_view target, std::string_view arch, BundleType bundle_type);

[[nodiscard]] bool is_update(const SemVer& current, const SemVer& announced, VersionRule rule);

// With an override, exactly that key; else target-arch-bundle (when the
// bundle type is known), then target-arch.
[[nodiscard]] Result<PlatformEntry> choose_platform(const UpdateManifest& manifest,
                                                    const std::optional<std::string>& override_key,
                                                    std::string_view target, std::string_view arch,
                                                    BundleType bundle_type);

}  // namespace varnel::update
