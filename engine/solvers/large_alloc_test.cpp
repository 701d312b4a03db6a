#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "solvers/large_alloc.h"

namespace {

using zo::mem::kLargeAllocationBytes;

// Fills n bytes with a pattern that depends on the position.
void fill(void* p, std::size_t n)
{
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(k * 7 + 3);
}

bool holdsPattern(const void* p, std::size_t n)
{
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k) {
    if (b[k] != static_cast<unsigned char>(k * 7 + 3)) return false;
  }
  return true;
}

// Reallocation keeps the common prefix whichever side of the mapping threshold the old and the
// new size lie on, and every block is returned to the system afterwards.
TEST(LargeAlloc, ReallocKeepsContentsAcrossTheMappingThreshold)
{
  const std::size_t small = 1000;
  const std::size_t large = kLargeAllocationBytes + 12345;
  const std::size_t larger = 3 * kLargeAllocationBytes + 7;
  struct Case {
    std::size_t from, to;
  };
  const Case cases[] = {
      {small, large},        // malloc block grows past the threshold
      {large, small},        // mapped block shrinks below it
      {large, large + 100},  // grows inside its mapping
      {large, larger},       // grows beyond its mapping
      {larger, large},       // shrinks, stays mapped
      {small, small * 3},    // stays with malloc
  };
  const std::size_t before = zo::mem::largeBytesMapped();
  for (const Case& c : cases) {
    void* p = zo::mem::largeMalloc(c.from);
    ASSERT_NE(p, nullptr);
    fill(p, c.from);
    void* q = zo::mem::largeRealloc(p, c.to);
    ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
    EXPECT_TRUE(holdsPattern(q, c.from < c.to ? c.from : c.to)) << c.from << " -> " << c.to;
    std::memset(q, 0x5a, c.to);  // the whole new size is writable
    zo::mem::largeFree(q);
  }
  EXPECT_EQ(zo::mem::largeBytesMapped(), before);
}

TEST(LargeAlloc, CallocIsZeroAndRefusesOverflow)
{
  for (std::size_t bytes : {std::size_t{64}, kLargeAllocationBytes, 5 * kLargeAllocationBytes}) {
    // Dirty memory first, so that a reused block would show through.
    void* dirty = zo::mem::largeMalloc(bytes);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xff, bytes);
    zo::mem::largeFree(dirty);
    auto* p = static_cast<unsigned char*>(zo::mem::largeCalloc(bytes / 8, 8));
    ASSERT_NE(p, nullptr);
    std::size_t nonzero = 0;
    for (std::size_t k = 0; k < bytes; ++k) nonzero += p[k] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes;
    zo::mem::largeFree(p);
  }
  EXPECT_EQ(zo::mem::largeCalloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(zo::mem::largeCalloc(0, 8), nullptr);
  EXPECT_EQ(zo::mem::largeMalloc(0), nullptr);
}

// A C library handed these functions may pass blocks it got from malloc before.
TEST(LargeAlloc, AcceptsBlocksFromMalloc)
{
  void* p = std::malloc(100);
  ASSERT_NE(p, nullptr);
  fill(p, 100);
  p = zo::mem::largeRealloc(p, 200);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(holdsPattern(p, 100));
  zo::mem::largeFree(p);
  zo::mem::largeFree(std::malloc(kLargeAllocationBytes * 2));
  zo::mem::largeFree(nullptr);
}

TEST(LargeAlloc, ArraysAndContainersReleaseTheirBlocks)
{
  const std::size_t before = zo::mem::largeBytesMapped();
  {
    auto zeroed = zo::mem::makeLargeArray<double>(kLargeAllocationBytes, true);
    EXPECT_EQ(zeroed[0], 0.0);
    EXPECT_EQ(zeroed[kLargeAllocationBytes - 1], 0.0);
    zo::mem::LargeVector<int> v;
    for (int k = 0; k < 3000000; ++k) v.push_back(k);
    EXPECT_EQ(v[2999999], 2999999);
  }
  EXPECT_EQ(zo::mem::largeBytesMapped(), before);
  EXPECT_THROW(zo::mem::makeLargeArray<double>(SIZE_MAX / 4), std::bad_alloc);
}

// The probe answers whether a mapping of that size could be had, and keeps nothing.
TEST(LargeAlloc, MappingProbeTellsWhatFitsAndKeepsNothing)
{
  const std::size_t before = zo::mem::largeBytesMapped();
  EXPECT_TRUE(zo::mem::canMapBytes(0));
  EXPECT_TRUE(zo::mem::canMapBytes(std::size_t{64} << 20));
  EXPECT_FALSE(zo::mem::canMapBytes(std::size_t{1} << 62));  // beyond any address space
  EXPECT_EQ(zo::mem::largeBytesMapped(), before);
}

}  // namespace
