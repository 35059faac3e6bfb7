/*
 * A growable byte array on the C heap that reports a failed allocation as false instead of
 * throwing. Moves hand over the block and leave the source empty, so one object frees it.
 */
#include "update/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace varnel::update {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { std::free(m_data); }

bool ByteBuffer::append(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return true;
    // m_size never exceeds m_capacity, so this subtraction cannot wrap, while adding the sizes
    // first could.
    if (bytes.size() > m_capacity - m_size) {
        if (bytes.size() > SIZE_MAX - m_size) return false;
        const std::size_t needed = m_size + bytes.size();
        // Growth by half keeps the reserve (and, where realloc copies, the
        // peak) small while still making appends amortised constant time.
        std::size_t capacity = m_capacity < 64 * 1024 ? 64 * 1024 : m_capacity + m_capacity / 2;
        // A full 64 KiB buffer grows to 96 KiB for one more byte, but to 164 KiB for 100 KiB more.
        if (capacity < needed) capacity = needed;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(m_data, capacity));
        // A failed realloc leaves the old block in place, so the contents survive.
        if (grown == nullptr) return false;
        m_data = grown;
        m_capacity = capacity;
    }
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

}  // namespace varnel::update
