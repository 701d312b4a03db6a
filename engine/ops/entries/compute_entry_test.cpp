#include "ops/entries/compute_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_test_photo.h"
#include "solvers/progress.h"
#include "solvers/test_hooks.h"

using zo::ops::ComputeStrategy;
using zo::test::kBand;
using zo::test::kCut;
using zo::test::kKeep;
using zo::test::kOutputFill;
using zo::test::RampPhoto;

namespace {

constexpr int kHighQuality = 1;
constexpr int kStandard = 0;
constexpr int kLocal = 4;

const char kMemoryText[] =
    "Out of System Memory !! \nPlease close unused applications or try smaller pictures.";

bool sameRect(const ZoRect& a, const ZoRect& b)
{
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

ZoRect regionOf(const ZOPSStructMsk2& req)
{
  return {req.roiX, req.roiY, req.roiWidth, req.roiHeight};
}

std::string ringText()
{
  return getErrMsg();
}

// True when `texts` occur in the ring in this order.
bool ringHoldsInOrder(const std::vector<std::string>& texts)
{
  const std::string ring = ringText();
  size_t from = 0;
  for (const std::string& t : texts) {
    const size_t at = ring.find(t, from);
    if (at == std::string::npos) return false;
    from = at + t.size();
  }
  return true;
}

struct ProgressLog {
  int calls = 0;
  void* lastData = nullptr;
};

int logProgress(int32_t, int32_t, void* data)
{
  auto* log = static_cast<ProgressLog*>(data);
  ++log->calls;
  log->lastData = data;
  return 1;
}

// Switches quick mode off again on every exit of a test.
struct QuickModeOff {
  ~QuickModeOff() { zoSetQuickMode(0); }
};

class ComputeEntry : public ::testing::Test {
 protected:
  void SetUp() override
  {
    clearErrMsg();
    zoSetQuickMode(0);
    gProgressObj.arm(nullptr, nullptr);
  }
  void TearDown() override { gProgressObj.arm(nullptr, nullptr); }
};

}  // namespace

TEST(ComputeRegionGrowth, FollowsTheGrowthRule)
{
  struct Case {
    int width, height;
    ZoRect region, grown;
  };
  const Case cases[] = {
      {4000, 3000, {500, 500, 100, 100}, {415, 415, 270, 270}},      // 85 on each side
      {4000, 3000, {0, 500, 100, 100}, {0, 415, 270, 270}},          // left edge: all to the right
      {4000, 3000, {0, 0, 100, 100}, {0, 0, 270, 270}},              // corner: right and down only
      {4000, 3000, {3900, 2900, 100, 100}, {3815, 2815, 185, 185}},  // overflow right is dropped
      {4000, 3000, {10, 10, 1500, 1499}, {0, 0, 4000, 3000}},        // one side below 1500 grows
      {4000, 3000, {0, 0, 1500, 1500}, {0, 0, 1500, 1500}},          // both at 1500: unchanged
      {4000, 3000, {100, 200, 1600, 2000}, {100, 200, 1600, 2000}},
      {4000, 3000, {1000, 1000, 100, 1000}, {615, 150, 870, 2700}},  // 1.4 a rules the narrow side
      {4000, 3000, {5, 5, 21, 21}, {0, 0, 55, 55}},
      {4000, 3000, {50, 50, 2, 2}, {49, 49, 4, 4}},
      {4000, 3000, {7, 7, 1, 1}, {7, 7, 1, 1}},              // half growth 0
      {1000, 800, {0, 0, 1000, 800}, {0, 0, 1000, 800}},     // whole photo stays whole
      {800, 3000, {0, 1000, 800, 200}, {0, 650, 800, 900}},  // spans the narrow side
  };
  for (const Case& c : cases) {
    const ZoRect g = zo::ops::growComputeRegion(c.region, c.width, c.height);
    EXPECT_TRUE(sameRect(g, c.grown))
        << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height
        << " gave " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  }
}

TEST(ComputeRegionGrowth, StaysInsideThePhotoAndCoversTheRegion)
{
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const int w = 1 + static_cast<int>(rng() % 5000), h = 1 + static_cast<int>(rng() % 5000);
    ZoRect r;
    r.x = static_cast<int>(rng() % w);
    r.y = static_cast<int>(rng() % h);
    r.width = 1 + static_cast<int>(rng() % (w - r.x));
    r.height = 1 + static_cast<int>(rng() % (h - r.y));
    const ZoRect g = zo::ops::growComputeRegion(r, w, h);
    ASSERT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= w && g.y + g.height <= h);
    ASSERT_TRUE(g.x <= r.x && g.y <= r.y && g.x + g.width >= r.x + r.width &&
                g.y + g.height >= r.y + r.height);
  }
}

TEST(ComputeStrategyChoice, SwitchesByQualityFlagAndSize)
{
  struct Case {
    int mode, flags;
    int64_t pixels;
    ComputeStrategy strategy;
    float strength;
    const char* start;
    const char* success;
  };
  const char* hq2[2] = {"computeAlphaKDTreeHiRes start- 2",
                        "computeAlphaKDTreeHiRes sucessful - 2"};
  const char* hq1[2] = {"computeAlphaOriginalPyramid start- 1",
                        "computeAlphaOriginalPyramid sucessful - 1"};
  const char* hq4[2] = {"computeAlphaKDTreeHiRes start - 4",
                        "computeAlphaKDTreeHiRes sucessful - 4"};
  const char* std7[2] = {"computeAlphaKDTreePyramid start - 7",
                         "computeAlphaKDTreePyramid sucessful - 7"};
  const char* std5[2] = {"computeAlphaOriginalPyramid start - 5",
                         "computeAlphaOriginalPyramid sucessful - 5"};
  const char* std8[2] = {"computeAlphaKDTreePyramid start - 8",
                         "computeAlphaKDTreePyramid sucessful - 8"};
  const Case cases[] = {
      {1, 4, 2250000, ComputeStrategy::kHiResTree, -1.0f, hq2[0], hq2[1]},
      {1, 4, 2249999, ComputeStrategy::kPyramid, -1.0f, hq1[0], hq1[1]},
      {1, 1, 1, ComputeStrategy::kPyramid, -1.0f, hq1[0], hq1[1]},  // any non-zero flag is local
      {1, 4, int64_t{60000} * 60000, ComputeStrategy::kHiResTree, -1.0f, hq2[0], hq2[1]},
      {1, 0, 1, ComputeStrategy::kHiResTree, 0.0f, hq4[0], hq4[1]},
      {1, 0, 50000000, ComputeStrategy::kHiResTree, 0.0f, hq4[0], hq4[1]},
      {0, 4, 937024, ComputeStrategy::kHalfResTree, 0.0f, std7[0], std7[1]},
      {0, 4, 937023, ComputeStrategy::kPyramid, 0.0f, std5[0], std5[1]},
      {2, 4, 937023, ComputeStrategy::kPyramid, 0.0f, std5[0], std5[1]},  // not 1: standard
      {-1, 4, 2250000, ComputeStrategy::kHalfResTree, 0.0f, std7[0], std7[1]},
      {0, 0, 1, ComputeStrategy::kHalfResTree, 0.0f, std8[0], std8[1]},
      {0, 0, 2250000, ComputeStrategy::kHalfResTree, 0.0f, std8[0], std8[1]},
  };
  for (const Case& c : cases) {
    const zo::ops::StrategyChoice s = zo::ops::chooseComputeStrategy(c.mode, c.flags, c.pixels);
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " flags " << c.flags << " pixels " << c.pixels);
    EXPECT_EQ(s.strategy, c.strategy);
    EXPECT_EQ(s.strength, c.strength);
    EXPECT_STREQ(s.startText, c.start);
    EXPECT_STREQ(s.successText, c.success);
  }
}

TEST(LocalComputeMerge, KeepsTheSmallerOrLargerValueWherethePreviousOneIsFree)
{
  // Previous values: free alpha (even), the band 126 and user marks (odd).
  const uint8_t before[16] = {0, 100, 200, 254, 126, 126, 1, 255, 40, 80, 120, 160, 255, 1, 2, 252};
  const uint8_t fresh[16] = {50, 50, 50, 50, 100, 200, 100, 100, 40, 200, 0, 254, 8, 8, 0, 254};
  for (int rule : {0, 1, 2, -1}) {
    cv::Mat map = cv::Mat(4, 4, CV_8UC1, const_cast<uint8_t*>(fresh)).clone();
    const cv::Mat prev(4, 4, CV_8UC1, const_cast<uint8_t*>(before));
    zo::ops::mergeLocalCompute(map, prev, rule);
    for (int i = 0; i < 16; ++i) {
      const uint8_t m = map.data[i], b = before[i], n = fresh[i];
      SCOPED_TRACE(testing::Message() << "rule " << rule << " pixel " << i);
      if ((b & 1) || (rule != 0 && rule != 1))
        EXPECT_EQ(m, n);  // marks and unknown rules: the new value stands
      else if (rule == 0)
        EXPECT_EQ(m, std::min(n, b));
      else
        EXPECT_EQ(m, std::max(n, b));
    }
  }
}

TEST_F(ComputeEntry, EachStrategyLeavesItsTrailAndKeepsTheMarks)
{
  struct Case {
    int mode, flags;
    std::vector<std::string> trail;
  };
  const Case cases[] = {
      {kHighQuality,
       0,
       {"computeAlphaKDTreeHiRes start - 4", " computeAlphaKDTreeHiRes - done",
        "computeAlphaKDTreeHiRes sucessful - 4"}},
      {kHighQuality,
       kLocal,
       {"computeAlphaOriginalPyramid start- 1", "computeAlphaOriginalPyramid sucessful - 1"}},
      {kStandard,
       0,
       {"computeAlphaKDTreePyramid start - 8", "computeAlphaKDTreePyramid sucessful - 8"}},
      {kStandard,
       kLocal,
       {"computeAlphaOriginalPyramid start - 5", "computeAlphaOriginalPyramid sucessful - 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flags " << c.flags);
    clearErrMsg();
    // At least 1002 wide: the high-resolution tree then reduces the photo instead of enlarging
    // it, which would leave a noiseless ramp without a unique solution. The ramp's colours step by
    // whole levels, so alpha is an exact affine function of the colour.
    RampPhoto photo(1100, 40, 500, 520, 500, 520);
    const cv::Mat entry = photo.map.clone();
    // A selection of the whole width and half the height: it grows to the whole photo.
    ZOPSStructMsk2 req = photo.request(0, 10, 1100, 20);
    req.flags = c.flags;
    req.mergeRule = 2;
    maskv3Decimation = 3;
    ASSERT_EQ(zoKeepCutToAlpha(&req, c.mode), ZO_OK) << ringText();
    EXPECT_TRUE(sameRect(regionOf(req), {0, 0, 1100, 40}));
    EXPECT_TRUE(ringHoldsInOrder(c.trail)) << ringText();
    EXPECT_TRUE(photo.marksKeptOthersEven(entry));
    EXPECT_LT(photo.bandError(entry), 4.0);
  }
}

TEST_F(ComputeEntry, GrowthBandMarksSurviveWhenAuxCoversOnlyTheSelection)
{
  for (int mode : {kHighQuality, kStandard}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    RampPhoto photo(1400, 60, 790, 810, 790, 810);
    // A patch of band inside the cut area, outside the selection.
    const cv::Rect patch(300, 20, 4, 4);
    photo.map(patch).setTo(kBand);
    const cv::Mat entry = photo.map.clone();
    // The caller copies its selection only; the rest of aux is stale: zeros, and a keep mark the
    // user has since painted over.
    const cv::Rect selection(600, 10, 400, 40);
    photo.aux.setTo(0);
    photo.map(selection).copyTo(photo.aux(selection));
    photo.aux(patch).setTo(kKeep);
    ZOPSStructMsk2 req = photo.request(selection.x, selection.y, selection.width, selection.height);

    ASSERT_EQ(zoKeepCutToAlpha(&req, mode), ZO_OK) << ringText();
    const cv::Rect grown(260, 0, 1080, 60);
    EXPECT_TRUE(sameRect(regionOf(req), {grown.x, grown.y, grown.width, grown.height}));
    // Every mark of the grown region is exactly as the user left it; the patch is computed.
    for (int y = grown.y; y < grown.y + grown.height; ++y)
      for (int x = grown.x; x < grown.x + grown.width; ++x) {
        const uint8_t e = entry.at<uint8_t>(y, x), m = photo.map.at<uint8_t>(y, x);
        if (e & 1)
          ASSERT_EQ(m, e) << "mark lost at " << x << "," << y;
        else
          ASSERT_EQ(m & 1, 0) << "stale mark revived at " << x << "," << y;
      }
    // Outside the grown region nothing changed.
    const cv::Rect left(0, 0, grown.x, photo.h);
    EXPECT_EQ(cv::countNonZero(photo.map(left) != entry(left)), 0);
  }
}

TEST_F(ComputeEntry, RegionWithoutCutMarksGivesNoMarksWithTheMapRestored)
{
  for (int mode : {kHighQuality, kStandard}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    clearErrMsg();
    RampPhoto photo(200, 60, 90, 110, 90, 110);
    photo.map.setTo(kBand, photo.map == kCut);
    photo.map(cv::Rect(50, 10, 5, 5)).setTo(40);  // an earlier alpha, even
    const cv::Mat entry = photo.map.clone();
    // The caller's copy covers its selection only.
    const cv::Rect selection(80, 10, 40, 40);
    photo.aux.setTo(0);
    photo.map(selection).copyTo(photo.aux(selection));
    ZOPSStructMsk2 req = photo.request(selection.x, selection.y, selection.width, selection.height);
    maskv3Decimation = 3;

    EXPECT_EQ(zoKeepCutToAlpha(&req, mode), ZO_ERR_NO_MARKS);
    EXPECT_TRUE(sameRect(regionOf(req), {46, 0, 108, 60}));  // the grown region stays
    EXPECT_TRUE(photo.marksKeptOthersEven(entry));
    EXPECT_EQ(cv::countNonZero(photo.map != entry), 0);  // nothing was solved
    EXPECT_EQ(maskv3Decimation, kDefaultDecimation);
    EXPECT_EQ(ringText().find("sucessful"), std::string::npos) << ringText();
  }
}

TEST_F(ComputeEntry, LocalComputeMergesWithThePreviousAlpha)
{
  // The same local compute with no merge, then with each rule: the merged map is the per-pixel
  // minimum or maximum of the new alpha and the previous one.
  auto run = [](int rule, cv::Mat& before) {
    RampPhoto photo(120, 40, 40, 80, 40, 80);
    // A previous compute left alpha 128 over the band.
    photo.map.setTo(128, photo.map == kBand);
    photo.aux.setTo(0);  // a local compute saves the whole map itself
    before = photo.map.clone();
    ZOPSStructMsk2 req = photo.request(30, 0, 60, 40);
    req.flags = kLocal;
    req.mergeRule = rule;
    EXPECT_EQ(zoKeepCutToAlpha(&req, kHighQuality), ZO_OK);
    EXPECT_EQ(cv::countNonZero(photo.aux != before), 0);  // aux holds the map from before
    return photo.map.clone();
  };
  cv::Mat before;
  const cv::Mat fresh = run(2, before);
  ASSERT_GT(cv::countNonZero(fresh != before), 0);  // the compute did change the band
  cv::Mat low = run(0, before), high = run(1, before);
  cv::Mat expectLow, expectHigh;
  cv::min(fresh, before, expectLow);
  cv::max(fresh, before, expectHigh);
  const cv::Mat marks = (before & 1) != 0;
  expectLow.setTo(0, marks);
  expectHigh.setTo(0, marks);
  low.setTo(0, marks);
  high.setTo(0, marks);
  EXPECT_EQ(cv::countNonZero(low != expectLow), 0);
  EXPECT_EQ(cv::countNonZero(high != expectHigh), 0);
}

TEST_F(ComputeEntry, FailuresBecomeCodesWithTheMapDecodable)
{
  using zo::test_hooks::AllocFailure;
  struct Case {
    AllocFailure kind;
    int expected;
    bool memoryText;
  };
  const Case cases[] = {
      {AllocFailure::kStorage, ZO_ERR_IMAGE_ALLOC, false},
      {AllocFailure::kBadAlloc, ZO_ERR_OUT_OF_MEMORY, true},
  };
  for (int mode : {kHighQuality, kStandard})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " code " << c.expected);
      clearErrMsg();
      RampPhoto photo(120, 40, 40, 80, 40, 80);
      const cv::Mat entry = photo.map.clone();
      ZOPSStructMsk2 req = photo.request();
      int result;
      {
        zo::test_hooks::ScopedTestHooks hooks;
        zo::test_hooks::failNextImageAllocations(1, c.kind);
        result = zoKeepCutToAlpha(&req, mode);
      }
      EXPECT_EQ(result, c.expected) << ringText();
      EXPECT_TRUE(photo.marksKeptOthersEven(entry));
      EXPECT_EQ(ringText().find(kMemoryText) != std::string::npos, c.memoryText) << ringText();
      EXPECT_EQ(ringText().find("sucessful"), std::string::npos);
    }
}

TEST_F(ComputeEntry, OnlyTheApplicationEntryReportsProgress)
{
  ProgressLog first, second;
  {
    RampPhoto photo(120, 40, 40, 80, 40, 80);
    ZOPSStructMsk2 req = photo.request();
    req.progProc = &logProgress;
    req.progData = &first;
    ASSERT_EQ(zoKeepCutToAlpha(&req, kStandard), ZO_OK);
    EXPECT_GT(first.calls, 0);
    EXPECT_EQ(first.lastData, &first);
  }
  {
    // The inner entry reads no callback and must not reach the previous request's.
    const int before = first.calls;
    RampPhoto photo(120, 40, 40, 80, 40, 80);
    ZOPSStructMsk2 req = photo.request();
    req.progProc = &logProgress;
    req.progData = &second;
    ASSERT_EQ(zoKeepCutToAlpha_imp(&req, kStandard), ZO_OK);
    EXPECT_EQ(first.calls, before);
    EXPECT_EQ(second.calls, 0);
  }
}

TEST_F(ComputeEntry, QuickModeAnswersWithoutGrowingTheRegion)
{
  QuickModeOff off;
  zoSetQuickMode(1);
  RampPhoto photo(120, 40, 40, 80, 40, 80);
  const cv::Mat entry = photo.map.clone();
  ZOPSStructMsk2 req = photo.request(30, 5, 60, 30);
  req.recoverAfter = 1;
  ASSERT_EQ(zoKeepCutToAlpha(&req, kHighQuality), ZO_OK);
  EXPECT_TRUE(sameRect(regionOf(req), {30, 5, 60, 30}));
  EXPECT_EQ(ringText().find("start"), std::string::npos) << ringText();
  EXPECT_TRUE(photo.marksKeptOthersEven(entry));
  // No recovery in quick mode: the output is untouched.
  EXPECT_EQ(cv::countNonZero(photo.output.reshape(1) != kOutputFill), 0);
}

TEST_F(ComputeEntry, ChecksTheRequestBeforeTouchingAnything)
{
  RampPhoto photo(40, 20, 10, 30, 10, 30);
  struct Case {
    const char* name;
    void (*spoil)(ZOPSStructMsk2&);
    int expected;
  };
  const Case cases[] = {
      {"null aux", [](ZOPSStructMsk2& r) { r.aux = nullptr; }, ZO_ERR_BAD_ARGUMENT},
      {"short image stride", [](ZOPSStructMsk2& r) { r.imageStride = 4 * r.width - 1; },
       ZO_ERR_BAD_ARGUMENT},
      {"recovery without output",
       [](ZOPSStructMsk2& r) {
         r.recoverAfter = 1;
         r.output = nullptr;
       },
       ZO_ERR_BAD_ARGUMENT},
      {"negative region width", [](ZOPSStructMsk2& r) { r.roiWidth = -5; }, ZO_ERR_BAD_ARGUMENT},
      {"region right of the photo", [](ZOPSStructMsk2& r) { r.roiX = r.width; },
       ZO_ERR_BAD_ARGUMENT},
      {"region far above the photo", [](ZOPSStructMsk2& r) { r.roiY = INT32_MIN; },
       ZO_ERR_BAD_ARGUMENT},
      {"empty region", [](ZOPSStructMsk2& r) { r.roiHeight = 0; }, ZO_ERR_NO_MARKS},
      {"empty photo", [](ZOPSStructMsk2& r) { r.width = 0; }, ZO_ERR_NO_MARKS},
  };
  for (auto entry : {&zoKeepCutToAlpha, &zoKeepCutToAlpha_imp})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const cv::Mat map = photo.map.clone(), aux = photo.aux.clone();
      ZOPSStructMsk2 req = photo.request();
      c.spoil(req);
      ZOPSStructMsk2 copy = req;
      EXPECT_EQ(entry(&req, kHighQuality), c.expected);
      EXPECT_EQ(std::memcmp(&req, &copy, sizeof req), 0);
      EXPECT_EQ(cv::countNonZero(photo.map != map), 0);
      EXPECT_EQ(cv::countNonZero(photo.aux != aux), 0);
    }
  EXPECT_EQ(zoKeepCutToAlpha(nullptr, kHighQuality), ZO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zoKeepCutToAlpha_imp(nullptr, kStandard), ZO_ERR_BAD_ARGUMENT);

  // A region reaching out of the photo is clipped to it (and then grown).
  ZOPSStructMsk2 req = photo.request(-10, -10, 300, 300);
  EXPECT_EQ(zoKeepCutToAlpha(&req, kStandard), ZO_OK);
  EXPECT_TRUE(sameRect(regionOf(req), {0, 0, 40, 20}));
}

TEST_F(ComputeEntry, RecoversForegroundColoursOfAComposedPhoto)
{
  // The photo is a F + (1 - a) B with flat F and B; after the compute the recovered colours of the
  // partly transparent pixels must lie near F, far nearer than the mixed colours of the photo.
  const int fg[3] = {220, 160, 0};
  for (int mode : {kHighQuality, kStandard}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    RampPhoto photo(1100, 48, 500, 520, 500, 520);
    ZOPSStructMsk2 req = photo.request();
    // Fields the compute never reads hold garbage.
    std::memset(req.reserved89, 0xCD, sizeof req.reserved89);
    std::memset(req.reserved128, 0xCD, sizeof req.reserved128);
    std::memset(req.reserved156, 0xCD, sizeof req.reserved156);
    req.colorA = reinterpret_cast<const uint8_t*>(uintptr_t{0xCDCDCDCDCDCDCDCD});
    req.colorB = req.colorA;
    req.recoverAfter = 1;
    ASSERT_EQ(zoKeepCutToAlpha(&req, mode), ZO_OK) << ringText();
    EXPECT_LT(photo.bandError(photo.aux), 4.0);

    double recoveredError = 0, mixedError = 0;
    int n = 0;
    for (int y = 4; y < photo.h - 4; ++y)
      for (int x = 4; x < photo.w - 4; ++x) {
        const int a = photo.truth.at<int>(y, x);
        if (a < 26 || a > 229) continue;
        const cv::Vec4b out = photo.output.at<cv::Vec4b>(y, x);
        const cv::Vec4b src = photo.image.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c) {
          recoveredError += std::abs(out[c] - fg[c]);
          mixedError += std::abs(src[c] - fg[c]);
        }
        EXPECT_EQ(out[3], kOutputFill);  // the alpha byte is not the recovery's
        ++n;
      }
    ASSERT_GT(n, 0);
    recoveredError /= 3.0 * n;
    mixedError /= 3.0 * n;
    EXPECT_LT(recoveredError, 10.0) << "mixed colours are " << mixedError << " levels off";
    EXPECT_LT(recoveredError, mixedError / 4);
  }
}
