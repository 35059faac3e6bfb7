#pragma once

// The in-memory package: one growable block that the download appends to.
//
// It grows by realloc, so that on systems whose allocator moves large blocks
// by remapping pages (glibc's mremap) the body is never copied while it
// grows and the peak stays near the package size. Move-only; owned by one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnel::update {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Appends a copy of `bytes`. False when memory runs out; the buffer then
    // keeps what it had.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) noexcept;

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {m_data, m_size}; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] std::size_t capacity() const noexcept { return m_capacity; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace varnel::update
