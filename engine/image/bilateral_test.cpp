/*
 * Exercises CBLFRGB through Planes, a fixture holding one alpha plane and three guide planes of
 * the same size, all with a stride equal to the width. Each test builds planes, runs the filter
 * with the matting arguments below and checks one property: refused arguments leave alpha
 * unchanged, the border band is never written, a uniform guide gives a fixed weighted mean, the
 * range cut-off isolates a pixel, guide edges are preserved, constant planes stay constant,
 * several planes match single runs, the thread count does not matter, and a failed work-image
 * allocation reaches the caller as 102.
 */
#include "image/bilateral.h"

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "solvers/test_hooks.h"

namespace {

// The arguments the matting strategies pass.
constexpr float kSigmaRange = 15.0f;
// With expf the spatial factor is int(128 exp(-1 / 1.36125)) = 61 for a direct neighbour and
// int(128 exp(-2 / 1.36125)) = 29 for a diagonal one, the numbers the uniform-guide test relies
// on.
constexpr float kSigmaSpatial = 0.825f;
// The centre then weighs only 255e-6, so a pixel whose neighbours all get weight 0 keeps its own
// value: acc = v x centre, sum = centre, mean = v.
constexpr float kCentreWeight = 1e-6f;

struct Planes {
  int width;
  int height;
  std::vector<uint8_t> alpha;
  std::vector<uint8_t> guide[3];

  // Every plane gets w x h elements set to the given value; w * h is computed in int before the
  // cast.
  Planes(int w, int h, uint8_t alphaValue = 0, uint8_t guideValue = 0)
      : width(w), height(h), alpha(static_cast<size_t>(w * h), alphaValue)
  {
    for (auto& g : guide) g.assign(static_cast<size_t>(w * h), guideValue);
  }

  // Row-major access with a stride equal to the width, the same layout run passes to the filter.
  uint8_t& a(int x, int y) { return alpha[static_cast<size_t>(y * width + x)]; }

  // Writes one value into all three guide planes, so a pixel's summed guide difference is three
  // times the per-plane difference.
  void setGuide(int x, int y, uint8_t v)
  {
    for (auto& g : guide) g[static_cast<size_t>(y * width + x)] = v;
  }

  void randomise(unsigned seed)
  {
    std::mt19937 rng(seed);
    // Alpha and the guides draw from one generator in a fixed order, so the same seed always gives
    // the same planes.
    for (auto& v : alpha) v = static_cast<uint8_t>(rng() & 0xff);
    for (auto& g : guide)
      for (auto& v : g) v = static_cast<uint8_t>(rng() & 0xff);
  }

  // All five plane pointers are the alpha plane, so even the refused planeCount of 5 sees no null
  // pointer and is rejected by its count alone; guideCount must stay at most 3, the size of
  // guides.
  int run(int radius, float sigmaRange = kSigmaRange, int planeCount = 1, int guideCount = 3)
  {
    unsigned char* planes[5] = {alpha.data(), alpha.data(), alpha.data(), alpha.data(),
                                alpha.data()};
    unsigned char* guides[3] = {guide[0].data(), guide[1].data(), guide[2].data()};
    return CBLFRGB(width, height, planes, width, planeCount, guides, width, guideCount, radius,
                   sigmaRange, kSigmaSpatial, kCentreWeight);
  }
};

TEST(CrossBilateral, RefusesBadArgumentsAndWritesNothing)
{
  struct Case {
    const char* what;
    int size;
    int radius;
    int planeCount;
    int guideCount;
    float sigmaRange;
  };
  // Each case breaks one rule: a radius outside 1..3, a 5 x 5 image with radius 2 leaving a 1 x 1
  // interior, a plane or guide count out of range, or a range sigma that is not positive.
  const Case cases[] = {
      {"radius 0", 10, 0, 1, 3, kSigmaRange},
      {"radius 4", 20, 4, 1, 3, kSigmaRange},
      {"interior 1x1", 5, 2, 1, 3, kSigmaRange},
      {"more planes than the work arrays hold", 10, 1, 5, 3, kSigmaRange},
      {"no plane", 10, 1, 0, 3, kSigmaRange},
      {"no guide", 10, 1, 1, 0, kSigmaRange},
      {"zero range sigma", 10, 1, 1, 3, 0.0f},
  };
  for (const Case& c : cases) {
    Planes p(c.size, c.size);
    p.randomise(7);
    const std::vector<uint8_t> before = p.alpha;
    EXPECT_EQ(p.run(c.radius, c.sigmaRange, c.planeCount, c.guideCount), 0) << c.what;
    EXPECT_EQ(p.alpha, before) << c.what;
  }
}

TEST(CrossBilateral, WritesOnlyTheInterior)
{
  for (int radius = 1; radius <= 3; ++radius) {
    // The smallest accepted size: a 2x2 interior.
    const int size = 2 * radius + 2;
    Planes p(size, size, 0, 50);
    // A checkerboard of 100 and 120 under a uniform guide changes the interior, so any write into
    // the border band would show.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) p.a(x, y) = static_cast<uint8_t>(20 * ((x + y) % 2) + 100);
    const std::vector<uint8_t> before = p.alpha;
    ASSERT_EQ(p.run(radius), 1);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Only the band of width radius is compared; the interior values are free.
        const bool interior = x >= radius && x < size - radius && y >= radius && y < size - radius;
        if (!interior) {
          EXPECT_EQ(p.a(x, y), before[static_cast<size_t>(y * size + x)])
              << "radius " << radius << " at " << x << "," << y;
        }
      }
    }
  }
}

// With a uniform guide every direct neighbour weighs round(255 x 61 / 128) = 122 and every diagonal
// one round(255 x 29 / 128) = 58, besides the centre's 255 x 1e-6.
TEST(CrossBilateral, UniformGuideGivesTheFixedWeightedMean)
{
  // A uniform guide of 80 makes every summed difference 0, so every range factor is rangeTable[0]
  // = 255 and only the spatial factor varies.
  Planes p(12, 9, 0, 80);
  std::mt19937 rng(3);
  for (auto& v : p.alpha) v = static_cast<uint8_t>(rng() % 256);
  const Planes original = p;
  ASSERT_EQ(p.run(1), 1);
  const double centre = 255.0 * static_cast<double>(kCentreWeight);
  for (int y = 1; y < p.height - 1; ++y) {
    for (int x = 1; x < p.width - 1; ++x) {
      const auto at = [&](int dx, int dy) {
        return static_cast<double>(
            original.alpha[static_cast<size_t>((y + dy) * p.width + x + dx)]);
      };
      const double direct = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
      const double diagonal = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
      // The denominator is 255e-6 + 4 x 122 + 4 x 58, about 720.
      const double mean =
          (centre * at(0, 0) + 122.0 * direct + 58.0 * diagonal) / (centre + 4 * 122.0 + 4 * 58.0);
      const double frac = mean - std::floor(mean);
      // Near a half the filter's float arithmetic and halves-to-even rounding may land on either
      // side, so one level is allowed there; elsewhere the result must equal lround exactly.
      if (std::fabs(frac - 0.5) < 1e-3)
        EXPECT_NEAR(p.a(x, y), mean, 0.5 + 1e-3);
      else
        EXPECT_EQ(p.a(x, y), static_cast<int>(std::lround(mean))) << x << "," << y;
    }
  }
}

// A neighbour whose summed guide difference reaches the range table's first zero (21 with sigma 15,
// 14 with sigma 10) has no weight; one level less still counts.
TEST(CrossBilateral, RangeCutOffIsolatesAPixel)
{
  struct Case {
    float sigmaRange;
    int perChannelDifference;  // summed over three channels
    bool keepsValue;
  };
  // With sigma 15, rangeTable[21] = int(255 exp(-5.88)) = 0 while rangeTable[18] = int(255
  // exp(-4.32)) = 3, which gives a direct neighbour round(3 x 61 / 128) = 1, enough to pull 10
  // towards 200.
  const Case cases[] = {
      {15.0f, 7, true},    // 21
      {15.0f, 6, false},   // 18 -> weight 3 x 61 / 128 and more
      {10.0f, 5, true},    // 15
      {10.0f, 4, false},   // 12
      {15.0f, 100, true},  // saturated at 255
  };
  for (const Case& c : cases) {
    // Alpha is 200 everywhere but 10 at (2, 2), whose guide alone is raised, so each of its eight
    // neighbours differs from it by 3 x perChannelDifference.
    Planes p(6, 6, 200, 100);
    p.a(2, 2) = 10;
    p.setGuide(2, 2, static_cast<uint8_t>(100 + c.perChannelDifference));
    ASSERT_EQ(p.run(1, c.sigmaRange), 1);
    if (c.keepsValue)
      EXPECT_EQ(p.a(2, 2), 10) << c.sigmaRange << " " << c.perChannelDifference;
    else
      EXPECT_GT(p.a(2, 2), 10) << c.sigmaRange << " " << c.perChannelDifference;
  }
}

TEST(CrossBilateral, SmoothsAlongTheGuideButNotAcrossItsEdge)
{
  // Alpha and guide share a vertical edge between columns 7 and 8: the alpha stays exactly as it
  // is. With a uniform guide the same alpha edge is blurred.
  Planes edged(16, 10);
  Planes flat(16, 10, 0, 90);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool right = x >= 8;
      // Both alpha planes get the same step edge; only edged has a guide edge, 30 to 200, whose
      // summed difference 3 x 170 = 510 saturates at 255 and gives weight 0 across it.
      edged.a(x, y) = flat.a(x, y) = right ? 240 : 20;
      edged.setGuide(x, y, right ? 200 : 30);
    }
  }
  const std::vector<uint8_t> before = edged.alpha;
  ASSERT_EQ(edged.run(1), 1);
  ASSERT_EQ(flat.run(1), 1);
  EXPECT_EQ(edged.alpha, before);
  // In flat, (7, 5) has neighbours of 240 in column 8 and (8, 5) has neighbours of 20 in column 7,
  // so both move.
  EXPECT_GT(flat.a(7, 5), 20);
  EXPECT_LT(flat.a(8, 5), 240);
}

TEST(CrossBilateral, ConstantPlaneStaysConstantUnderAnyGuide)
{
  // Equal values give a weighted mean of 173 whatever the weights; the centre weight keeps the sum
  // above zero even where a random guide difference zeroes every neighbour.
  Planes p(40, 30, 173);
  std::mt19937 rng(11);
  for (auto& g : p.guide)
    for (auto& v : g) v = static_cast<uint8_t>(rng() % 40);
  ASSERT_EQ(p.run(2), 1);
  for (uint8_t v : p.alpha) EXPECT_EQ(v, 173);
}

TEST(CrossBilateral, FiltersSeveralPlanesAsIfOneByOne)
{
  const int w = 30, h = 20;
  Planes a(w, h), b(w, h);
  a.randomise(5);
  b.randomise(6);
  // b shares a's guide, so the joint call and the two single runs see the same weights.
  for (int g = 0; g < 3; ++g) b.guide[g] = a.guide[g];
  std::vector<uint8_t> first = a.alpha, second = b.alpha;
  unsigned char* both[2] = {first.data(), second.data()};
  unsigned char* guides[3] = {a.guide[0].data(), a.guide[1].data(), a.guide[2].data()};
  ASSERT_EQ(CBLFRGB(w, h, both, w, 2, guides, w, 3, 1, kSigmaRange, kSigmaSpatial, kCentreWeight),
            1);
  ASSERT_EQ(a.run(1), 1);
  ASSERT_EQ(b.run(1), 1);
  EXPECT_EQ(first, a.alpha);
  EXPECT_EQ(second, b.alpha);
}

TEST(CrossBilateral, ResultDoesNotDependOnTheThreadCount)
{
  // Odd sizes and radius 3 give uneven row splits between threads.
  Planes one(157, 93);
  one.randomise(21);
  Planes many = one;
  // The previous thread count is put back after the two runs.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  ASSERT_EQ(one.run(3), 1);
  omp_set_num_threads(8);
  ASSERT_EQ(many.run(3), 1);
  omp_set_num_threads(saved);
  EXPECT_EQ(one.alpha, many.alpha);
}

TEST(CrossBilateral, WorkImageFailureReachesTheCallerAs102)
{
  // The hooks stay active for the test's scope; failNextImageAllocations(1) makes the next image
  // allocation fail, here the filter's work image.
  zo::test_hooks::ScopedTestHooks hooks;
  Planes p(64, 48);
  p.randomise(9);
  const std::vector<uint8_t> before = p.alpha;
  zo::test_hooks::failNextImageAllocations(1);
  try {
    p.run(1);
    FAIL() << "expected the integer 102";
  } catch (int code) {
    EXPECT_EQ(code, 102);
  }
  // The throw comes before any pixel is written.
  EXPECT_EQ(p.alpha, before);
}

}  // namespace
