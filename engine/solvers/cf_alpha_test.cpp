/*
 * Exercises CFMatt::CompAlphaMap end to end. Problem holds packed colour planes, a map and an
 * output plane. Composite fills one with a photo blended from two flat colours by a known smooth
 * alpha, plus two constrained blocks. The tests check the recovered alpha, agreement between the
 * direct and conjugate-gradient branches, return code 4, which pixels get written, progress step
 * counts, the unknown limit, and the handling of direct back-end failures. ScriptedSolver installs
 * the scripted back end per test and resets the factory in TearDown, so later tests get the usual
 * one.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "solvers/cf_matt.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"

namespace {

// A photo with three colour planes, a map (0 compute, 255 known) and an output plane.
struct Problem {
  int w, h;
  std::vector<unsigned char> planes[3];
  std::vector<unsigned char> map;
  std::vector<unsigned char> out;

  // Planes start at grey 128, every pixel starts known (map 255) and the output starts at 0, so a
  // test marks only the pixels it wants computed.
  Problem(int width, int height) : w(width), h(height)
  {
    for (auto& p : planes) p.assign(static_cast<size_t>(w) * h, 128);
    map.assign(static_cast<size_t>(w) * h, 255);
    out.assign(static_cast<size_t>(w) * h, 0);
  }
  size_t at(int x, int y) const { return static_cast<size_t>(y) * w + x; }
  // w serves as the stride of the colour planes, the map and the output, because each vector is
  // packed row after row.
  int solve(CFMatt& m)
  {
    unsigned char* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    return m.CompAlphaMap(p, w, w, h, map.data(), w, out.data(), w);
  }
  int solve()
  {
    CFMatt m;
    return solve(m);
  }
};

// Clamped cubic ease: t = 0.5 gives 0.5 and t = 0.25 gives 0.15625. Its flat ends make alpha
// exactly 0 or 1 outside the ramp.
double smoothstep(double t)
{
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// A photo composed as a F + (1 - a) B with flat F and B and a smooth alpha that is 0 on the left
// and 1 on the right; a cut block and a keep block far from the edges; everything else computed.
struct Composite {
  Problem problem{64, 48};
  std::vector<double> alpha;  // the true alpha, 0..1

  Composite()
  {
    const double F[3] = {220, 60, 40}, B[3] = {30, 90, 200};
    alpha.resize(static_cast<size_t>(problem.w) * problem.h);
    for (int y = 0; y < problem.h; ++y) {
      for (int x = 0; x < problem.w; ++x) {
        const size_t p = problem.at(x, y);
        // The ramp runs from about x = 16 to x = 46 and shifts by up to 3 pixels with y. At x = 9
        // the argument is at most (9 - 16 + 3) / 30 < 0, and at x = 53 it is at least (53 - 16 -
        // 3) / 30 > 1. So the cut block lies where alpha is 0 and the keep block where it is 1.
        const double a = smoothstep((x - 16 - 3 * std::sin(y / 7.0)) / 30.0);
        alpha[p] = a;
        for (int c = 0; c < 3; ++c) {
          // Rounding makes the colours follow the compositing model up to quantisation, so the
          // solve can recover alpha within a few levels.
          problem.planes[c][p] = static_cast<unsigned char>(std::lround(a * F[c] + (1 - a) * B[c]));
        }
        problem.map[p] = 0;
        const bool cut = x >= 4 && x <= 9 && y >= 12 && y <= 36;
        const bool keep = x >= 53 && x <= 58 && y >= 12 && y <= 36;
        if (cut || keep) {
          problem.map[p] = 255;
          problem.out[p] = keep ? 255 : 0;
        }
      }
    }
  }
};

TEST(ClosedFormSolve, RecoversTheAlphaOfAComposedPhoto)
{
  Composite c;
  const std::vector<unsigned char> before = c.problem.out;
  ASSERT_EQ(c.problem.solve(), 0);
  int worst = 0;
  for (size_t p = 0; p < c.alpha.size(); ++p) {
    if (c.problem.map[p] != 0) {
      EXPECT_EQ(c.problem.out[p], before[p]) << "known pixels keep their values";
      continue;
    }
    // Both the expected value and the solver's output are truncated to whole levels, which is why
    // the bound below allows 3 levels.
    worst = std::max(worst, std::abs(c.problem.out[p] - static_cast<int>(255 * c.alpha[p])));
  }
  EXPECT_LE(worst, 3);
}

TEST(ClosedFormSolve, ConjugateGradientsAgreeWithTheDirectSolve)
{
  // The first problem goes through a default CFMatt; the second turns usePardiso off to take the
  // conjugate-gradient branch.
  Composite direct, iterative;
  ASSERT_EQ(direct.problem.solve(), 0);
  CFMatt m;
  m.usePardiso = false;
  ASSERT_EQ(iterative.problem.solve(m), 0);
  int worst = 0;
  for (size_t p = 0; p < direct.alpha.size(); ++p) {
    worst = std::max(worst, std::abs(direct.problem.out[p] - iterative.problem.out[p]));
  }
  EXPECT_LE(worst, 3);
}

TEST(ClosedFormSolve, NothingToComputeLeavesTheOutputAlone)
{
  struct Case {
    const char* what;
    int w, h;
    bool anyZero;
  };
  // 9 x 8 with nothing to compute gives an estimate of 42 interior pixels minus 42 known ones,
  // which is 0, so compMatLap returns 4. Two columns or two rows fail the w < 3 or h < 3 check
  // before anything is read.
  const Case cases[] = {
      {"no pixel to compute", 9, 8, false},
      {"two columns", 2, 8, true},
      {"two rows", 8, 2, true},
  };
  for (const Case& c : cases) {
    Problem p(c.w, c.h);
    std::fill(p.out.begin(), p.out.end(), 77);
    if (c.anyZero) p.map[p.at(1, 1)] = 0;
    EXPECT_EQ(p.solve(), 4) << c.what;
    EXPECT_TRUE(std::all_of(p.out.begin(), p.out.end(), [](unsigned char v) { return v == 77; }))
        << c.what;
  }
}

TEST(ClosedFormSolve, WritesOnlyThePixelsToCompute)
{
  // A single pixel inside a uniform photo whose known alpha is 200, and one in a corner of a photo
  // whose known alpha is 255: both take their neighbours' alpha (truncated, so one level lower is
  // allowed); nothing else changes.
  struct Case {
    int x, y;
    unsigned char known;
  };
  // One pixel inside the photo and one in a corner, where the border extension of the erosion and
  // the interior-only windows still reach it.
  for (const Case& c : {Case{5, 4, 200}, Case{0, 0, 255}}) {
    Problem p(11, 9);
    std::fill(p.out.begin(), p.out.end(), c.known);
    p.map[p.at(c.x, c.y)] = 0;
    // The prior 7 enters with weight 0, so it must not show in the result.
    p.out[p.at(c.x, c.y)] = 7;
    ASSERT_EQ(p.solve(), 0);
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        if (x == c.x && y == c.y) {
          // The solution is cast to int, so 199.99 becomes 199; hence one level below the known
          // value is allowed.
          EXPECT_GE(p.out[p.at(x, y)], c.known - 1);
          EXPECT_LE(p.out[p.at(x, y)], c.known);
        } else {
          EXPECT_EQ(p.out[p.at(x, y)], c.known);
        }
      }
    }
  }
}

TEST(ClosedFormSolve, ARegionWithoutAnyKnownPixelSolvesToZero)
{
  // Nothing known within reach (a tree leaf without a mark): the system is singular with a zero
  // right-hand side, and alpha is 0 everywhere, with the direct solver (which still reports its
  // six progress steps) and with conjugate gradients.
  for (bool direct : {true, false}) {
    Problem all(16, 10);
    std::fill(all.map.begin(), all.map.end(), 0);
    std::fill(all.out.begin(), all.out.end(), 123);
    for (int k = 0; k < 3; ++k) {
      for (size_t i = 0; i < all.planes[k].size(); ++i) {
        // A varied photo, so that the system is singular only because no pixel is constrained.
        all.planes[k][i] = static_cast<unsigned char>((i * (7 + k)) % 251);
      }
    }
    int calls = 0;
    // The callback counts every progress report; arm(nullptr, nullptr) below disarms it so that
    // other tests are not counted.
    gProgressObj.arm([](int32_t, int32_t, void* d) { return ++*static_cast<int*>(d), 1; }, &calls);
    CFMatt m;
    m.usePardiso = direct;
    ASSERT_EQ(all.solve(m), 0);
    gProgressObj.arm(nullptr, nullptr);
    EXPECT_TRUE(
        std::all_of(all.out.begin(), all.out.end(), [](unsigned char v) { return v == 0; }));
    if (direct) {
      // With no system left (m = 0) the direct branch reports 2 steps in alphaMain, 1 after
      // assembly and 3 in place of the solver, 6 in all.
      EXPECT_EQ(calls, 6);
    }
  }
}

TEST(ClosedFormSolve, DirectSolveMakesSixProgressSteps)
{
  int calls = 0;
  gProgressObj.arm([](int32_t, int32_t, void* d) { return ++*static_cast<int*>(d), 1; }, &calls);
  Composite c;
  ASSERT_EQ(c.problem.solve(), 0);
  gProgressObj.arm(nullptr, nullptr);
  // A real system gives the same 6: 2 in alphaMain, 1 after assembly and the solver's own 3.
  EXPECT_EQ(calls, 6);
}

TEST(ClosedFormSolve, MoreThanTwoMillionUnknownsThrowBeforeBuilding)
{
  // 666,667 x 3 pixels, all to compute: 2,000,001 unknowns.
  Problem p(666667, 3);
  // With every pixel to compute, the two erosions keep every pixel a zero, giving 2,000,001
  // unknowns. That is over the limit, so -1 is thrown before compMatLap allocates anything.
  std::fill(p.map.begin(), p.map.end(), 0);
  CFMatt m;
  try {
    p.solve(m);
    ADD_FAILURE() << "nothing thrown";
  } catch (int code) {
    EXPECT_EQ(code, -1);
  }
  EXPECT_EQ(m.lapValues, nullptr);
  EXPECT_TRUE(std::all_of(p.out.begin(), p.out.end(), [](unsigned char v) { return v == 0; }));
}

// A direct-solver back end that fails or answers as told.
class ScriptedFactorization : public zo::sparse::SparseFactorization {
 public:
  // Out-of-memory surfaces as 124 + 1 = 125 and a failed factorisation as 122. kNotANumber lets
  // factorisation succeed and then answers NaN, which toByteScale turns into 0.
  enum class Mode { kOutOfMemory, kFailFactorisation, kNotANumber };
  explicit ScriptedFactorization(Mode mode) : mode_(mode) {}
  zo::sparse::FactorStatus analyze(const zo::sparse::SymmetricMatrix& a) override
  {
    // n is recorded so that solve overwrites exactly the n entries of the right-hand side.
    n_ = a.n;
    return zo::sparse::FactorStatus::kOk;
  }
  zo::sparse::FactorStatus factorize(const zo::sparse::SymmetricMatrix&) override
  {
    if (mode_ == Mode::kOutOfMemory) return zo::sparse::FactorStatus::kOutOfMemory;
    if (mode_ == Mode::kFailFactorisation) return zo::sparse::FactorStatus::kFailed;
    return zo::sparse::FactorStatus::kOk;
  }
  zo::sparse::FactorStatus solve(double* b, int) override
  {
    for (int i = 0; i < n_; ++i) b[i] = std::numeric_limits<double>::quiet_NaN();
    return zo::sparse::FactorStatus::kOk;
  }

 private:
  Mode mode_;
  int n_ = 0;
};

class ScriptedSolver : public ::testing::Test {
 protected:
  void use(ScriptedFactorization::Mode mode)
  {
    // Each direct solve made while this is installed gets a fresh ScriptedFactorization in the
    // given mode.
    zo::sparse::setDirectFactorizationFactoryForTesting(
        [mode] { return std::make_unique<ScriptedFactorization>(mode); });
  }
  void TearDown() override { zo::sparse::setDirectFactorizationFactoryForTesting(nullptr); }
};

TEST_F(ScriptedSolver, SolverFailuresLeaveTheOutputUnchangedAndReleaseTheArrays)
{
  struct Case {
    ScriptedFactorization::Mode mode;
    int code;
  };
  for (const Case& c : {Case{ScriptedFactorization::Mode::kOutOfMemory, 125},
                        Case{ScriptedFactorization::Mode::kFailFactorisation, 122}}) {
    use(c.mode);
    Composite composite;
    const std::vector<unsigned char> before = composite.problem.out;
    CFMatt m;
    try {
      composite.problem.solve(m);
      ADD_FAILURE() << "nothing thrown";
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    // The throw comes before CompAlphaMap writes any output, and cleanMemAll has already released
    // the Laplacian arrays.
    EXPECT_EQ(composite.problem.out, before);
    EXPECT_EQ(m.lapValues, nullptr);
    EXPECT_EQ(m.lapIndex, nullptr);
    if (c.code == 125) {
      EXPECT_EQ(m.alphaSolution, nullptr);
    }
  }
}

TEST_F(ScriptedSolver, NotANumberIsWrittenAsZero)
{
  use(ScriptedFactorization::Mode::kNotANumber);
  Composite composite;
  // 99 marks the known pixels, so every computed pixel must read 0 and every known one 99.
  std::fill(composite.problem.out.begin(), composite.problem.out.end(), 99);
  ASSERT_EQ(composite.problem.solve(), 0);
  for (size_t p = 0; p < composite.alpha.size(); ++p) {
    EXPECT_EQ(composite.problem.out[p], composite.problem.map[p] == 0 ? 0 : 99);
  }
}

// The photo of the reference implementation of closed-form matting, with the alpha it solved from
// the same strokes (constraint weight 100 there, 255 here): the mattes agree closely.
TEST(ClosedFormSolve, AgreesWithTheReferenceImplementation)
{
  const std::filesystem::path dir =
      std::filesystem::path(ZO_TEST_DATA_DIR) / "closed-form-reference";
  const cv::Mat photo = cv::imread((dir / "source.png").string(), cv::IMREAD_COLOR);
  const cv::Mat trimap = cv::imread((dir / "trimap.png").string(), cv::IMREAD_GRAYSCALE);
  const cv::Mat reference = cv::imread((dir / "matlab_alpha.png").string(), cv::IMREAD_GRAYSCALE);
  // Missing data skips the test rather than failing it.
  if (photo.empty() || trimap.empty() || reference.empty()) GTEST_SKIP() << "no reference data";

  Problem p(photo.cols, photo.rows);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const cv::Vec3b c = photo.at<cv::Vec3b>(y, x);
      for (int k = 0; k < 3; ++k) p.planes[k][p.at(x, y)] = c[k];
      const unsigned char t = trimap.at<unsigned char>(y, x);
      // Trimap values below 64 are known background and those above 192 known foreground (output
      // 255); everything in between is computed.
      p.map[p.at(x, y)] = (t < 64 || t > 192) ? 255 : 0;
      p.out[p.at(x, y)] = t > 192 ? 255 : 0;
    }
  }
  ASSERT_EQ(p.solve(), 0);
  double sum = 0;
  long count = 0;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      if (p.map[p.at(x, y)] != 0) continue;
      sum += std::abs(p.out[p.at(x, y)] - reference.at<unsigned char>(y, x));
      ++count;
    }
  }
  ASSERT_GT(count, 0);
  // The mean absolute difference over the computed pixels must stay under 2 levels.
  EXPECT_LT(sum / count, 2.0);
}

}  // namespace
