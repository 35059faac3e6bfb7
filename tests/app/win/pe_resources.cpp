/*
 * Reads the resources of a 64-bit PE image out of raw bytes, and decodes two kinds of resource
 * payload: icon groups and version blocks. read_pe_image follows the headers to the section table,
 * turns the resource directory's RVA into a file offset, and lets ResourceWalker collect the
 * leaves of the tree. Their bytes can then go to read_icon_group or read_version_block, which work
 * without the image. Number reads go through Bytes, whose optional results are dereferenced only
 * after a range check has covered them. Failures come back as a Result error that names the
 * structure at fault.
 */
#include "pe_resources.hpp"

#include <cstddef>
#include <optional>
#include <sstream>

namespace varnel::test {
namespace {

// Reads little-endian numbers out of a span, refusing anything past its end.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : m_data(data) {}

    [[nodiscard]] std::size_t size() const noexcept { return m_data.size(); }

    // The length is compared with what is left after offset, so no sum can wrap around. With 10
    // bytes, offset 8 and length 3, the test is 3 <= 2 and fails. The first comparison must stay
    // first, or the subtraction could go below zero.
    [[nodiscard]] bool has(std::size_t offset, std::size_t length) const noexcept {
        return offset <= m_data.size() && length <= m_data.size() - offset;
    }

    // Gives nullopt when the number would run past the end. Callers that dereference the result at
    // once must have proved the range before, with has() or an exact size check.
    [[nodiscard]] std::optional<std::uint32_t> u8(std::size_t offset) const { return number(offset, 1); }
    [[nodiscard]] std::optional<std::uint32_t> u16(std::size_t offset) const { return number(offset, 2); }
    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t offset) const { return number(offset, 4); }

    // Does no check of its own, and subspan is undefined past the end, so call has() for the same
    // range first.
    [[nodiscard]] std::span<const std::uint8_t> slice(std::size_t offset, std::size_t length) const {
        return m_data.subspan(offset, length);
    }

private:
    [[nodiscard]] std::optional<std::uint32_t> number(std::size_t offset, std::size_t width) const {
        if (!has(offset, width)) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // Goes from the highest byte down, so the byte at offset ends up lowest: 4D 5A gives 0x5A,
        // then 0x5A4D.
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | m_data[offset + i];
        }
        return value;
    }

    std::span<const std::uint8_t> m_data;
};

// The place of a section in memory and in the file. read_pe_image fills it by position, so the
// order of the fields matters.
struct Section {
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
};

std::string hex(std::size_t n) {
    std::ostringstream out;
    out << "0x" << std::hex << n;
    return out.str();
}

constexpr std::uint16_t pe32_plus_magic = 0x20b;
constexpr std::size_t resource_directory_index = 2;

// Maps a range of memory addresses to a file offset through the section that holds all of it. For
// a section at 0x1000 with 0x200 raw bytes at file offset 0x400, RVA 0x1010 gives 0x410. Only raw
// bytes count, so a range that reaches into the part of a section that exists in memory alone is
// refused.
Result<std::size_t> rva_to_offset(const std::vector<Section>& sections, const Bytes& file, std::uint32_t rva,
                                  std::uint32_t length) {
    for (const auto& s : sections) {
        // Each comparison guards the subtraction after it: rva must not lie below the section, nor
        // its distance exceed raw_size, before the rest is measured.
        if (rva >= s.virtual_address && rva - s.virtual_address <= s.raw_size &&
            length <= s.raw_size - (rva - s.virtual_address)) {
            const std::size_t offset = std::size_t{s.raw_offset} + (rva - s.virtual_address);
            // The section header itself may promise more bytes than the file has, so the result is
            // checked against the file as well.
            if (!file.has(offset, length)) {
                return fail("RVA " + hex(rva) + " maps past the end of the file");
            }
            return offset;
        }
    }
    return fail("RVA " + hex(rva) + " (+" + std::to_string(length) + ") lies in no section");
}

// The resource tree has exactly three levels: type, name, language.
class ResourceWalker {
public:
    // Keeps references to file and sections, so both must outlive the walker. The range from base
    // for size bytes must already lie inside the file; the unchecked reads below depend on it.
    ResourceWalker(const Bytes& file, const std::vector<Section>& sections, std::size_t base, std::size_t size)
        : m_file(file), m_sections(sections), m_base(base), m_size(size) {}

    Result<std::vector<PeResource>> walk() {
        std::vector<PeResource> out;
        if (auto r = walk_directory(0, 0, PeResource{}, out); !r) {
            return std::unexpected(r.error());
        }
        return out;
    }

private:
    // Reads one directory table and goes down into its entries. Offsets are relative to the start
    // of the resource data, not to the file. The path is taken by value, so each entry fills in
    // its own copy and siblings do not affect one another.
    Result<void> walk_directory(std::uint32_t offset, int level, PeResource path, std::vector<PeResource>& out) {
        if (offset > m_size || m_size - offset < 16) {
            return fail("resource directory at " + hex(offset) + " is outside the resource data");
        }
        const std::size_t at = m_base + offset;
        const std::uint32_t named = *m_file.u16(at + 12);
        const std::uint32_t numbered = *m_file.u16(at + 14);
        // A table is 16 bytes plus 8 for each entry, so 3 entries at offset 0 end at 40. Once this
        // end is known to fit, the reads in the loop cannot fail.
        const std::size_t entries_end = std::size_t{offset} + 16 + 8 * std::size_t{named + numbered};
        if (entries_end > m_size) {
            return fail("resource directory at " + hex(offset) + " has more entries than fit");
        }
        for (std::uint32_t i = 0; i < named + numbered; ++i) {
            const std::size_t entry = at + 16 + 8 * std::size_t{i};
            const std::uint32_t name = *m_file.u32(entry);
            const std::uint32_t target = *m_file.u32(entry + 4);
            // The top bit marks a name given as text; without it the value is the number itself.
            if ((name & 0x80000000u) != 0) {
                return fail("resources named by text are not expected in this program");
            }
            const bool is_directory = (target & 0x80000000u) != 0;
            // Levels 0 and 1 must lead to directories and level 2 to data. This also bounds the
            // recursion, even if a damaged tree points back at itself.
            if (is_directory != (level < 2)) {
                return fail("resource tree level " + std::to_string(level) + " has a " +
                            (is_directory ? "directory" : "data entry") + " where a " +
                            (level < 2 ? "directory" : "data entry") + " belongs");
            }
            PeResource next = path;
            (level == 0 ? next.type : level == 1 ? next.id : next.language) = name;
            if (is_directory) {
                if (auto r = walk_directory(target & 0x7fffffffu, level + 1, std::move(next), out); !r) {
                    return r;
                }
            } else {
                // The top bit is known to be clear here, so target serves as an offset without
                // masking.
                auto data = read_data_entry(target);
                if (!data) {
                    return std::unexpected(data.error());
                }
                next.bytes = std::move(*data);
                out.push_back(std::move(next));
            }
        }
        return {};
    }

    Result<std::vector<std::uint8_t>> read_data_entry(std::uint32_t offset) {
        if (offset > m_size || m_size - offset < 16) {
            return fail("resource data entry at " + hex(offset) + " is outside the resource data");
        }
        // Unlike the other offsets in the tree, this one is an RVA of the whole image, so it goes
        // through the section table and not through m_base.
        const std::uint32_t rva = *m_file.u32(m_base + offset);
        const std::uint32_t length = *m_file.u32(m_base + offset + 4);
        auto at = rva_to_offset(m_sections, m_file, rva, length);
        if (!at) {
            return std::unexpected(at.error());
        }
        const auto bytes = m_file.slice(*at, length);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    const Bytes& m_file;
    const std::vector<Section>& m_sections;
    std::size_t m_base;
    std::size_t m_size;
};

// A version block node: wLength, wValueLength, wType, a UTF-16 key, then the
// value and the children, each aligned to 4 bytes from the block's start.
struct VersionNode {
    std::string key;
    std::uint32_t type = 0;
    // A view into the bytes given to the parser, valid only as long as they are.
    std::span<const std::uint8_t> value;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Converts little-endian UTF-16; an odd last byte is ignored.
std::string utf16_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t c = bytes[i] | (bytes[i + 1] << 8);
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < bytes.size()) {
            const std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
                // which takes four bytes in UTF-8. The extra step of i skips the low half.
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Text up to the first NUL (UTF-16 code units).
std::span<const std::uint8_t> until_nul(std::span<const std::uint8_t> bytes) {
    // Steps by whole units, so two zero bytes from neighbouring units do not count as an end: in
    // 41 00 00 01 the units are 0x0041 and 0x0100.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            return bytes.first(i);
        }
    }
    // Without a NUL the whole text is kept, less an odd last byte.
    return bytes.first(bytes.size() & ~std::size_t{1});
}

// Parses the node at offset and, by recursion, its children. The root has depth 0, and the strings
// inside a table have depth 3.
Result<VersionNode> read_version_node(const Bytes& block, std::size_t offset, int depth) {
    if (depth > 4) {
        return fail("version block nests too deeply");
    }
    const auto length = block.u16(offset);
    const auto value_length = block.u16(offset + 2);
    const auto type = block.u16(offset + 4);
    // A length of at least 6 covers the three header fields. It keeps the key's slice from going
    // negative and makes the loop over the children move forward each time.
    if (!length || !value_length || !type || *length < 6 || !block.has(offset, *length)) {
        return fail("version node at " + hex(offset) + " is cut short");
    }
    const std::size_t end = offset + *length;
    // Starts at the block's start but stops at this node's end. Offsets therefore keep their
    // 4-byte alignment, and no child can reach past its parent.
    const Bytes node(block.slice(0, end));

    VersionNode out;
    out.type = *type;
    const auto key = until_nul(block.slice(offset + 6, end - (offset + 6)));
    out.key = utf16_to_utf8(key);
    // Skips the header, the key and its NUL. For the key VS_VERSION_INFO that is 6 + 30 + 2 = 38,
    // aligned to 40.
    std::size_t at = align4(offset + 6 + key.size() + 2);
    // Text values count UTF-16 units, binary values count bytes.
    const std::size_t value_bytes = *type == 1 ? std::size_t{*value_length} * 2 : *value_length;
    if (value_bytes > 0) {
        if (!node.has(at, value_bytes)) {
            return fail("value of version node \"" + out.key + "\" runs past the node");
        }
        out.value = block.slice(at, value_bytes);
        at = align4(at + value_bytes);
    }
    while (at < end) {
        auto child = read_version_node(node, at, depth + 1);
        if (!child) {
            return child;
        }
        // The child was just parsed at this offset, so its length field is known to be readable.
        // Its length leaves out the padding after it, hence the alignment.
        at = align4(at + *node.u16(at));
        out.children.push_back(std::move(*child));
    }
    return out;
}

}  // namespace

// An image without a resource directory is a success with an empty list, so callers that expect
// resources must check for them.
Result<PeImage> read_pe_image(std::span<const std::uint8_t> data) {
    const Bytes file(data);
    // The header must reach 0x40 because the offset of the PE signature is the four bytes at 0x3c.
    if (!file.has(0, 0x40) || data[0] != 'M' || data[1] != 'Z') {
        return fail("not an MZ executable");
    }
    const std::size_t pe = *file.u32(0x3c);
    // 24 bytes cover the signature and the COFF header behind it, which holds the section count
    // and the size of the optional header.
    if (!file.has(pe, 24) || *file.u32(pe) != 0x00004550u) {
        return fail("PE signature missing");
    }
    const std::uint32_t section_count = *file.u16(pe + 6);
    const std::uint32_t optional_size = *file.u16(pe + 20);
    const std::size_t optional = pe + 24;
    // 112 bytes is the PE32+ optional header up to its data directories, so the fixed fields read
    // below are in range.
    if (!file.has(optional, optional_size) || optional_size < 112) {
        return fail("optional header is cut short");
    }
    if (*file.u16(optional) != pe32_plus_magic) {
        return fail("not a PE32+ (64-bit) image");
    }

    PeImage image;
    image.subsystem = static_cast<std::uint16_t>(*file.u16(optional + 68));

    const std::uint32_t directory_count = *file.u32(optional + 108);
    const std::size_t directory = optional + 112 + 8 * resource_directory_index;
    // The directory must be both counted and physically present; each entry takes 8 bytes, so this
    // one ends 128 + 8 bytes into the optional header at the latest.
    if (directory_count <= resource_directory_index || directory + 8 > optional + optional_size) {
        return image;
    }
    const std::uint32_t resource_rva = *file.u32(directory);
    const std::uint32_t resource_size = *file.u32(directory + 4);
    if (resource_rva == 0 || resource_size == 0) {
        return image;
    }

    std::vector<Section> sections;
    // The section table starts right after the optional header, whose size comes from the file and
    // is not fixed.
    const std::size_t table = optional + optional_size;
    if (!file.has(table, 40 * std::size_t{section_count})) {
        return fail("section table is cut short");
    }
    for (std::uint32_t i = 0; i < section_count; ++i) {
        const std::size_t s = table + 40 * std::size_t{i};
        sections.push_back({*file.u32(s + 12), *file.u32(s + 16), *file.u32(s + 20)});
    }

    // Asking for the whole resource_size here is what lets ResourceWalker check offsets against
    // the size alone.
    auto base = rva_to_offset(sections, file, resource_rva, resource_size);
    if (!base) {
        return std::unexpected(base.error());
    }
    auto resources = ResourceWalker(file, sections, *base, resource_size).walk();
    if (!resources) {
        return std::unexpected(resources.error());
    }
    image.resources = std::move(*resources);
    return image;
}

Result<std::vector<IconGroupEntry>> read_icon_group(std::span<const std::uint8_t> data) {
    const Bytes bytes(data);
    if (!bytes.has(0, 6) || *bytes.u16(0) != 0 || *bytes.u16(2) != 1) {
        return fail("icon group header is not an icon directory");
    }
    const std::uint32_t count = *bytes.u16(4);
    // The size must match exactly, so both missing and surplus bytes are errors: 2 entries need 6
    // + 28 = 34 bytes. After this, each read in the loop is in range.
    if (bytes.size() != 6 + 14 * std::size_t{count}) {
        return fail("icon group of " + std::to_string(count) + " entries has " + std::to_string(bytes.size()) +
                    " bytes");
    }
    std::vector<IconGroupEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 14 * std::size_t{i};
        // Width and height have one byte each, so 256 does not fit and is stored as 0.
        const std::uint32_t width = *bytes.u8(e);
        const std::uint32_t height = *bytes.u8(e + 1);
        out.push_back({width == 0 ? 256 : width, height == 0 ? 256 : height,
                       static_cast<std::uint16_t>(*bytes.u16(e + 6)), *bytes.u32(e + 8),
                       static_cast<std::uint16_t>(*bytes.u16(e + 12))});
    }
    return out;
}

// Checks the root node, copies the fixed numbers, then sorts the children into string tables and
// the translation. The result owns its data, so the input may go away afterwards.
Result<VersionBlock> read_version_block(std::span<const std::uint8_t> data) {
    const Bytes bytes(data);
    auto root = read_version_node(bytes, 0, 0);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (root->key != "VS_VERSION_INFO") {
        return fail("version block is keyed \"" + root->key + "\"");
    }
    const Bytes fixed(root->value);
    // The exact size makes the reads of the fixed fields below valid.
    if (fixed.size() != 52 || *fixed.u32(0) != 0xfeef04bdu) {
        return fail("fixed file information is missing or malformed");
    }
    VersionBlock out;
    out.file_version_ms = *fixed.u32(8);
    out.file_version_ls = *fixed.u32(12);
    out.product_version_ms = *fixed.u32(16);
    out.product_version_ls = *fixed.u32(20);
    out.file_flags_mask = *fixed.u32(24);
    out.file_flags = *fixed.u32(28);
    out.file_os = *fixed.u32(32);
    out.file_type = *fixed.u32(36);
    out.file_subtype = *fixed.u32(40);

    for (const auto& child : root->children) {
        if (child.key == "StringFileInfo") {
            for (const auto& table : child.children) {
                auto& strings = out.string_tables[table.key];
                for (const auto& entry : table.children) {
                    // emplace leaves an existing entry alone and reports it, so a repeated name
                    // becomes an error and does not silently hide one of the values. Tables with
                    // the same key share one map, so repeats across them are caught too.
                    const auto [it, inserted] = strings.emplace(entry.key, utf16_to_utf8(until_nul(entry.value)));
                    if (!inserted) {
                        return fail("string \"" + entry.key + "\" appears twice in table " + table.key);
                    }
                }
            }
        } else if (child.key == "VarFileInfo") {
            for (const auto& var : child.children) {
                if (var.key == "Translation") {
                    // Kept as raw bytes; a second Translation would replace the first.
                    out.translation.assign(var.value.begin(), var.value.end());
                }
            }
        } else {
            return fail("unexpected version block child \"" + child.key + "\"");
        }
    }
    return out;
}

}  // namespace varnel::test
