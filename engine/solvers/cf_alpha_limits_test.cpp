// The largest system the closed-form solve accepts (about a gigabyte of work memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "solvers/cf_matt.h"

namespace {

TEST(ClosedFormSolveLimits, TwoMillionUnknownsAreSolved)
{
  // 500,000 x 4 pixels, all within reach of a pixel to compute: exactly 2,000,000 unknowns. Every
  // tenth column is known opaque, so the uniform photo solves to opaque everywhere.
  const int w = 500000, h = 4;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<unsigned char> colour(n, 90), map(n, 0), out(n, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 9; x < w; x += 10) {
      map[static_cast<size_t>(y) * w + x] = 255;
      out[static_cast<size_t>(y) * w + x] = 255;
    }
  }
  unsigned char* planes[3] = {colour.data(), colour.data(), colour.data()};
  CFMatt m;
  ASSERT_EQ(m.CompAlphaMap(planes, w, w, h, map.data(), w, out.data(), w), 0);
  EXPECT_GE(*std::min_element(out.begin(), out.end()), 250);
}

}  // namespace
