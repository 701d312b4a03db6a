#include "ops/views/alpha_shaping.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "zoipellix40.h"

namespace zo::ops {
namespace {

// A w x h plane with `pad` spare bytes at the end of each row, filled from a generator.
struct Plane {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Plane(int w, int h, int pad = 3, uint8_t fill = 0)
      : width(w), height(h), stride(w + pad), bytes(static_cast<size_t>(stride) * h, fill)
  {
  }
  uint8_t& at(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
  int scale(int upper, int lower, float blur, int shift, int final)
  {
    return zoScaleAlpha(bytes.data(), stride, width, height, upper, lower, blur, shift, final);
  }
};

Plane randomPlane(int w, int h, unsigned seed)
{
  Plane p(w, h);
  std::mt19937 rng(seed);
  for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
  return p;
}

TEST(ScaleAlpha, NeutralParametersLeaveThePlaneUnchanged)
{
  for (int final : {0, 1}) {
    Plane p = randomPlane(37, 23, 1);
    // With the final switch the odd values are restored and the even ones stay even.
    const std::vector<uint8_t> before = p.bytes;
    EXPECT_EQ(p.scale(255, 0, 0.0f, 0, final), ZO_OK);
    EXPECT_EQ(p.bytes, before) << "final " << final;
  }
}

TEST(ScaleAlpha, StretchMapsTheBandToTheFullRange)
{
  struct Case {
    int upper, lower, in, out;
  };
  const Case cases[] = {
      {200, 50, 50, 0},
      {200, 50, 125, 127},
      {200, 50, 200, 253},
      {200, 50, 205, 255},
      {200, 50, 210, 255},
      {200, 50, 10, 0},
      {255, 100, 100, 0},
      {255, 100, 255, 252},  // f = 52: 155 * 52 / 32 = 251.9
      // Only the low bytes of the thresholds count: 456 is 200 and 306 is 50.
      {456, 306, 125, 127},
  };
  for (const Case& c : cases) {
    Plane p(1, 1, 0, static_cast<uint8_t>(c.in));
    ASSERT_EQ(p.scale(c.upper, c.lower, 0.0f, 0, 0), ZO_OK);
    EXPECT_EQ(p.at(0, 0), c.out) << c.upper << "/" << c.lower << " in " << c.in;
  }
  // The stretch never decreases an order between values.
  for (int lower = 0; lower < 255; lower += 17) {
    for (int upper = lower + 1; upper <= 255; upper += 13) {
      const auto table = stretchTable(upper, lower);
      for (int v = 1; v < 256; ++v) ASSERT_LE(table[v - 1], table[v]);
      EXPECT_EQ(table[lower], 0);
    }
  }
}

TEST(ScaleAlpha, EqualThresholdsGiveAHardThresholdInsteadOfDividingByZero)
{
  for (auto [upper, lower] : {std::pair{100, 100}, std::pair{356, 100}, std::pair{60, 100}}) {
    Plane p(4, 1, 0);
    p.at(0, 0) = 0;
    p.at(1, 0) = 100;
    p.at(2, 0) = 101;
    p.at(3, 0) = 255;
    ASSERT_EQ(p.scale(upper, lower, 0.0f, 0, 0), ZO_OK);
    EXPECT_EQ(p.at(0, 0), 0);
    EXPECT_EQ(p.at(1, 0), 0);
    EXPECT_EQ(p.at(2, 0), 255);
    EXPECT_EQ(p.at(3, 0), 255);
  }
}

TEST(ScaleAlpha, FinalSwitchKeepsEveryUserMarkAndMakesTheRestEven)
{
  struct Params {
    int upper, lower;
    float blur;
    int shift;
  };
  const Params params[] = {
      {200, 50, 0.5f, 3}, {255, 0, 1.0f, -4}, {180, 180, 0.0f, 2}, {255, 0, 0.0f, 0}};
  for (const Params& k : params) {
    Plane p = randomPlane(64, 48, 7);
    const std::vector<uint8_t> input = p.bytes;
    ASSERT_EQ(p.scale(k.upper, k.lower, k.blur, k.shift, 1), ZO_OK);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const uint8_t in = input[static_cast<size_t>(y) * p.stride + x];
        if (in & 1)
          ASSERT_EQ(p.at(x, y), in) << x << "," << y;
        else
          ASSERT_EQ(p.at(x, y) & 1, 0) << x << "," << y;
      }
    }
    // Bytes past each row's width are not the plane's.
    for (int y = 0; y < p.height; ++y)
      for (int x = p.width; x < p.stride; ++x)
        ASSERT_EQ(p.at(x, y), input[static_cast<size_t>(y) * p.stride + x]);
  }
  // Without the final switch a mark is processed like any value.
  Plane cut(1, 1, 0, 1);
  cut.scale(255, 50, 0.0f, 0, 0);
  EXPECT_EQ(cut.at(0, 0), 0);
}

TEST(ScaleAlpha, BlurSideFollowsPlaneSizeAmountAndPreviewRule)
{
  struct Case {
    int w, h, upper, lower;
    float blur;
    bool final;
    int side;
  };
  const Case cases[] = {
      {1000, 800, 200, 50, 1.0f, true, 81},  // k = 40
      {1000, 800, 255, 0, 1.0f, true, 81},
      {1000, 800, 255, 0, 1.0f, false, 41},  // preview of plain softness: k = 20, no cap
      {1000, 800, 200, 50, 1.0f, false, 81},
      {1000, 800, 200, 50, 0.01f, true, 3},  // k = 0
      {4000, 3000, 200, 50, 1.0f, true, 301},
      {100000, 100000, 200, 50, 1.0f, true, 401},  // capped at 200
      {30, 30, 200, 50, 1.0f, true, 3},            // under 40 values: k <= 1
      {30, 30, 255, 0, 1.0f, false, 41},           // the preview rule follows the amount alone
      {1000, 800, 200, 50, 0.0f, true, 0},         // no blur
      {1000, 800, 200, 50, -1.0f, true, 0},
      {1000, 800, 255, 0, 1e30f, false, 2 * kMaxUncappedBlurRadius + 1},
      {30, 20, 255, 0, 2.0f, false, 81},  // k = 40, wider than the plane
      {10, 10, 255, 0, 1.0f, false, 41},
  };
  for (const Case& c : cases) {
    AlphaShaping s;
    s.upper = c.upper;
    s.lower = c.lower;
    s.blur = c.blur;
    s.final = c.final;
    EXPECT_EQ(blurBoxSide(c.w, c.h, s), c.side) << c.w << "x" << c.h << " blur " << c.blur;
  }
  AlphaShaping nan;
  nan.blur = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(blurBoxSide(100, 100, nan), 0);
}

TEST(ScaleAlpha, BlurIsTheRoundedBoxMeanWithReplicatedBorders)
{
  // 50 x 41 with amount 1 and the final switch off: k = trunc(2 * 1) = 2, side 5.
  Plane p = randomPlane(50, 41, 3);
  const std::vector<uint8_t> input = p.bytes;
  ASSERT_EQ(p.scale(200, 40, 0.0f, 0, 0), ZO_OK);  // stretch only, as a reference input
  const std::vector<uint8_t> stretched = p.bytes;
  p.bytes = input;
  ASSERT_EQ(p.scale(200, 40, 1.0f, 0, 0), ZO_OK);
  auto src = [&](int x, int y) {
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return stretched[static_cast<size_t>(y) * p.stride + x];
  };
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += src(x + dx, y + dy);
      ASSERT_EQ(p.at(x, y), static_cast<int>(std::lround(sum / 25.0))) << x << "," << y;
    }
  }
}

// The box mean of every window side, also one wider than the plane: a window reaching past an
// edge counts the edge value once for every position beyond it (replicated border), so the
// border values weigh more as the window grows. Compared with the sum over the window written
// out position by position.
TEST(ScaleAlpha, BlurOfEverySideMatchesTheReplicatedBoxMean)
{
  struct Case {
    int w, h;
    float blur;  // preview of plain softness: k = trunc(20 blur)
  };
  const Case cases[] = {{10, 10, 1.0f}, {3, 5, 0.5f},   {19, 7, 3.0f}, {1, 1, 1.0f},
                        {6, 4, 10.0f},  {40, 30, 0.3f}, {12, 1, 0.25f}};
  for (const Case& c : cases) {
    Plane p = randomPlane(c.w, c.h, 17u + static_cast<unsigned>(c.w));
    const std::vector<uint8_t> input = p.bytes;
    ASSERT_EQ(p.scale(255, 0, c.blur, 0, 0), ZO_OK);
    const int k = static_cast<int>(20.0f * c.blur);
    auto src = [&](long x, long y) {
      x = std::clamp<long>(x, 0, p.width - 1);
      y = std::clamp<long>(y, 0, p.height - 1);
      return static_cast<long>(input[static_cast<size_t>(y) * p.stride + x]);
    };
    // Sum over dx of each (x, row) first, then over dy: the same positions as the square window.
    std::vector<long> rowSums(static_cast<size_t>(p.width) * (p.height + 2 * k));
    for (long y = -k; y < p.height + k; ++y)
      for (int x = 0; x < p.width; ++x) {
        long sum = 0;
        for (long dx = -k; dx <= k; ++dx) sum += src(x + dx, y);
        rowSums[static_cast<size_t>(y + k) * p.width + x] = sum;
      }
    const double area = static_cast<double>(2 * k + 1) * (2 * k + 1);
    int changed = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        long sum = 0;
        for (long dy = -k; dy <= k; ++dy)
          sum += rowSums[static_cast<size_t>(y + dy + k) * p.width + x];
        const int want = static_cast<int>(std::lround(sum / area));
        ASSERT_EQ(p.at(x, y), want)
            << c.w << "x" << c.h << " blur " << c.blur << " at " << x << "," << y;
        changed += p.at(x, y) != input[static_cast<size_t>(y) * p.stride + x];
      }
    if (c.w * c.h > 1) {
      EXPECT_GT(changed, 0) << c.w << "x" << c.h;
    }
  }
}

TEST(ScaleAlpha, EdgeShiftDilatesOrErodesWithASquareWindow)
{
  // Shift 1 and -1 change nothing.
  for (int shift : {1, -1}) {
    Plane p = randomPlane(20, 10, 5);
    const auto before = p.bytes;
    p.scale(255, 0, 0.0f, shift, 0);
    EXPECT_EQ(p.bytes, before);
  }
  // Shift 3: a single 255 becomes a 3 x 3 square.
  Plane dot(9, 9, 2);
  dot.at(4, 4) = 255;
  dot.scale(255, 0, 0.0f, 3, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(dot.at(x, y), (std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1) ? 255 : 0);
  // An even side is anchored at side div 2: a dot spreads right and down.
  Plane even(6, 6, 1);
  even.at(2, 2) = 200;
  even.scale(255, 0, 0.0f, 2, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(even.at(x, y), (x >= 2 && x <= 3 && y >= 2 && y <= 3) ? 200 : 0);
  // Erosion: pixels outside the plane take no part, so a full plane keeps its border.
  Plane full(7, 5, 1, 250);
  full.at(3, 2) = 10;
  full.scale(255, 0, 0.0f, -3, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(full.at(x, y), (std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1) ? 10 : 250);
}

TEST(ScaleAlpha, ExtremeShiftsCoverThePlane)
{
  for (int shift : {INT_MAX, 1000000, INT_MIN, -1000000}) {
    Plane p = randomPlane(13, 9, 11);
    int lo = 255, hi = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        lo = std::min<int>(lo, p.at(x, y));
        hi = std::max<int>(hi, p.at(x, y));
      }
    ASSERT_EQ(p.scale(255, 0, 0.0f, shift, 0), ZO_OK);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) ASSERT_EQ(p.at(x, y), shift > 0 ? hi : lo);
  }
}

// Planes large enough to be shaped by bands of rows over the team give the bytes of the library's
// filters run once over the whole plane (a blocky plane, so that shifts and blurs move edges).
TEST(ScaleAlpha, LargePlanesShapedByBandsEqualOneWholePlaneFilter)
{
  const int w = 701, h = 523;
  Plane source(w, h, 5);
  std::mt19937 rng(17);
  for (int y = 0; y < h; y += 9)
    for (int x = 0; x < w; x += 13) {
      const uint8_t v = static_cast<uint8_t>(rng());
      for (int yy = y; yy < std::min(h, y + 9); ++yy)
        for (int xx = x; xx < std::min(w, x + 13); ++xx) source.at(xx, yy) = v;
    }
  const struct {
    int upper, lower;
    float blur;
    int shift;
  } cases[] = {{255, 0, 0.0f, 7}, {255, 0, 0.0f, -10}, {200, 40, 0.6f, 0},
               {255, 0, 0.3f, 4}, {230, 10, 1.0f, -5}};
  for (const auto& c : cases) {
    Plane banded = source;
    ASSERT_EQ(banded.scale(c.upper, c.lower, c.blur, c.shift, 0), ZO_OK);

    cv::Mat whole(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) whole.at<uint8_t>(y, x) = source.at(x, y);
    if (c.upper - c.lower != 255) {
      const auto table = stretchTable(c.upper, c.lower);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) whole.at<uint8_t>(y, x) = table[whole.at<uint8_t>(y, x)];
    }
    const int side = std::abs(c.shift);
    if (side > 1) {
      const cv::Mat kernel = cv::Mat::ones(side, side, CV_8UC1);
      if (c.shift > 0)
        cv::dilate(whole, whole, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
      else
        cv::erode(whole, whole, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
    }
    AlphaShaping shaping;
    shaping.upper = c.upper;
    shaping.lower = c.lower;
    shaping.blur = c.blur;
    const int box = blurBoxSide(w, h, shaping);
    if (box > 0)
      cv::boxFilter(whole, whole, -1, cv::Size(box, box), cv::Point(-1, -1), true,
                    cv::BORDER_REPLICATE);
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differing += banded.at(x, y) != whole.at<uint8_t>(y, x);
    EXPECT_EQ(differing, 0) << "upper " << c.upper << " lower " << c.lower << " blur " << c.blur
                            << " shift " << c.shift;
  }
}

}  // namespace
}  // namespace zo::ops
