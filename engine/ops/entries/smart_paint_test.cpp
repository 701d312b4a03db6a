// Smart paint: the reach and the merge of new marks, the whole call on a composed photo, and the
// map it leaves behind when the compute fails.
#include "ops/entries/smart_paint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "ops/entries/compute_entry.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_test_photo.h"
#include "solvers/progress.h"
#include "solvers/test_hooks.h"

using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::RampPhoto;

namespace {

class SmartPaintTest : public zo::test::StrategyTest {};

TEST_F(SmartPaintTest, ReachAndMergeByTable)
{
  // A 21 x 21 region of older cut marks with one new keep mark at its centre.
  struct Row {
    int32_t r;
    int window;  // side of the freed square; 0: the whole region
  };
  // Up to r = 3 the reach trunc(1.2 r) equals r; from r = 5 on the factor shows: 6 and 8.
  const Row rows[] = {{-1, 1}, {0, 1},  {1, 3},       {2, 5},      {3, 7},
                      {5, 13}, {7, 17}, {INT_MAX, 0}, {INT_MIN, 1}};
  for (const Row& row : rows) {
    cv::Mat map(21, 21, CV_8UC1, cv::Scalar(kCut));
    cv::Mat aux(21, 21, CV_8UC1, cv::Scalar(0));
    map.at<uint8_t>(10, 10) = kKeep;
    aux.at<uint8_t>(10, 10) = kKeep;
    const int32_t reach = zo::ops::smartPaintReach(row.r, 21, 21);
    zo::ops::mergeSmartPaintMarks(map, aux, reach);
    const int half = row.window == 0 ? 21 : row.window / 2;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 21; ++x) {
        const uint8_t v = map.at<uint8_t>(y, x);
        if (x == 10 && y == 10) {
          EXPECT_EQ(v, kKeep) << "r " << row.r;
        } else if (std::abs(x - 10) <= half && std::abs(y - 10) <= half) {
          EXPECT_EQ(v, 0) << "r " << row.r << " at " << x << "," << y << ": freed";
        } else {
          EXPECT_EQ(v, kCut) << "r " << row.r << " at " << x << "," << y << ": kept";
        }
      }
  }
  EXPECT_EQ(zo::ops::smartPaintReach(2, 21, 21), 2);
  EXPECT_EQ(zo::ops::smartPaintReach(5, 100, 100), 6);
  EXPECT_EQ(zo::ops::smartPaintReach(10, 100, 100), 12);
  EXPECT_EQ(zo::ops::smartPaintReach(1000, 30, 40), 40);
}

TEST_F(SmartPaintTest, MergeLeavesEvenAuxAndDistantMarksAlone)
{
  // aux even (an older copy of alpha) frees nothing; the map's even values stay as they are.
  cv::Mat map = (cv::Mat_<uint8_t>(1, 6) << 1, 126, 255, 40, 3, 200);
  cv::Mat aux = (cv::Mat_<uint8_t>(1, 6) << 0, 2, 254, 0, 0, 0);
  const cv::Mat before = map.clone();
  zo::ops::mergeSmartPaintMarks(map, aux, 2);
  EXPECT_EQ(cv::countNonZero(map != before), 0);
}

// A photo with a 20-column ramp of alpha (columns 50 to 70) between two flat colours; the map holds
// an earlier alpha of 0 everywhere and aux nothing, so zoInit_Mask's strokes are the only marks.
struct PaintPhoto : RampPhoto {
  PaintPhoto() : RampPhoto(120, 64, 50, 70, 0, 120)
  {
    map.setTo(0);
    aux.setTo(0);
  }
};

TEST_F(SmartPaintTest, InitMaskPaintsKeepAndCutAndComputesTheBandBetween)
{
  PaintPhoto photo;
  ZOPSStructMsk2 req = photo.request();
  req.flags = 0;
  req.recoverAfter = 1;
  req.output = nullptr;  // not read by smart paint
  maskv3Decimation = 3;
  const int32_t result =
      zoInit_Mask(&req, 104, 5, kKeep, 104, 58, 0, 14, 5, kCut, 14, 58, 0, 0, 0, 0);
  ASSERT_EQ(result, ZO_OK) << getErrMsg();
  EXPECT_EQ(req.flags, 4);
  EXPECT_EQ(maskv3Decimation, kDefaultDecimation);
  EXPECT_EQ(req.roiX, 0);
  EXPECT_EQ(req.roiWidth, 120);

  // aux holds the merged map: the strokes (41 wide) as odd values, every other value even.
  EXPECT_EQ(photo.aux.at<uint8_t>(30, 104), kKeep);
  EXPECT_EQ(photo.aux.at<uint8_t>(30, 84), kKeep);
  EXPECT_EQ(photo.aux.at<uint8_t>(30, 14), kCut);
  EXPECT_EQ(photo.aux.at<uint8_t>(30, 60) & 1, 0);
  // The map is odd exactly where aux is (a fixed value keeps bit 0, not necessarily its value).
  cv::Mat mapOdd, auxOdd;
  cv::bitwise_and(photo.map, 1, mapOdd);
  cv::bitwise_and(photo.aux, 1, auxOdd);
  EXPECT_EQ(cv::countNonZero(mapOdd != auxOdd), 0);

  // Band alpha close to the composed alpha, away from the photo's top and bottom rows.
  double err = 0;
  int n = 0;
  for (int y = 10; y < 54; ++y)
    for (int x = 36; x < 82; ++x) {
      err += std::abs(photo.map.at<uint8_t>(y, x) - photo.truth.at<int>(y, x));
      ++n;
    }
  EXPECT_LT(err / n, 8.0);
  // Falling from the keep side to the cut side.
  EXPECT_GT(photo.map.at<uint8_t>(32, 75), 200);
  EXPECT_LT(photo.map.at<uint8_t>(32, 45), 55);
}

TEST_F(SmartPaintTest, SmoothEntryGrowsTheRegionAndFixesOnlyTheMergedMarks)
{
  PaintPhoto photo;
  // Older marks: keep on the right third; a new cut stroke just left of the ramp and a new keep
  // stroke over the old keep marks.
  photo.map(cv::Rect(90, 0, 30, 64)).setTo(kKeep);
  photo.map(cv::Rect(20, 20, 6, 24)).setTo(kCut);
  photo.aux(cv::Rect(20, 20, 6, 24)).setTo(kCut);
  photo.map(cv::Rect(96, 20, 6, 24)).setTo(kKeep);
  photo.aux(cv::Rect(96, 20, 6, 24)).setTo(kKeep);
  ZOPSStructMsk2 req = photo.request(40, 10, 40, 40);
  const ZoRect grown = zo::ops::growComputeRegion({40, 10, 40, 40}, 120, 64);
  ASSERT_EQ(zoSmartPaintAlphaSmooth(&req, 3, 0.5f), ZO_OK) << getErrMsg();
  EXPECT_EQ(req.roiX, grown.x);
  EXPECT_EQ(req.roiY, grown.y);
  EXPECT_EQ(req.roiWidth, grown.width);
  EXPECT_EQ(req.roiHeight, grown.height);
  EXPECT_EQ(req.flags, 4);
  EXPECT_EQ(maskv3Decimation, kDefaultDecimation);
  // Within the reach (k = 3) of the new keep stroke the older keep marks were freed; further off
  // they stay fixed.
  const cv::Mat region = photo.aux(cv::Rect(grown.x, grown.y, grown.width, grown.height));
  EXPECT_EQ(region.at<uint8_t>(30 - grown.y, 94 - grown.x) & 1, 0);
  EXPECT_EQ(region.at<uint8_t>(30 - grown.y, 92 - grown.x), kKeep);
  for (int y = 0; y < region.rows; ++y)
    for (int x = 0; x < region.cols; ++x) {
      const uint8_t a = region.at<uint8_t>(y, x);
      const uint8_t m = photo.map.at<uint8_t>(y + grown.y, x + grown.x);
      ASSERT_EQ(m & 1, a & 1) << x << "," << y;
    }
}

// The map of a failed call: every merged mark (odd in aux) back, every other value even.
void expectDecodable(const PaintPhoto& photo, const ZOPSStructMsk2& req)
{
  for (int y = req.roiY; y < req.roiY + req.roiHeight; ++y)
    for (int x = req.roiX; x < req.roiX + req.roiWidth; ++x) {
      const uint8_t a = photo.aux.at<uint8_t>(y, x), m = photo.map.at<uint8_t>(y, x);
      if (a & 1) {
        ASSERT_EQ(m, a) << x << "," << y;
      } else {
        ASSERT_EQ(m & 1, 0) << x << "," << y;
      }
    }
}

void paintStrokes(PaintPhoto& photo)
{
  for (cv::Mat* plane : {&photo.map, &photo.aux}) {
    (*plane)(cv::Rect(0, 0, 30, 64)).setTo(kCut);
    (*plane)(cv::Rect(90, 0, 30, 64)).setTo(kKeep);
  }
}

TEST_F(SmartPaintTest, FailuresLeaveTheMergedMarksAndEvenValues)
{
  using zo::test_hooks::AllocFailure;
  struct Row {
    AllocFailure kind;
    int32_t expected;
    const char* text;
  };
  const Row rows[] = {
      {AllocFailure::kStorage, ZO_ERR_IMAGE_ALLOC, ""},
      {AllocFailure::kBadAlloc, ZO_ERR_OUT_OF_MEMORY,
       "Out of System Memory !! \nPlease close unused applications or try smaller pictures."},
  };
  for (const Row& row : rows) {
    zo::test_hooks::ScopedTestHooks hooks;
    clearErrMsg();
    PaintPhoto photo;
    paintStrokes(photo);
    ZOPSStructMsk2 req = photo.request();
    zo::test_hooks::failNextImageAllocations(1, row.kind);
    EXPECT_EQ(zoSmartPaintAlphaSmooth(&req, 1, 1.0f), row.expected);
    EXPECT_EQ(zo::test_hooks::pendingImageAllocationFailures(), 0);
    EXPECT_EQ(std::string(getErrMsg()), row.text);
    expectDecodable(photo, req);
  }
}

TEST_F(SmartPaintTest, FailureInsideTheTreeStrategyGivesBackADecodableMap)
{
  // A region of 1500 x 1500 goes to the tree strategy, which decodes the map in place (cut 1 to 0,
  // band 126 to 127) before its first work image; that allocation fails here.
  zo::test_hooks::ScopedTestHooks hooks;
  RampPhoto photo(1500, 1500, 700, 720, 0, 1500);
  photo.map.setTo(kBand);
  photo.aux.setTo(0);
  for (cv::Mat* plane : {&photo.map, &photo.aux}) {
    (*plane)(cv::Rect(100, 0, 41, 1500)).setTo(kCut);
    (*plane)(cv::Rect(1300, 0, 41, 1500)).setTo(kKeep);
  }
  photo.map(cv::Rect(0, 0, 50, 1500)).setTo(kCut);  // older marks far from the new ones
  ZOPSStructMsk2 req = photo.request();
  zo::test_hooks::failNextImageAllocations(1, zo::test_hooks::AllocFailure::kStorage);
  EXPECT_EQ(zoSmartPaintAlphaSmooth(&req, 1, 1.0f), ZO_ERR_IMAGE_ALLOC);
  EXPECT_EQ(zo::test_hooks::pendingImageAllocationFailures(), 0);
  EXPECT_EQ(photo.map.at<uint8_t>(10, 10), kCut);
  EXPECT_EQ(photo.map.at<uint8_t>(10, 120), kCut);
  EXPECT_EQ(photo.map.at<uint8_t>(10, 700), kBand);
  EXPECT_EQ(photo.map.at<uint8_t>(10, 1320), kKeep);
  for (int y = 0; y < 1500; ++y) {
    const uint8_t* m = photo.map.ptr<uint8_t>(y);
    const uint8_t* a = photo.aux.ptr<uint8_t>(y);
    for (int x = 0; x < 1500; ++x) {
      if (a[x] & 1) {
        ASSERT_EQ(m[x], a[x]) << x << "," << y;
      } else {
        ASSERT_EQ(m[x] & 1, 0) << x << "," << y;
      }
    }
  }
}

int throwingCallback(int32_t, int32_t, void*)
{
  throw 7.5;
}

TEST_F(SmartPaintTest, AnExceptionOfAnotherKindGivesTheUnknownErrorText)
{
  PaintPhoto photo;
  paintStrokes(photo);
  // A progress callback that throws: its exception leaves the progress object as a text, which is
  // neither an integer, memory exhaustion nor an image-library error.
  static int data = 0;
  gProgressObj.arm(throwingCallback, &data);
  ZOPSStructMsk2 req = photo.request();
  EXPECT_EQ(zo::ops::smartPaint(&req, 1, 1.0f), ZO_ERR_OUT_OF_MEMORY);
  EXPECT_STREQ(getErrMsg(), "Unknown Engine Error.");
  expectDecodable(photo, req);
  gProgressObj.arm(nullptr, nullptr);
}

int countingCallback(int32_t, int32_t, void* data)
{
  ++*static_cast<int*>(data);
  return 1;
}

TEST_F(SmartPaintTest, EarlierCallbackIsNeverCalled)
{
  PaintPhoto photo;
  paintStrokes(photo);
  int calls = 0;
  gProgressObj.arm(countingCallback, &calls);
  ZOPSStructMsk2 req = photo.request();
  EXPECT_EQ(zoSmartPaintAlphaSmooth(&req, 1, 1.0f), ZO_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(gProgressObj.callback, nullptr);
}

}  // namespace
