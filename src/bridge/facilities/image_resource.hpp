#pragma once

#include <cstdint>
#include <string>

#include "bridge/facilities/resource_table.hpp"
#include <memory>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace varnel::bridge {

// A picture held for a page: RGBA, four bytes per pixel, rows top to
// bottom. Immutable once made, so commands may share it freely.
class Image final : public Resource {
public:
    // Fails when `rgba` is not exactly width * height * 4 bytes.
    [[nodiscard]] static Result<std::shared_ptr<Image>> make(std::uint32_t width, std::uint32_t height,
                                                             std::string rgba);

    [[nodiscard]] std::uint32_t width() const noexcept { return m_width; }
    [[nodiscard]] std::uint32_t height() const noexcept { return m_height; }
    [[nodiscard]] const std::string& rgba() const noexcept { return m_rgba; }

private:
    Image(std::uint32_t width, std::uint32_t height, std::string rgba)
        : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::string m_rgba;
};

// Reads a page's picture: {"rgba": [bytes], "width", "height"}. Errors are
// reasons for an argument error.
[[nodiscard]] Result<std::shared_ptr<Image>> image_from_json(const nlohmann::json& value);

}  // namespace varnel::bridge
