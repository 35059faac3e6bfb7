#pragma once

// A small reader for the resources of a PE32+ executable, used to check what
// the build put into varnel.exe without trusting the loader that runs it.
// It works on bytes only and checks every offset against the image, so a
// damaged file gives an Error rather than a wild read.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace varnel::test {

struct PeResource {
    std::uint32_t type = 0;  // RT_* number; resources named by text are rejected
    std::uint32_t id = 0;
    std::uint32_t language = 0;  // LANGID
    std::vector<std::uint8_t> bytes;
};

struct PeImage {
    std::uint16_t subsystem = 0;        // IMAGE_SUBSYSTEM_*
    std::vector<PeResource> resources;  // in directory order
};

[[nodiscard]] Result<PeImage> read_pe_image(std::span<const std::uint8_t> file);

// One entry of an RT_GROUP_ICON directory (GRPICONDIRENTRY).
struct IconGroupEntry {
    std::uint32_t width = 0;  // 256 where the byte holds 0
    std::uint32_t height = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t bytes_in_resource = 0;
    std::uint16_t icon_id = 0;
};

[[nodiscard]] Result<std::vector<IconGroupEntry>> read_icon_group(std::span<const std::uint8_t> bytes);

// The parts of an RT_VERSION block that a reader of the file's properties
// sees. Texts are converted from UTF-16 to UTF-8.
struct VersionBlock {
    std::uint32_t file_version_ms = 0, file_version_ls = 0;
    std::uint32_t product_version_ms = 0, product_version_ls = 0;
    std::uint32_t file_flags_mask = 0, file_flags = 0;
    std::uint32_t file_os = 0, file_type = 0, file_subtype = 0;
    // string table key ("000004b0") -> name -> value
    std::map<std::string, std::map<std::string, std::string>> string_tables;
    std::vector<std::uint8_t> translation;  // the raw "Translation" value
};

[[nodiscard]] Result<VersionBlock> read_version_block(std::span<const std::uint8_t> bytes);

}  // namespace varnel::test
