#include "ops/recovery/recover_after_compute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <omp.h>

#include "solvers/fb_extraction.h"
#include "solvers/limits.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"

namespace {

using zo::ops::AfterComputeTilePlan;
using zo::ops::planAfterComputeTiles;

constexpr int kBudget = 2320000;  // usableMemInMB() on a machine with 4 GB or more

TEST(AfterComputePlan, MatchesTheWorkedExamples)
{
  struct Case {
    int w, h;  // region size at full resolution
    int tileW, tileH, stepX, stepY, marginX, marginY;
    std::vector<int> cols, rows;
    int progressInc;
  };
  const Case cases[] = {
      {2000, 1000, 375, 250, 157, 250, 54, 0, {0, 125}, {0}, 16875},
      {4000, 3000, 375, 375, 204, 188, 42, 46, {0, 204, 408, 612, 625}, {0, 188, 375}, 4218},
      {1539, 1000, 384, 250, 384, 250, 0, 0, {0}, {0}, 22500},
      {1540, 1000, 288, 250, 120, 250, 42, 0, {0, 97}, {0}, 16831},
      {2300, 2300, 431, 431, 180, 180, 62, 62, {0, 144}, {0, 144}, 12641},  // largest tile
      {6000,
       4000,
       375,
       375,
       219,
       204,
       39,
       42,
       {0, 219, 438, 657, 876, 1095, 1125},
       {0, 204, 408, 612, 625},
       2109},
  };
  for (const Case& c : cases) {
    const int n = c.w / 4, m = c.h / 4;
    const AfterComputeTilePlan p = planAfterComputeTiles(n, m, kBudget);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(p.side, 384);
    EXPECT_EQ(p.tileW, c.tileW);
    EXPECT_EQ(p.tileH, c.tileH);
    if (c.tileW < n) {
      EXPECT_EQ(p.stepX, c.stepX);
    }
    if (c.tileH < m) {
      EXPECT_EQ(p.stepY, c.stepY);
    }
    EXPECT_EQ(p.marginX, c.marginX);
    EXPECT_EQ(p.marginY, c.marginY);
    EXPECT_EQ(p.cols, c.cols);
    EXPECT_EQ(p.rows, c.rows);
    EXPECT_EQ(p.progressInc, c.progressInc);
  }
  // 2000 x 1000: the first tile writes columns 0 to 320, the flush tile 179 to 499.
  const AfterComputeTilePlan p = planAfterComputeTiles(500, 250, kBudget);
  const zo::ops::TileWindow first = zo::ops::afterComputeTileWindow(p, 500, 250, 0, 0);
  const zo::ops::TileWindow last = zo::ops::afterComputeTileWindow(p, 500, 250, 125, 0);
  EXPECT_EQ(first.x0, 0);
  EXPECT_EQ(first.x1, 321);
  EXPECT_EQ(last.x0, 179);
  EXPECT_EQ(last.x1, 500);
}

// Whatever the size, the write-back windows of the tiles cover the quarter-size region without a
// gap, stay inside it, and no tile is larger than 431 pixels a side.
TEST(AfterComputePlan, WindowsCoverTheRegion)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(1, 1600);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = size(rng), m = size(rng);
    const AfterComputeTilePlan p = planAfterComputeTiles(n, m, kBudget);
    ASSERT_LE(p.tileW, 431);
    ASSERT_LE(p.tileH, 431);
    std::vector<uint8_t> covered(static_cast<size_t>(n) * m, 0);
    for (int row : p.rows)
      for (int col : p.cols) {
        ASSERT_LE(col + p.tileW, n);
        ASSERT_LE(row + p.tileH, m);
        const zo::ops::TileWindow w = zo::ops::afterComputeTileWindow(p, n, m, col, row);
        for (int y = w.y0; y < w.y1; ++y)
          for (int x = w.x0; x < w.x1; ++x) covered[static_cast<size_t>(y) * n + x] = 1;
      }
    for (size_t i = 0; i < covered.size(); ++i)
      ASSERT_TRUE(covered[i]) << n << "x" << m << " pixel " << i;
  }
}

// A photo composed from known colours inside a larger image, with the request the compute entry
// would hand over: map = alpha (even values), output = a previous colour in every pixel.
struct Scene {
  int width, height;
  cv::Rect region;
  cv::Mat image, map, output;
  static constexpr uint8_t kFg[3] = {40, 70, 230};   // blue, green, red of the subject
  static constexpr uint8_t kBg[3] = {200, 180, 30};  // of the background

  Scene(int w, int h, cv::Rect r, double edgeWidth) : width(w), height(h), region(r)
  {
    image.create(h, w, CV_8UC4);
    map.create(h, w, CV_8UC1);
    output.create(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double t = (x - w / 2.0 + 8 * std::sin(y * 0.05)) / edgeWidth;
        const int a = static_cast<int>(255.0 / (1.0 + std::exp(-t))) & ~1;
        map.at<uint8_t>(y, x) = static_cast<uint8_t>(a);
        cv::Vec4b& p = image.at<cv::Vec4b>(y, x);
        // A little texture so the green detail has something to carry.
        const int tex = ((x * 7 + y * 3) % 5) - 2;
        for (int c = 0; c < 3; ++c)
          p[c] = cv::saturate_cast<uint8_t>(
              std::lround((a * kFg[c] + (255 - a) * kBg[c]) / 255.0 + tex));
        p[3] = static_cast<uint8_t>(x + y);
        output.at<cv::Vec4b>(y, x) = cv::Vec4b(7, 8, 9, static_cast<uint8_t>(200 - y));
      }
  }

  ZOPSStructMsk2 request()
  {
    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = image.data;
    req.imageStride = static_cast<int32_t>(image.step[0]);
    req.map = map.data;
    req.mapStride = static_cast<int32_t>(map.step[0]);
    req.output = output.data;
    req.outputStride = static_cast<int32_t>(output.step[0]);
    req.width = width;
    req.height = height;
    req.roiX = region.x;
    req.roiY = region.y;
    req.roiWidth = region.width;
    req.roiHeight = region.height;
    return req;
  }
};

TEST(RecoverAfterCompute, WritesRecoveredColoursInsideTheFrameOnly)
{
  Scene s(300, 220, cv::Rect(30, 20, 240, 180), 5.0);
  const cv::Mat before = s.output.clone();
  ZOPSStructMsk2 req = s.request();
  ASSERT_EQ(zo::ops::zoRecoverForeground(&req, false), 0);

  const cv::Rect inner(s.region.x + 3, s.region.y + 3, s.region.width - 6, s.region.height - 6);
  double recovered = 0, observed = 0;
  int band = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const cv::Vec4b o = s.output.at<cv::Vec4b>(y, x);
      const cv::Vec4b b = before.at<cv::Vec4b>(y, x);
      const cv::Vec4b src = s.image.at<cv::Vec4b>(y, x);
      ASSERT_EQ(o[3], b[3]) << "byte 3 at " << x << "," << y;
      if (!inner.contains(cv::Point(x, y))) {
        ASSERT_EQ(o, b) << "outside the written window at " << x << "," << y;
        continue;
      }
      const int m = s.map.at<uint8_t>(y, x);
      if (m >= 251 || m <= 4) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(o[c], src[c]) << x << "," << y;
      } else if (m >= 26 && m <= 229) {
        ++band;
        for (int c = 0; c < 3; ++c) {
          recovered += std::abs(o[c] - Scene::kFg[c]);
          observed += std::abs(src[c] - Scene::kFg[c]);
        }
      }
    }
  ASSERT_GT(band, 200);
  // Between alpha 0.1 and 0.9 the recovered colours lie much closer to the subject's colour
  // than the observed mixture does.
  EXPECT_LT(recovered / band, 0.35 * observed / band)
      << "recovered " << recovered / band << ", observed " << observed / band;
}

// The green channel's fine detail, lost at a quarter of the size, goes back into every colour byte
// with the gain 0.618. Two photos that differ only by green stripes one pixel wide (+-40 about the
// same mean) have the same quarter-size image, so their outputs differ by the detail alone: about
// 0.618 x 40 in blue, green and red alike.
TEST(RecoverAfterCompute, GreenDetailReturnsWithItsGain)
{
  const int w = 160, h = 120, amplitude = 40;
  cv::Mat outputs[2];
  for (int striped = 0; striped < 2; ++striped) {
    cv::Mat image(h, w, CV_8UC4), map(h, w, CV_8UC1, cv::Scalar(128));
    cv::Mat output(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int stripe = striped ? ((x & 1) ? amplitude : -amplitude) : 0;
        image.at<cv::Vec4b>(y, x) = cv::Vec4b(100, static_cast<uint8_t>(120 + stripe), 140, 255);
      }
    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = image.data;
    req.imageStride = static_cast<int32_t>(image.step[0]);
    req.map = map.data;
    req.mapStride = static_cast<int32_t>(map.step[0]);
    req.output = output.data;
    req.outputStride = static_cast<int32_t>(output.step[0]);
    req.width = req.roiWidth = w;
    req.height = req.roiHeight = h;
    ASSERT_EQ(zo::ops::zoRecoverForeground(&req, false), 0);
    outputs[striped] = output;
  }
  const double detail = 0.618 * amplitude;
  for (int y = 12; y < h - 12; ++y)
    for (int x = 12; x < w - 12; ++x)
      for (int c = 0; c < 3; ++c) {
        const int diff = outputs[1].at<cv::Vec4b>(y, x)[c] - outputs[0].at<cv::Vec4b>(y, x)[c];
        ASSERT_NEAR(std::abs(diff), detail, 1.5) << x << "," << y << " byte " << c;
        ASSERT_EQ(diff > 0, (x & 1) == 1) << x << "," << y;
      }
}

TEST(RecoverAfterCompute, ThresholdsChooseSourceOrRecoveredColour)
{
  Scene s(200, 160, cv::Rect(0, 0, 200, 160), 6.0);
  // Isolated marks in the middle of the band, where the recovered colour is far from the
  // observed one: 4 and 251 take the source colour, 5 and 250 keep the recovered colour.
  const int y = 80;
  int x = 0;
  while (s.map.at<uint8_t>(y, x) < 120) ++x;
  const int probes[4][2] = {{x - 6, 4}, {x - 2, 5}, {x + 2, 250}, {x + 6, 251}};
  for (auto& p : probes) s.map.at<uint8_t>(y, p[0]) = static_cast<uint8_t>(p[1]);
  ZOPSStructMsk2 req = s.request();
  ASSERT_EQ(zo::ops::zoRecoverForeground(&req, false), 0);
  for (auto& p : probes) {
    const cv::Vec4b o = s.output.at<cv::Vec4b>(y, p[0]);
    const cv::Vec4b src = s.image.at<cv::Vec4b>(y, p[0]);
    const bool source = p[1] == 4 || p[1] == 251;
    const int diff = std::abs(o[2] - src[2]);  // red: the subject is red, the background not
    if (source)
      EXPECT_EQ(diff, 0) << "map " << p[1];
    else
      EXPECT_GT(diff, 20) << "map " << p[1];
  }
}

// With feathering the new colours fade into the previous output: w = fx fy with a ramp of 64
// pixels from the region's border; every written byte equals trunc(r w + o (1 - w)), r being
// the colour written without feathering.
TEST(RecoverAfterCompute, FeatheringBlendsIntoThePreviousOutput)
{
  Scene plain(220, 180, cv::Rect(10, 10, 200, 160), 5.0);
  Scene feathered = plain;
  feathered.image = plain.image.clone();
  feathered.map = plain.map.clone();
  feathered.output = plain.output.clone();
  const cv::Mat previous = plain.output.clone();
  ZOPSStructMsk2 a = plain.request();
  ZOPSStructMsk2 b = feathered.request();
  ASSERT_EQ(zo::ops::zoRecoverForeground(&a, false), 0);
  ASSERT_EQ(zo::ops::zoRecoverForeground(&b, true), 0);
  const cv::Rect r = plain.region;
  auto ramp = [](int d, int len) {
    const int e = std::min(d, len - d);
    return e < 64 ? static_cast<float>(e) / 64.0f : 1.0f;
  };
  for (int y = r.y + 3; y <= r.y + r.height - 4; ++y)
    for (int x = r.x + 3; x <= r.x + r.width - 4; ++x) {
      const float w = ramp(x - r.x, r.width) * ramp(y - r.y, r.height);
      for (int c = 0; c < 3; ++c) {
        const float rv = plain.output.at<cv::Vec4b>(y, x)[c];
        const float ov = previous.at<cv::Vec4b>(y, x)[c];
        const int want = static_cast<int>(rv * w + ov * (1.0f - w));
        ASSERT_EQ(feathered.output.at<cv::Vec4b>(y, x)[c], want) << x << "," << y;
      }
    }
}

// A band too thin to survive the reduction to a quarter: every tile is skipped, and the
// pixels of the band take the enlarged reduced source colours, not unwritten memory.
TEST(RecoverAfterCompute, SkippedTilesKeepTheReducedSourceColours)
{
  Scene s(160, 120, cv::Rect(0, 0, 160, 120), 6.0);
  s.map.setTo(255);
  for (int x = 0; x < 160; ++x) s.map.at<uint8_t>(60, x) = 250;  // no value 11..249 at a quarter
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) s.image.at<cv::Vec4b>(y, x) = cv::Vec4b(100, 120, 140, 255);
  ZOPSStructMsk2 req = s.request();
  ASSERT_EQ(zo::ops::zoRecoverForeground(&req, false), 0);
  for (int x = 3; x < 157; ++x) {
    const cv::Vec4b o = s.output.at<cv::Vec4b>(60, x);
    EXPECT_EQ(o[0], 100) << x;
    EXPECT_EQ(o[1], 120) << x;
    EXPECT_EQ(o[2], 140) << x;
  }
}

TEST(RecoverAfterCompute, SmallRegionsLeaveTheOutput)
{
  struct Case {
    int w, h, result;
  };
  // Below 4 pixels there is nothing to reduce; 4 to 11 pixels give a quarter-size tile narrower
  // than 3 pixels, which the extraction refuses (no interior), so nothing is written.
  const Case cases[] = {{0, 20, 0}, {3, 40, 0}, {40, 2, 0}, {5, 40, -1}, {40, 6, -1}, {9, 40, -1}};
  for (const Case& c : cases) {
    Scene s(100, 100, cv::Rect(50 - c.w / 2, 30, c.w, c.h), 3.0);  // across the edge
    const cv::Mat before = s.output.clone();
    ZOPSStructMsk2 req = s.request();
    EXPECT_EQ(zo::ops::zoRecoverForeground(&req, c.w > 0 && c.h > 0), c.result)
        << c.w << "x" << c.h;
    EXPECT_EQ(cv::norm(before, s.output, cv::NORM_INF), 0) << c.w << "x" << c.h;
  }
}

// Several tiles are solved at once; the output and the progress reports are those of solving
// them one after another.
TEST(RecoverAfterCompute, ResultDoesNotDependOnTheThreadCount)
{
  std::vector<int> reports;
  auto record = [](int32_t done, int32_t, void* data) -> int {
    static_cast<std::vector<int>*>(data)->push_back(done);
    return 1;
  };
  Scene one(1700, 120, cv::Rect(40, 10, 1600, 100), 60.0);  // quarter size 400 x 25: 2 tiles
  Scene many = one;
  many.image = one.image.clone();
  many.map = one.map.clone();
  many.output = one.output.clone();
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ZOPSStructMsk2 a = one.request();
  gProgressObj.arm(record, &reports);
  const int ra = zo::ops::zoRecoverForeground(&a, true);
  omp_set_num_threads(std::max(threads, 2));
  const std::vector<int> sequentialReports = reports;
  reports.clear();
  ZOPSStructMsk2 b = many.request();
  gProgressObj.arm(record, &reports);
  const int rb = zo::ops::zoRecoverForeground(&b, true);
  gProgressObj.arm(nullptr, nullptr);
  omp_set_num_threads(threads);
  ASSERT_EQ(ra, 0);
  ASSERT_EQ(rb, 0);
  EXPECT_EQ(cv::norm(one.output, many.output, cv::NORM_INF), 0);
  EXPECT_EQ(sequentialReports.size(), 30u);  // 15 steps for each of the two tiles
  EXPECT_EQ(reports, sequentialReports);
}

// The threads take tiles from a queue in any order; the bytes written and the progress reports
// are those of solving the tiles one after another, whatever the order and the thread count.
TEST(RecoverAfterCompute, ResultDoesNotDependOnTheTileOrder)
{
  struct Reset {
    ~Reset() { zo::ops::setAfterComputeTileOrderForTesting({}); }
  } reset;
  std::vector<int> reports;
  auto record = [](int32_t done, int32_t, void* data) -> int {
    static_cast<std::vector<int>*>(data)->push_back(done);
    return 1;
  };
  // Quarter size 1100 x 60: a row of tiles of 330 x 60, the band across all of them, so that
  // every tile's system (about 39,000 unknowns) is large enough for the iterative solve.
  const Scene scene(4420, 250, cv::Rect(10, 5, 4400, 240), 900.0);
  const AfterComputeTilePlan plan = planAfterComputeTiles(1100, 60, usableMemInMB());
  const size_t tiles = plan.cols.size() * plan.rows.size();
  ASSERT_GE(tiles, 5u);
  ASSERT_GE(plan.tileW * plan.tileH, 19000);
  struct Run {
    int threads;
    std::function<std::vector<size_t>(size_t)> order;
  };
  auto reversed = [](size_t count) {
    std::vector<size_t> o(count);
    for (size_t k = 0; k < count; ++k) o[k] = count - 1 - k;
    return o;
  };
  auto shuffled = [](size_t count) {
    std::vector<size_t> o(count);
    for (size_t k = 0; k < count; ++k) o[k] = k;
    std::shuffle(o.begin(), o.end(), std::mt19937(3));
    return o;
  };
  const Run runs[] = {{1, {}}, {1, reversed}, {2, shuffled}, {3, reversed}, {8, shuffled}};
  const int threads = omp_get_max_threads();
  cv::Mat first;
  std::vector<int> firstReports;
  for (const Run& r : runs) {
    Scene s = scene;
    s.output = scene.output.clone();
    zo::ops::setAfterComputeTileOrderForTesting(r.order);
    omp_set_num_threads(r.threads);
    reports.clear();
    gProgressObj.arm(record, &reports);
    ZOPSStructMsk2 req = s.request();
    const int result = zo::ops::zoRecoverForeground(&req, true);
    gProgressObj.arm(nullptr, nullptr);
    omp_set_num_threads(threads);
    ASSERT_EQ(result, 0) << r.threads << " threads";
    if (first.empty()) {
      first = s.output;
      firstReports = reports;
      ASSERT_EQ(reports.size(), 15 * tiles);  // every tile is solved
      continue;
    }
    EXPECT_EQ(cv::norm(first, s.output, cv::NORM_INF), 0) << r.threads << " threads";
    EXPECT_EQ(reports, firstReports) << r.threads << " threads";
  }
}

class FailingSolve : public zo::sparse::SparseFactorization {
 public:
  zo::sparse::FactorStatus analyze(const zo::sparse::SymmetricMatrix&) override
  {
    return zo::sparse::FactorStatus::kOk;
  }
  zo::sparse::FactorStatus factorize(const zo::sparse::SymmetricMatrix&) override
  {
    return zo::sparse::FactorStatus::kNotPositiveDefinite;
  }
  zo::sparse::FactorStatus solve(double*, int) override { return zo::sparse::FactorStatus::kOk; }
};

// A solver failure in a tile ends the recovery with the solver's code and leaves the output.
TEST(RecoverAfterCompute, SolverFailureReturnsItsCodeAndLeavesTheOutput)
{
  struct Reset {
    ~Reset() { zo::setExtractionFactorizationForTesting({}); }
  } reset;
  zo::setExtractionFactorizationForTesting([] { return std::make_unique<FailingSolve>(); });
  Scene s(200, 160, cv::Rect(0, 0, 200, 160), 5.0);
  const cv::Mat before = s.output.clone();
  ZOPSStructMsk2 req = s.request();
  EXPECT_EQ(zo::ops::zoRecoverForeground(&req, false), 122);
  EXPECT_EQ(cv::norm(before, s.output, cv::NORM_INF), 0);
}

}  // namespace
