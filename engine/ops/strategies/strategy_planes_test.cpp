#include "ops/strategies/strategy_planes.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace zo::ops;

TEST(StrategyPlanes, DecodeGivesFixedMaskAndValuesAndIsUndoneExactly)
{
  // Every byte value once, in a plane with padding.
  cv::Mat storage(16, 20, CV_8UC1, cv::Scalar(9));
  cv::Mat map = storage(cv::Rect(2, 0, 16, 16));
  for (int v = 0; v < 256; ++v) map.at<uint8_t>(v / 16, v % 16) = static_cast<uint8_t>(v);
  const cv::Mat before = map.clone();
  cv::Mat fixed(16, 16, CV_8UC1);
  decodeMap(map, fixed);
  for (int v = 0; v < 256; ++v) {
    const uint8_t got = map.at<uint8_t>(v / 16, v % 16);
    EXPECT_EQ(fixed.at<uint8_t>(v / 16, v % 16), (v & 1) ? 255 : 0) << v;
    EXPECT_EQ(got, (v & 0xFE) | ((v >> 1) & 1)) << v;
  }
  EXPECT_EQ(map.at<uint8_t>(15, 15), 255);              // keep stays 255
  EXPECT_EQ(map.at<uint8_t>(0, 1), 0);                  // cut reads 0
  EXPECT_EQ(map.at<uint8_t>(126 / 16, 126 % 16), 127);  // the band reads 127
  EXPECT_EQ(storage.at<uint8_t>(0, 0), 9);              // padding untouched

  undoDecode(map, before);
  EXPECT_EQ(cv::countNonZero(map != before), 0);
}

TEST(StrategyPlanes, MarkCountsAndTheirThresholds)
{
  struct Case {
    int unmarked, cut, keep, other;
    bool enough;
  };
  const Case cases[] = {
      {3, 1, 1, 0, true},  {2, 1, 1, 0, false}, {3, 0, 1, 5, false},
      {3, 1, 0, 5, false}, {10, 4, 7, 3, true},
  };
  for (const Case& c : cases) {
    const int n = c.unmarked + c.cut + c.keep + c.other;
    cv::Mat fixed(1, n, CV_8UC1, cv::Scalar(255)), values(1, n, CV_8UC1, cv::Scalar(0));
    int x = 0;
    for (int k = 0; k < c.unmarked; ++k, ++x) {
      fixed.at<uint8_t>(0, x) = 0;
      values.at<uint8_t>(0, x) = 255;  // a free pixel's value never counts as a mark
    }
    for (int k = 0; k < c.cut; ++k, ++x) values.at<uint8_t>(0, x) = 0;
    for (int k = 0; k < c.keep; ++k, ++x) values.at<uint8_t>(0, x) = 255;
    for (int k = 0; k < c.other; ++k, ++x) values.at<uint8_t>(0, x) = 128;  // counts nowhere
    const MarkCounts got = countMarks(fixed, values);
    EXPECT_EQ(got.unmarked, c.unmarked);
    EXPECT_EQ(got.cut, c.cut);
    EXPECT_EQ(got.keep, c.keep);
    EXPECT_EQ(got.enough(), c.enough);
  }
}

TEST(StrategyPlanes, RestoreMarksBringsOddReferenceValuesBackAndEvensOthers)
{
  cv::Mat map = (cv::Mat_<uint8_t>(1, 5) << 127, 127, 33, 0, 255);
  const cv::Mat ref = (cv::Mat_<uint8_t>(1, 5) << 126, 255, 1, 8, 7);
  restoreMarks(map, ref);
  const cv::Mat expected = (cv::Mat_<uint8_t>(1, 5) << 126, 255, 1, 0, 7);
  EXPECT_EQ(cv::countNonZero(map != expected), 0);
}

TEST(StrategyPlanes, SmoothingKernelSideTable)
{
  struct Case {
    int w, h, k;
  };
  // Low-resolution sizes of the tree strategy and full sizes of their regions.
  const Case cases[] = {{501, 501, 51},    {666, 444, 45},    {501, 334, 33},
                        {1000, 1000, 101}, {6000, 4000, 401}, {20, 40, 3},
                        {29, 30, 3},       {30, 30, 3},       {40, 40, 5}};
  for (const Case& c : cases) EXPECT_EQ(smoothingKernelSide(c.w, c.h), c.k) << c.w << "x" << c.h;
}

TEST(StrategyPlanes, BilateralSmoothingKeepsFlatAreasAndEdgesButBlursAcrossWithWideValueSigma)
{
  cv::Mat edge(20, 20, CV_8UC1, cv::Scalar(0));
  edge(cv::Rect(10, 0, 10, 20)).setTo(200);

  cv::Mat flat(20, 20, CV_8UC1, cv::Scalar(77));
  bilateralSmooth(flat, 7, 1, 255.0, 7.0);
  EXPECT_EQ(cv::countNonZero(flat != 77), 0);

  // A value square-sigma of 255 makes a jump of 200 weigh exp(-78): the edge stays sharp.
  cv::Mat sharp = edge.clone();
  bilateralSmooth(sharp, 7, 1, 255.0, 7.0);
  EXPECT_EQ(cv::countNonZero(sharp != edge), 0);

  // A huge value square-sigma is a plain Gaussian: the pixels next to the edge move toward the
  // middle, symmetrically, and the far columns stay put.
  cv::Mat blurred = edge.clone();
  bilateralSmooth(blurred, 7, 1, 1e9, 7.0);
  EXPECT_GT(blurred.at<uint8_t>(5, 9), 0);
  EXPECT_LT(blurred.at<uint8_t>(5, 10), 200);
  EXPECT_NEAR(blurred.at<uint8_t>(5, 9) + blurred.at<uint8_t>(5, 10), 200, 1);
  EXPECT_EQ(blurred.at<uint8_t>(5, 0), 0);
  EXPECT_EQ(blurred.at<uint8_t>(5, 19), 200);

  // At or below the guard nothing happens.
  cv::Mat untouched = edge.clone();
  bilateralSmooth(untouched, 7, 1, 0.0, 7.0);
  EXPECT_EQ(cv::countNonZero(untouched != edge), 0);
}

TEST(StrategyPlanes, TableBlendedSmoothingIsAPerPixelMixOfPlaneAndFiltered)
{
  // A soft vertical edge: the bilateral filter moves values, and the table-weighted blend must
  // land every pixel between its own value and the filtered one.
  cv::Mat plane(60, 80, CV_8UC1);
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x)
      plane.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp((x - 30) * 12, 0, 255));
  const cv::Mat before = plane.clone();
  const double valueSigma2 = 255.0 * 40.0;
  const int k = smoothingKernelSide(plane.cols, plane.rows);
  cv::Mat filtered = plane.clone();
  bilateralSmooth(filtered, k, std::max(1, static_cast<int>(k / 9.0)), valueSigma2, k);

  smoothBlendedByTable(plane, valueSigma2);
  EXPECT_GT(cv::countNonZero(plane != before), 0);
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x) {
      const int lo = std::min(before.at<uint8_t>(y, x), filtered.at<uint8_t>(y, x));
      const int hi = std::max(before.at<uint8_t>(y, x), filtered.at<uint8_t>(y, x));
      const int v = plane.at<uint8_t>(y, x);
      ASSERT_GE(v, lo - 1) << x << "," << y;  // truncation may take one level off
      ASSERT_LE(v, hi) << x << "," << y;
    }

  // A flat plane stays flat up to the blend's truncation (g 200 + (1 - g) 200 may come out as
  // 199.99998), and a strength at or below the threshold changes nothing.
  cv::Mat flat(40, 40, CV_8UC1, cv::Scalar(200));
  smoothBlendedByTable(flat, valueSigma2);
  double lowest = 0, highest = 0;
  cv::minMaxLoc(flat, &lowest, &highest);
  EXPECT_GE(lowest, 199);
  EXPECT_LE(highest, 200);
  cv::Mat untouched = before.clone();
  smoothBlendedByTable(untouched, 0.01);
  EXPECT_EQ(cv::countNonZero(untouched != before), 0);
}

// The blend weight is the centre-weighted table stretched over the plane: the centre takes the
// filtered value, the outer rows and columns (the table's zero frame) keep their own. A step edge
// that the filter softens all along its length shows both.
TEST(StrategyPlanes, TableBlendTakesTheFilteredValueAtTheCentreAndKeepsTheBorder)
{
  cv::Mat plane(60, 80, CV_8UC1);
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x) plane.at<uint8_t>(y, x) = x < 40 ? 100 : 150;
  const cv::Mat before = plane.clone();
  const double valueSigma2 = 255.0 * 40.0;
  const int k = smoothingKernelSide(plane.cols, plane.rows);
  cv::Mat filtered = plane.clone();
  bilateralSmooth(filtered, k, std::max(1, static_cast<int>(k / 9.0)), valueSigma2, k);
  smoothBlendedByTable(plane, valueSigma2);

  int softened = 0;
  for (int x = 0; x < plane.cols; ++x) {
    for (int y : {0, 59}) EXPECT_NEAR(plane.at<uint8_t>(y, x), before.at<uint8_t>(y, x), 1) << x;
    softened += std::abs(filtered.at<uint8_t>(0, x) - before.at<uint8_t>(0, x)) > 5;
  }
  for (int y = 0; y < plane.rows; ++y)
    for (int x : {0, 79}) EXPECT_NEAR(plane.at<uint8_t>(y, x), before.at<uint8_t>(y, x), 1) << y;
  EXPECT_GT(softened, 2) << "the filter must move the edge for the test to tell";
  for (int x = 38; x <= 41; ++x) {
    const int f = filtered.at<uint8_t>(30, x);
    ASSERT_GT(std::abs(f - before.at<uint8_t>(30, x)), 5) << x;
    EXPECT_NEAR(plane.at<uint8_t>(30, x), f, 2) << x;
  }
}
