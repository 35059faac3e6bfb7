// Reads the resources back out of the built varnel.exe: what Explorer shows
// as the file's properties, the icon the shell picks, and the manifest the
// loader applies all come from here, and a wrong rc line or a toolchain that
// adds its own manifest would go unnoticed otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pe_resources.hpp"

namespace varnel::test {
namespace {

// Reads the built program from disk and compares its subsystem, resource keys, icons, version
// values and manifest text with values written out here. The fixture's SetUp runs before each test
// and fills m_exe with the raw bytes and m_image with the parsed result; find then picks a
// resource by type and id. The icon and version tests pass that resource's bytes on to a second
// reader. The last test goes the other way: it damages copies of the raw bytes and expects the
// parser to refuse them.
constexpr std::uint32_t rt_icon = 3;
// A group is only a directory; the images it lists are separate resources of type 3, joined to it
// by id.
constexpr std::uint32_t rt_group_icon = 14;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t rt_manifest = 24;
constexpr std::uint32_t lang_en_us = 1033;
constexpr std::uint16_t subsystem_windows_gui = 2;

// A file that cannot be opened gives an empty vector, not an error, so callers have to check.
// Binary mode matters on Windows, where text mode would alter line endings.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExeResources : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can rely on a parsed
    // image.
    void SetUp() override {
        m_exe = read_file(VARNEL_EXE_PATH);
        ASSERT_FALSE(m_exe.empty()) << "cannot read " << VARNEL_EXE_PATH;
        auto image = read_pe_image(m_exe);
        ASSERT_TRUE(image) << image.error().message();
        m_image = std::move(*image);
    }

    // The result points into m_image and is valid only while that stays unchanged. It is null
    // without a match, and the first match when a type and id occur under several languages.
    const PeResource* find(std::uint32_t type, std::uint32_t id) const {
        const auto it =
            std::ranges::find_if(m_image.resources, [&](const PeResource& r) { return r.type == type && r.id == id; });
        return it == m_image.resources.end() ? nullptr : &*it;
    }

    std::vector<std::uint8_t> m_exe;
    PeImage m_image;
};

TEST_F(ExeResources, IsAGuiProgram) { EXPECT_EQ(m_image.subsystem, subsystem_windows_gui); }

TEST_F(ExeResources, HoldsExactlyTheListedResourcesInEnglish) {
    struct Key {
        std::uint32_t type, id;
        // Orders by type, then id, and supplies equality too. The expected list has to be written
        // in that order, because only the actual one is sorted.
        auto operator<=>(const Key&) const = default;
    };
    const std::vector<Key> expected = {
        {rt_icon, 1}, {rt_icon, 2},           {rt_icon, 3},    {rt_icon, 4},     {rt_icon, 5},
        {rt_icon, 6}, {rt_group_icon, 32512}, {rt_version, 1}, {rt_manifest, 1},
    };
    std::vector<Key> actual;
    for (const auto& r : m_image.resources) {
        SCOPED_TRACE(::testing::Message() << "type " << r.type << " id " << r.id);
        EXPECT_EQ(r.language, lang_en_us);
        actual.push_back({r.type, r.id});
    }
    std::ranges::sort(actual);
    // Repeats count, so a second manifest added by the toolchain shows up as a tenth entry.
    EXPECT_EQ(actual, expected);
}

TEST_F(ExeResources, IconGroupListsTheSixPngImagesInOrder) {
    const PeResource* group = find(rt_group_icon, 32512);
    ASSERT_NE(group, nullptr);
    auto entries = read_icon_group(group->bytes);
    ASSERT_TRUE(entries) << entries.error().message();

    struct Row {
        std::uint32_t size;
        std::uint16_t id;
        const char* png;
    };
    const Row rows[] = {
        {32, 1, "32x32.png"}, {16, 2, "16x16.png"}, {24, 3, "24x24.png"},
        {48, 4, "48x48.png"}, {64, 5, "64x64.png"}, {256, 6, "256x256.png"},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(entries->size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const IconGroupEntry& e = (*entries)[i];
        SCOPED_TRACE(row.png);
        // The icon directory stores each side in one byte, with 0 meaning 256, so the last row
        // passes only if the reader turns 0 into 256.
        EXPECT_EQ(e.width, row.size);
        EXPECT_EQ(e.height, row.size);
        EXPECT_EQ(e.bit_count, 32);
        EXPECT_EQ(e.icon_id, row.id);

        const PeResource* icon = find(rt_icon, e.icon_id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(e.bytes_in_resource, icon->bytes.size());
        // Stored as the PNG file itself, not converted to a bitmap.
        EXPECT_EQ(icon->bytes, read_file(std::string(VARNEL_ICON_DIR) + "/" + row.png));
    }
}

TEST_F(ExeResources, VersionBlockCarriesTheListedValues) {
    const PeResource* resource = find(rt_version, 1);
    ASSERT_NE(resource, nullptr);
    auto version = read_version_block(resource->bytes);
    ASSERT_TRUE(version) << version.error().message();

    // 0.1.0.0 as two 32-bit halves.
    EXPECT_EQ(version->file_version_ms, 0x00000001u);
    EXPECT_EQ(version->file_version_ls, 0x00000000u);
    EXPECT_EQ(version->product_version_ms, 0x00000001u);
    EXPECT_EQ(version->product_version_ls, 0x00000000u);
    EXPECT_EQ(version->file_flags, 0u);
    EXPECT_EQ(version->file_os, 0x40004u);
    EXPECT_EQ(version->file_type, 1u);
    EXPECT_EQ(version->file_subtype, 0u);

    // The outer key is language 0000 followed by code page 04b0 in hex, the same pair as the
    // translation checked below.
    const std::map<std::string, std::map<std::string, std::string>> tables = {
        {"000004b0",
         {
             {"CompanyName", "brimdal"},
             {"FileDescription", "Varnel"},
             {"FileVersion", "0.1.0"},
             {"ProductName", "Varnel"},
             {"ProductVersion", "0.1.0"},
         }},
    };
    EXPECT_EQ(version->string_tables, tables);
    // Language 0x0000, code page 0x04b0, as two little-endian words.
    EXPECT_EQ(version->translation, (std::vector<std::uint8_t>{0x00, 0x00, 0xb0, 0x04}));
}

TEST_F(ExeResources, ManifestOnlyAsksForCommonControlsSix) {
    const PeResource* resource = find(rt_manifest, 1);
    ASSERT_NE(resource, nullptr);
    const std::string manifest(resource->bytes.begin(), resource->bytes.end());

    const char* required[] = {
        R"(name="Microsoft.Windows.Common-Controls")",
        R"(version="6.0.0.0")",
        R"(type="win32")",
        R"(processorArchitecture="*")",
        R"(publicKeyToken="6595b64144ccf1df")",
        R"(language="*")",
    };
    for (const char* text : required) {
        SCOPED_TRACE(text);
        EXPECT_NE(manifest.find(text), std::string::npos);
    }
    // One dependency only, and nothing that changes elevation or scaling.
    const char* absent[] = {"requestedExecutionLevel", "trustInfo", "dpiAware", "dpiAwareness", "<file"};
    for (const char* text : absent) {
        SCOPED_TRACE(text);
        EXPECT_EQ(manifest.find(text), std::string::npos);
    }
    const auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = manifest.find(needle); at != std::string::npos; at = manifest.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // Closing tags start with "</" and are not counted. A single identity means that the
    // dependency's is the only one.
    EXPECT_EQ(count("<dependentAssembly"), 1u);
    EXPECT_EQ(count("<assemblyIdentity"), 1u);
}

// The reader guards every offset; these images are varnel.exe with one field
// broken, and each must come back as an error, not a crash or a bogus list.
TEST_F(ExeResources, ReaderRejectsDamagedImages) {
    // The header offset is stored little-endian: bytes 00 01 00 00 mean 0x100. The last byte is
    // widened first, as shifting it by 24 could reach an int's sign bit.
    const std::size_t pe = m_exe[0x3c] | (m_exe[0x3d] << 8) | (m_exe[0x3e] << 16) | (std::size_t{m_exe[0x3f]} << 24);
    // Skips the 4-byte signature and the 20-byte file header.
    const std::size_t optional = pe + 24;
    // In a 64-bit image the data directories start 112 bytes into the optional header; at 8 bytes
    // each, the resource entry is the third, 16 bytes further.
    const std::size_t resource_directory = optional + 112 + 16;
    // The largest icon's bytes lie inside the resource section.
    const auto png = read_file(std::string(VARNEL_ICON_DIR) + "/256x256.png");
    const auto inside_resources = std::ranges::search(m_exe, png).begin() - m_exe.begin() + 100;
    // If the icon were not found, the search would give the end of the file plus 100, which fails
    // here.
    ASSERT_LT(static_cast<std::size_t>(inside_resources), m_exe.size());

    auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x7ffffff0 is written as f0 ff ff 7f.
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"truncated inside the headers", [&](auto& b) { b.resize(pe + 10); }},
        {"truncated inside the resources", [&](auto& b) { b.resize(inside_resources); }},
        {"header offset past the end", [&](auto& b) { put32(b, 0x3c, 0xfffffff0u); }},
        {"PE signature broken", [&](auto& b) { b[pe + 1] = 'X'; }},
        {"32-bit optional header",
         [&](auto& b) {
             // 0x010b, low byte first, marks a 32-bit image; a 64-bit one has 0x020b.
             b[optional] = 0x0b;
             b[optional + 1] = 0x01;
         }},
        {"resource RVA outside every section", [&](auto& b) { put32(b, resource_directory, 0x7ffffff0u); }},
        {"resource size beyond its section", [&](auto& b) { put32(b, resource_directory + 4, 0x7ffffff0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that damage does not add up.
        auto bytes = m_exe;
        c.damage(bytes);
        EXPECT_FALSE(read_pe_image(bytes));
    }
}

}  // namespace
}  // namespace varnel::test
