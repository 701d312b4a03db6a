#include "ops/strategies/tree_split_halfres.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ops/strategies/strategy_test_photo.h"
#include "solvers/progress.h"

using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::kOutputFill;
using zo::test::RampPhoto;

namespace {

int thrownBy(ZOPSStructMsk2& req)
{
  try {
    computeAlphaKDTreePyramid(&req);
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace

class TreeSplitHalfRes : public ::testing::Test {
 protected:
  void SetUp() override
  {
    clearErrMsg();
    gProgressObj.arm(nullptr, nullptr);
  }
};

TEST_F(TreeSplitHalfRes, SolvesAComposedPhotoKeepsMarksAndCopiesMarkedColours)
{
  // Odd sizes: the up-sampler leaves the last two rows and columns and the odd pixels of row 0
  // and column 0 unwritten, and the band reaches all four edges of the region.
  RampPhoto photo(91, 61, 35, 55, 20, 70);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  computeAlphaKDTreePyramid(&req);

  EXPECT_TRUE(photo.marksKeptOthersEven(entry));
  EXPECT_LT(photo.bandError(entry), 4.0);
  // No band pixel keeps an uncomputed code, on the edges least of all.
  for (int y = 0; y < photo.h; ++y)
    for (int x = 20; x < 70; ++x) {
      const int got = photo.map.at<uint8_t>(y, x), want = photo.truth.at<int>(y, x);
      ASSERT_LE(std::abs(got - want), 16) << x << "," << y;
    }
  // Source colours at keep and cut pixels, the output untouched at band pixels.
  for (int y = 0; y < photo.h; ++y)
    for (int x = 0; x < photo.w; ++x) {
      const cv::Vec4b out = photo.output.at<cv::Vec4b>(y, x);
      const cv::Vec4b expected =
          (x < 20 || x >= 70) ? photo.image.at<cv::Vec4b>(y, x) : cv::Vec4b::all(kOutputFill);
      ASSERT_EQ(out, expected) << x << "," << y;
    }
}

TEST_F(TreeSplitHalfRes, MissingMarksAtHalfResolutionThrowMinusFiveAndRestoreTheMap)
{
  struct Case {
    const char* what;
    bool cutOnOddRowsOnly;
  };
  for (const Case c : {Case{"no cut mark", false}, Case{"cut marks on odd rows only", true}}) {
    SCOPED_TRACE(c.what);
    RampPhoto photo(40, 30, 10, 30, 0, 30);  // keep and band only
    // An earlier alpha in part of the band must come back too.
    photo.map(cv::Rect(5, 0, 5, 30)).setTo(100);
    if (c.cutOnOddRowsOnly)
      for (int y = 1; y < 30; y += 2) photo.map.at<uint8_t>(y, 3) = kCut;
    const cv::Mat entry = photo.map.clone();
    ZOPSStructMsk2 req = photo.request();
    EXPECT_EQ(thrownBy(req), -5);
    EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);
    EXPECT_EQ(cv::countNonZero(photo.output.reshape(1) != kOutputFill), 0);
  }
}

TEST_F(TreeSplitHalfRes, LocalComputeWithoutCutMarkContinuesTheAlphaAroundTheRegion)
{
  // A whole photo computed earlier (the truth as even values), then a local compute over a region
  // that holds keep marks and band but no cut: the band along the region's edge keeps the alpha
  // there, so no -5 and the result follows the earlier alpha.
  RampPhoto photo(120, 80, 30, 50, 0, 200);
  for (int y = 0; y < photo.h; ++y)
    for (int x = 0; x < photo.w; ++x)
      photo.map.at<uint8_t>(y, x) = static_cast<uint8_t>(photo.truth.at<int>(y, x) & 0xFE);
  photo.map(cv::Rect(70, 0, 50, 80)).setTo(kKeep);
  photo.map(cv::Rect(30, 20, 30, 40)).setTo(kBand);
  const cv::Mat entry = photo.map.clone();
  // The band lies well inside the region, as after the compute entry's growth: the fixed frame
  // holds earlier alpha only.
  const cv::Rect roi(12, 5, 90, 70);
  ZOPSStructMsk2 req = photo.request(roi.x, roi.y, roi.width, roi.height);
  req.flags = 4;
  computeAlphaKDTreePyramid(&req);

  EXPECT_EQ(cv::countNonZero(photo.map(cv::Rect(0, 0, 12, 80)) != entry(cv::Rect(0, 0, 12, 80))),
            0);
  for (int y = roi.y; y < roi.y + roi.height; ++y)
    for (int x = roi.x; x < roi.x + roi.width; ++x) {
      const int got = photo.map.at<uint8_t>(y, x);
      if (entry.at<uint8_t>(y, x) == kKeep) {
        ASSERT_EQ(got, kKeep);
        continue;
      }
      ASSERT_EQ(got & 1, 0);
      ASSERT_LE(std::abs(got - photo.truth.at<int>(y, x)), 16) << x << "," << y;
    }
}

TEST_F(TreeSplitHalfRes, LeafTooLargeAtHalfResolutionThrowsMinusOneBeforeSolving)
{
  // 2800 x 3000, all band but keep marks along the top and cut marks along the bottom: at half size
  // the unmarked pixels spread more along y, so the root splits into rows, giving a keep-only and a
  // keep-free half; it stays one leaf of 1400 x 1498 (more than 2000000) pixels to compute.
  const int w = 2800, h = 3000;
  cv::Mat image(h, w, CV_8UC4, cv::Scalar(50, 100, 150, 255));
  cv::Mat map(h, w, CV_8UC1, cv::Scalar(kBand));
  map(cv::Rect(0, 0, w, 2)).setTo(kKeep);
  map(cv::Rect(0, h - 2, w, 2)).setTo(kCut);
  ZOPSStructMsk2 req;
  std::memset(&req, 0, sizeof req);
  req.image = image.data;
  req.imageStride = static_cast<int32_t>(image.step);
  req.map = map.data;
  req.mapStride = static_cast<int32_t>(map.step);
  req.width = req.roiWidth = w;
  req.height = req.roiHeight = h;
  EXPECT_EQ(thrownBy(req), -1);
  EXPECT_EQ(std::string(getErrMsg()).find(" start "), std::string::npos);
}

TEST(TreeSplitHalfResFill, UnreachedPixelsTakeTheNearestWrittenValue)
{
  // 7 x 5 from a 4 x 3 half plane: hw = 3, hh = 2, so columns 0..4 and rows 0..2 are written except
  // (1, 0), (3, 0) and (0, 1). 0 marks what the up-sampler left.
  cv::Mat full = (cv::Mat_<uint8_t>(5, 7) << 10, 0, 12, 0, 14, 0, 0, 0, 21, 22, 23, 24, 0, 0, 30,
                  31, 32, 33, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const cv::Mat low(3, 4, CV_8UC1, cv::Scalar(99));
  fillUnreachedUpsampledPixels(full, low);
  const cv::Mat expected =
      (cv::Mat_<uint8_t>(5, 7) << 10, 10, 12, 12, 14, 14, 14, 10, 21, 22, 23, 24, 24, 24, 30, 31,
       32, 33, 34, 34, 34, 30, 31, 32, 33, 34, 34, 34, 30, 31, 32, 33, 34, 34, 34);
  EXPECT_EQ(cv::countNonZero(full != expected), 0) << full;

  // Below 4 pixels a side nothing is interpolated: every pixel takes its half-size pixel.
  cv::Mat tiny(3, 5, CV_8UC1, cv::Scalar(0));
  const cv::Mat tinyLow = (cv::Mat_<uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  fillUnreachedUpsampledPixels(tiny, tinyLow);
  const cv::Mat tinyExpected =
      (cv::Mat_<uint8_t>(3, 5) << 1, 1, 2, 2, 3, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6);
  EXPECT_EQ(cv::countNonZero(tiny != tinyExpected), 0) << tiny;
}

TEST_F(TreeSplitHalfRes, TinyRegionsGiveEvenValuesAndKeepTheirMarks)
{
  // Regions of one to a few pixels a side (the up-sampler writes nothing below 4): with the local
  // flag the frame covers them and the compute runs through; every value comes out even or as the
  // user's mark.
  struct Case {
    int x, w, h;
  };
  for (const Case c : {Case{6, 1, 1}, Case{4, 2, 5}, Case{3, 3, 3}, Case{13, 5, 2}, Case{3, 4, 4},
                       Case{12, 7, 3}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    RampPhoto photo(20, 20, 5, 15, 5, 15);
    ZOPSStructMsk2 req = photo.request(c.x, 6, c.w, c.h);
    req.flags = 4;
    const cv::Mat entry = photo.map.clone();
    computeAlphaKDTreePyramid(&req);
    EXPECT_TRUE(photo.marksKeptOthersEven(entry));
  }
}

// The band of a local compute is 9 pixels thick at half resolution, drawn along the region's
// outline: the 5 outermost half-resolution pixels keep the map's values, which the up-sampler
// carries to the 11 (left, top) or 12 (right, bottom) outermost full-resolution pixels. The map
// holds alpha 100 up to 20 pixels in and keep marks beyond; the photo changes colour 8 pixels in.
// Inside the band the alpha rises toward the marks (a band of 7 keeps only 9 or 10 pixels at 100,
// one of 11 at least 13).
TEST_F(TreeSplitHalfRes, LocalBandKeepsFiveHalfResolutionPixels)
{
  RampPhoto photo(80, 80, 0, 1, 0, 0);
  auto depth = [&](int x, int y) { return std::min(std::min(x, y), std::min(79 - x, 79 - y)); };
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool inside = depth(x, y) >= 8;
      photo.image.at<cv::Vec4b>(y, x) =
          inside ? cv::Vec4b(40, 200, 230, 255) : cv::Vec4b(200, 40, 30, 255);
      photo.map.at<uint8_t>(y, x) = depth(x, y) >= 20 ? kKeep : 100;
    }
  photo.map.copyTo(photo.aux);
  ZOPSStructMsk2 req = photo.request();
  req.flags = 4;
  computeAlphaKDTreePyramid(&req);
  // The first depth that the solve reaches, side by side: on the right and at the bottom the last
  // half-resolution pixel of the band covers one more full-resolution pixel.
  auto firstSolved = [&](auto valueAt) {
    int d = 0;
    while (d < 20 && valueAt(d) == 100) ++d;
    return d;
  };
  EXPECT_EQ(firstSolved([&](int d) { return photo.map.at<uint8_t>(40, d); }), 11);
  EXPECT_EQ(firstSolved([&](int d) { return photo.map.at<uint8_t>(d, 40); }), 11);
  EXPECT_EQ(firstSolved([&](int d) { return photo.map.at<uint8_t>(40, 79 - d); }), 12);
  EXPECT_EQ(firstSolved([&](int d) { return photo.map.at<uint8_t>(79 - d, 40); }), 12);
}
