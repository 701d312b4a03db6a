// Arguments that random input found to end the host, to draw the wrong pixels or to cost far more
// than their result is worth: each entry now answers them with a code or the exact result.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ops/strategies/cf_pyramid.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_test_photo.h"
#include "ops/strategies/tree_split_halfres.h"
#include "ops/strategies/tree_split_hires.h"
#include "solvers/cf_matt.h"
#include "solvers/progress.h"
#include "zoipellix40.h"

namespace {

using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::RampPhoto;

// ---- The bounding box of a 16-bit plane ------------------------------------------------------

TEST(MaskBoxSixteenBit, OddStrideIsABadArgumentAndWritesNoResult)
{
  // 2 x 2 samples, rows 5 bytes apart: allocated to exactly what the arguments claim.
  std::vector<uint8_t> plane(5 + 4, 0);
  int32_t out[6] = {-7, -7, -7, -7, -7, -7};
  EXPECT_EQ(zoMaskBBox(1, plane.data(), 5, 2, 2, &out[0], &out[1], &out[2], &out[3], &out[4],
                       &out[5], 0, 0, 0),
            ZO_ERR_BAD_ARGUMENT);
  for (int v : out) EXPECT_EQ(v, -7);
  // An even stride is still a plane, and an 8-bit plane takes any stride.
  EXPECT_EQ(zoMaskBBox(1, plane.data(), 4, 2, 2, &out[0], &out[1], &out[2], &out[3], nullptr,
                       nullptr, 0, 0, 0),
            ZO_OK);
  EXPECT_EQ(zoMaskBBox(0, plane.data(), 5, 2, 2, &out[0], &out[1], &out[2], &out[3], nullptr,
                       nullptr, 0, 0, 0),
            ZO_OK);
}

// ---- Strokes with far end points -------------------------------------------------------------

// The stroke that cv::line draws from `from` to `to`, both within reach of the w x h plane: what
// the brushes draw for such end points, and the pixels of any longer segment on the same line
// that passes through them.
cv::Mat referenceStroke(int w, int h, cv::Point from, cv::Point to, int radius)
{
  cv::Mat plane(h, w, CV_8UC1, cv::Scalar(0));
  cv::line(plane, from, to, cv::Scalar(255), 2 * radius + 1, cv::LINE_8, 0);
  return plane;
}

struct FarStroke {
  cv::Point start;   // inside or near the plane
  cv::Point2l step;  // direction of the ray, small integers
  int64_t far;       // steps to the far end point
  int radius;
};

// End points along the ray start + k step: the near one just beyond the stroke's reach of the
// plane, the far one up to the int range.
const FarStroke kFarStrokes[] = {
    {{10, 12}, {3, 1}, (int64_t{1} << 29), 4},
    {{5, 20}, {-1, 2}, (int64_t{1} << 30) - 20, 4},
    {{30, 3}, {7, -5}, 300000000, 2},
    {{-3, 15}, {1, 1}, (int64_t{1} << 31) - 40, 4},
    {{20, 20}, {0, -1}, (int64_t{1} << 31) - 30, 2},
    {{0, 0}, {5, 3}, 1 << 18, 4},
    {{16, 9}, {-2, -1}, 1 << 20, 0},
    {{33, 1}, {-4, 1}, 500000000, 3},
};

TEST(FarStrokes, MapBrushDrawsThePixelsOfTheExactSegment)
{
  const int w = 40, h = 30;
  for (const FarStroke& s : kFarStrokes) {
    const int64_t fx = s.start.x + s.far * s.step.x, fy = s.start.y + s.far * s.step.y;
    ASSERT_TRUE(fx >= INT32_MIN && fx <= INT32_MAX && fy >= INT32_MIN && fy <= INT32_MAX);
    const int nearSteps = 80;  // beyond the plane and the radius from any start used here
    const cv::Point nearEnd(s.start.x + nearSteps * static_cast<int>(s.step.x),
                            s.start.y + nearSteps * static_cast<int>(s.step.y));
    const cv::Mat expected = referenceStroke(w, h, s.start, nearEnd, s.radius);
    for (bool reversed : {false, true}) {
      cv::Mat plane(h, w, CV_8UC1, cv::Scalar(0));
      const int32_t ax = s.start.x, ay = s.start.y;
      const int32_t bx = static_cast<int32_t>(fx), by = static_cast<int32_t>(fy);
      const int32_t rc = reversed ? zoDrawLine8u(plane.data, static_cast<int32_t>(plane.step), w, h,
                                                 bx, by, ax, ay, s.radius, ZO_PAINT_KEEP, 0)
                                  : zoDrawLine8u(plane.data, static_cast<int32_t>(plane.step), w, h,
                                                 ax, ay, bx, by, s.radius, ZO_PAINT_KEEP, 0);
      ASSERT_EQ(rc, ZO_OK);
      EXPECT_EQ(cv::countNonZero(plane != expected), 0)
          << "from " << s.start << " towards " << s.step << " radius " << s.radius
          << (reversed ? " reversed" : "");
    }
  }
}

TEST(FarStrokes, BothEndsFarAwayAndTheIntExtremes)
{
  const int w = 25, h = 20;
  // The segment crosses the plane with both end points far outside: the pixels of the segment
  // between two near points on the same line, up to ties on the stroke's outline (both cut points
  // are then fractional, and a pixel centre exactly on the outline may fall either way).
  {
    cv::Mat plane(h, w, CV_8UC1, cv::Scalar(0));
    const int64_t k = 40000000;  // (3, 2) steps from (12, 10) both ways
    ASSERT_EQ(zoDrawLine8u(plane.data, w, w, h, static_cast<int32_t>(12 - 3 * k),
                           static_cast<int32_t>(10 - 2 * k), static_cast<int32_t>(12 + 3 * k),
                           static_cast<int32_t>(10 + 2 * k), 3, ZO_PAINT_KEEP, 0),
              ZO_OK);
    const cv::Mat expected =
        referenceStroke(w, h, {12 - 3 * 40, 10 - 2 * 40}, {12 + 3 * 40, 10 + 2 * 40}, 3);
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (plane.at<uint8_t>(y, x) == expected.at<uint8_t>(y, x)) continue;
        ++differ;
        // Distance from the line through (12, 10) along (3, 2); the outline lies about 4 pixels
        // away.
        const double d = std::abs(2.0 * (x - 12) - 3.0 * (y - 10)) / std::sqrt(13.0);
        EXPECT_NEAR(d, 4.0, 0.5) << x << "," << y;
      }
    EXPECT_LE(differ, 8);
  }
  // Corners of the int range: nothing crashes, and a segment that misses the plane draws nothing.
  const int32_t ends[][4] = {
      {0, INT32_MIN, 0, 0},           {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
      {INT32_MAX, 0, INT32_MIN, 5},   {INT32_MIN, 3, INT32_MIN, 7},
      {INT32_MAX, INT32_MIN, 30, 40}, {-100, -100, INT32_MIN, INT32_MAX}};
  for (const auto& e : ends) {
    for (int radius : {0, 2, 16383}) {
      cv::Mat plane(h, w, CV_8UC1, cv::Scalar(0));
      ASSERT_EQ(zoDrawLine8u(plane.data, w, w, h, e[0], e[1], e[2], e[3], radius, ZO_PAINT_KEEP, 0),
                ZO_OK);
    }
  }
  cv::Mat plane(h, w, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(zoDrawLine8u(plane.data, w, w, h, INT32_MIN, 3, INT32_MIN, 7, 4, ZO_PAINT_KEEP, 0),
            ZO_OK);
  EXPECT_EQ(cv::countNonZero(plane), 0);
}

// A flat picture whose every colour lies within the tolerance: the colour-range brush then marks
// exactly the stroke's pixels.
struct FlatPicture {
  int w, h;
  std::vector<uint8_t> image, map;
  FlatPicture(int width, int height)
      : w(width),
        h(height),
        image(size_t(width) * height * 4, 100),
        map(size_t(width) * height, kBand)
  {
  }
  ZOPSStructMsk2 request()
  {
    ZOPSStructMsk2 r;
    std::memset(&r, 0, sizeof r);
    r.image = image.data();
    r.imageStride = 4 * w;
    r.map = map.data();
    r.mapStride = w;
    r.width = w;
    r.height = h;
    return r;
  }
  cv::Mat marked() const
  {
    cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t*>(map.data()));
    return m == kKeep;
  }
};

TEST(FarStrokes, ColourRangeBrushDrawsThePixelsOfTheExactSegment)
{
  const uint8_t anchor[3] = {100, 100, 100};
  // The stroke reported to paint a pixel 7 away on a 25 x 5 extent with radius 5: the segment
  // (-24, 32767)-(20, -32768) meets the extent's rows near x = -2; a stroke of thickness 11
  // reaches 6 pixels from its segment.
  {
    FlatPicture pic(25, 5);
    const ZOPSStructMsk2 req = pic.request();
    ASSERT_EQ(zoColorRangeSelect(&req, -24, 32767, 20, -32768, 5, anchor, 10, 1), ZO_OK);
    const cv::Mat marked = pic.marked();
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < pic.w; ++x) {
        // Distance from the pixel to the (nearly vertical) segment.
        const double dx = 20.0 + 24.0, dy = -32768.0 - 32767.0;
        const double d =
            std::abs(dy * (x + 24.0) - dx * (y - 32767.0)) / std::sqrt(dx * dx + dy * dy);
        if (d > 6.5) {
          EXPECT_EQ(marked.at<uint8_t>(y, x), 0) << x << "," << y << " at " << d;
        }
        if (d < 4.5) {
          EXPECT_NE(marked.at<uint8_t>(y, x), 0) << x << "," << y << " at " << d;
        }
      }
  }
  for (const FarStroke& s : kFarStrokes) {
    const int w = 40, h = 30;
    const int64_t fx = s.start.x + s.far * s.step.x, fy = s.start.y + s.far * s.step.y;
    const cv::Point nearEnd(s.start.x + 80 * static_cast<int>(s.step.x),
                            s.start.y + 80 * static_cast<int>(s.step.y));
    // The brush works in the segment's bounding box grown by the radius and cut to the extent.
    const cv::Rect box =
        cv::Rect(cv::Point(static_cast<int>(std::clamp<int64_t>(
                               std::min<int64_t>(fx, s.start.x) - s.radius, 0, w - 1)),
                           static_cast<int>(std::clamp<int64_t>(
                               std::min<int64_t>(fy, s.start.y) - s.radius, 0, h - 1))),
                 cv::Point(static_cast<int>(std::clamp<int64_t>(
                               std::max<int64_t>(fx, s.start.x) + s.radius, 0, w - 1)) +
                               1,
                           static_cast<int>(std::clamp<int64_t>(
                               std::max<int64_t>(fy, s.start.y) + s.radius, 0, h - 1)) +
                               1));
    cv::Mat expected(h, w, CV_8UC1, cv::Scalar(0));
    referenceStroke(w, h, s.start, nearEnd, s.radius)(box).copyTo(expected(box));
    FlatPicture pic(w, h);
    const ZOPSStructMsk2 req = pic.request();
    ASSERT_EQ(zoColorRangeSelect(&req, static_cast<int32_t>(fx), static_cast<int32_t>(fy),
                                 s.start.x, s.start.y, s.radius, anchor, 10, 1),
              ZO_OK);
    EXPECT_EQ(cv::countNonZero(pic.marked() != expected), 0)
        << "from " << s.start << " towards " << s.step << " radius " << s.radius;
  }
}

// ---- Non-finite and oversized blurs ----------------------------------------------------------

TEST(ShapingBlur, NonFiniteBlurIsABadArgumentAndOversizedBlurWeighsTheEdges)
{
  const float bad[] = {INFINITY, -INFINITY, NAN};
  for (float blur : bad) {
    std::vector<uint8_t> alpha = {10, 200, 130, 255};
    const std::vector<uint8_t> before = alpha;
    EXPECT_EQ(zoScaleAlpha(alpha.data(), 2, 2, 2, 255, 0, blur, 0, 0), ZO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zoScaleAlpha(alpha.data(), 2, 2, 2, 200, 10, blur, 0, 1), ZO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(alpha, before);
    std::vector<uint8_t> view(16, 77);
    EXPECT_EQ(zoShowImageAlpha(view.data(), 8, 2, 2, 0, 0, blur, 1.0f, alpha.data(), 2, 255, 0, 0,
                               ZO_VIEW_MASK, nullptr, 0),
              ZO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(view, std::vector<uint8_t>(16, 77));
  }

  // A blur whose box is far wider than the plane (radius 2^20 on 64 x 64) is still the box mean
  // with replicated borders, at no cost that grows with the radius: each window then holds almost
  // only copies of the edge values, so every pixel tends to the mean of the four corners.
  cv::Mat ramp(64, 64, CV_8UC1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ramp.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 4 + y) & 0xFE);
  const double corners = (ramp.at<uint8_t>(0, 0) + ramp.at<uint8_t>(0, 63) +
                          ramp.at<uint8_t>(63, 0) + ramp.at<uint8_t>(63, 63)) /
                         4.0;
  ASSERT_EQ(zoScaleAlpha(ramp.data, 64, 64, 64, 255, 0, 3.0e30f, 0, 0), ZO_OK);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_NEAR(ramp.at<uint8_t>(y, x), corners, 1.0) << x << "," << y;
}

// ---- Progress of the high-quality recovery ---------------------------------------------------

struct ProgressLog {
  std::vector<int32_t> done;
  std::vector<int32_t> totals;
};

int logProgress(int32_t done, int32_t total, void* data)
{
  auto* log = static_cast<ProgressLog*>(data);
  log->done.push_back(done);
  log->totals.push_back(total);
  return 1;
}

TEST(RecoveryProgress, NeverAboveItsTotalAndNeverBack)
{
  // Sizes whose cells are not whole: smaller than one cell, and partial last cells.
  const cv::Size sizes[] = {{6, 10}, {1250, 300}, {150, 130}, {1199, 500}, {7, 2400}};
  for (const cv::Size& size : sizes) {
    const int w = size.width, h = size.height;
    std::vector<uint8_t> image(size_t(w) * h * 4, 90), map(size_t(w) * h, kKeep),
        output(size_t(w) * h * 4, 3);
    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = image.data();
    req.imageStride = 4 * w;
    req.map = map.data();
    req.mapStride = w;
    req.output = output.data();
    req.outputStride = 4 * w;
    req.width = w;
    req.height = h;
    ProgressLog log;
    req.progProc = logProgress;
    req.progData = &log;
    ASSERT_EQ(zoRecoverDuringComputeOnly(&req), ZO_OK) << w << "x" << h;
    ASSERT_FALSE(log.done.empty());
    for (size_t i = 0; i < log.done.size(); ++i) {
      ASSERT_LE(log.done[i], log.totals[i]) << w << "x" << h << " report " << i;
      if (i > 0) {
        ASSERT_GE(log.done[i], log.done[i - 1]) << w << "x" << h << " report " << i;
      }
    }
    EXPECT_EQ(log.done.back(), CProgMsgGlobal::kTotal);
    // The last cell brings the count to the whole before the completion report.
    ASSERT_GE(log.done.size(), 2u);
    EXPECT_GE(log.done[log.done.size() - 2], CProgMsgGlobal::kTotal - 1);
  }
}

// ---- The high-quality decimation of thin regions ---------------------------------------------

TEST(HiResDecimationBound, ThinRegionsKeepTheirSizeInsteadOfAnEnlargementBeyondTheBound)
{
  struct Case {
    int w, h;
    HiResDecimation expected;
  };
  const Case cases[] = {
      {300, 200, {2, 501, 334}},    // enlargements within the bound follow the rule
      {400, 300, {2, 501, 375}},    //
      {20, 20, {2, 20, 20}},        // 501 x 501 would be 627 times the region
      {1000, 1000, {3, 501, 501}},  // reductions follow the rule
      {6000, 4000, {9, 666, 444}},  //
      {4000, 6000, {9, 501, 751}},  // the same photo in portrait: widened, not capped
      {32, 64, {2, 32, 64}},        // 501 x 1002 by the widening
      {3, 64, {2, 3, 64}},          //
      {1, 64, {2, 1, 64}},          //
      {100, 3000, {2, 100, 3000}},  // 501 x 15030 by the widening
      {500, 20000, {9, 500, 20000}},
  };
  for (const Case& c : cases) {
    const HiResDecimation d = hiResDecimation(c.w, c.h, 9);
    EXPECT_EQ(d.factor, c.expected.factor) << c.w << "x" << c.h;
    EXPECT_EQ(d.lowWidth, c.expected.lowWidth) << c.w << "x" << c.h;
    EXPECT_EQ(d.lowHeight, c.expected.lowHeight) << c.w << "x" << c.h;
    // An enlargement stays within the bound; beyond it the region keeps its own size.
    if (c.w >= 501 || (d.lowWidth == c.w && d.lowHeight == c.h)) continue;
    EXPECT_LE(int64_t{d.lowWidth} * d.lowHeight, kHiResMaxLowPixels) << c.w << "x" << c.h;
    EXPECT_LE(int64_t{d.lowWidth} * d.lowHeight, kHiResMaxEnlargement * c.w * c.h)
        << c.w << "x" << c.h;
  }
}

// A thin portrait region is solved whole at its own size: the high-quality strategy gives the
// closed-form solve of the region itself.
TEST(HiResDecimationBound, ThinRegionsGetTheClosedFormSolveOfTheRegion)
{
  for (const cv::Size size : {cv::Size(40, 300), cv::Size(120, 260)}) {
    // A ramp over columns with a wavy edge, so the rows differ.
    RampPhoto photo(size.width, size.height, size.width / 4, 3 * size.width / 4, size.width / 5,
                    size.width - size.width / 5);
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x) {
        cv::Vec4b& px = photo.image.at<cv::Vec4b>(y, x);
        px[1] = static_cast<uint8_t>(px[1] + 40 * std::sin(0.05 * y) + 40);
      }
    std::vector<cv::Mat> bgr(3);
    for (int c = 0; c < 3; ++c) cv::extractChannel(photo.image, bgr[c], c);
    cv::Mat fixed(photo.h, photo.w, CV_8UC1), alpha(photo.h, photo.w, CV_8UC1);
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x) {
        const uint8_t m = photo.map.at<uint8_t>(y, x);
        fixed.at<uint8_t>(y, x) = m == kBand ? 0 : 255;
        alpha.at<uint8_t>(y, x) = m == kKeep ? 255 : 0;
      }
    unsigned char* planes[3] = {bgr[0].data, bgr[1].data, bgr[2].data};
    CFMatt solver;
    solver.CompAlphaMap(planes, static_cast<int>(bgr[0].step), photo.w, photo.h, fixed.data,
                        static_cast<int>(fixed.step), alpha.data, static_cast<int>(alpha.step));

    ZOPSStructMsk2 req = photo.request();
    maskv3Decimation = 9;
    computeAlphaKDTreeHiRes(&req, false, 0.0f);
    int band = 0;
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x) {
        if (fixed.at<uint8_t>(y, x) != 0) continue;
        ++band;
        ASSERT_NEAR(photo.map.at<uint8_t>(y, x), alpha.at<uint8_t>(y, x), 1)
            << size << " at " << x << "," << y;
      }
    EXPECT_GT(band, photo.w * photo.h / 3) << size;
  }
}

TEST(HiResDecimationBound, ThinPhotosComputeInHighQuality)
{
  // 1 x 64 failed as too large; 3 x 64 took over ten seconds. Both now compute (or report missing
  // marks).
  for (int w : {1, 3}) {
    const int h = 64;
    RampPhoto photo(w, h, 0, 1, 0, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        photo.map.at<uint8_t>(y, x) = y < 20 ? kCut : y >= 44 ? kKeep : kBand;
    photo.map.copyTo(photo.aux);
    ZOPSStructMsk2 req = photo.request();
    const int32_t rc = zoKeepCutToAlpha_imp(&req, 1);
    EXPECT_EQ(rc, ZO_OK) << w << " x " << h << ": " << getErrMsg();
  }
}

// ---- The band of a local compute -------------------------------------------------------------

class LocalBand : public zo::test::StrategyTest {};

TEST_F(LocalBand, AnyNonZeroFlagIsTheLocalComputeOfFlagFour)
{
  // The standard strategy for large local regions and the pyramid for small ones, called with
  // flag values that overflowed the band, widened it past the region or past what the line
  // drawing takes: each gives the result of flag 4.
  const int32_t flags[] = {1, 16384, 1 << 30, INT32_MAX, -1, INT32_MIN};
  auto setUp = [](RampPhoto& photo) {
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x)
        photo.map.at<uint8_t>(y, x) = static_cast<uint8_t>(photo.truth.at<int>(y, x) & 0xFE);
    photo.map(cv::Rect(70, 0, 50, 80)).setTo(kKeep);
    photo.map(cv::Rect(30, 20, 30, 40)).setTo(kBand);
    photo.map.copyTo(photo.aux);
  };
  auto run = [](int strategy, ZOPSStructMsk2* r) {
    if (strategy == 0) computeAlphaKDTreePyramid(r);
    if (strategy == 1) zoKeepCutToAlphaPyramid(r, 0);
    if (strategy == 2) computeAlphaOriginalPyramid(r, false, -1.0f);
  };
  for (int strategy = 0; strategy < 3; ++strategy) {
    RampPhoto reference(120, 80, 30, 50, 0, 200);
    setUp(reference);
    ZOPSStructMsk2 req = reference.request(12, 5, 90, 70);
    req.flags = 4;
    run(strategy, &req);
    for (int32_t f : flags) {
      RampPhoto photo(120, 80, 30, 50, 0, 200);
      setUp(photo);
      ZOPSStructMsk2 r = photo.request(12, 5, 90, 70);
      r.flags = f;
      run(strategy, &r);
      EXPECT_EQ(cv::countNonZero(photo.map != reference.map), 0)
          << "strategy " << strategy << " flags " << f;
    }
  }
}

}  // namespace
