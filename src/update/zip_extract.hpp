#pragma once

// Unpacking an update archive from memory into a folder, keeping its folder
// structure. Only files and folders are unpacked: a link entry, or a name
// that would lead outside the folder or that Windows reads as another file,
// a device or an alternate stream, makes the whole unpacking fail (entries
// unpacked before it stay).
//
// Errors: "invalid Zip archive: " + reason, "unsupported Zip archive: " +
// reason, "i/o error" or the system's text for a failed write.

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace varnel::update {

[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace varnel::update
