// The update manifest as an update endpoint returns it: read, version
// compared, platform entry chosen.

#include <string>

#include "common/url.hpp"
#include "fuzz_support.hpp"
#include "update/update_manifest.hpp"

namespace {

using namespace varnel;
using namespace varnel::update;

const SemVer& current() {
    static const SemVer version = *SemVer::parse("1.2.3");
    return version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = JsonDocument::parse(text);
    if (!document) return 0;

    // The manifest as received is handed to the page as rawJson: written
    // out and read back it must be the same document.
    const std::string written = document->value.dump();
    auto reread = JsonDocument::parse(written);
    VARNEL_FUZZ_CHECK(reread && reread->value == document->value);
    if (document->value.is_object()) VARNEL_FUZZ_CHECK(document->top_level_keys.size() >= document->value.size());

    auto manifest = UpdateManifest::read(*document);
    if (!manifest) {
        VARNEL_FUZZ_CHECK(!manifest.error().message().empty());
        return 0;
    }
    auto version = SemVer::parse(manifest->version.to_string());
    VARNEL_FUZZ_CHECK(version && *version == manifest->version);
    VARNEL_FUZZ_CHECK(manifest->platforms.has_value() != manifest->every_platform.has_value());
    if (manifest->pub_date) {
        // The page receives the date as we write it; it must read back.
        if (auto written_date = manifest->pub_date->format_rfc3339()) {
            auto date = DateTime::parse_rfc3339(*written_date);
            VARNEL_FUZZ_CHECK(date && *date == *manifest->pub_date);
        }
    }

    // Newer is a kind of different.
    if (is_update(current(), manifest->version, VersionRule::newer_only))
        VARNEL_FUZZ_CHECK(is_update(current(), manifest->version, VersionRule::any_different));
    VARNEL_FUZZ_CHECK(!is_update(manifest->version, manifest->version, VersionRule::any_different));

    for (const auto bundle : {BundleType::nsis, BundleType::msi, BundleType::unknown}) {
        auto entry = choose_platform(*manifest, std::nullopt, "windows", "x86_64", bundle);
        if (!entry) continue;
        // The address is written out for the page and the downloader; it
        // must read back as itself.
        auto address = Url::parse(entry->url.text());
        VARNEL_FUZZ_CHECK(address && address->text() == entry->url.text());
    }
    if (manifest->platforms && !manifest->platforms->empty()) {
        // An override names exactly one key, which is then found.
        const auto& [key, first] = manifest->platforms->front();
        auto entry = choose_platform(*manifest, key, "windows", "x86_64", BundleType::nsis);
        VARNEL_FUZZ_CHECK(entry.has_value());
    }
    return 0;
}
