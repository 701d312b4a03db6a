#include "ops/strategies/cf_pyramid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ops/base/engine_state.h"
#include "solvers/limits.h"
#include "solvers/test_hooks.h"

namespace {

using Plane = GIMG<unsigned char>;
using zo::ops::pyramidDecimationFactor;
using zo::ops::pyramidDepth;
using zo::ops::refineTileLayout;

// The smallest memory budget the engine can report (usable memory clamped to 5e8 bytes).
constexpr int kMinBudget = 400000;

// A photo composed from two flat colours and a known alpha: colour = a F + (1 - a) B, plus a
// little fixed noise so that the colours of a window are not all on one line (as in a photo).
// Closed-form matting reproduces such an alpha closely, since it is an affine function of the
// colour.
struct Composite {
  int w, h;
  cv::Mat image;  // B, G, R, A
  cv::Mat truth;  // alpha 0..255
  cv::Mat map;    // keep 255 where truth is 255, cut 1 where 0, band 126 elsewhere

  Composite(int width, int height, const std::function<double(int, int)>& alpha)
      : w(width),
        h(height),
        image(height, width, CV_8UC4),
        truth(height, width, CV_8UC1),
        map(height, width, CV_8UC1)
  {
    const double fg[3] = {40, 190, 230};
    const double bg[3] = {200, 60, 30};
    cv::RNG rng(77);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double a = std::min(1.0, std::max(0.0, alpha(x, y)));
        cv::Vec4b& p = image.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(
              std::lround(a * fg[c] + (1 - a) * bg[c] + rng.uniform(-2.0, 2.0)));
        p[3] = 255;
        const int t = static_cast<int>(std::lround(255 * a));
        truth.at<uint8_t>(y, x) = static_cast<uint8_t>(t);
        map.at<uint8_t>(y, x) = t == 255 ? 255 : (t == 0 ? 1 : 126);
      }
    }
  }

  ZOPSStructMsk2 request(int x, int y, int rw, int rh, int flags)
  {
    ZOPSStructMsk2 r;
    std::memset(&r, 0, sizeof(r));
    r.image = image.ptr<uint8_t>();
    r.imageStride = static_cast<int32_t>(image.step);
    r.map = map.ptr<uint8_t>();
    r.mapStride = static_cast<int32_t>(map.step);
    r.width = w;
    r.height = h;
    r.roiX = x;
    r.roiY = y;
    r.roiWidth = rw;
    r.roiHeight = rh;
    r.flags = flags;
    return r;
  }
};

// A soft vertical edge: 0 left of x0, 1 right of x0 + width, linear between.
std::function<double(int, int)> ramp(double x0, double width)
{
  return [=](int x, int) { return (x - x0) / width; };
}

// Mean and largest absolute difference between a and b where mask is non-zero.
void compare(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, double& mean, int& worst)
{
  double sum = 0;
  int n = 0;
  worst = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (mask.at<uint8_t>(y, x)) {
        const int d = std::abs(a.at<uint8_t>(y, x) - b.at<uint8_t>(y, x));
        sum += d;
        worst = std::max(worst, d);
        ++n;
      }
  mean = n ? sum / n : 0;
}

// The decoded problem of a composite as zoMapAlphaProc takes it (planes R, G, B).
struct Decoded {
  std::unique_ptr<Plane> colour[3];
  std::unique_ptr<Plane> fixed, values;
  Plane* planes[3];

  explicit Decoded(const Composite& c)
  {
    for (int k = 0; k < 3; ++k) {
      colour[k] = std::make_unique<Plane>(c.w, c.h);
      planes[k] = colour[k].get();
    }
    fixed = std::make_unique<Plane>(c.w, c.h);
    values = std::make_unique<Plane>(c.w, c.h);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const cv::Vec4b p = c.image.at<cv::Vec4b>(y, x);
        for (int k = 0; k < 3; ++k) colour[k]->roiRow(y)[x] = p[2 - k];
        const uint8_t m = c.map.at<uint8_t>(y, x);
        fixed->roiRow(y)[x] = (m & 1) ? 255 : 0;
        values->roiRow(y)[x] = static_cast<uint8_t>((m & 0xFE) | ((m >> 1) & 1));
      }
    }
  }

  cv::Mat valuesMat() const
  {
    return cv::Mat(values->roiH, values->roiW, CV_8UC1, values->roiData,
                   static_cast<size_t>(values->step));
  }
};

TEST(PyramidStrategySizes, DecimationFactor)
{
  struct Case {
    int w, h;
    float strength;
    int cap;
    int factor;
  };
  const Case cases[] = {
      {1000, 1000, -1.0f, 9, 8}, {1000, 1000, 0.0f, 9, 9}, {300, 300, -1.0f, 9, 2},
      {300, 300, 0.0f, 9, 2},    {150, 150, -1.0f, 9, 1},  {150, 150, 0.0f, 9, 2},
      {283, 283, -1.0f, 9, 2},   {282, 282, -1.0f, 9, 1},  {2000, 2000, 0.0f, 5, 5},
      {1, 1, 0.0f, 9, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pyramidDecimationFactor(c.w, c.h, c.strength, c.cap), c.factor)
        << c.w << "x" << c.h << " strength " << c.strength;
}

TEST(PyramidStrategySizes, DepthFollowsTheMemoryNeed)
{
  struct Case {
    int64_t pixels, unmarked;
    int depth;
  };
  // Budget 1000 = 1e6 bytes: 1200 bytes a pixel, 1944 an unmarked pixel.
  const Case cases[] = {{833, 0, 0},  {834, 0, 1},   {3333, 0, 1},  {3334, 0, 2},   {6666, 0, 2},
                        {6667, 0, 3}, {100, 514, 0}, {100, 515, 1}, {100, 4115, 2}, {100, 4116, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(pyramidDepth(c.pixels, c.unmarked, 1000), c.depth) << c.pixels << " " << c.unmarked;
}

TEST(PyramidStrategySizes, RefinementTiles)
{
  const zo::ops::TileLayout big = refineTileLayout(2000, 1500, 2320000);
  EXPECT_EQ(big.tw, 733);
  EXPECT_EQ(big.th, 825);
  EXPECT_EQ(big.dx, 642);
  EXPECT_EQ(big.dy, 709);
  const zo::ops::TileLayout one = refineTileLayout(768, 768, 2320000);
  EXPECT_EQ(one.tw, 768);
  EXPECT_EQ(one.dx, 768);
  EXPECT_EQ(one.th, 768);
  // The smallest budget gives a side of 454: a 600-pixel plane is then cut in two, a plane of
  // 454 rows is not.
  const zo::ops::TileLayout small = refineTileLayout(600, 454, kMinBudget);
  EXPECT_EQ(small.tw, 330);
  EXPECT_EQ(small.dx, 284);
  EXPECT_EQ(small.th, 454);
  EXPECT_EQ(small.dy, 454);
}

TEST(PyramidStrategy, SetConstsBorderWritesTheAskedBands)
{
  Plane img(6, 5);
  for (int y = 0; y < 5; ++y) std::memset(img.roiRow(y), 0, 6);
  setConstsBorder(img, 1, 2, 0, 1);
  const char* expected[5] = {"X...XX", "X...XX", "X...XX", "X...XX", "XXXXXX"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(img.roiRow(y)[x], expected[y][x] == 'X' ? 255 : 0) << x << "," << y;
  setConstsBorder(img, 0, 0, 99, -3);  // a count beyond the region covers it
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(img.roiRow(y)[x], 255);
}

TEST(PyramidStrategy, SolvesAComposedAlphaAtFullResolution)
{
  Composite c(80, 50, ramp(30, 20));
  Decoded d(c);
  EXPECT_EQ(zoMapAlphaProc(d.planes, d.fixed.get(), d.values.get(), 1, true), 1);
  cv::Mat band = c.map == 126;
  double mean;
  int worst;
  compare(d.valuesMat(), c.truth, band, mean, worst);
  // An unsolved band would be about 60 levels off on average.
  EXPECT_LT(mean, 8.0);
  EXPECT_LE(worst, 30);
}

TEST(PyramidStrategy, ReportsMissingMarksAndTooLittleToSolve)
{
  Composite c(40, 30, ramp(10, 20));
  {
    Decoded d(c);  // nothing fixed
    std::memset(d.fixed->roiData, 0, static_cast<size_t>(d.fixed->step) * 30);
    EXPECT_EQ(zoMapAlphaProc(d.planes, d.fixed.get(), d.values.get(), 1, true), ZO_ERR_NO_MARKS);
  }
  {
    Decoded d(c);  // everything fixed but two pixels
    std::memset(d.fixed->roiData, 255, static_cast<size_t>(d.fixed->step) * 30);
    d.fixed->roiRow(5)[5] = d.fixed->roiRow(6)[6] = 0;
    const cv::Mat before = d.valuesMat().clone();
    EXPECT_EQ(zoMapAlphaProc(d.planes, d.fixed.get(), d.values.get(), 1, true), 1);
    EXPECT_EQ(cv::countNonZero(d.valuesMat() != before), 0);
  }
}

// With the smallest memory budget a 640 x 540 problem is solved one level down, carried up and
// refined in 2 x 2 tiles at full size.
TEST(PyramidStrategy, SmallBudgetSolvesOneLevelDownAndRefinesInTiles)
{
  zo::test_hooks::ScopedTestHooks hooks;
  zo::test_hooks::setPhysicalMemoryBytes(512.0 * 1024 * 1024);
  ASSERT_EQ(usableMemInMB(), kMinBudget);
  Composite c(640, 540, [](int x, int y) { return (x + 0.5 * y - 330.0) / 24.0; });
  Decoded d(c);
  ASSERT_EQ(pyramidDepth(640 * 540, 0, kMinBudget), 1);
  EXPECT_EQ(zoMapAlphaProc(d.planes, d.fixed.get(), d.values.get(), 1, true), 1);
  cv::Mat band = c.map == 126;
  double mean;
  int worst;
  compare(d.valuesMat(), c.truth, band, mean, worst);
  EXPECT_LT(mean, 8.0);
  EXPECT_LE(worst, 30);
}

// Tiles at the plane's edge get no band on that side: pixels to compute along the right and left
// edges are solved, not held at their starting values.
TEST(PyramidStrategy, RefinementSolvesUpToThePlanesEdgesAndSkipsNearlyFixedTiles)
{
  zo::test_hooks::ScopedTestHooks hooks;
  zo::test_hooks::setPhysicalMemoryBytes(512.0 * 1024 * 1024);
  Composite c(600, 40, [](int, int) { return 1.0; });
  Decoded d(c);
  // Unknown columns at both edges start at 0; everything else is fixed at its true 255.
  for (int y = 0; y < 40; ++y) {
    for (int x : {0, 1, 2, 597, 598, 599}) {
      d.fixed->roiRow(y)[x] = 0;
      d.values->roiRow(y)[x] = 0;
    }
  }
  refineAlphaMW(d.planes, d.fixed.get(), d.values.get(), false);
  for (int y = 0; y < 40; ++y)
    for (int x : {0, 1, 2, 597, 598, 599}) EXPECT_GE(d.values->roiRow(y)[x], 250) << x << "," << y;

  // Five unknown pixels are too few for a tile: nothing changes.
  Decoded e(c);
  for (int x = 100; x < 105; ++x) {
    e.fixed->roiRow(20)[x] = 0;
    e.values->roiRow(20)[x] = 0;
  }
  refineAlphaMW(e.planes, e.fixed.get(), e.values.get(), true);
  for (int x = 100; x < 105; ++x) EXPECT_EQ(e.values->roiRow(20)[x], 0);
}

void expectMarksBackAndEvenElsewhere(const cv::Mat& map, const cv::Mat& before)
{
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const uint8_t b = before.at<uint8_t>(y, x), m = map.at<uint8_t>(y, x);
      if (b & 1)
        ASSERT_EQ(m, b) << x << "," << y;
      else
        ASSERT_EQ(m & 1, 0) << x << "," << y;
    }
  }
}

TEST(PyramidStrategy, OriginalEntryGivesMarksBackAndChecksThem)
{
  {
    Composite c(60, 40, ramp(20, 20));
    const cv::Mat before = c.map.clone();
    ZOPSStructMsk2 req = c.request(0, 0, 60, 40, 0);
    EXPECT_EQ(zoKeepCutToAlphaOriginal(&req, 1), ZO_OK);
    expectMarksBackAndEvenElsewhere(c.map, before);
    double mean;
    int worst;
    compare(c.map, c.truth, before == 126, mean, worst);
    EXPECT_LT(mean, 8.0);
  }
  {
    // Keep and band but no cut mark: refused, map untouched.
    Composite c(60, 40, [](int x, int) { return x < 30 ? 0.5 : 1.0; });
    const cv::Mat before = c.map.clone();
    ZOPSStructMsk2 req = c.request(0, 0, 60, 40, 0);
    EXPECT_EQ(zoKeepCutToAlphaOriginal(&req, 1), ZO_ERR_NO_MARKS);
    EXPECT_EQ(cv::countNonZero(c.map != before), 0);
  }
}

TEST(PyramidStrategy, OriginalEntryGivesTheMapBackWhenAnAllocationFails)
{
  zo::test_hooks::ScopedTestHooks hooks;
  Composite c(60, 40, ramp(20, 20));
  const cv::Mat before = c.map.clone();
  ZOPSStructMsk2 req = c.request(0, 0, 60, 40, 4);
  zo::test_hooks::failNextImageAllocations(1);
  try {
    zoKeepCutToAlphaOriginal(&req, 1);
    FAIL() << "expected the integer 102";
  } catch (int code) {
    EXPECT_EQ(code, 102);
  }
  EXPECT_EQ(cv::countNonZero(c.map != before), 0);
}

// Regions so thin that the reduced problem is under 3 pixels across still come back whole.
TEST(PyramidStrategy, ThinRegionsReduceToTinyProblemsSafely)
{
  const cv::Size regions[] = {{5, 60}, {60, 3}, {2, 2}, {1, 9}};
  for (const cv::Size& r : regions) {
    Composite c(80, 80, ramp(0, 80));
    c.map.setTo(126);
    c.map.at<uint8_t>(0, 0) = 1;
    c.map.at<uint8_t>(r.height - 1, r.width - 1) = 255;
    ZOPSStructMsk2 req = c.request(0, 0, r.width, r.height, 4);
    maskv3Decimation = kDefaultDecimation;
    computeAlphaOriginalPyramid(&req, false, 0.0f);
    EXPECT_EQ(maskv3Decimation, 2) << r;
    // Outside the region nothing changed.
    EXPECT_EQ(c.map.at<uint8_t>(79, 79), 126) << r;
  }
}

TEST(PyramidStrategy, SmallRegionIsSolvedWithoutReduction)
{
  Composite c(150, 150, ramp(60, 30));
  const cv::Mat before = c.map.clone();
  ZOPSStructMsk2 req = c.request(0, 0, 150, 150, 4);
  maskv3Decimation = kDefaultDecimation;
  computeAlphaOriginalPyramid(&req, false, -1.0f);
  EXPECT_EQ(maskv3Decimation, 1);
  double mean;
  int worst;
  compare(c.map, c.truth, before == 126, mean, worst);
  EXPECT_LT(mean, 12.0);
}

TEST(PyramidStrategy, ReducedSolveComesBackThroughTheAffineModel)
{
  Composite c(300, 300, [](int x, int y) { return (x + 0.3 * y - 140.0) / 40.0; });
  const cv::Mat before = c.map.clone();
  ZOPSStructMsk2 req = c.request(0, 0, 300, 300, 4);
  maskv3Decimation = kDefaultDecimation;
  computeAlphaOriginalPyramid(&req, false, 0.0f);
  EXPECT_EQ(maskv3Decimation, 2);
  double mean;
  int worst;
  compare(c.map, c.truth, before == 126, mean, worst);
  EXPECT_LT(mean, 8.0);

  // Smoothing switched on with a strength of 0 runs neither pass: the same result.
  Composite again(300, 300, [](int x, int y) { return (x + 0.3 * y - 140.0) / 40.0; });
  ZOPSStructMsk2 req2 = again.request(0, 0, 300, 300, 4);
  maskv3Decimation = kDefaultDecimation;
  computeAlphaOriginalPyramid(&req2, true, 0.0f);
  EXPECT_EQ(cv::countNonZero(again.map != c.map), 0);
}

// A local region at the image's left edge gets no frame on that side: the pixels along it are
// computed. Its right side lies inside the image and is held at the map's values.
TEST(PyramidStrategy, LocalFrameLeavesTheImageEdgeFree)
{
  Composite c(160, 100, ramp(-40, 140));  // alpha 0.29 at x = 0, rising to the right
  c.map.setTo(126);
  c.map(cv::Rect(40, 40, 10, 10)).setTo(255);
  c.map(cv::Rect(4, 35, 6, 6)).setTo(1);
  ZOPSStructMsk2 req = c.request(0, 25, 80, 50, 4);
  maskv3Decimation = kDefaultDecimation;
  computeAlphaOriginalPyramid(&req, false, -1.0f);
  ASSERT_EQ(maskv3Decimation, 1);
  const cv::Mat region = c.map(cv::Rect(0, 25, 80, 50));
  for (int y = 8; y < 42; ++y) {
    // Right band: held at the band's decoded value 127.
    EXPECT_NEAR(region.at<uint8_t>(y, 79), 127, 3) << y;
    // Left edge: solved, well below 127 where the photo is mostly background.
    EXPECT_LT(region.at<uint8_t>(y, 0), 110) << y;
  }
}

TEST(PyramidStrategy, OlderEntryHoldsItsBandAndGivesMarksBack)
{
  Composite c(60, 40, ramp(20, 20));
  // An earlier alpha of 100 in the band along the border stays; 126 pixels there are computed.
  c.map(cv::Rect(25, 0, 10, 40)).setTo(100);
  c.map(cv::Rect(25, 10, 10, 20)).setTo(126);
  const cv::Mat before = c.map.clone();
  ZOPSStructMsk2 req = c.request(0, 0, 60, 40, 4);
  zoKeepCutToAlphaPyramid(&req, 0);
  expectMarksBackAndEvenElsewhere(c.map, before);
  // Inside the band (y < 4) the earlier alpha stays (decoded 100 -> 100, made even).
  EXPECT_EQ(c.map.at<uint8_t>(1, 30), 100);

  Composite none(60, 40, [](int x, int) { return x < 30 ? 0.5 : 1.0; });  // no cut mark
  const cv::Mat untouched = none.map.clone();
  ZOPSStructMsk2 req2 = none.request(0, 0, 60, 40, 0);
  zoKeepCutToAlphaPyramid(&req2, 0);
  EXPECT_EQ(cv::countNonZero(none.map != untouched), 0);
}

}  // namespace
