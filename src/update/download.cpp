/*
 * Turns an UpdateInfo into verified package bytes held in memory. The response head is judged
 * first: a status outside 200 to 299 skips the body, otherwise chunks go into one buffer as they
 * arrive. The signature check then runs over the whole buffer, and only its success hands the
 * bytes out.
 */
#include "update/download.hpp"

#include <algorithm>
#include <charconv>

#include "update/minisign.hpp"

namespace varnel::update {

// Needs the whole value to be one number: "+42" gives 42, while "-1", "12, 12", a lone "+" and
// anything above 64 bits give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept {
    const bool visible = std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\t' || (byte >= 0x20 && byte < 0x7F);
    });
    if (!visible) return std::nullopt;
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

Result<ByteBuffer> download(const UpdateInfo& info, const UpdateSettings& settings, const ChunkCallback& on_chunk,
                            const FinishCallback& on_finish) {
    HeaderList headers = info.headers;
    if (!headers.contains("Accept")) {
        if (auto r = headers.append("Accept", "application/octet-stream"); !r) return propagate(r);
    }

    long status = 0;
    std::optional<std::uint64_t> announced;
    ByteBuffer buffer;
    ResponseHandler handler;
    // Runs before the first chunk, so on_chunk sees the final value of `announced` from its first
    // call.
    handler.on_head = [&](const ResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return BodyChoice::skip;
        if (auto length = head.header("Content-Length")) announced = parse_content_length(*length);
        return BodyChoice::read;
    };
    handler.on_body = [&](std::span<const std::uint8_t> chunk) {
        if (on_chunk) on_chunk(chunk.size(), announced);
        // Running out of memory ends the transfer as a body error.
        return buffer.append(chunk);
    };
    auto sent = http_get(info.download_url, headers, http_settings(settings, info.timeout, info.proxy), handler);
    if (!sent) return propagate(sent);
    // A skipped body counts as success for http_get, so a refused status becomes an error only
    // here.
    if (status < 200 || status > 299) {
        return fail("`Download request failed with status: " + std::to_string(status) + " " +
                    std::string(reason_phrase(status)) + "`");
    }
    if (on_finish) on_finish();

    if (auto verified = verify_package_signature(buffer.bytes(), info.signature, settings.pubkey); !verified) {
        return propagate(verified);
    }
    return buffer;
}

}  // namespace varnel::update
