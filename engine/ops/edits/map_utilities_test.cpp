/*
 * Tests the map and alpha utilities on byte planes that carry two padding bytes of 0xC3 per row.
 * Results are checked against worked numbers or OpenCV drawing, and the padding is checked to stay
 * untouched.
 */
#include "ops/edits/map_utilities.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "zoipellix40.h"

namespace {

// A w x h byte plane with 2 padding bytes per row (which must never change).
struct Plane {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Plane(int w, int h, uint8_t fill)
      : width(w), height(h), stride(w + 2), bytes(static_cast<size_t>(stride) * h, 0xC3)
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  uint8_t& at(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
  // mt19937 is deterministic, so equal seeds give equal planes, which the merge test relies on.
  void randomise(unsigned seed)
  {
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) at(x, y) = static_cast<uint8_t>(rng());
  }
  bool paddingIntact() const
  {
    for (int y = 0; y < height; ++y)
      for (int x = width; x < stride; ++x)
        if (bytes[static_cast<size_t>(y) * stride + x] != 0xC3) return false;
    return true;
  }
};

TEST(GradientLine, ValueRunsFromStartToEndWithBitZeroSet)
{
  Plane p(12, 3, 126), second(12, 3, 77);
  // A radius-0 horizontal stroke from (0,0) to (10,0) runs from 0 to 200.
  zoDrawGradientLine8u(p.bytes.data(), p.stride, 12, 3, second.bytes.data(), second.stride, 0, 0,
                       10, 0, 0, 0, 200);
  // The ends give 0 | 1 = 1 and 200 | 1 = 201; the midpoint gives 100 | 1 = 101.
  EXPECT_EQ(p.at(0, 0), 1);
  EXPECT_EQ(p.at(5, 0), 101);
  EXPECT_EQ(p.at(10, 0), 201);
  for (int x = 1; x < 10; ++x) EXPECT_LT(p.at(x - 1, 0), p.at(x, 0));
  EXPECT_EQ(p.at(11, 0), 126);
  EXPECT_EQ(p.at(5, 1), 126);
  // A radius-0 stroke has no cap pixels, so the second plane stays as it was.
  EXPECT_EQ(second.bytes, Plane(12, 3, 77).bytes);
}

TEST(GradientLine, CapsBeyondTheEndsLoseTheirMarks)
{
  Plane p(16, 11, 255), second(16, 11, 77);
  zoDrawGradientLine8u(p.bytes.data(), p.stride, 16, 11, second.bytes.data(), second.stride, 2, 5,
                       12, 5, 2, 0, 200);
  // Beside the segment: graded and fixed; (7, 7) lies half way.
  EXPECT_EQ(p.at(7, 7), 101);
  EXPECT_EQ(second.at(7, 7), 77);
  // In the caps beyond the ends: bit 0 cleared, the second plane cleared.
  EXPECT_EQ(p.at(0, 5), 254);
  EXPECT_EQ(second.at(0, 5), 0);
  EXPECT_EQ(p.at(14, 5), 254);
  EXPECT_EQ(second.at(14, 5), 0);
  // Outside the stroke nothing changes.
  EXPECT_EQ(p.at(7, 0), 255);
  EXPECT_EQ(second.at(7, 0), 77);
  EXPECT_TRUE(p.paddingIntact());
  EXPECT_TRUE(second.paddingIntact());
}

TEST(GradientLine, ZeroLengthDrawsADiscOfTheStartValue)
{
  Plane p(9, 9, 126), second(9, 9, 77);
  zoDrawGradientLine8u(p.bytes.data(), p.stride, 9, 9, second.bytes.data(), second.stride, 4, 4, 4,
                       4, 2, 40, 200);
  // The expected disc carries startValue as it is, with no fixed bit, and endValue plays no part.
  cv::Mat oracle(9, 9, CV_8UC1, cv::Scalar(126));
  cv::circle(oracle, {4, 4}, 2, cv::Scalar(40), cv::FILLED, cv::LINE_8);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(p.at(x, y), oracle.at<uint8_t>(y, x));
  EXPECT_EQ(second.bytes, Plane(9, 9, 77).bytes);
}

TEST(MergeAlphaRect, WeightsRampTowardsTheEdges)
{
  Plane src(6, 6, 255), dst(6, 6, 0);
  ASSERT_EQ(zoMergeAlphaRect(src.bytes.data(), src.stride, dst.bytes.data(), dst.stride, 6, 6, 1),
            ZO_OK);
  // Rows 0 and 5 weigh 255 * 1 / 2 = 127; columns 0 and 5 halve each row's weight.
  const uint8_t edgeRow[6] = {63, 127, 127, 127, 127, 63};
  const uint8_t innerRow[6] = {127, 255, 255, 255, 255, 127};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(dst.at(x, y), (y == 0 || y == 5) ? edgeRow[x] : innerRow[x]) << x << "," << y;
  EXPECT_TRUE(dst.paddingIntact());

  // Equal planes stay as they are; ramp 0 pastes the source unchanged.
  Plane a(9, 7, 0), b(9, 7, 0);
  a.randomise(3);
  b.randomise(3);
  // Equal values blend to themselves: w v + (255 - w) v = 255 v, which gives v after dividing by
  // 255.
  zoMergeAlphaRect(a.bytes.data(), a.stride, b.bytes.data(), b.stride, 9, 7, 3);
  EXPECT_EQ(a.bytes, b.bytes);
  Plane c(9, 7, 0), d(9, 7, 9);
  c.randomise(4);
  // With ramp 0 no row or column ramps, so every weight stays 255 and the source is copied.
  zoMergeAlphaRect(c.bytes.data(), c.stride, d.bytes.data(), d.stride, 9, 7, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(d.at(x, y), c.at(x, y));
}

TEST(FilterIm8u, SmoothsTheInteriorAndLeavesTheBorder)
{
  for (int mode : {0, 1}) {
    // The untouched border is the median reach plus the 2 pixels the Gaussian reads: 3 for mode 0,
    // 4 for mode 1.
    const int border = mode == 0 ? 3 : 4;
    Plane p(20, 16, 0);
    p.randomise(5);
    const Plane before = p;
    ASSERT_EQ(zofilterIm8u(p.bytes.data(), p.stride, 20, 16, mode), ZO_OK);
    bool interiorChanged = false;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inside = x >= border && x < 20 - border && y >= border && y < 16 - border;
        if (!inside)
          ASSERT_EQ(p.at(x, y), before.bytes[static_cast<size_t>(y) * p.stride + x]);
        else
          interiorChanged |= p.at(x, y) != before.bytes[static_cast<size_t>(y) * p.stride + x];
      }
    EXPECT_TRUE(interiorChanged);
    EXPECT_TRUE(p.paddingIntact());

    // A constant plane stays constant; a lone spike is removed by the median.
    Plane flat(20, 16, 90);
    flat.at(10, 8) = 255;
    // The cross median drops the lone 255, so the blur sees a constant 90 and the plane ends up
    // exactly constant.
    zofilterIm8u(flat.bytes.data(), flat.stride, 20, 16, mode);
    EXPECT_EQ(flat.bytes, Plane(20, 16, 90).bytes);
  }
  // Other modes and planes without an interior are left alone.
  Plane q(20, 16, 0);
  q.randomise(6);
  const auto before = q.bytes;
  // These calls use mode 2, a width of 7 (at most 8 for mode 1) and a height of 6 (at most 6 for
  // mode 0); all return ZO_OK and change nothing.
  EXPECT_EQ(zofilterIm8u(q.bytes.data(), q.stride, 20, 16, 2), ZO_OK);
  EXPECT_EQ(zofilterIm8u(q.bytes.data(), q.stride, 7, 16, 1), ZO_OK);
  EXPECT_EQ(zofilterIm8u(q.bytes.data(), q.stride, 20, 6, 0), ZO_OK);
  EXPECT_EQ(q.bytes, before);
  EXPECT_EQ(zofilterIm8u(nullptr, 22, 20, 16, 0), ZO_ERR_BAD_ARGUMENT);
}

TEST(AlphaMerge, MultipliesColoursByTheMaskKeepingLowBits)
{
  const int stride = 4 * 4 + 4;
  std::vector<uint8_t> colour(stride, 0xEE);
  const uint8_t pixel[4] = {200, 100, 3, 66};
  for (int x = 0; x < 4; ++x) std::copy(pixel, pixel + 4, &colour[4 * x]);
  // The fifth mask byte is padding and must keep 0xEE.
  std::vector<uint8_t> mask = {0, 1, 2, 255, 0xEE};
  ASSERT_EQ(zoAlphaMerge(colour.data(), stride, 4, 1, mask.data(), 5, 0.5f), ZO_OK);
  // With mask 2, 200 * 2 = 400 gives 144. With mask 255, 51000 gives 56, 25500 gives 156 and 765
  // gives 253. The fourth byte, 66, never changes.
  const uint8_t expected[4][4] = {
      {0, 0, 0, 66}, {200, 100, 3, 66}, {144, 200, 6, 66}, {56, 156, 253, 66}};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(colour[4 * x + c], expected[x][c]) << x << "," << c;
  EXPECT_EQ(mask, (std::vector<uint8_t>{255, 255, 255, 255, 0xEE}));
  EXPECT_EQ(colour[16], 0xEE);

  // The saturation shift writes nothing back.
  const auto colourBefore = colour;
  zoAlphaShift(colour.data(), stride, 4, 1, mask.data(), 5, 0.5f);
  EXPECT_EQ(colour, colourBefore);
}

}  // namespace
