/*
 * Turns an endpoint's answer into a typed manifest and picks the download for this build.
 * JsonDocument::parse limits the nesting and records the top-level keys, UpdateManifest::read
 * validates the fields, is_update compares versions and choose_platform selects an entry.
 * expand_endpoint comes before all of these, since it builds the address to ask. The functions
 * share no state and hand back copies, so a manifest does not depend on the document it was read
 * from.
 */
#include "update/update_manifest.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/json_nesting.hpp"
#include "common/json_describe.hpp"

namespace varnel::update {

namespace {

using ojson = nlohmann::ordered_json;

Result<Url> read_url(const ojson& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return Url::parse(value.get<std::string>());
}

// Unknown keys are ignored. Fields are collected first and judged afterwards, so the order of the
// errors is fixed whatever the order of the keys: missing url, missing signature, bad url, bad
// signature.
Result<PlatformEntry> read_entry(const ojson& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct PlatformEntry"));
    const ojson* url = nullptr;
    const ojson* signature = nullptr;
    for (const auto& [key, item] : value.items()) {
        if (key == "url") url = &item;
        if (key == "signature") signature = &item;
    }
    if (url == nullptr) return fail("missing field `url`");
    if (signature == nullptr) return fail("missing field `signature`");
    auto parsed = read_url(*url);
    if (!parsed) return propagate(parsed);
    if (!signature->is_string()) return fail(invalid_type(*signature, "a string"));
    return PlatformEntry{std::move(*parsed), signature->get<std::string>()};
}

// "name" is accepted as another spelling of "version". Both the duplicate check and the field walk
// in read() must use this mapping, or the two spellings could appear side by side.
std::string canonical_field(const std::string& key) { return key == "name" ? "version" : key; }

}  // namespace

// These names go into endpoint URLs and into platform keys such as "windows-x86_64-nsis", so they
// have to match what the server publishes.
std::string_view bundle_type_name(BundleType type) noexcept {
    switch (type) {
    case BundleType::nsis: return "nsis";
    case BundleType::msi: return "msi";
    case BundleType::unknown: break;
    }
    return "unknown";
}

std::optional<JsonDocument> JsonDocument::parse(std::string_view text) {
    // The reader itself copes with any depth, but the manifest is later
    // copied and written out for the page (rawJson), which recurses once per
    // level: a few hundred kilobytes of "[" from a server would overflow the
    // stack. Deeper than 128 levels is not JSON we read, as a strict reader
    // would refuse it too.
    if (!json_nesting_within(text, 128)) return std::nullopt;

    JsonDocument doc;
    // The parsed object keeps one value per key, so a repeated key can be noticed only while
    // parsing. Depth 1 is the outermost object: for {"platforms": {"url": 1}} only "platforms" is
    // recorded. Returning true keeps the value in the result.
    const ojson::parser_callback_t record_keys = [&doc](int depth, ojson::parse_event_t event, ojson& parsed) {
        if (event == ojson::parse_event_t::key && depth == 1 && parsed.is_string()) {
            doc.top_level_keys.push_back(parsed.get<std::string>());
        }
        return true;
    };
    // With `false` the parser reports bad text through a discarded value instead of an exception.
    doc.value = ojson::parse(text, record_keys, false);
    if (doc.value.is_discarded()) return std::nullopt;
    // Keys are only meaningful for a top-level object.
    if (!doc.value.is_object()) doc.top_level_keys.clear();
    return doc;
}

Result<UpdateManifest> UpdateManifest::read(const JsonDocument& document) {
    const ojson& root = document.value;
    if (!root.is_object()) return fail(invalid_type(root, "struct RemoteRelease"));

    static constexpr std::string_view known[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    std::map<std::string, int, std::less<>> seen;
    // Counts known fields under their canonical name, so "name" next to "version" gives 2 and
    // fails as a duplicate `version`. Unknown keys may repeat. This runs before the walk below,
    // which would see just one value for a repeated key.
    for (const auto& key : document.top_level_keys) {
        const std::string field = canonical_field(key);
        if (std::ranges::find(known, field) == std::end(known)) continue;
        if (++seen[field] > 1) return fail("duplicate field `" + field + "`");
    }

    UpdateManifest manifest;
    // Pointers into `document`, valid during this call. These four fields are judged after the
    // walk, so that their errors do not depend on key order; notes and pub_date are checked on the
    // spot.
    const ojson* version = nullptr;
    const ojson* url = nullptr;
    const ojson* signature = nullptr;
    const ojson* platforms = nullptr;
    for (const auto& [key, value] : root.items()) {
        const std::string field = canonical_field(key);
        if (field == "version") {
            version = &value;
        } else if (field == "notes") {
            if (!value.is_null() && !value.is_string()) return fail(invalid_type(value, "a string"));
            if (value.is_string()) manifest.notes = value.get<std::string>();
        } else if (field == "pub_date") {
            // A null date counts as absent, like null notes, but a date that is present and
            // malformed fails the whole manifest.
            if (value.is_null()) continue;
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            auto date = DateTime::parse_rfc3339(value.get<std::string>());
            if (!date) return fail("invalid value for `pub_date`: " + date.error().message());
            manifest.pub_date = *date;
        } else if (field == "platforms") {
            platforms = &value;
        } else if (field == "url") {
            url = &value;
        } else if (field == "signature") {
            signature = &value;
        }
    }

    if (version == nullptr) return fail("missing field `version`");
    if (!version->is_string()) return fail(invalid_type(*version, "a string"));
    std::string_view version_text = version->get_ref<const std::string&>();
    // Release tags are often written "v1.2.0", sometimes with more than one v.
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = SemVer::parse(version_text);
    if (!parsed) return propagate(parsed);
    manifest.version = std::move(*parsed);

    // A `platforms` map takes precedence: once it is present and not null, a top-level url or
    // signature is not even checked. One unreadable entry fails the manifest, also when it belongs
    // to another platform. An empty map is accepted here and fails later in choose_platform.
    if (platforms != nullptr && !platforms->is_null()) {
        if (!platforms->is_object()) return fail(invalid_type(*platforms, "a map"));
        std::vector<std::pair<std::string, PlatformEntry>> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value);
            if (!entry) return propagate(entry);
            entries.emplace_back(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
        return manifest;
    }

    // Without a map, one download serves every platform. A manifest returned from read() thus has
    // either `platforms` or `every_platform` set, never both.
    if (url == nullptr) return fail("the `url` field was not set on the updater response");
    if (signature == nullptr) return fail("the `signature` field was not set on the updater response");
    auto download_url = read_url(*url);
    if (!download_url) return propagate(download_url);
    if (!signature->is_string()) return fail(invalid_type(*signature, "a string"));
    manifest.every_platform = PlatformEntry{std::move(*download_url), signature->get<std::string>()};
    return manifest;
}

// Percent-encodes control bytes, bytes from 0x7F up and '+', which many servers read as a blank in
// a query: "1.2.0+5" becomes "1.2.0%2B5".
std::string escape_version(std::string_view version) {
    std::string out;
    for (const char ch : version) {
        // Where char is signed, a byte such as 0xC3 would be negative and print as more than two
        // hex digits. As unsigned it gives "%C3", which with the closing NUL fills the buffer of 4
        // exactly.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x1F || c >= 0x7F || c == '+') {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += ch;
        }
    }
    return out;
}

Result<Url> expand_endpoint(const Url& endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch, BundleType bundle_type) {
    const std::string version = escape_version(current_version);
    // Each placeholder is listed twice because a URL's text may hold its braces percent-encoded or
    // as written. The encoded form is matched with capital hex digits only.
    const std::pair<std::string_view, std::string_view> replacements[] = {
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", target},
        {"%7B%7Barch%7D%7D", arch},
        {"%7B%7Bbundle_type%7D%7D", bundle_type_name(bundle_type)},
        {"{{current_version}}", version},
        {"{{target}}", target},
        {"{{arch}}", arch},
        {"{{bundle_type}}", bundle_type_name(bundle_type)},
    };
    std::string text = endpoint.text();
    // One pass per placeholder. Within a pass the search goes on behind the match in the old text,
    // so a value just inserted is not scanned for the same placeholder and the loop always ends.
    for (const auto& [placeholder, value] : replacements) {
        std::string out;
        std::size_t start = 0;
        while (true) {
            const std::size_t at = text.find(placeholder, start);
            if (at == std::string::npos) break;
            out.append(text, start, at - start);
            out += value;
            start = at + placeholder.size();
        }
        // Copies what follows the last match, or the whole text when there was none.
        out.append(text, start);
        text = std::move(out);
    }
    // Parsed anew, so values that no longer form a valid URL come out as an error rather than as a
    // request.
    return Url::parse(text);
}

// With 1.2.0 running and 1.1.9 announced, any_different says yes and newer_only says no. Equal
// versions are no update under either rule.
bool is_update(const SemVer& current, const SemVer& announced, VersionRule rule) {
    if (rule == VersionRule::any_different) return announced != current;
    return total_order(announced, current) == std::strong_ordering::greater;
}

Result<PlatformEntry> choose_platform(const UpdateManifest& manifest, const std::optional<std::string>& override_key,
                                      std::string_view target, std::string_view arch, BundleType bundle_type) {
    const auto lookup = [&](std::string_view key) -> const PlatformEntry* {
        // A manifest for every platform answers any key, an override included, so the "not found"
        // errors below can arise only without one.
        if (manifest.every_platform) return &*manifest.every_platform;
        if (!manifest.platforms) return nullptr;
        for (const auto& [name, entry] : *manifest.platforms) {
            if (name == key) return &entry;
        }
        return nullptr;
    };
    // An override is taken as the complete key: neither processor nor bundle type is added, and
    // there is no fallback to the keys below.
    if (override_key) {
        if (const auto* entry = lookup(*override_key)) return *entry;
        return fail("the platform `" + *override_key + "` was not found in the response `platforms` object");
    }
    // The most specific key comes first. For "windows", "x86_64" and nsis the search tries
    // "windows-x86_64-nsis", then "windows-x86_64"; an unknown bundle type leaves just the second.
    std::vector<std::string> keys;
    const std::string base = std::string(target) + "-" + std::string(arch);
    if (bundle_type != BundleType::unknown) keys.push_back(base + "-" + std::string(bundle_type_name(bundle_type)));
    keys.push_back(base);
    for (const auto& key : keys) {
        if (const auto* entry = lookup(key)) return *entry;
    }
    // Lists the tried keys in search order, as in ["windows-x86_64-nsis", "windows-x86_64"], so
    // the message shows which names the manifest would need.
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) list += ", ";
        list += "\"" + keys[i] + "\"";
    }
    list += "]";
    return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace varnel::update
