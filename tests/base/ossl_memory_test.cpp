#include "base/ossl_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

namespace corvane::ossl {
namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// A size whose header does not fit beside it gives no block, rather than a
// small one that claims the size (and is then overrun, and overwritten far
// past its end when freed).
TEST(OpenSslAllocator, RefusesSizesWhoseHeaderDoesNotFit) {
  for (const std::size_t n : {kMax, kMax - 1, kMax - alignof(std::max_align_t) + 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(allocateBlock(n, __FILE__, __LINE__), nullptr);

    void* block = allocateBlock(8, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "8 bytes", 8);
    EXPECT_EQ(reallocateBlock(block, n, __FILE__, __LINE__), nullptr);
    // A refused reallocation leaves the block as it was.
    EXPECT_EQ(std::string_view(static_cast<const char*>(block), 7), "8 bytes");
    freeBlock(block, __FILE__, __LINE__);
  }
}

TEST(OpenSslAllocator, ReallocationKeepsTheBytesThatFit) {
  struct Case {
    std::size_t from, to;
  };
  for (const Case c : {Case{16, 4096}, Case{4096, 16}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto* block = static_cast<unsigned char*>(allocateBlock(c.from, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(reallocateBlock(block, c.to, __FILE__, __LINE__));
    ASSERT_NE(moved, nullptr);
    for (std::size_t i = 0; i < std::min(c.from, c.to); ++i) {
      ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7)) << i;
    }
    EXPECT_EQ(reallocateBlock(moved, 0, __FILE__, __LINE__), nullptr);  // freed
  }
  freeBlock(nullptr, __FILE__, __LINE__);
  void* fresh = reallocateBlock(nullptr, 32, __FILE__, __LINE__);
  EXPECT_NE(fresh, nullptr);
  freeBlock(fresh, __FILE__, __LINE__);
}

}  // namespace
}  // namespace corvane::ossl
