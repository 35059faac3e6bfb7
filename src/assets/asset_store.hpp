#pragma once

// The files compiled into the program, Brotli-compressed, looked up by exact
// AssetPath. Read-only after construction, so it needs no lock; every lookup
// decompresses into a buffer of its own and nothing is cached.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_assets.hpp"

namespace varnel {

class AssetStore {
public:
    // `files` must be sorted by path and outlive the store.
    explicit AssetStore(std::span<const assets::EmbeddedFile> files) : m_files(files) {}

    // The store built into this program.
    [[nodiscard]] static AssetStore embedded() { return AssetStore(assets::embedded_files()); }

    // The file's bytes, or nothing when no file has exactly this path.
    [[nodiscard]] std::optional<std::string> get(std::string_view asset_path) const;
    [[nodiscard]] bool contains(std::string_view asset_path) const { return find(asset_path) != nullptr; }

    [[nodiscard]] std::vector<std::string_view> paths() const;
    [[nodiscard]] std::size_t size() const noexcept { return m_files.size(); }

    // The store's setup step during assembly: there is nothing to prepare
    // (no content-security hashes, since no policy is configured).
    void setup() const noexcept {}

private:
    [[nodiscard]] const assets::EmbeddedFile* find(std::string_view asset_path) const;

    std::span<const assets::EmbeddedFile> m_files;
};

}  // namespace varnel
