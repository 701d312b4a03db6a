#include "ops/recovery/recover_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "solvers/fb_extraction.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"
#include "zoipellix40.h"

namespace {

using zo::ops::cellSpans;

std::vector<int> origins(const std::vector<cv::Vec2i>& spans)
{
  std::vector<int> o;
  for (const cv::Vec2i& s : spans) o.push_back(s[0]);
  return o;
}

TEST(CellPlan, SpansSidesAndReductionsMatchTheWorkedExamples)
{
  // Ordinary recovery of 4000 x 3000: reduced to 720 x 540, cells of 100.
  auto cols = cellSpans(720, 100);
  EXPECT_EQ(origins(cols), (std::vector<int>{0, 100, 200, 300, 400, 500, 600}));
  EXPECT_EQ(cols.back()[1], 120);
  auto rows = cellSpans(540, 100);
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back(), cv::Vec2i(500, 40));
  EXPECT_EQ(cellSpans(124, 100), (std::vector<cv::Vec2i>{{0, 124}}));  // whole row below 125

  // High-quality recovery: the cell side by the longer side.
  struct Side {
    int w, h, side;
  };
  for (const Side& s :
       {Side{1199, 500, 100}, Side{1200, 900, 200}, Side{900, 2400, 300}, Side{4000, 3000, 400},
        Side{4800, 10, 500}, Side{6000, 4000, 600}, Side{20000, 100, 600}})
    EXPECT_EQ(zo::ops::duringComputeCellSide(s.w, s.h), s.side) << s.w << "x" << s.h;
  cols = cellSpans(4000, 400);
  EXPECT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols.back(), cv::Vec2i(3600, 400));
  rows = cellSpans(3000, 400);
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.back(), cv::Vec2i(2800, 200));
  EXPECT_EQ(cellSpans(1199, 100).back(), cv::Vec2i(1100, 99));

  // Extended cells and their reduction.
  struct Ext {
    cv::Rect cell;
    int w, h;
    cv::Rect ext;
    int factor;
    cv::Size reduced;
  };
  const Ext exts[] = {
      {{100, 100, 100, 100}, 720, 540, {80, 80, 140, 140}, 2, {70, 70}},
      {{0, 0, 100, 100}, 720, 540, {0, 0, 120, 120}, 2, {60, 60}},
      {{1200, 1200, 600, 600}, 6000, 4000, {1080, 1080, 840, 840}, 11, {77, 77}},
      {{600, 500, 120, 40}, 720, 540, {576, 492, 144, 48}, 2, {72, 24}},
      {{0, 0, 30, 20}, 30, 20, {0, 0, 30, 20}, 1, {30, 20}},
  };
  for (const Ext& e : exts) {
    const cv::Rect got = zo::ops::extendedCell(e.cell, e.w, e.h);
    EXPECT_EQ(got, e.ext) << e.cell;
    const zo::ops::CellReduction red = zo::ops::cellReduction(got.width, got.height);
    EXPECT_EQ(red.factor, e.factor) << e.cell;
    EXPECT_EQ(red.size, e.reduced) << e.cell;
  }
}

TEST(ResizeNX, CopiesResizesAndRefuses)
{
  cv::Mat src(8, 10, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  cv::Mat same(8, 10, CV_8UC4, cv::Scalar::all(0));
  zo::ops::resizeNX(src, same, 0, 0, 4);
  EXPECT_EQ(cv::norm(src, same, cv::NORM_INF), 0);  // equal sizes copy all four bytes

  cv::Mat smaller(4, 5, CV_8UC4, cv::Scalar::all(99));
  zo::ops::resizeNX(src, smaller, 0, 0, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(smaller.at<cv::Vec4b>(y, x), cv::Vec4b(10, 20, 30, 99));  // byte 3 kept

  cv::Mat f(3, 3, CV_32FC1, cv::Scalar(2.5f)), fBig(6, 6, CV_32FC1);
  zo::ops::resizeNX(f, fBig, 0, 0, 4);
  EXPECT_NEAR(fBig.at<float>(3, 3), 2.5f, 1e-5);

  struct Bad {
    cv::Mat dst;
    cv::Mat src;
    const char* text;
  };
  const Bad bad[] = {
      {cv::Mat(), src, "downSizeNX - out is not allocated"},
      {cv::Mat(4, 5, CV_8UC1), src, "downSizeNX - out type does not match input type"},
      {cv::Mat(4, 5, CV_32SC1), cv::Mat(8, 10, CV_32SC1, cv::Scalar(1)), "ERROR - resizeNX - type"},
  };
  for (Bad b : bad) {
    try {
      zo::ops::resizeNX(b.src, b.dst, 0, 0, 4);
      ADD_FAILURE() << b.text;
    } catch (const char* text) {
      EXPECT_STREQ(text, b.text);
    }
  }
}

// A photo composed from known colours with a soft vertical edge through its middle; the map holds
// the alpha (even values) and the output starts as a copy of the image, as in the application.
struct Picture {
  int w, h;
  cv::Mat image, map, output;
  static constexpr uint8_t kFg[3] = {40, 70, 230};
  static constexpr uint8_t kBg[3] = {200, 180, 30};

  Picture(int width, int height, double edgeWidth) : w(width), h(height)
  {
    image.create(h, w, CV_8UC4);
    map.create(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double t = (x - w / 2.0 + 6 * std::sin(y * 0.07)) / edgeWidth;
        const int a = static_cast<int>(255.0 / (1.0 + std::exp(-t))) & ~1;
        map.at<uint8_t>(y, x) = static_cast<uint8_t>(a);
        cv::Vec4b& p = image.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(std::lround((a * kFg[c] + (255 - a) * kBg[c]) / 255.0));
        p[3] = static_cast<uint8_t>(x ^ y);
      }
    output = image.clone();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) output.at<cv::Vec4b>(y, x)[3] = static_cast<uint8_t>(3 * x + y);
  }

  ZOPSStructMsk2 request(ZoProgressProc proc = nullptr, void* data = nullptr)
  {
    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = image.data;
    req.imageStride = static_cast<int32_t>(image.step[0]);
    req.map = map.data;
    req.mapStride = static_cast<int32_t>(map.step[0]);
    req.output = output.data;
    req.outputStride = static_cast<int32_t>(output.step[0]);
    req.width = w;
    req.height = h;
    req.recoverAfter = 1;
    req.progProc = proc;
    req.progData = data;
    return req;
  }

  // Mean distance to the subject's colour, recovered and observed, over the band between
  // alpha 0.1 and 0.9 inside `window`.
  void bandErrors(const cv::Rect& window, double* recovered, double* observed) const
  {
    double r = 0, o = 0;
    int n = 0;
    for (int y = window.y; y < window.y + window.height; ++y)
      for (int x = window.x; x < window.x + window.width; ++x) {
        const int a = map.at<uint8_t>(y, x);
        if (a < 26 || a > 229) continue;
        ++n;
        for (int c = 0; c < 3; ++c) {
          r += std::abs(output.at<cv::Vec4b>(y, x)[c] - kFg[c]);
          o += std::abs(image.at<cv::Vec4b>(y, x)[c] - kFg[c]);
        }
      }
    *recovered = n ? r / n : 0;
    *observed = n ? o / n : 0;
  }

  std::vector<uint8_t> alphaBytes() const
  {
    std::vector<uint8_t> b;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.push_back(output.at<cv::Vec4b>(y, x)[3]);
    return b;
  }
};

struct Recorder {
  std::vector<int> done;
  static int callback(int32_t d, int32_t total, void* data)
  {
    EXPECT_EQ(total, 1000000);
    static_cast<Recorder*>(data)->done.push_back(d);
    return 1;
  }
};

// The feathering across a cell's enlargement: in a margin of m pixels the line at distance d from
// the extended cell's outer edge takes d / (m + 1) of the cell's colours and the rest from what the
// output held. The map keeps the source colours (255) everywhere, so the cell's colours are the
// image's: 200, 100, 50 over an output of 0. A 50 x 50 cell at (60, 60) has margins of 10 on
// every side; on its middle rows and columns each margin is blended once.
TEST(CellRecovery, MarginsFeatherIntoTheOutputOnEverySide)
{
  cv::Mat image(200, 200, CV_8UC4, cv::Scalar(200, 100, 50, 255));
  cv::Mat map(200, 200, CV_8UC1, cv::Scalar(255));
  cv::Mat output(200, 200, CV_8UC4, cv::Scalar(0, 0, 0, 77));
  cv::Rect cell(60, 60, 50, 50);
  zo::ops::recoverForegroundBPcell(cell, image, map, output);
  const int colour[3] = {200, 100, 50};
  struct Side {
    const char* name;
    cv::Point outermost;  // the margin pixel at d = 1, on the cell's middle line
    cv::Point inward;     // one step toward the cell
  };
  const Side sides[] = {{"left", {50, 85}, {1, 0}},
                        {"right", {119, 85}, {-1, 0}},
                        {"top", {85, 50}, {0, 1}},
                        {"bottom", {85, 119}, {0, -1}}};
  for (const Side& side : sides) {
    for (int d = 1; d <= 10; ++d) {
      const cv::Point p = side.outermost + (d - 1) * side.inward;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(output.at<cv::Vec4b>(p)[c], colour[c] * d / 11.0, 1.0)
            << side.name << " d " << d << " byte " << c;
    }
    const cv::Point outside = side.outermost - side.inward;
    EXPECT_EQ(output.at<cv::Vec4b>(outside), cv::Vec4b(0, 0, 0, 77)) << side.name;
    EXPECT_EQ(output.at<cv::Vec4b>(side.outermost + 10 * side.inward), cv::Vec4b(200, 100, 50, 77))
        << side.name;
  }
}

// A cell reduced for its solve (f = 2) gets its own fine detail back with the gain 0.618, each
// channel its own: two images with the same reduced copy, one with stripes one pixel wide of +-30
// in every channel, give outputs that differ by about 0.618 x 30.
TEST(CellRecovery, ReducedCellsGetTheirDetailBackWithItsGain)
{
  const int amplitude = 30;
  cv::Mat outputs[2];
  for (int striped = 0; striped < 2; ++striped) {
    cv::Mat image(100, 100, CV_8UC4), map(100, 100, CV_8UC1, cv::Scalar(128));
    cv::Mat output(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const int s = striped ? ((x & 1) ? amplitude : -amplitude) : 0;
        image.at<cv::Vec4b>(y, x) =
            cv::Vec4b(static_cast<uint8_t>(90 + s), static_cast<uint8_t>(120 - s),
                      static_cast<uint8_t>(150 + s), 255);
      }
    cv::Rect cell(0, 0, 100, 100);  // extended cell 100 x 100: solved at 50 x 50
    zo::ops::recoverForegroundBPcell(cell, image, map, output);
    outputs[striped] = output;
  }
  const double detail = 0.618 * amplitude;
  for (int y = 8; y < 92; ++y)
    for (int x = 8; x < 92; ++x)
      for (int c = 0; c < 3; ++c) {
        const int diff = outputs[1].at<cv::Vec4b>(y, x)[c] - outputs[0].at<cv::Vec4b>(y, x)[c];
        const bool up = ((x & 1) == 1) == (c != 1);  // green's stripes run the other way
        ASSERT_NEAR(std::abs(diff), detail, 1.5) << x << "," << y << " byte " << c;
        ASSERT_EQ(diff > 0, up) << x << "," << y << " byte " << c;
      }
}

TEST(RecoverDuringCompute, RecoversTheSubjectColourAndReportsProgress)
{
  Picture p(260, 200, 2.0);
  const std::vector<uint8_t> alphaBefore = p.alphaBytes();
  Recorder rec;
  ZOPSStructMsk2 req = p.request(&Recorder::callback, &rec);
  ASSERT_EQ(zoRecoverDuringComputeOnly(&req), ZO_OK);

  double recovered, observed;
  p.bandErrors(cv::Rect(0, 0, p.w, p.h), &recovered, &observed);
  EXPECT_LT(recovered, 0.35 * observed) << "recovered " << recovered << ", observed " << observed;
  EXPECT_EQ(p.alphaBytes(), alphaBefore);  // byte 3 of the output is never written
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int m = p.map.at<uint8_t>(y, x);
      if (m > 251 || m < 5) {  // the source colour (feathering a colour into itself may lose
                               // one level to the float truncation)
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(p.output.at<cv::Vec4b>(y, x)[c], p.image.at<cv::Vec4b>(y, x)[c], 1);
        }
      }
    }
  ASSERT_FALSE(rec.done.empty());
  for (size_t i = 1; i < rec.done.size(); ++i) EXPECT_GE(rec.done[i], rec.done[i - 1]);
  EXPECT_EQ(rec.done.back(), 1000000);
}

TEST(RecoverDuringCompute, LeavesTheOutputWhenNothingIsPartlyTransparent)
{
  Picture p(150, 120, 2.0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.map.at<uint8_t>(y, x) = x < 75 ? 0 : 255;
  p.output.setTo(cv::Scalar(1, 2, 3, 4));
  const cv::Mat before = p.output.clone();
  Recorder rec;
  ZOPSStructMsk2 req = p.request(&Recorder::callback, &rec);
  ASSERT_EQ(zoRecoverDuringComputeOnly(&req), ZO_OK);
  EXPECT_EQ(cv::norm(before, p.output, cv::NORM_INF), 0);
  ASSERT_FALSE(rec.done.empty());
  EXPECT_EQ(rec.done.back(), 1000000);
}

TEST(RecoverForegroundCell, RecoversAtTheCentreAndKeepsByteThree)
{
  Picture p(700, 560, 6.0);
  const std::vector<uint8_t> alphaBefore = p.alphaBytes();
  ZOPSStructMsk2 req = p.request();
  ASSERT_EQ(zoRecoverForegroundCell(&req), ZO_OK);
  double recovered, observed;
  // The table's weight is close to 1 only around the image's centre.
  p.bandErrors(cv::Rect(p.w / 2 - 40, p.h / 2 - 40, 80, 80), &recovered, &observed);
  EXPECT_LT(recovered, 0.5 * observed) << "recovered " << recovered << ", observed " << observed;
  EXPECT_EQ(p.alphaBytes(), alphaBefore);
}

// Next to the table's zero columns the Lanczos-resized weight dips below 0; a blend of a black
// foreground into a white output must saturate there, not wrap around to black.
TEST(RecoverForegroundCell, BlendSaturatesWhereTheWeightOvershoots)
{
  Picture p(400, 300, 4.0);
  p.image.setTo(cv::Scalar(0, 0, 0, 255));
  p.map.setTo(0);
  p.output.setTo(cv::Scalar(255, 255, 255, 255));
  ZOPSStructMsk2 req = p.request();
  ASSERT_EQ(zoRecoverForegroundCell(&req), ZO_OK);
  // Columns 0 and 1 of the table are 0: the outer 2/13 of the width keep nearly all of the
  // output's white (a wrapped blend would turn it nearly black).
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w * 2 / 13 - 4; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_GE(p.output.at<cv::Vec4b>(y, x)[c], 200) << x << "," << y;
}

// The ordinary recovery reports no progress: an earlier request's callback is never reached.
TEST(RecoverForegroundCell, DoesNotReachAnEarlierRequestsProgressCallback)
{
  Recorder stale;
  gProgressObj.arm(&Recorder::callback, &stale);
  Picture p(300, 240, 3.0);
  ZOPSStructMsk2 req = p.request();
  ASSERT_EQ(zoRecoverForegroundCell(&req), ZO_OK);
  EXPECT_TRUE(stale.done.empty());
}

TEST(RecoveryEntries, BadArgumentsTouchNothing)
{
  Picture p(40, 30, 2.0);
  const cv::Mat before = p.output.clone();
  struct Case {
    const char* name;
    void (*spoil)(ZOPSStructMsk2&);
    int cell, duringCompute;
  };
  const Case cases[] = {
      {"null image", [](ZOPSStructMsk2& r) { r.image = nullptr; }, ZO_ERR_BAD_ARGUMENT,
       ZO_ERR_BAD_ARGUMENT},
      {"null map", [](ZOPSStructMsk2& r) { r.map = nullptr; }, ZO_ERR_BAD_ARGUMENT,
       ZO_ERR_BAD_ARGUMENT},
      {"null output", [](ZOPSStructMsk2& r) { r.output = nullptr; }, ZO_ERR_BAD_ARGUMENT,
       ZO_ERR_BAD_ARGUMENT},
      {"negative width", [](ZOPSStructMsk2& r) { r.width = -4; }, ZO_ERR_BAD_ARGUMENT,
       ZO_ERR_BAD_ARGUMENT},
      {"short stride", [](ZOPSStructMsk2& r) { r.outputStride = 4 * r.width - 1; },
       ZO_ERR_BAD_ARGUMENT, ZO_ERR_BAD_ARGUMENT},
      {"empty image", [](ZOPSStructMsk2& r) { r.height = 0; }, ZO_ERR_UNKNOWN, ZO_OK},
      {"five columns", [](ZOPSStructMsk2& r) { r.width = 5; }, ZO_ERR_UNKNOWN, ZO_OK},
  };
  for (const Case& c : cases) {
    ZOPSStructMsk2 req = p.request();
    c.spoil(req);
    EXPECT_EQ(zoRecoverForegroundCell(&req), c.cell) << c.name;
    if (std::string(c.name) != "five columns") {
      EXPECT_EQ(zoRecoverDuringComputeOnly(&req), c.duringCompute) << c.name;
    }
    EXPECT_EQ(cv::norm(before, p.output, cv::NORM_INF), 0) << c.name;
  }
  EXPECT_EQ(zoRecoverForegroundCell(nullptr), ZO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zoRecoverDuringComputeOnly(nullptr), ZO_ERR_BAD_ARGUMENT);
}

class FailingFactorization : public zo::sparse::SparseFactorization {
 public:
  explicit FailingFactorization(zo::sparse::FactorStatus s) : status_(s) {}
  zo::sparse::FactorStatus analyze(const zo::sparse::SymmetricMatrix&) override { return status_; }
  zo::sparse::FactorStatus factorize(const zo::sparse::SymmetricMatrix&) override
  {
    return status_;
  }
  zo::sparse::FactorStatus solve(double*, int) override { return status_; }

 private:
  zo::sparse::FactorStatus status_;
};

// Failures inside a cell become result codes: running out of memory ZO_ERR_TOO_LARGE, a solver
// failure (thrown as text by the extraction) ZO_ERR_UNKNOWN. The ordinary recovery writes the
// output only at its end, so a failure leaves it as it was.
TEST(RecoveryEntries, CellFailuresBecomeResultCodes)
{
  struct Reset {
    ~Reset() { zo::setExtractionFactorizationForTesting({}); }
  } reset;
  using zo::sparse::FactorStatus;
  struct Case {
    FactorStatus status;
    int code;
  };
  for (const Case& c : {Case{FactorStatus::kOutOfMemory, ZO_ERR_TOO_LARGE},
                        Case{FactorStatus::kFailed, ZO_ERR_UNKNOWN}}) {
    zo::setExtractionFactorizationForTesting(
        [c] { return std::make_unique<FailingFactorization>(c.status); });
    Picture p(300, 200, 3.0);
    const cv::Mat before = p.output.clone();
    ZOPSStructMsk2 req = p.request();
    EXPECT_EQ(zoRecoverForegroundCell(&req), c.code);
    EXPECT_EQ(cv::norm(before, p.output, cv::NORM_INF), 0);
    EXPECT_EQ(zoRecoverDuringComputeOnly(&req), c.code);
  }
}

}  // namespace
