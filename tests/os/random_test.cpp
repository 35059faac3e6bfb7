#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "os/os.hpp"

namespace varnel {
namespace {

TEST(RandomBytes, FillsLargeAndEmptyBuffersWithoutRepeating) {
    std::vector<std::byte> a(1 << 16), b(1 << 16);
    ASSERT_TRUE(os::random_bytes(a));
    ASSERT_TRUE(os::random_bytes(b));
    EXPECT_NE(a, b);
    // A buffer left untouched (all zero) would be the typical failure.
    EXPECT_NE(std::count(a.begin(), a.end(), std::byte{0}), static_cast<std::ptrdiff_t>(a.size()));
    std::span<std::byte> empty;
    EXPECT_TRUE(os::random_bytes(empty));
}

}  // namespace
}  // namespace varnel
