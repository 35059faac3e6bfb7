#include "update/zip_extract.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os.hpp"

namespace varnel::update {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// The entry's path components, or absent when the name is absolute, names
// a drive, or steps out with "..". Backslashes count as separators too,
// because Windows reads them so.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// A link target, resolved against the link's own folder (given as
// components below the root), must stay inside the root.
bool target_stays_inside(std::vector<std::string> base, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.front() == '\\' ||
        target.find(':') != std::string_view::npos || target.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t end = target.find_first_of("/\\", start);
        const std::string_view part =
            target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") {
            if (base.empty()) return false;
            base.pop_back();
        } else if (!part.empty() && part != ".") {
            base.emplace_back(part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

// Refuses to write through a link made by an earlier entry: a link that
// points inside on its own can still be the first step of a way out.
Result<void> no_link_on_the_way(const std::filesystem::path& root, const std::vector<std::string>& components) {
    std::filesystem::path path = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        path /= components[i];
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (!ec && std::filesystem::is_symlink(status)) return fail("invalid Zip archive: Invalid file path");
    }
    return {};
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // Unix modes sit in the high half; 0120000 is S_IFLNK.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        zip_error_t* error = zip_get_error(archive);
        const int code = zip_error_code_zip(error);
        if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) return fail("unsupported Zip archive: " + zip_error_text(error));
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
        if (components->empty()) continue;
        if (auto safe = no_link_on_the_way(folder, *components); !safe) return safe;

        std::filesystem::path target = folder;
        for (const auto& part : *components) target /= part;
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
        if (!data) return std::unexpected(data.error());
        if (is_symlink_entry(archive.get(), index)) {
            std::vector<std::string> base(components->begin(), components->end() - 1);
            if (!target_stays_inside(std::move(base), *data)) return fail("invalid Zip archive: Invalid file path");
            std::filesystem::create_symlink(std::filesystem::path(*data), target, ec);
            if (ec) return fail(os::io_error_text(ec));
            continue;
        }
        if (auto written = write_file(target, *data); !written) return written;
    }
    return {};
}

}  // namespace varnel::update
