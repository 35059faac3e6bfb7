#include "update/zip_extract.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/windows_path_rules.hpp"
#include "os/os.hpp"

namespace varnel::update {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// The entry's path components, or absent when the name could lead outside
// the folder or name something other than it says on Windows, where the
// package is installed: an absolute name, a drive or an alternate stream
// (":"), "..", a component that Windows shortens (trailing dots or blanks)
// or a device name. Backslashes count as separators too, because Windows
// reads them so.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") {
            if (part.back() == '.' || part.back() == ' ' || windows_path::is_reserved_name(part)) return std::nullopt;
            parts.emplace_back(part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// A link entry is refused rather than checked: an installer archive needs
// none, and a link that looks harmless on its own can combine with one made
// by an earlier entry into a way out of the folder.
bool is_link_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // Unix modes sit in the high half; 0120000 is S_IFLNK.
    return (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) && ((attributes >> 16) & 0170000) == 0120000;
}

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        zip_error_t* error = zip_get_error(archive);
        const int code = zip_error_code_zip(error);
        if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP)
            return fail("unsupported Zip archive: " + zip_error_text(error));
        return fail("invalid Zip archive: " + zip_error_text(error));
    }
    // The buffer grows with the bytes that arrive instead of being sized
    // from the header: the recorded size is only the archive's claim, and a
    // forged one would have us allocate gigabytes before reading a byte.
    std::string data;
    std::vector<char> chunk(64 * 1024);
    while (data.size() < size) {
        const zip_uint64_t want = std::min<zip_uint64_t>(chunk.size(), size - data.size());
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), want);
        if (n < 0) return fail("invalid Zip archive: " + zip_error_text(zip_file_get_error(file.get())));
        if (n == 0) break;
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (data.size() != size) return fail("invalid Zip archive: entry is shorter than its recorded size");
    return data;
}

Result<void> write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("i/o error");
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        // A half-written program must not be left where it could be started.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return fail("i/o error");
    }
    return {};
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = "invalid Zip archive: " + zip_error_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = "invalid Zip archive: " + zip_error_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
            return fail("invalid Zip archive: " + zip_error_text(zip_get_error(archive.get())));
        }
        const std::string_view name = stat.name != nullptr ? stat.name : "";
        auto components = enclosed_components(name);
        if (!components) return fail("invalid Zip archive: Invalid file path");
        if (is_link_entry(archive.get(), index)) return fail("invalid Zip archive: link entries are not allowed");
        if (components->empty()) continue;

        std::filesystem::path target = folder;
        // Entry names are UTF-8 (libzip converts the others). A path made
        // from a std::string reads it in the ANSI code page on Windows, so
        // every component goes in as UTF-8 explicitly.
        for (const auto& part : *components) target /= std::u8string(part.begin(), part.end());
        std::error_code ec;
        const bool directory = name.back() == '/' || name.back() == '\\';
        if (directory) {
            std::filesystem::create_directories(target, ec);
            if (ec) return fail(os::io_error_text(ec));
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(os::io_error_text(ec));

        auto data = read_entry(archive.get(), index, stat.size);
        if (!data) return propagate(data);
        if (auto written = write_file(target, *data); !written) return written;
    }
    return {};
}

}  // namespace varnel::update
