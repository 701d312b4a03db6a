// The older request path: the choice of resolution, the stretch, the fixed-value rule, the solve of
// a composed photo and the mask after a failure.
#include "ops/entries/older_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "solvers/limits.h"
#include "solvers/progress.h"
#include "solvers/test_hooks.h"

namespace {

using zo::ops::OlderResolution;

// Each row picks a case. 40 x 30 at budget 400000 has a ratio far below 1. 1500 x 1000 is exactly
// 1500000 pixels and load 400000 sits on its bound, so both fall to half size. A huge load
// truncates both sides to 0, raised to 1. A zero budget falls back to 5e8.
TEST(OlderRequest, ResolutionByTable)
{
  struct Row {
    const char* name;
    int32_t w, h;
    float load;
    int budget;
    OlderResolution resolution;
    int32_t sw, sh;
  };
  const Row rows[] = {
      {"small photo", 40, 30, 0.0f, 400000, OlderResolution::kFull, 40, 30},
      {"1500000 pixels", 1500, 1000, 0.0f, 2320000, OlderResolution::kHalf, 750, 500},
      {"load 400000", 40, 30, 400000.0f, 2320000, OlderResolution::kHalf, 20, 15},
      {"ratio exactly 2", 16, 10, 999999.0f, 480000, OlderResolution::kHalf, 8, 5},
      {"ratio just above 2", 16, 10, 1000000.0f, 480000, OlderResolution::kCombined, 7, 4},
      {"huge load", 16, 10, 1e30f, 480000, OlderResolution::kCombined, 1, 1},
      {"one column", 1, 10, 600000.0f, 480000, OlderResolution::kHalf, 1, 5},
      {"no budget", 40, 30, 0.0f, 0, OlderResolution::kFull, 40, 30},
      // 46341 x 46341 pixels overflow 32 bits; ratio = sqrt(12 W H / 2.32e9) = 3.333.
      {"large photo, 64-bit sizes", 46341, 46341, 0.0f, 2320000, OlderResolution::kCombined, 13904,
       13904},
  };
  for (const Row& r : rows) {
    const zo::ops::OlderPlan plan = zo::ops::planOlderRequest(r.w, r.h, r.load, r.budget);
    EXPECT_EQ(plan.resolution, r.resolution) << r.name;
    EXPECT_EQ(plan.width, r.sw) << r.name;
    EXPECT_EQ(plan.height, r.sh) << r.name;
  }
  // Exact equality holds because the float load term for 999999 is 1919998080, which makes the sum
  // 1.92e9 and the quotient exactly 4.
  EXPECT_EQ(zo::ops::planOlderRequest(16, 10, 999999.0f, 480000).ratio, 2.0);
}

// The rows trace k. High 200 and low 10 give k = 85, so 212 becomes round(202 x 85 / 64) = 268,
// saturated to 255. High equal to low gives k = 255, so 51 becomes round(255 / 64) = 4.
TEST(OlderRequest, StretchByTable)
{
  struct Row {
    int high, low;
    uint8_t in, out;
  };
  const Row rows[] = {
      {255, 0, 77, 77},  // range 255: unchanged
      {200, 10, 10, 0},
      {200, 10, 200, 252},
      {200, 10, 105, 126},  // k = 85
      {200, 10, 212, 255},
      {50, 50, 114, 255},  // range 0 counts as 1: k = 255, saturated from v -
                           // low = 64 on
      {50, 50, 113, 251},
      {50, 50, 64, 56},
      {50, 50, 50, 0},
      {50, 50, 51, 4},
      {40, 90, 90, 0},
      {40, 90, 155, 255},  // negative range
  };
  for (const Row& r : rows) {
    cv::Mat plane(1, 1, CV_8UC1, cv::Scalar(r.in));
    zo::ops::stretchContrast(plane, r.high, r.low);
    EXPECT_EQ(plane.at<uint8_t>(0, 0), r.out) << r.high << "/" << r.low << " " << int(r.in);
  }
}

// The columns cover the four cases: both 0, both 255, 255 over a former 200 becoming 254, and 0
// over a former 30 becoming 1.
TEST(OlderRequest, OnlyValuesThatWereExtremeStayExtreme)
{
  cv::Mat before = (cv::Mat_<uint8_t>(1, 4) << 0, 255, 200, 30);
  cv::Mat mask = (cv::Mat_<uint8_t>(1, 4) << 0, 255, 255, 0);
  zo::ops::keepOnlyFixedExtremes(mask, before);
  EXPECT_EQ(mask.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(mask.at<uint8_t>(0, 1), 255);
  EXPECT_EQ(mask.at<uint8_t>(0, 2), 254);
  EXPECT_EQ(mask.at<uint8_t>(0, 3), 1);
}

// Three colour planes composed as a F + (1 - a) B with a ramp over columns [20, 30) and a trimap
// mask (bg left of column 12, fg from column 38, 128 between), each plane with a guard zone after
// its rows.
struct OldPhoto {
  int w, h;
  // The colour stride is width + 5 and the mask stride width + 7, so the code must keep the two
  // strides apart and skip the padding.
  int stride;
  std::vector<uint8_t> planes[3];
  std::vector<uint8_t> mask;
  uint8_t* planePointers[3];
  ZOPSStructMsk req;

  OldPhoto(int width, int height, uint8_t bg = 0, uint8_t fg = 255)
      : w(width), h(height), stride(width + 5)
  {
    const int F[3] = {220, 60, 40}, B[3] = {30, 90, 200};
    // Every byte starts as 0xA5, and 64 more follow the last row, so any write outside the region
    // shows up as a changed guard byte.
    for (auto& p : planes) p.assign(static_cast<size_t>(stride) * h + 64, 0xA5);
    mask.assign(static_cast<size_t>(stride + 2) * h + 64, 0xA5);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // step runs 0..10 over columns 20..30; for example x = 25 gives step 5 and the first plane
        // 30 + 190 x 5 / 10 = 125.
        const int step = std::clamp(x - 20, 0, 10);
        for (int c = 0; c < 3; ++c)
          planes[c][y * stride + x] = static_cast<uint8_t>(B[c] + (F[c] - B[c]) * step / 10);
        mask[y * (stride + 2) + x] = x < 12 ? bg : x >= 38 ? fg : 128;
      }
    for (int c = 0; c < 3; ++c) planePointers[c] = planes[c].data();
    std::memset(&req, 0x3C, sizeof req);  // reserved bytes hold garbage
    req.planes = planePointers;
    req.planeStride = stride;
    req.mask = mask.data();
    req.maskStride = stride + 2;
    req.width = w;
    req.height = h;
  }
  uint8_t at(int x, int y) const { return mask[y * (stride + 2) + x]; }
};

class OlderRequestRun : public ::testing::Test {
 protected:
  // Disarming before each case keeps a callback from an earlier case out of the run; resetting the
  // hooks afterwards drops any memory or allocation hook the case set.
  void SetUp() override { gProgressObj.arm(nullptr, nullptr); }
  void TearDown() override { zo::test_hooks::resetAll(); }
};

TEST_F(OlderRequestRun, SmallPhotoIsSolvedAtFullSize)
{
  // Two identical photos: one goes through the entry, the other through zoMaskProc by hand. The
  // byte comparison relies on the entry choosing full size for 48 x 24 at load 0.
  OldPhoto photo(48, 24);
  OldPhoto direct(48, 24);
  ASSERT_EQ(zoMaskAlpha(&photo.req, 0, 0.0f, 255, 0, 255, 0, 0), ZO_OK);

  // The full-size path is zoMaskProc followed by the fixed-value rule.
  GIMG<unsigned char> c0(48, 24, direct.planes[0].data(), direct.stride),
      c1(48, 24, direct.planes[1].data(), direct.stride),
      c2(48, 24, direct.planes[2].data(), direct.stride),
      m(48, 24, direct.mask.data(), direct.stride + 2);
  GIMG<unsigned char>* colours[3] = {&c0, &c1, &c2};
  // The trimap is copied first because zoMaskProc overwrites the mask that the fixed-value rule
  // compares against.
  const std::vector<uint8_t> before = direct.mask;
  ASSERT_EQ(zoMaskProc(colours, &m, 0, 255, 0, 255, 0), 1);
  cv::Mat mat(24, 48, CV_8UC1, direct.mask.data(), direct.stride + 2);
  const cv::Mat beforeMat(24, 48, CV_8UC1, const_cast<uint8_t*>(before.data()), direct.stride + 2);
  zo::ops::keepOnlyFixedExtremes(mat, beforeMat);
  EXPECT_EQ(photo.mask, direct.mask);

  // Column 5 lies in the trimap's background band and column 44 in its foreground band, so both
  // keep their original values.
  for (int y = 0; y < 24; ++y) {
    EXPECT_EQ(photo.at(5, y), 0);
    EXPECT_EQ(photo.at(44, y), 255);
  }
  // Across the ramp the alpha rises from the background side to the foreground side; pixels that
  // were not 0 or 255 before are neither now.
  const int y = 12;
  EXPECT_LT(photo.at(16, y), 30);
  EXPECT_GT(photo.at(34, y), 225);
  // Columns 13..37 held 128 before, so the fixed-value rule must keep them within 1..254.
  for (int x = 13; x < 37; ++x) {
    EXPECT_LE(photo.at(x, y), photo.at(x + 1, y)) << x;
    EXPECT_GE(photo.at(x, y), 1);
    EXPECT_LE(photo.at(x, y), 254);
  }
}

TEST_F(OlderRequestRun, ReducedPathsRunAtRatioTwoAndJustAboveWithTheMemoryHook)
{
  // With this hook the budget is 480000, the value the table uses for a ratio of exactly 2 and
  // just above.
  zo::test_hooks::setPhysicalMemoryBytes(9e8);  // budget 480000
  ASSERT_EQ(usableMemInMB(), 480000);
  for (const float load : {999999.0f, 1000000.0f}) {
    OldPhoto photo(16, 10);
    const zo::ops::OlderPlan plan = zo::ops::planOlderRequest(16, 10, load, usableMemInMB());
    EXPECT_EQ(plan.resolution,
              load < 1000000.0f ? OlderResolution::kHalf : OlderResolution::kCombined);
    const std::vector<uint8_t> before = photo.mask;
    ASSERT_EQ(zoMaskAlpha(&photo.req, 0, load, 255, 0, 255, 0, 0), ZO_OK) << load;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t b = before[y * (photo.stride + 2) + x], a = photo.at(x, y);
        if (a == 0) {
          EXPECT_EQ(b, 0);
        }
        if (a == 255) {
          EXPECT_EQ(b, 255);
        }
      }
    // Nothing written past the rows.
    for (size_t i = 0; i < photo.mask.size(); ++i) {
      // Selects the padding bytes at column 16 and beyond in each row, and every byte past the
      // tenth row.
      if (static_cast<int>(i % (photo.stride + 2)) >= 16 || i >= size_t(10 * (photo.stride + 2))) {
        ASSERT_EQ(photo.mask[i], before[i]) << i;
      }
    }
  }
}

TEST_F(OlderRequestRun, TinyMasksKeepTheirBorderExtensionInside)
{
  zo::test_hooks::setPhysicalMemoryBytes(9e8);
  struct Row {
    int w, h;
    float load;
  };
  // At budget 480000, load 6e5 on a 1 x 1 mask gives a ratio of about sqrt(1.152e9 / 4.8e8) =
  // 1.55, the half path. Load 1e9 gives a ratio near 63, the combined path with 1 x 1 work planes.
  const Row rows[] = {{1, 1, 6e5f}, {2, 2, 6e5f}, {3, 5, 6e5f}, {4, 4, 6e5f},
                      {1, 1, 1e9f}, {2, 3, 1e9f}, {9, 9, 1e9f}, {12, 11, 1e9f}};
  for (const Row& r : rows) {
    OldPhoto photo(std::max(r.w, 1), r.h);
    const std::vector<uint8_t> before = photo.mask;
    const int32_t result = zoMaskAlpha(&photo.req, 0, r.load, 255, 0, 255, 0, 0);
    EXPECT_EQ(result, ZO_OK) << r.w << "x" << r.h;
    for (size_t i = 0; i < photo.mask.size(); ++i) {
      if (static_cast<int>(i % (photo.stride + 2)) >= r.w ||
          i >= size_t(r.h * (photo.stride + 2))) {
        ASSERT_EQ(photo.mask[i], before[i]) << r.w << "x" << r.h << " byte " << i;
      }
    }
  }
}

TEST_F(OlderRequestRun, FailuresPutTheMaskBack)
{
  using zo::ops::OlderStage;
  struct Row {
    const char* name;
    OlderStage stage;
    int kind;  // 0: integer 102, 1: another exception
    int32_t expected;
  };
  // 102 answers as 102 - 1000 = -898. At kRestored the mask has already been rewritten, so that
  // row shows the restore still brings it back.
  const Row rows[] = {
      {"102 after the solve", OlderStage::kSolved, 0, -898},
      {"102 after the reduction", OlderStage::kReduced, 0, -898},
      {"other after the solve", OlderStage::kSolved, 1, ZO_ERR_UNKNOWN},
      {"other at the end", OlderStage::kRestored, 1, ZO_ERR_UNKNOWN},
  };
  for (const Row& r : rows) {
    OldPhoto photo(48, 24);
    const std::vector<uint8_t> before = photo.mask;
    bool reached = false;
    // The observer throws inside maskAlpha at the chosen stage, so it takes the same catch paths
    // as a failure of the work.
    const int32_t result = zo::ops::maskAlpha(photo.req, 0.0f, 255, 0, 255, 0, [&](OlderStage s) {
      if (s != r.stage) return;
      reached = true;
      if (r.kind == 0) throw 102;
      throw std::runtime_error("x");
    });
    // Proves the stage was reported at all, so a passing result is not just a run that never
    // threw.
    EXPECT_TRUE(reached) << r.name;
    EXPECT_EQ(result, r.expected) << r.name;
    EXPECT_EQ(photo.mask, before) << r.name;
  }

  // A work image that cannot be allocated: -898, nothing written.
  OldPhoto photo(48, 24);
  const std::vector<uint8_t> before = photo.mask;
  // The hook makes one image allocation fail; the -898 shows it reaches the entry as the integer
  // 102.
  zo::test_hooks::failNextImageAllocations(1);
  EXPECT_EQ(zoMaskAlpha(&photo.req, 0, 0.0f, 255, 0, 255, 0, 0), -898);
  EXPECT_EQ(photo.mask, before);
}

// Counts its calls in the int behind data and returns 1.
int countingCallback(int32_t, int32_t, void* data)
{
  ++*static_cast<int*>(data);
  return 1;
}

TEST_F(OlderRequestRun, EarlierCallbackIsNeverCalled)
{
  int calls = 0;
  // Armed before the call; the entry's own disarm must leave the count at 0.
  gProgressObj.arm(countingCallback, &calls);
  OldPhoto photo(48, 24);
  EXPECT_EQ(zoMaskAlpha(&photo.req, 0, 0.0f, 255, 0, 255, 0, 0), ZO_OK);
  EXPECT_EQ(calls, 0);
}

TEST_F(OlderRequestRun, HighAndLowAreClampedToBytes)
{
  OldPhoto a(48, 24), b(48, 24);
  // 300 and -40 clamp to 255 and 0, where the stretch does nothing; INT_MAX and 200 below clamp to
  // 255 and 200.
  EXPECT_EQ(zoMaskAlpha(&a.req, 0, 0.0f, 255, 0, 300, -40, 0), ZO_OK);
  EXPECT_EQ(zoMaskAlpha(&b.req, 0, 0.0f, 255, 0, 255, 0, 0), ZO_OK);
  EXPECT_EQ(a.mask, b.mask);
  OldPhoto c(48, 24), d(48, 24);
  EXPECT_EQ(zoMaskAlpha(&c.req, 0, 0.0f, 255, 0, INT_MAX, 200, 0), ZO_OK);
  EXPECT_EQ(zoMaskAlpha(&d.req, 0, 0.0f, 255, 0, 255, 200, 0), ZO_OK);
  EXPECT_EQ(c.mask, d.mask);
}

}  // namespace
