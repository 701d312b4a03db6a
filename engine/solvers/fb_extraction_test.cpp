#include "solvers/fb_extraction.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "solvers/cholmod_factor.h"
#include "solvers/fb_solve.h"
#include "solvers/last_error.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"

namespace {

using zo::fb::alphaOf;

// Three colour planes and an alpha plane of w x h pixels, each with a guard column on the right
// (stride w + 1) whose bytes must never change.
struct Region {
  int w, h;
  std::array<std::vector<uint8_t>, 3> colour;
  std::vector<uint8_t> alpha;

  Region(int width, int height) : w(width), h(height)
  {
    for (auto& c : colour) c.assign(static_cast<size_t>((w + 1) * h), 0xA5);
    alpha.assign(static_cast<size_t>((w + 1) * h), 0xA5);
  }
  int stride() const { return w + 1; }
  uint8_t& at(int c, int x, int y) { return colour[c][static_cast<size_t>(y * stride() + x)]; }
  uint8_t& a(int x, int y) { return alpha[static_cast<size_t>(y * stride() + x)]; }

  // Pixel colours composed as a F + (1 - a) B, rounded.
  void compose(const int f[3], const int b[3])
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const double al = a(x, y) / 255.0;
          at(c, x, y) = static_cast<uint8_t>(std::lround(al * f[c] + (1 - al) * b[c]));
        }
  }

  std::vector<cv::Mat> mats()
  {
    std::vector<cv::Mat> m;
    for (auto& c : colour) m.emplace_back(h, w, CV_8UC1, c.data(), static_cast<size_t>(stride()));
    return m;
  }
  cv::Mat alphaMat() { return cv::Mat(h, w, CV_8UC1, alpha.data(), static_cast<size_t>(stride())); }
};

// Runs the engine-image overload on the region.
int runEngine(Region& r, bool background = false)
{
  GIMG<unsigned char> p0(r.w, r.h, r.colour[0].data(), r.stride());
  GIMG<unsigned char> p1(r.w, r.h, r.colour[1].data(), r.stride());
  GIMG<unsigned char> p2(r.w, r.h, r.colour[2].data(), r.stride());
  GIMG<unsigned char> al(r.w, r.h, r.alpha.data(), r.stride());
  GIMG<unsigned char>* const planes[3] = {&p0, &p1, &p2};
  return zo::compFBExtract(planes, background, al);
}

int runMatrix(Region& r, bool background = false)
{
  std::vector<cv::Mat> planes = r.mats();
  cv::Mat al = r.alphaMat();
  return zo::compFBExtract(planes, background, al);
}

// The stacked system Z x = b of one channel, row by row as the extraction defines it, solved
// densely as plain least squares: the minimum-norm solution of its normal equations (a complete
// orthogonal decomposition, no ridge). Returns F followed by B.
Eigen::VectorXd denseReference(Region& r, int c, bool interiorOnly)
{
  const int w = r.w, h = r.h, n = w * h;
  std::vector<float> al(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) al[y * w + x] = alphaOf(r.a(x, y));
  Eigen::MatrixXd z = Eigen::MatrixXd::Zero(11 * n, 2 * n);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(11 * n);
  for (int i = 0; i < n; ++i) {
    const float a = al[i];
    const double I = r.at(c, i % w, i / w);
    const double wF = zo::fb::foregroundPriorWeight(a);
    const double wB = zo::fb::backgroundPriorWeight(a);
    z(i, i) = wF;
    b(i) = wF * I * (static_cast<double>(a) > 0.1 ? 1 : 0);
    z(n + i, n + i) = wB;
    b(n + i) = wB * I * (static_cast<double>(a) < 0.9 ? 1 : 0);
    z(2 * n + i, i) = a;
    z(2 * n + i, n + i) = 1.0f - a;
    b(2 * n + i) = I;
  }
  const int dx[4] = {1, 0, 1, 1}, dy[4] = {0, 1, 1, -1};
  for (int d = 0; d < 4; ++d) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int qx = x + dx[d], qy = y + dy[d];
        if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
        if (interiorOnly && (x < 1 || x > w - 2 || y < 1 || y > h - 2)) continue;
        const int p = y * w + x, q = qy * w + qx;
        if (!zo::fb::pairActive(al[p], al[q])) continue;
        const float root = std::sqrt(std::fabs(al[p] - al[q]));
        const float sF = root + 0.003f * (1.0f - al[p]);
        const float sB = root + 0.003f * al[p];
        const int rowF = 3 * n + d * n + p, rowB = 7 * n + d * n + p;
        z(rowF, p) = sF;
        z(rowF, q) = -sF;
        z(rowB, n + p) = sB;
        z(rowB, n + q) = -sB;
      }
    }
  }
  Eigen::setNbThreads(1);  // a tiny product: a thread team costs more than it saves
  const Eigen::MatrixXd normal = z.transpose() * z;
  return normal.completeOrthogonalDecomposition().solve(z.transpose() * b);
}

// Fills the alpha of a region with a varied pattern that covers every prior class and active
// and inactive pairs: a diagonal soft edge plus a few spikes.
void variedAlpha(Region& r)
{
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const double t = (x + 0.5 * y - 0.45 * r.w) * 1.1;
      const double v = 255.0 / (1.0 + std::exp(-t));
      r.a(x, y) = static_cast<uint8_t>(v);
    }
  if (r.w < 3 || r.h < 3) return;
  r.a(1, 1) = 128;
  r.a(r.w - 2, 0) = 200;
  r.a(0, r.h - 1) = 30;
}

TEST(FbWeights, PriorWeightsAndPairActivityFollowTheAlphaClasses)
{
  struct Case {
    int a;
    bool fgPrior, bgPrior, active;
  };
  // The boundaries of the prior classes and of the active band, in 8-bit alpha.
  const Case cases[] = {
      {0, true, true, false},   {2, true, true, false},   {3, false, true, true},
      {76, false, true, true},  {77, false, false, true}, {178, false, false, true},
      {179, true, false, true}, {252, true, false, true}, {253, true, true, false},
      {255, true, true, false},
  };
  for (const Case& c : cases) {
    const float a = alphaOf(static_cast<uint8_t>(c.a));
    EXPECT_EQ(zo::fb::foregroundPriorWeight(a) > 0, c.fgPrior) << c.a;
    EXPECT_EQ(zo::fb::backgroundPriorWeight(a) > 0, c.bgPrior) << c.a;
    EXPECT_EQ(zo::fb::pairActive(a, alphaOf(0)), c.active) << c.a;
    EXPECT_EQ(zo::fb::pairActive(alphaOf(255), a), c.active) << c.a;
  }
  EXPECT_FLOAT_EQ(zo::fb::foregroundPriorWeight(1.0f), 100.03f);
  EXPECT_FLOAT_EQ(zo::fb::backgroundPriorWeight(0.0f), 100.03f);
  EXPECT_FLOAT_EQ(zo::fb::foregroundPriorWeight(0.0f), 0.01f);
  EXPECT_FLOAT_EQ(zo::fb::backgroundPriorWeight(1.0f), 0.01f);
}

TEST(FbWeights, SolvedValuesAreClampedAndTruncated)
{
  EXPECT_EQ(zo::fb::solvedToByte(-3.0), 0);
  EXPECT_EQ(zo::fb::solvedToByte(254.9), 254);
  EXPECT_EQ(zo::fb::solvedToByte(300.0), 255);
  EXPECT_EQ(zo::fb::solvedToByte(std::nan("")), 0);
  EXPECT_TRUE(zo::fb::stackedRowsFit(3050402));
  EXPECT_FALSE(zo::fb::stackedRowsFit(3050403));
}

// Both overloads give the least-squares solution of the stacked system, compared with a dense
// solve of that system built row by row; the engine overload keeps its one-pixel frame.
TEST(FbExtraction, MatchesDenseLeastSquaresOfTheStackedSystem)
{
  for (bool interior : {true, false}) {
    for (bool background : {false, true}) {
      Region r(9, 7);
      variedAlpha(r);
      const int f[3] = {220, 40, 90}, b[3] = {20, 200, 120};
      r.compose(f, b);
      Region before = r;
      const int rc = interior ? runEngine(r, background) : runMatrix(r, background);
      ASSERT_EQ(rc, 0);
      const int n = r.w * r.h;
      for (int c = 0; c < 3; ++c) {
        const Eigen::VectorXd ref = denseReference(before, c, interior);
        for (int y = 0; y < r.h; ++y)
          for (int x = 0; x < r.w; ++x) {
            const bool frame = x == 0 || y == 0 || x == r.w - 1 || y == r.h - 1;
            const int got = r.at(c, x, y);
            if (interior && frame) {
              EXPECT_EQ(got, before.at(c, x, y)) << "frame " << x << "," << y;
              continue;
            }
            const double v = ref(y * r.w + x + (background ? n : 0));
            const int want = zo::fb::solvedToByte(v);
            EXPECT_NEAR(got, want, 1) << "c" << c << " " << x << "," << y;
          }
        for (int y = 0; y < r.h; ++y)  // guard column
          EXPECT_EQ(r.at(c, r.w, y), 0xA5);
      }
    }
  }
}

// Opaque pixels keep their colour as F, transparent ones get it as B; with no partial alpha
// there is no active pair and every pixel is solved from its own rows.
TEST(FbExtraction, DefinitePixelsFollowTheirPriors)
{
  Region r(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      r.a(x, y) = x < 3 ? 0 : 255;
      for (int c = 0; c < 3; ++c) r.at(c, x, y) = static_cast<uint8_t>(40 + 30 * c + 5 * y);
    }
  Region fg = r, bg = r;
  ASSERT_EQ(runMatrix(fg, false), 0);
  ASSERT_EQ(runMatrix(bg, true), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) {
        const int I = r.at(c, x, y);
        if (x < 3) {
          EXPECT_NEAR(bg.at(c, x, y), I, 1);
          EXPECT_LE(fg.at(c, x, y), 1);  // pulled weakly toward black
        } else {
          EXPECT_NEAR(fg.at(c, x, y), I, 1);
        }
      }
}

// A photo composed from known colours: where alpha lies between 0.1 and 0.9 the recovered
// foreground is much closer to the true F than the observed colour is.
TEST(FbExtraction, RecoversTheForegroundOfAComposedEdge)
{
  Region r(40, 30);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const double t = (x - 20 + 3 * std::sin(y * 0.4)) / 1.5;
      r.a(x, y) = static_cast<uint8_t>(255.0 / (1.0 + std::exp(-t)));
    }
  const int f[3] = {230, 60, 30}, b[3] = {30, 140, 220};
  r.compose(f, b);
  Region observed = r;
  ASSERT_EQ(runEngine(r), 0);
  double recoveredErr = 0, observedErr = 0;
  int count = 0;
  for (int y = 1; y < r.h - 1; ++y)
    for (int x = 1; x < r.w - 1; ++x) {
      const int a = r.a(x, y);
      if (a < 26 || a > 229) continue;
      ++count;
      for (int c = 0; c < 3; ++c) {
        recoveredErr += std::abs(r.at(c, x, y) - f[c]);
        observedErr += std::abs(observed.at(c, x, y) - f[c]);
      }
    }
  ASSERT_GT(count, 30);
  EXPECT_LT(recoveredErr / count, 0.25 * observedErr / count)
      << "recovered " << recoveredErr / count << " observed " << observedErr / count;
}

// Compares both overloads with the dense plain least squares of the region, channel by
// channel, within one level (the engine overload's one-pixel frame keeps its input).
void expectPlainLeastSquares(const Region& input, const char* what)
{
  for (bool interior : {true, false}) {
    Region r = input;
    Region before = input;
    ASSERT_EQ(interior ? runEngine(r) : runMatrix(r), 0) << what;
    for (int c = 0; c < 3; ++c) {
      const Eigen::VectorXd ref = denseReference(before, c, interior);
      for (int y = interior ? 1 : 0; y < r.h - (interior ? 1 : 0); ++y)
        for (int x = interior ? 1 : 0; x < r.w - (interior ? 1 : 0); ++x)
          EXPECT_NEAR(r.at(c, x, y), zo::fb::solvedToByte(ref(y * r.w + x)), 1)
              << what << (interior ? " engine" : " matrix") << " c" << c << " " << x << "," << y;
    }
  }
}

// Plateaus of equal partial alpha: their smoothness weights are only 0.003 (1 - a) or 0.003 a,
// and the answer must still be the least-squares one, not a split pulled toward the observed
// colour. A keep | alpha 128 | cut photo, a ramp of alpha composed from known colours, and a
// plateau of alpha 200 next to the keep side.
TEST(FbExtraction, FlatBandsAndRampsGiveThePlainLeastSquaresAnswer)
{
  const int f[3] = {200, 50, 50}, b[3] = {20, 20, 200};
  {
    Region r(36, 6);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) r.a(x, y) = x < 12 ? 255 : (x < 24 ? 128 : 0);
    r.compose(f, b);
    expectPlainLeastSquares(r, "flat band");
  }
  {
    Region r(26, 5);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) r.a(x, y) = static_cast<uint8_t>(std::max(0, 255 - 11 * x));
    r.compose(f, b);
    expectPlainLeastSquares(r, "ramp");
  }
  {
    Region r(30, 5);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) r.a(x, y) = x < 6 ? 255 : 200;
    r.compose(f, b);
    expectPlainLeastSquares(r, "plateau at 200");
  }
}

// A photo composed from F (200, 50, 50) and B (20, 20, 200): keep on the left third, alpha 128 in
// the middle third, cut on the right. Across the band the keep side's foreground and the cut side's
// background carry through, in both overloads.
TEST(FbExtraction, RecoveryCarriesBothSidesAcrossAFlatBand)
{
  const int f[3] = {200, 50, 50}, b[3] = {20, 20, 200};
  Region r(240, 48);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) r.a(x, y) = x < 80 ? 255 : (x < 160 ? 128 : 0);
  r.compose(f, b);
  for (bool engine : {true, false}) {
    for (bool background : {false, true}) {
      Region s = r;
      ASSERT_EQ(engine ? runEngine(s, background) : runMatrix(s, background), 0);
      const int* want = background ? b : f;
      for (int x : {90, 120, 150})
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(s.at(c, x, 24), want[c], 10)
              << (engine ? "engine" : "matrix") << (background ? " B" : " F") << " x " << x << " c"
              << c;
    }
  }
}

// Pixels with fewer equations than unknowns: the engine overload's column 0 takes part in no
// pair, and a constant mid alpha with no prior leaves the split between F and B open. Both solve
// without failure to the minimum-norm least-squares split, which still composes the observed
// colour.
TEST(FbExtraction, UnderdeterminedPixelsSolveWithoutFailure)
{
  Region r(12, 10);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      r.a(x, y) = x == 0 ? 128 : (x < 6 ? 255 : 0);
      for (int c = 0; c < 3; ++c) r.at(c, x, y) = 100;
    }
  EXPECT_EQ(runEngine(r), 0);

  Region flat(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      flat.a(x, y) = x < 4 ? 100 : 101;
      for (int c = 0; c < 3; ++c) flat.at(c, x, y) = static_cast<uint8_t>(90 + 20 * c);
    }
  expectPlainLeastSquares(flat, "no prior");
  Region uniform = flat;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) uniform.a(x, y) = 128;
  expectPlainLeastSquares(uniform, "uniform, no prior");
  Region fg = uniform, bg = uniform;
  ASSERT_EQ(runMatrix(fg, false), 0);
  ASSERT_EQ(runMatrix(bg, true), 0);
  const double a = 128 / 255.0;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(a * fg.at(c, 3, 3) + (1 - a) * bg.at(c, 3, 3), uniform.at(c, 3, 3), 1.5);
}

TEST(FbExtraction, EngineOverloadRefusesRegionsWithoutInterior)
{
  for (auto [w, h] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}}) {
    Region r(w, h);
    variedAlpha(r);
    Region before = r;
    try {
      runEngine(r);
      ADD_FAILURE() << "no refusal for " << w << "x" << h;
    } catch (ZoBase::ZORC code) {
      EXPECT_EQ(code, ZoBase::kDifferenceFilter);
    }
    EXPECT_EQ(r.colour, before.colour);
  }
  // Regions of unequal size are refused the same way.
  Region r(6, 6);
  GIMG<unsigned char> p(6, 6, r.colour[0].data(), r.stride());
  GIMG<unsigned char> q(5, 6, r.colour[1].data(), r.stride());
  GIMG<unsigned char> al(6, 6, r.alpha.data(), r.stride());
  GIMG<unsigned char>* const planes[3] = {&p, &q, &p};
  EXPECT_THROW(zo::compFBExtract(planes, false, al), ZoBase::ZORC);
}

TEST(FbExtraction, MatrixOverloadRejectsIncompatibleInputWithItsTexts)
{
  const std::string incompatible = "ERROR - ZCFMatt::CompFBExtract - Input data incompatible...";
  const std::string not8u = "ERROR - ZCFMatt::CompFBExtract - Input image need to be 8U...";
  struct Case {
    const char* name;
    std::vector<cv::Mat> planes;
    cv::Mat alpha;
    std::string text;
  };
  auto plane = [] { return cv::Mat(5, 5, CV_8UC1, cv::Scalar(77)); };
  const std::vector<Case> cases = {
      {"two planes", {plane(), plane()}, plane(), incompatible},
      {"colour alpha",
       {plane(), plane(), plane()},
       cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(9)),
       incompatible},
      {"16-bit plane", {plane(), cv::Mat(5, 5, CV_16UC1, cv::Scalar(7)), plane()}, plane(), not8u},
      {"sizes differ",
       {plane(), cv::Mat(4, 5, CV_8UC1, cv::Scalar(7)), plane()},
       plane(),
       incompatible},
  };
  for (Case c : cases) {
    std::vector<cv::Mat> before;
    for (const cv::Mat& m : c.planes) before.push_back(m.clone());
    try {
      zo::compFBExtract(c.planes, false, c.alpha);
      ADD_FAILURE() << c.name;
    } catch (const char* text) {
      EXPECT_EQ(text, c.text) << c.name;
    }
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(cv::norm(before[i], c.planes[i], cv::NORM_INF), 0) << c.name;
  }
}

// A factorisation that fails in a chosen phase, to reach the failure paths.
class FailingFactorization : public zo::sparse::SparseFactorization {
 public:
  FailingFactorization(int phase, zo::sparse::FactorStatus status) : phase_(phase), status_(status)
  {
  }
  zo::sparse::FactorStatus analyze(const zo::sparse::SymmetricMatrix&) override { return at(0); }
  zo::sparse::FactorStatus factorize(const zo::sparse::SymmetricMatrix&) override { return at(1); }
  zo::sparse::FactorStatus solve(double*, int) override { return at(2); }

 private:
  zo::sparse::FactorStatus at(int phase) const
  {
    return phase == phase_ ? status_ : zo::sparse::FactorStatus::kOk;
  }
  int phase_;
  zo::sparse::FactorStatus status_;
};

struct FactoryGuard {
  ~FactoryGuard() { zo::setExtractionFactorizationForTesting({}); }
};

// A solver failure never ends the process: the engine overload throws the solver codes, the
// matrix overload its texts (memory as std::bad_alloc), and no plane is written.
TEST(FbExtraction, SolverFailuresAreThrownAndLeaveThePlanes)
{
  using zo::sparse::FactorStatus;
  struct Case {
    int phase;
    FactorStatus status;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, FactorStatus::kFailed, 121,
       "ERROR -  ZCFMatt::CompFBExtract - during symbolic factorization"},
      {1, FactorStatus::kNotPositiveDefinite, 122,
       "ERROR -  ZCFMatt::CompFBExtract - during numerical factorization"},
      {2, FactorStatus::kFailed, 123, "ERROR -  ZCFMatt::CompFBExtract - during solution"},
      {1, FactorStatus::kOutOfMemory, 125, nullptr},
  };
  FactoryGuard guard;
  for (const Case& c : cases) {
    zo::setExtractionFactorizationForTesting(
        [c] { return std::make_unique<FailingFactorization>(c.phase, c.status); });
    Region r(8, 8);
    variedAlpha(r);
    Region before = r;
    try {
      runEngine(r);
      ADD_FAILURE() << "engine overload, phase " << c.phase;
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    try {
      runMatrix(r);
      ADD_FAILURE() << "matrix overload, phase " << c.phase;
    } catch (const char* text) {
      ASSERT_NE(c.text, nullptr);
      EXPECT_STREQ(text, c.text);
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(c.text, nullptr);
    }
    EXPECT_EQ(r.colour, before.colour);
  }
}

// Regions of 20,000 coupled unknowns and more are solved by conjugate gradients. On a soft edge
// with texture, where every pixel is coupled (about 44,000 unknowns), both the foreground and the
// background they write stay within one level of the direct factorisation's, and nearly every
// byte is the same.
TEST(FbExtraction, LargeRegionsSolvedIterativelyStayWithinALevelOfTheDirectSolve)
{
  Region r(170, 130);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const double t = (x - 85 + 20 * std::sin(y * 0.1)) / 25.0;
      const int noise = static_cast<int>((x * 7919 + y * 104729) % 13) - 6;
      const int a = static_cast<int>(255.0 / (1.0 + std::exp(-t))) + noise;
      r.a(x, y) = static_cast<uint8_t>(std::min(250, std::max(5, a)));
    }
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double al = r.a(x, y) / 255.0;
        const double f = 60 + 50 * c + x / 3.0;
        const double b = 200 - 60 * c + ((x * 3 + y * 5) % 9);
        r.at(c, x, y) = static_cast<uint8_t>(std::lround(al * f + (1 - al) * b));
      }
  FactoryGuard guard;
  for (bool background : {false, true}) {
    Region iterative = r;
    ASSERT_EQ(runEngine(iterative, background), 0);
    zo::setExtractionFactorizationForTesting([] {
      zo::sparse::CholmodOptions o;
      o.method = zo::sparse::CholmodOptions::Method::kSimplicialLdlt;
      return zo::sparse::makeCholmodFactorization(o);
    });
    Region direct = r;
    ASSERT_EQ(runEngine(direct, background), 0);
    zo::setExtractionFactorizationForTesting({});
    int largest = 0;
    long same = 0, count = 0;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
          const int d = std::abs(iterative.at(c, x, y) - direct.at(c, x, y));
          largest = std::max(largest, d);
          same += d == 0;
          ++count;
        }
    EXPECT_LE(largest, 1) << (background ? "background" : "foreground");
    EXPECT_GE(same, count * 99 / 100) << (background ? "background" : "foreground");
    EXPECT_EQ(iterative.colour[0][static_cast<size_t>(r.w)], 0xA5);  // guard column
  }
}

TEST(FbExtraction, RefusesSystemsBeyondTwentyFiveBitsOfRows)
{
  const int w = 1747, h = 1747;  // 3,052,009 pixels
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 128);
  GIMG<unsigned char> p(w, h, plane.data(), w);
  GIMG<unsigned char>* const planes[3] = {&p, &p, &p};
  EXPECT_THROW(
      {
        try {
          zo::compFBExtract(planes, false, p);
        } catch (ZoBase::ZORC code) {
          EXPECT_EQ(code, ZoBase::kTransposeTooLarge);
          throw;
        }
      },
      ZoBase::ZORC);
  std::vector<cv::Mat> mats(3, cv::Mat(h, w, CV_8UC1, plane.data()));
  cv::Mat alpha(h, w, CV_8UC1, plane.data());
  try {
    zo::compFBExtract(mats, false, alpha);
    ADD_FAILURE();
  } catch (const char* text) {
    EXPECT_STREQ(text, "ERROR - ZCFMatt::CompFBExtract - scsrMTranspose_m_n_over25bits");
  }
}

// The photo of the reference implementation of closed-form matting with the alpha, foreground and
// background it solved: over the partly transparent pixels our colours agree to about a level.
// (Where alpha is near 0 or 1 the hidden colour is barely constrained and the two differ.)
TEST(FbExtraction, AgreesWithTheReferenceImplementation)
{
  const std::string dir = std::string(ZO_TEST_DATA_DIR) + "/closed-form-reference/";
  const cv::Mat photo = cv::imread(dir + "source.png", cv::IMREAD_COLOR);
  const cv::Mat alpha = cv::imread(dir + "matlab_alpha.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat refF = cv::imread(dir + "matlab_foreground.png", cv::IMREAD_COLOR);
  const cv::Mat refB = cv::imread(dir + "matlab_background.png", cv::IMREAD_COLOR);
  if (photo.empty() || alpha.empty() || refF.empty() || refB.empty())
    GTEST_SKIP() << "no reference data in " << dir;
  for (bool background : {false, true}) {
    std::vector<cv::Mat> planes;
    cv::split(photo, planes);
    cv::Mat a = alpha.clone();
    ASSERT_EQ(zo::compFBExtract(planes, background, a), 0);
    const cv::Mat& ref = background ? refB : refF;
    double sum = 0;
    long count = 0;
    for (int y = 0; y < photo.rows; ++y)
      for (int x = 0; x < photo.cols; ++x) {
        const int v = alpha.at<uint8_t>(y, x);
        if (v < 26 || v > 229) continue;
        for (int c = 0; c < 3; ++c)
          sum += std::abs(planes[c].at<uint8_t>(y, x) - ref.at<cv::Vec3b>(y, x)[c]);
        count += 3;
      }
    ASSERT_GT(count, 3000);
    EXPECT_LT(sum / count, 2.5) << (background ? "background" : "foreground");
  }
}

// The extraction advances the caller's level in 15 steps of 0.005.
TEST(FbExtraction, ReportsFifteenProgressSteps)
{
  std::vector<int> reports;
  auto cb = [](int32_t done, int32_t total, void* data) -> int {
    EXPECT_EQ(total, 1000000);
    static_cast<std::vector<int>*>(data)->push_back(done);
    return 1;
  };
  gProgressObj.arm(cb, &reports);
  Region r(10, 8);
  variedAlpha(r);
  ASSERT_EQ(runEngine(r), 0);
  gProgressObj.arm(nullptr, nullptr);
  ASSERT_EQ(reports.size(), 15u);
  EXPECT_EQ(reports.front(), 5000);
  EXPECT_NEAR(reports.back(), 75000, 1);
}

}  // namespace
