/*
 * Chooses a content type for a file in two independent ways, from its leading bytes or from the
 * text after the last dot of its path. The byte route is a chain of signature tests where the
 * first match wins, so a narrow test has to stand before a broader one. The path route ends with a
 * default and so yields a type for any input. Both return views of string literals, so the result
 * outlives the input, and no state is kept.
 */
#include "assets/content_type.hpp"

#include <array>
#include <utility>

namespace varnel {

namespace {

bool starts_with_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
    // The size test has to come first: substr throws when the offset lies past the end, and the
    // caller is noexcept.
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Only the input is folded to lower case, so `lower_magic` must already be lower case. "\n
// <!DOCTYPE HTML>" matches "<!doctype html".
bool starts_with_ci_after_blanks(std::string_view bytes, std::string_view lower_magic) {
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    if (bytes.size() - i < lower_magic.size()) return false;
    for (std::size_t k = 0; k < lower_magic.size(); ++k) {
        char c = bytes[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_magic[k]) return false;
    }
    return true;
}

using namespace std::string_view_literals;

}  // namespace

std::string_view sniff_content_type(std::string_view b) noexcept {
    // Images
    if (starts_with_at(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_at(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_at(b, 0, "GIF87a"sv) || starts_with_at(b, 0, "GIF89a"sv)) return "image/gif";
    if (starts_with_at(b, 0, "RIFF"sv) && starts_with_at(b, 8, "WEBP"sv)) return "image/webp";
    // The sv suffix keeps the zero bytes. As a plain C string this signature would end at its
    // first zero, become empty and match every input.
    if (starts_with_at(b, 0, "\x00\x00\x01\x00"sv) && b.size() >= 6) return "image/vnd.microsoft.icon";
    if (starts_with_at(b, 0, "BM"sv) && b.size() >= 14) return "image/bmp";
    if (starts_with_at(b, 0, "II*\x00"sv) || starts_with_at(b, 0, "MM\x00*"sv)) return "image/tiff";
    // Has to stay ahead of the plain "ftyp" test below, which would otherwise report these files
    // as video/mp4.
    if (starts_with_at(b, 4, "ftypavif"sv)) return "image/avif";
    // Documents and archives
    if (starts_with_at(b, 0, "%PDF"sv)) return "application/pdf";
    if (starts_with_at(b, 0, "PK\x03\x04"sv) || starts_with_at(b, 0, "PK\x05\x06"sv)) return "application/zip";
    if (starts_with_at(b, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
    if (starts_with_at(b, 0, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
    // The literal is split because a \x escape takes every hex digit that follows and would
    // swallow the "a" of "asm".
    if (starts_with_at(b, 0,
                       "\x00"
                       "asm"sv))
        return "application/wasm";
    // Fonts
    if (starts_with_at(b, 0, "wOFF"sv)) return "font/woff";
    if (starts_with_at(b, 0, "wOF2"sv)) return "font/woff2";
    if (starts_with_at(b, 0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
    if (starts_with_at(b, 0, "OTTO"sv)) return "font/otf";
    // Audio and video
    if (starts_with_at(b, 0, "ID3"sv) ||
        (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
         (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0 && (static_cast<unsigned char>(b[1]) & 0x06) != 0)) {
        return "audio/mpeg";
    }
    if (starts_with_at(b, 0, "OggS"sv)) return "audio/ogg";
    if (starts_with_at(b, 0, "fLaC"sv)) return "audio/x-flac";
    if (starts_with_at(b, 0, "RIFF"sv) && starts_with_at(b, 8, "WAVE"sv)) return "audio/x-wav";
    if (starts_with_at(b, 0, "RIFF"sv) && starts_with_at(b, 8, "AVI "sv)) return "video/x-msvideo";
    if (starts_with_at(b, 4, "ftyp"sv)) return "video/mp4";
    if (starts_with_at(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
    // Text formats
    if (starts_with_ci_after_blanks(b, "<!doctype html") || starts_with_ci_after_blanks(b, "<html") ||
        starts_with_ci_after_blanks(b, "<head") || starts_with_ci_after_blanks(b, "<body")) {
        return "text/html";
    }
    if (starts_with_at(b, 0, "<?xml"sv)) return "text/xml";
    if (starts_with_at(b, 0, "#!"sv)) return "text/x-shellscript";
    return {};
}

std::string_view content_type_by_extension(std::string_view path) noexcept {
    const auto dot = path.rfind('.');
    // "a.tar.gz" gives "gz", and a path ending in "." gives an empty extension; both fall through
    // to the default.
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    // Keep the array size equal to the number of rows. A larger size adds pairs of empty views,
    // and a path ending in "." would then match one and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> k_table{{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const auto& [extension, type] : k_table) {
        if (extension == ext) return type;
    }
    return "text/html";
}

}  // namespace varnel
