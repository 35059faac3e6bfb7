#pragma once

// The package download: GET of the UpdateInfo's URL into one growing buffer,
// progress through two callbacks, then the minisign check. Nothing is
// written to disk; after a failure no bytes are returned.
//
// Blocks the calling thread (a worker thread). The callbacks run on
// that thread, in order: every on_chunk before the single on_finish, which
// comes before the signature check. Two downloads may run at once; each has
// its own client, headers and buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "update/byte_buffer.hpp"
#include "update/update_checker.hpp"

namespace varnel::update {

// The byte count of one body chunk and the announced total (the same on
// every call; absent when the server announced none or an unusable one).
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishCallback = std::function<void()>;

// Errors: the HTTP client's texts, "`Download request failed with status:
// CODE REASON`", and every message of verify_package_signature.
[[nodiscard]] Result<ByteBuffer> download(const UpdateInfo& info, const UpdateSettings& settings,
                                          const ChunkCallback& on_chunk, const FinishCallback& on_finish);

// A Content-Length value as the download reports it: visible ASCII (and
// tabs) holding an unsigned decimal 64-bit number, "+" allowed in front.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept;

}  // namespace varnel::update
