#include "ops/entries/quick_mode.h"

#include <string>

#include <gtest/gtest.h>

#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_test_photo.h"
#include "solvers/progress.h"
#include "solvers/test_hooks.h"

using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::RampPhoto;

class QuickMode : public zo::test::StrategyTest {};

TEST(QuickModeDecimation, FactorFollowsTheLongerSide)
{
  struct Case {
    int w, h, factor;
  };
  const Case cases[] = {{300, 200, 1},   {419, 10, 1},      {420, 10, 2},   {10, 420, 2},
                        {819, 500, 2},   {820, 500, 3},     {1000, 800, 3}, {4419, 100, 11},
                        {4420, 100, 12}, {20000, 15000, 12}};
  for (const Case& c : cases)
    EXPECT_EQ(quickDecimationFactor(c.w, c.h), c.factor) << c.w << "x" << c.h;
}

TEST_F(QuickMode, SolvesTheWholePhotoAndKeepsTheMarks)
{
  RampPhoto photo(500, 60, 240, 260, 220, 280);  // factor 2: the solve runs on 250 x 30
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), 1);
  EXPECT_EQ(maskv3Decimation, 2);
  EXPECT_TRUE(photo.marksKeptOthersEven(entry));
  EXPECT_LT(photo.bandError(entry), 6.0);
}

TEST_F(QuickMode, MissingMarksLeaveTheMapAsItWasAndAreNoError)
{
  RampPhoto photo(200, 40, 80, 100, 0, 120);    // keep and band, no cut
  photo.map(cv::Rect(0, 0, 30, 40)).setTo(40);  // an earlier alpha
  photo.map.copyTo(photo.aux);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), 1);
  EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);
  EXPECT_EQ(maskv3Decimation, kDefaultDecimation);
}

TEST_F(QuickMode, RegionSmallerThanThePhotoKeepsTheMarksOutsideIt)
{
  // The compute covers the whole photo, but aux holds the map only inside the region (the rest is
  // stale); the marks outside must survive all the same, cut marks included.
  RampPhoto photo(300, 60, 120, 180, 100, 200);
  const cv::Mat entry = photo.map.clone();
  const cv::Rect roi(90, 10, 120, 40);
  photo.aux.setTo(0);
  entry(roi).copyTo(photo.aux(roi));
  ZOPSStructMsk2 req = photo.request(roi.x, roi.y, roi.width, roi.height);
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), 1);
  EXPECT_TRUE(photo.marksKeptOthersEven(entry));
}

TEST_F(QuickMode, FailuresComeBackAsCodesWithTheMarksRestored)
{
  struct Case {
    const char* what;
    zo::test_hooks::AllocFailure kind;
    int expected;
    bool memoryText;
  };
  const Case cases[] = {
      {"image allocation", zo::test_hooks::AllocFailure::kStorage, 102, false},
      {"memory exhaustion", zo::test_hooks::AllocFailure::kBadAlloc, -6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrMsg();
    RampPhoto photo(200, 40, 80, 100, 60, 120);
    const cv::Mat entry = photo.map.clone();
    const cv::Rect roi(50, 0, 100, 40);  // outside the region only the engine's own copy helps
    ZOPSStructMsk2 req = photo.request(roi.x, roi.y, roi.width, roi.height);
    zo::test_hooks::ScopedTestHooks hooks;
    zo::test_hooks::failNextImageAllocations(1, c.kind);
    EXPECT_EQ(zoComputeAlphaInQuickMode(&req), c.expected);
    EXPECT_TRUE(photo.marksKeptOthersEven(entry));
    const std::string ring = getErrMsg();
    EXPECT_EQ(ring.find("Out of System Memory !! \nPlease close unused applications or try smaller "
                        "pictures.") != std::string::npos,
              c.memoryText);
  }
}

TEST(QuickModeStroke, SelectsTheStrokesColours)
{
  // Left half red, right half blue; a stroke on the red half selects the red half.
  cv::Mat img(40, 60, CV_8UC4, cv::Scalar(0, 0, 220, 255));
  img(cv::Rect(30, 0, 30, 40)).setTo(cv::Scalar(220, 0, 0, 255));
  cv::Mat stroke(40, 60, CV_8UC1, cv::Scalar(0));
  stroke(cv::Rect(5, 15, 10, 4)).setTo(255);
  cv::Mat out;
  computeAlphaSingleStroke(img, out, stroke);
  ASSERT_EQ(out.size(), img.size());
  EXPECT_GT(out.at<uint8_t>(20, 5), 200);
  EXPECT_LT(out.at<uint8_t>(20, 55), 50);
}

TEST_F(QuickMode, BadRequestsAreRefusedWithoutTouchingTheMap)
{
  EXPECT_EQ(zoComputeAlphaInQuickMode(nullptr), ZO_ERR_BAD_ARGUMENT);
  RampPhoto photo(60, 20, 20, 40, 10, 50);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request();
  req.mapStride = 10;  // shorter than a row
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), ZO_ERR_BAD_ARGUMENT);
  req = photo.request(0, 0, 0, 0);  // an empty region: nothing to do
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), ZO_OK);
  EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);
}

namespace {
int countCalls(int32_t, int32_t, void* data)
{
  ++*static_cast<int*>(data);
  return 1;
}
}  // namespace

TEST_F(QuickMode, EntryArmsProgressFromItsOwnRequest)
{
  // A request with a callback is followed by one without: the second call must not reach the
  // first request's callback or data.
  RampPhoto photo(500, 60, 240, 260, 220, 280);
  int calls = 0;
  ZOPSStructMsk2 req = photo.request();
  req.progProc = countCalls;
  req.progData = &calls;
  EXPECT_EQ(zoComputeAlphaInQuickMode(&req), 1);
  EXPECT_GT(calls, 0);

  const int before = calls;
  RampPhoto again(500, 60, 240, 260, 220, 280);
  ZOPSStructMsk2 silent = again.request();
  silent.progProc = nullptr;
  silent.progData = nullptr;
  EXPECT_EQ(zoComputeAlphaInQuickMode(&silent), 1);
  EXPECT_EQ(calls, before);
}
