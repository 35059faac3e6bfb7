#pragma once

// The table the build generates from the frontend folder (tools/varnel_embed).

#include <cstddef>
#include <span>
#include <string_view>

namespace varnel::assets {

struct EmbeddedFile {
    std::string_view path;                      // AssetPath, e.g. "/themes/Line Theme.png"
    std::span<const unsigned char> compressed;  // Brotli stream
    std::size_t size;                           // decompressed size in bytes
};

// Sorted by path (byte order).
std::span<const EmbeddedFile> embedded_files();

}  // namespace varnel::assets
