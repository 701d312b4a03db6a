// Ranges of a file's bytes: sorted by their starts in linear passes as a sort by comparisons
// sorts them, and merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "file_ranges.h"

using zotiff::FileRanges;

// Any number of ranges, their starts small or using all 64 bits, many alike: sorted by their
// starts as a stable sort by comparisons sorts them, those of the same start in their order.
TEST(FileRanges, SortByKeySortsAsAStableSortDoes)
{
  std::mt19937_64 random(7);
  for (const size_t count : {0u, 1u, 300u, 511u, 512u, 5000u, 100000u}) {
    for (const std::uint64_t most : {std::uint64_t(15), std::uint64_t(1) << 24, ~std::uint64_t(0)}) {
      SCOPED_TRACE(std::to_string(count) + " ranges, starts up to " + std::to_string(most));
      FileRanges ranges(count);
      for (size_t i = 0; i < count; ++i)
        ranges[i] = {most == ~std::uint64_t(0) ? random() : random() % (most + 1), i};
      FileRanges expected = ranges;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      zotiff::sortByKey(&ranges, [](const auto& r) { return r.first; });
      EXPECT_EQ(expected, ranges);
    }
  }
}

// Ranges in no order, overlapping, touching, empty: merged into the sorted ranges that cover
// the same bytes, each byte once.
TEST(FileRanges, MergedRangesCoverTheSameBytesOnce)
{
  std::mt19937_64 random(11);
  for (const size_t count : {0u, 3u, 600u, 20000u}) {
    SCOPED_TRACE(std::to_string(count) + " ranges");
    FileRanges ranges;
    std::vector<bool> covered(4096, false);
    for (size_t i = 0; i < count; ++i) {
      const std::uint64_t begin = random() % 4000;
      const std::uint64_t end = begin + random() % 40;
      ranges.emplace_back(begin, end);
      for (std::uint64_t at = begin; at < end; ++at) covered[at] = true;
    }
    const FileRanges merged = zotiff::mergedRanges(ranges);
    std::vector<bool> again(4096, false);
    for (size_t i = 0; i < merged.size(); ++i) {
      ASSERT_LT(merged[i].first, merged[i].second);
      if (i > 0) {
        EXPECT_LT(merged[i - 1].second, merged[i].first);
      }
      for (std::uint64_t at = merged[i].first; at < merged[i].second; ++at) again[at] = true;
    }
    EXPECT_EQ(covered, again);
  }
}
