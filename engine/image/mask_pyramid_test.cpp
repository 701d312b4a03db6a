#include "image/mask_pyramid.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "solvers/test_hooks.h"

namespace {

using Plane = GIMG<unsigned char>;

std::unique_ptr<Plane> makePlane(int w, int h, unsigned char value = 0)
{
  auto p = std::make_unique<Plane>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->roiRow(y)[x] = value;
  return p;
}

unsigned char& px(Plane& p, int x, int y)
{
  return p.roiRow(y)[x];
}

std::vector<unsigned char> pixels(const Plane& p)
{
  std::vector<unsigned char> v;
  for (int y = 0; y < p.roiH; ++y) v.insert(v.end(), p.roiRow(y), p.roiRow(y) + p.roiW);
  return v;
}

// A whole problem: three colour planes, a constraint plane and a value plane of one size.
struct Problem {
  std::unique_ptr<Plane> colour[3];
  std::unique_ptr<Plane> map;
  std::unique_ptr<Plane> out;
  Plane* planes[3];

  Problem(int w, int h, unsigned seed = 1)
  {
    std::mt19937 rng(seed);
    for (int k = 0; k < 3; ++k) {
      colour[k] = makePlane(w, h);
      planes[k] = colour[k].get();
    }
    map = makePlane(w, h);
    out = makePlane(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k) px(*colour[k], x, y) = static_cast<unsigned char>(rng() % 256);
        px(*map, x, y) = (rng() % 3 == 0) ? 255 : 0;
        const unsigned codes[3] = {0, 127, 255};
        px(*out, x, y) = static_cast<unsigned char>(codes[rng() % 3]);
      }
    }
  }

  int build(CMaskPyr& pyr, int levels) { return pyr.build(planes, map.get(), out.get(), levels); }
};

TEST(MaskPyramid, LevelSizesHalveRoundingUp)
{
  Problem p(37, 22);
  CMaskPyr pyr;
  EXPECT_EQ(pyr.levels, -1);
  ASSERT_EQ(p.build(pyr, 3), 0);
  const int expected[4][2] = {{37, 22}, {19, 11}, {10, 6}, {5, 3}};
  for (int i = 0; i < 4; ++i) {
    for (Plane* img : {pyr.planePyr[0][i], pyr.planePyr[1][i], pyr.planePyr[2][i], pyr.mapPyr[i],
                       pyr.outPyr[i]}) {
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->roiW, expected[i][0]) << "level " << i;
      EXPECT_EQ(img->roiH, expected[i][1]) << "level " << i;
    }
  }
  EXPECT_EQ(pyr.outPyr[0], p.out.get());
  EXPECT_EQ(pyr.mapPyr[0], p.map.get());
}

TEST(MaskPyramid, OddSidesRepeatTheLineBeforeTheLast)
{
  // 5 x 3 value plane: level 1 is 3 x 2; row 0 holds source (0, 0), (2, 0) and column 2 repeats
  // column 1; row 1 repeats row 0.
  Problem p(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) px(*p.out, x, y) = static_cast<unsigned char>(10 * y + x);
  CMaskPyr pyr;
  ASSERT_EQ(p.build(pyr, 1), 0);
  const std::vector<unsigned char> expected = {0, 2, 2, 0, 2, 2};
  EXPECT_EQ(pixels(*pyr.outPyr[1]), expected);
}

TEST(MaskPyramid, ConstraintAndValueCodesSurviveEveryLevel)
{
  Problem p(61, 45, 4);
  CMaskPyr pyr;
  ASSERT_EQ(p.build(pyr, 3), 0);
  for (int i = 1; i <= 3; ++i) {
    for (unsigned char v : pixels(*pyr.mapPyr[i])) EXPECT_TRUE(v == 0 || v == 255) << int(v);
    for (unsigned char v : pixels(*pyr.outPyr[i]))
      EXPECT_TRUE(v == 0 || v == 127 || v == 255) << int(v);
  }
}

TEST(MaskPyramid, ColourPlanesAreSmoothedBeforeDecimation)
{
  Problem p(9, 7);
  CMaskPyr pyr;
  ASSERT_EQ(p.build(pyr, 1), 0);
  Plane& src = *p.colour[1];
  const auto gauss = [&](int x, int y) {
    int s = 0;
    const int k[3] = {1, 2, 1};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) s += k[dx + 1] * k[dy + 1] * px(src, x + dx, y + dy);
    return (s + 8) / 16;
  };
  Plane& half = *pyr.planePyr[1][1];
  EXPECT_EQ(px(half, 0, 0), px(src, 0, 0));  // the frame is taken unsmoothed
  EXPECT_EQ(px(half, 2, 0), px(src, 4, 0));
  EXPECT_EQ(px(half, 0, 2), px(src, 0, 4));
  EXPECT_EQ(px(half, 1, 1), gauss(2, 2));
  EXPECT_EQ(px(half, 3, 2), gauss(6, 4));
  EXPECT_EQ(px(half, 4, 1), px(half, 3, 1));  // width 9 is odd
  EXPECT_EQ(px(half, 2, 3), px(half, 2, 2));  // height 7 is odd
}

TEST(MaskPyramid, OnePixelSidesStayInside)
{
  const int sizes[][2] = {{1, 9}, {9, 1}, {1, 1}, {2, 1}, {1, 2}};
  for (const auto& s : sizes) {
    Problem p(s[0], s[1]);
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x) px(*p.out, x, y) = static_cast<unsigned char>(1 + x + y);
    CMaskPyr pyr;
    ASSERT_EQ(p.build(pyr, 3), 0);
    // Point samples of the one line: 1 x 9 gives rows 0, 2, 4, 6 and the repeat of 6.
    if (s[0] == 1 && s[1] == 9) {
      EXPECT_EQ(pixels(*pyr.outPyr[1]), (std::vector<unsigned char>{1, 3, 5, 7, 7}));
    }
    for (int i = 1; i <= 3; ++i) {
      for (unsigned char v : pixels(*pyr.outPyr[i])) EXPECT_GE(v, 1);
    }
    for (int level = 3; level >= 1; --level) pyr.upSamplingOneLevel(level);
  }
}

TEST(MaskPyramid, RefusedBuildLeavesAnEarlierPyramidUntouched)
{
  Problem p(20, 16);
  CMaskPyr pyr;
  ASSERT_EQ(p.build(pyr, 2), 0);
  Plane* before = pyr.outPyr[2];
  const std::vector<unsigned char> values = pixels(*before);
  EXPECT_EQ(p.build(pyr, 4), 1);
  EXPECT_EQ(p.build(pyr, -1), 1);
  EXPECT_EQ(pyr.levels, 2);
  EXPECT_EQ(pyr.outPyr[2], before);
  EXPECT_EQ(pixels(*pyr.outPyr[2]), values);
}

// Up-sampling with nothing below level 0 must do nothing, whatever the argument: before any build,
// after a build of 0 levels, after a refused build and after clean-up.
TEST(MaskPyramid, UpSamplingWithoutLevelsDoesNothing)
{
  Problem p(16, 12);
  const std::vector<unsigned char> values = pixels(*p.out);
  CMaskPyr fresh;
  for (int level = -1; level <= 4; ++level) fresh.upSamplingOneLevel(level);

  CMaskPyr zero;
  ASSERT_EQ(p.build(zero, 0), 0);
  EXPECT_EQ(zero.mapPyr[1], nullptr);
  for (int level = -1; level <= 4; ++level) zero.upSamplingOneLevel(level);

  CMaskPyr refused;
  EXPECT_EQ(p.build(refused, 5), 1);
  refused.upSamplingOneLevel(1);

  CMaskPyr cleaned;
  ASSERT_EQ(p.build(cleaned, 2), 0);
  cleaned.cleanUp();
  EXPECT_EQ(cleaned.levels, 2);
  cleaned.upSamplingOneLevel(2);
  cleaned.upSamplingOneLevel(1);
  EXPECT_EQ(pixels(*p.out), values);
}

TEST(MaskPyramid, FailedAllocationThrows102AndLeavesNoLevelToUse)
{
  zo::test_hooks::ScopedTestHooks hooks;
  Problem p(16, 12);
  const std::vector<unsigned char> values = pixels(*p.out);
  CMaskPyr pyr;
  zo::test_hooks::failNextImageAllocations(1);
  try {
    p.build(pyr, 2);
    FAIL() << "expected the integer 102";
  } catch (int code) {
    EXPECT_EQ(code, 102);
  }
  pyr.upSamplingOneLevel(2);
  pyr.upSamplingOneLevel(1);
  EXPECT_EQ(pixels(*p.out), values);
}

// ---- Guided doubling ------------------------------------------------------------------------

struct Doubling {
  std::unique_ptr<Plane> low, high, guide[3];
  Plane* guides[5];

  Doubling(int lw, int lh, int hw, int hh, unsigned char guideValue = 100)
  {
    low = makePlane(lw, lh);
    high = makePlane(hw, hh, 7);
    for (int k = 0; k < 3; ++k) {
      guide[k] = makePlane(hw, hh, guideValue);
      guides[k] = guide[k].get();
    }
    guides[3] = guides[4] = guides[0];
  }

  int run(int guideCount = 3, int count = 1)
  {
    Plane* lows[5] = {low.get(), low.get(), low.get(), low.get(), low.get()};
    Plane* highs[5] = {high.get(), high.get(), high.get(), high.get(), high.get()};
    return CUpSampleZO2X(lows, highs, count, guides, guideCount, 9.0f);
  }

  void setGuide(int x, int y, unsigned char v)
  {
    for (auto& g : guide) px(*g, x, y) = v;
  }
};

TEST(GuidedDoubling, RefusesMoreThanFourPlanes)
{
  Doubling d(4, 4, 8, 8);
  EXPECT_EQ(d.run(5, 1), 0);
  EXPECT_EQ(d.run(3, 5), 0);
  for (unsigned char v : pixels(*d.high)) EXPECT_EQ(v, 7);
}

TEST(GuidedDoubling, TwoByTwoWritesExactlyItsSevenPixels)
{
  Doubling d(2, 2, 4, 4);
  px(*d.low, 0, 0) = 10;
  px(*d.low, 1, 0) = 20;
  px(*d.low, 0, 1) = 30;
  px(*d.low, 1, 1) = 41;
  ASSERT_EQ(d.run(), 1);
  const std::set<std::pair<int, int>> written = {{0, 0}, {2, 0}, {0, 2}, {2, 2},
                                                 {1, 1}, {1, 2}, {2, 1}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      if (!written.count({x, y})) {
        EXPECT_EQ(px(*d.high, x, y), 7) << x << "," << y;
      }
  EXPECT_EQ(px(*d.high, 2, 2), 41);
  // A uniform guide weighs all four neighbours alike: the rounded mean (101 / 4 = 25.25).
  EXPECT_EQ(px(*d.high, 1, 1), 25);
  // (1, 2): coarse (0, 1) and (1, 1), odd-odd results (0, 0) = 25 and (0, 1), which phase 1 does
  // not compute and which takes its nearest coarse sample, 30: (30 + 41 + 25 + 30) / 4 = 31.5.
  EXPECT_EQ(px(*d.high, 1, 2), 32);
}

TEST(GuidedDoubling, FarColoursStillWeighOne)
{
  // The target (1, 1) differs by 90 per channel from every neighbour: all weights are the
  // table's floor 1, never 0, so the plain mean results.
  Doubling d(3, 3, 6, 6);
  px(*d.low, 0, 0) = 0;
  px(*d.low, 1, 0) = 100;
  px(*d.low, 0, 1) = 100;
  px(*d.low, 1, 1) = 200;
  d.setGuide(1, 1, 190);
  ASSERT_EQ(d.run(1), 1);
  EXPECT_EQ(px(*d.high, 1, 1), 100);

  // One neighbour of the same colour (weight 255) against three of weight 1.
  Doubling e(3, 3, 6, 6, 30);
  px(*e.low, 0, 0) = 0;
  px(*e.low, 1, 0) = 200;
  px(*e.low, 0, 1) = 200;
  px(*e.low, 1, 1) = 200;
  e.setGuide(1, 1, 190);
  e.setGuide(0, 0, 190);
  ASSERT_EQ(e.run(3), 1);
  EXPECT_EQ(px(*e.high, 1, 1), 2);  // 600 / 258 = 2.33
}

// An opaque area stays opaque up to the last computed row and column: the neighbours beyond the
// odd-odd results take the nearest coarse value instead of nothing.
TEST(GuidedDoubling, OpaqueAreaHasNoSeamAtTheLastRowAndColumn)
{
  Doubling d(8, 6, 16, 12);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) px(*d.low, x, y) = 255;
  ASSERT_EQ(d.run(), 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 15; ++x)
      if ((x % 2 == 0 && y % 2 == 0) || (x > 0 && y > 0)) {
        EXPECT_EQ(px(*d.high, x, y), 255) << x << "," << y;
      }
}

TEST(GuidedDoubling, AlphaEdgeFollowsTheGuidesEdge)
{
  // The fine guide has its edge between columns 14 and 15; the coarse alpha only knows the even
  // columns (14 is left, 16 right). With the guide the odd column 15 goes with the right side;
  // with a uniform guide it sits half way.
  const int W = 32, H = 16;
  Doubling guided(W / 2, H / 2, W, H), flat(W / 2, H / 2, W, H);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x)
      px(*guided.low, x, y) = px(*flat.low, x, y) = 2 * x >= 15 ? 255 : 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) guided.setGuide(x, y, x >= 15 ? 220 : 20);
  ASSERT_EQ(guided.run(), 1);
  ASSERT_EQ(flat.run(), 1);
  for (int y = 1; y < H - 2; ++y) {
    EXPECT_GE(px(*guided.high, 15, y), 250) << y;
    EXPECT_LE(px(*guided.high, 13, y), 5) << y;
    EXPECT_NEAR(px(*flat.high, 15, y), 128, 1) << y;
  }
}

// Down-sampling a smooth alpha three levels and carrying it back comes within a few levels of
// where it started. Level 0 starts cleared; levels 1 and 2 hold their point samples, as in a
// solve, and are rewritten on the way up except along the frame the doubling does not reach.
TEST(GuidedDoubling, SmoothAlphaComesBackThroughThreeLevels)
{
  const int W = 96, H = 72;
  Problem p(W, H);
  std::vector<unsigned char> truth(W * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double v = 127.5 + 120.0 * std::sin(x / 30.0) * std::cos(y / 25.0);
      truth[y * W + x] = static_cast<unsigned char>(std::lround(v));
      px(*p.out, x, y) = truth[y * W + x];
      for (int k = 0; k < 3; ++k) px(*p.colour[k], x, y) = truth[y * W + x];
    }
  }
  CMaskPyr pyr;
  ASSERT_EQ(p.build(pyr, 3), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) px(*p.out, x, y) = 0;
  for (int level = 3; level >= 1; --level) pyr.upSamplingOneLevel(level);
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x)
      EXPECT_NEAR(px(*p.out, x, y), truth[y * W + x], 8) << x << "," << y;
}

TEST(GuidedDoubling, FloatTwinTracksTheByteVersionOnAUniformGuide)
{
  const int W = 12, H = 10;
  auto low = std::make_unique<GIMG<float>>(W / 2, H / 2);
  auto high = std::make_unique<GIMG<float>>(W, H);
  auto guide = std::make_unique<GIMG<float>>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      guide->roiRow(y)[x] = 0.5f;
      high->roiRow(y)[x] = -1.0f;
    }
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) low->roiRow(y)[x] = static_cast<float>(x + 10 * y);
  GIMG<float>* lows[1] = {low.get()};
  GIMG<float>* highs[1] = {high.get()};
  GIMG<float>* guides[1] = {guide.get()};
  ASSERT_EQ(CUpSampleZO2X(lows, highs, 1, guides, 1, 9.0f), 1);
  // Equal weights: (2x + 1, 2y + 1) is the mean of the four coarse corners.
  EXPECT_FLOAT_EQ(high->roiRow(3)[5], (12 + 22 + 13 + 23) / 4.0f);
  EXPECT_FLOAT_EQ(high->roiRow(0)[1], -1.0f);  // odd column of row 0: not written
}

TEST(CombinedResamplers, ExactHalvesMatchThePlainOnesOtherSizesResize)
{
  Problem p(20, 14);
  auto plain = makePlane(10, 7), combined = makePlane(10, 7);
  CDnsampleZO2X(*p.colour[0], *plain, true);
  ASSERT_EQ(CDnsampleZO2XCombined(*p.colour[0], *combined, true), 1);
  EXPECT_EQ(pixels(*plain), pixels(*combined));

  auto flat = makePlane(20, 14, 90), odd = makePlane(13, 9);
  ASSERT_EQ(CDnsampleZO2XCombined(*flat, *odd, false), 1);
  for (unsigned char v : pixels(*odd)) EXPECT_EQ(v, 90);

  // Doubling from a coarse plane that is not half the fine one: a constant stays constant.
  auto low = makePlane(7, 5, 200), high = makePlane(20, 14, 0);
  Plane* lows[1] = {low.get()};
  Plane* highs[1] = {high.get()};
  ASSERT_EQ(CUpSampleZO2XCombined(lows, highs, 1, p.planes, 3, 9.0f), 1);
  EXPECT_EQ(px(*high, 0, 0), 200);
  EXPECT_EQ(px(*high, 5, 7), 200);
}

}  // namespace
