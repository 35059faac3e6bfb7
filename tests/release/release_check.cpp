// Reads a release the way the update client will: the manifest through our
// manifest reader, the platform entry the client would choose for each
// package kind, and the signature of the file that entry's URL names
// through our minisign verifier.
//
//   varnel_release_check MANIFEST ARTIFACT_DIR CONFIG
//
// CONFIG is a configuration document; its facilities.updater.pubkey is the
// key the program would trust.
// Prints one JSON object per line: first {"version", "notes", "pub_date",
// "shape"}, then for each package kind (nsis, msi, unknown)
// {"kind", "file", "verified": true} or {"kind", "error"}. The file is the
// last path segment of the chosen URL, looked up in ARTIFACT_DIR.
// Exit status: 0 when every kind verified, 1 when one did not, 2 when the
// manifest or the configuration could not be read.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/minisign.hpp"
#include "update/update_manifest.hpp"

namespace {

using namespace varnel;
using namespace varnel::update;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string last_segment(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: varnel_release_check MANIFEST ARTIFACT_DIR CONFIG\n";
        return 2;
    }
    const auto manifest_text = read_file(argv[1]);
    const auto config_text = read_file(argv[3]);
    if (!manifest_text || !config_text) {
        std::cerr << "cannot read the manifest or the configuration\n";
        return 2;
    }
    const auto config = nlohmann::json::parse(*config_text, nullptr, false);
    const auto pubkey = config.is_object()
                            ? config.value(nlohmann::json::json_pointer("/facilities/updater/pubkey"), nlohmann::json())
                            : nlohmann::json();
    if (!pubkey.is_string()) {
        std::cerr << "the configuration has no facilities.updater.pubkey\n";
        return 2;
    }
    const std::string public_key = pubkey.get<std::string>();
    const auto document = JsonDocument::parse(*manifest_text);
    if (!document) {
        std::cerr << "the manifest is not JSON\n";
        return 2;
    }
    const auto manifest = UpdateManifest::read(*document);
    if (!manifest) {
        std::cerr << "the manifest does not read: " << manifest.error().message() << "\n";
        return 2;
    }

    nlohmann::ordered_json head;
    head["version"] = manifest->version.to_string();
    head["notes"] = manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr);
    if (manifest->pub_date) {
        const auto formatted = manifest->pub_date->format_rfc3339();
        head["pub_date"] = formatted ? nlohmann::json(*formatted) : nlohmann::json(formatted.error().message());
    } else {
        head["pub_date"] = nullptr;
    }
    head["shape"] = manifest->platforms ? "platforms" : "single";
    std::cout << head.dump() << "\n";

    bool all_verified = true;
    for (const auto kind : {BundleType::nsis, BundleType::msi, BundleType::unknown}) {
        nlohmann::ordered_json line;
        line["kind"] = bundle_type_name(kind);
        const auto entry = choose_platform(*manifest, std::nullopt, "windows", "x86_64", kind);
        if (!entry) {
            line["error"] = entry.error().message();
            all_verified = false;
            std::cout << line.dump() << "\n";
            continue;
        }
        const std::string name = last_segment(entry->url.path());
        line["file"] = name;
        const auto bytes = read_file(std::string(argv[2]) + "/" + name);
        if (!bytes) {
            line["error"] = "no such artifact";
            all_verified = false;
        } else {
            const auto verified =
                verify_package_signature(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                                         entry->signature, public_key);
            if (verified) {
                line["verified"] = true;
            } else {
                line["error"] = verified.error().message();
                all_verified = false;
            }
        }
        std::cout << line.dump() << "\n";
    }
    return all_verified ? 0 : 1;
}
