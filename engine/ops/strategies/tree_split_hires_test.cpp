#include "ops/strategies/tree_split_hires.h"

#include <string>

#include <gtest/gtest.h>

#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_test_photo.h"
#include "solvers/progress.h"

using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::RampPhoto;

namespace {

int thrownBy(ZOPSStructMsk2& req, bool smooth = false, float strength = 0.0f)
{
  try {
    computeAlphaKDTreeHiRes(&req, smooth, strength);
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace

class TreeSplitHiRes : public zo::test::StrategyTest {};

TEST(TreeSplitHiResDecimation, FactorsAndLowSizes)
{
  struct Case {
    int w, h, cap;
    HiResDecimation expected;
  };
  const Case cases[] = {
      {1000, 1000, 9, {3, 501, 501}},
      {1500, 1500, 9, {8, 501, 501}},
      {6000, 4000, 9, {9, 666, 444}},
      {6000, 4000, 4, {4, 1500, 1000}},  // the cap decides
      {300, 200, 9, {2, 501, 334}},      // an enlargement
      {3000, 4000, 9, {9, 501, 668}},    // portrait regions are widened like landscape ones
      {4000, 6000, 9, {9, 501, 751}},
      {995, 995, 9, {3, 501, 500}},  // 995 x (501 / 995) truncates in single precision
      {709, 709, 9, {2, 501, 501}},
      {710, 710, 9, {2, 501, 501}},
      {2000, 1000, 9, {7, 501, 250}},  // 2000 / 7 = 285 is widened to 501
      {5000, 600, 9, {9, 555, 66}},
      {100000, 1, 9, {2, 50000, 1}},   // a flat region keeps one low row
      {100, 3000, 9, {2, 100, 3000}},  // narrow and tall: its own size, not 501 x 15030
      {501, 900, 9, {2, 501, 900}},
  };
  for (const Case& c : cases) {
    const HiResDecimation d = hiResDecimation(c.w, c.h, c.cap);
    EXPECT_EQ(d.factor, c.expected.factor) << c.w << "x" << c.h;
    EXPECT_EQ(d.lowWidth, c.expected.lowWidth) << c.w << "x" << c.h;
    EXPECT_EQ(d.lowHeight, c.expected.lowHeight) << c.w << "x" << c.h;
  }
}

TEST_F(TreeSplitHiRes, SolvesAComposedPhotoAndLeavesTheBreadcrumbs)
{
  // Wider than 1002 pixels, so the low resolution is a true reduction (550 x 20) and the solve
  // stays small.
  RampPhoto photo(1100, 40, 500, 520, 480, 540);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  computeAlphaKDTreeHiRes(&req, false, 0.0f);

  EXPECT_EQ(maskv3Decimation, 2);
  // The strategy writes every pixel, marks included; keep and cut come out of the model as 255 and
  // 0 or very close. The band follows the ramp.
  EXPECT_LT(photo.bandError(entry), 4.0);
  for (int y = 0; y < photo.h; ++y) {
    ASSERT_LE(photo.map.at<uint8_t>(y, 5), 2);
    ASSERT_GE(photo.map.at<uint8_t>(y, 1095), 253);
  }
  const std::string ring = getErrMsg();
  const char* order[] = {" computeAlphaKDTreeHiRes - location 1",
                         " computeAlphaKDTreeHiRes - location 2",
                         " computeAlphaKDTreeHiRes - location 3",
                         " computeAlphaKDTreeHiRes - location 4a",
                         " computeAlphaKDTreeHiRes - location 4d",
                         " computeAlphaKDTreeHiRes - location 4n",
                         " start ",
                         " computeAlphaKDTreeHiRes - location 4",
                         " computeAlphaKDTreeHiRes - location 5",
                         " computeAlphaKDTreeHiRes - done"};
  size_t at = 0;
  for (const char* text : order) {
    const size_t found = ring.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " in " << ring;
    at = found + 1;
  }
  EXPECT_EQ(ring.find("problem"), std::string::npos);
}

TEST_F(TreeSplitHiRes, MarksCheckThresholds)
{
  // A 1100 x 12 map: everything keep but one cut pixel and `free` band pixels. (The check is made
  // at full resolution; the band pixels may vanish in the decimation, which is not an error.)
  for (const int free : {2, 3}) {
    SCOPED_TRACE(free);
    RampPhoto photo(1100, 12, 0, 10, 0, 0);
    photo.map.at<uint8_t>(11, 11) = kCut;
    for (int k = 0; k < free; ++k) photo.map.at<uint8_t>(5, 4 + k) = kBand;
    photo.map.copyTo(photo.aux);
    const cv::Mat entry = photo.map.clone();
    ZOPSStructMsk2 req = photo.request();
    const int code = thrownBy(req);
    if (free < 3) {
      EXPECT_EQ(code, -5);
      EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);
    } else {
      EXPECT_EQ(code, 0);
    }
  }
}

TEST_F(TreeSplitHiRes, MissingCutMarkThrowsMinusFiveAndRestoresTheMapFromAux)
{
  RampPhoto photo(1100, 20, 500, 520, 0, 540);  // keep and band, no cut
  photo.map(cv::Rect(0, 0, 8, 20)).setTo(60);   // an earlier alpha
  photo.map.copyTo(photo.aux);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  EXPECT_EQ(thrownBy(req), -5);
  EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);
  EXPECT_EQ(maskv3Decimation, kDefaultDecimation);
  const std::string ring = getErrMsg();
  EXPECT_NE(ring.find("location 1"), std::string::npos);
  EXPECT_EQ(ring.find("location 2"), std::string::npos);
}

TEST_F(TreeSplitHiRes, LocalComputeFrameKeepsTheEarlierAlphaAwayFromTheImageEdge)
{
  // An earlier alpha everywhere (the truth), keep marks on the right, a band in the middle, no cut:
  // with the local flag the frame pins the region's outer band to the earlier alpha, so the solve
  // runs and follows it; along the image's top, bottom and right edges the frame is cleared.
  RampPhoto photo(1100, 60, 500, 520, 0, 2000);
  for (int y = 0; y < photo.h; ++y)
    for (int x = 0; x < photo.w; ++x)
      photo.map.at<uint8_t>(y, x) = static_cast<uint8_t>(photo.truth.at<int>(y, x) & 0xFE);
  photo.map(cv::Rect(560, 0, 540, 60)).setTo(kKeep);
  photo.map(cv::Rect(490, 10, 40, 40)).setTo(kBand);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request(440, 0, 660, 60);
  req.flags = 4;
  ASSERT_EQ(thrownBy(req), 0);
  EXPECT_EQ(cv::countNonZero(photo.map(cv::Rect(0, 0, 440, 60)) != entry(cv::Rect(0, 0, 440, 60))),
            0);
  for (int y = 0; y < photo.h; ++y)
    for (int x = 440; x < 560; ++x)
      ASSERT_LE(std::abs(int(photo.map.at<uint8_t>(y, x)) - photo.truth.at<int>(y, x)), 16)
          << x << "," << y;
}

TEST_F(TreeSplitHiRes, SmoothingRunsOnlyWithAPositiveStrength)
{
  auto run = [](bool smooth, float strength) {
    RampPhoto photo(1100, 40, 500, 520, 480, 540);
    ZOPSStructMsk2 req = photo.request();
    computeAlphaKDTreeHiRes(&req, smooth, strength);
    return photo.map.clone();
  };
  const cv::Mat plain = run(false, 0.0f);
  EXPECT_EQ(cv::countNonZero(run(true, 0.0f) != plain), 0);
  EXPECT_EQ(cv::countNonZero(run(true, -1.0f) != plain), 0);
  EXPECT_EQ(cv::countNonZero(run(false, 5.0f) != plain), 0);
  const cv::Mat smoothed = run(true, 5.0f);
  EXPECT_GT(cv::countNonZero(smoothed != plain), 0);
  // Smoothing moves the ramp only a little.
  cv::Mat diff;
  cv::absdiff(smoothed, plain, diff);
  EXPECT_LT(cv::mean(diff)[0], 8.0);
}
