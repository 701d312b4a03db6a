/*
 * Checks the direct solver wrappers and the in-place solve against dense Eigen solves, on matrices
 * built in the wrappers' one-based upper-triangle rows (UpperCsr) and converted to the back end's
 * form by toLower. A fixture installs a scripted fake back end through the factory seam to force
 * each phase's status, and the fakes' live count shows the factorisation is released on every
 * path. ProgressCounter arms the global progress object for one solve and counts its steps. Other
 * tests drive the semi-definite fallback with fakes, run the real back end on singular and
 * non-finite matrices, and watch large mappings and OpenMP settings across big solves.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <omp.h>
#include <string>
#include <utility>
#include <vector>

#include "solvers/large_alloc.h"
#include "solvers/progress.h"
#include "solvers/semidefinite_fallback.h"
#include "solvers/sparse_factor.h"
#include "solvers/sparse_solvers.h"

namespace {

using zo::sparse::FactorStatus;
using zo::sparse::SparseFactorization;
using zo::sparse::SymmetricMatrix;

// A symmetric matrix in the wrappers' storage (one-based upper-triangle rows).
struct UpperCsr {
  // Must be set by the caller: add and endRow never change it.
  int n = 0;
  // Starts with the one-based start of row 0, so each endRow appends the next row's start and ia[i
  // + 1] - ia[i] is the entry count of row i.
  std::vector<int> ia{1};
  std::vector<int> ja;
  std::vector<double> a;

  // Appends row after row: call addRow(i) for i = 0, 1, ... then add entries with columns >= i.
  void add(int col, double v)
  {
    // Entries go in row by row: the add calls of row i with columns i, i + 1, ... ascending, then
    // endRow. col is zero-based and stored one-based, so add(0, 2.0) stores column 1.
    ja.push_back(col + 1);
    a.push_back(v);
  }
  // Records one past the last entry, one-based: after three entries in all, the pushed value is 4.
  void endRow() { ia.push_back(static_cast<int>(ja.size()) + 1); }
  // Narrows the values for the single-precision wrappers, which can change them: 1 - 1e-9 becomes
  // 1 in float.
  std::vector<float> floats() const { return std::vector<float>(a.begin(), a.end()); }

  // Expands the stored upper triangle into the full symmetric matrix for the Eigen reference
  // solves.
  Eigen::MatrixXd dense() const
  {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
      // k runs over the zero-based positions of row i; each entry is written at (i, j) and (j, i),
      // so a diagonal is written twice with the same value.
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        d(i, ja[k] - 1) = a[k];
        d(ja[k] - 1, i) = a[k];
      }
    }
    return d;
  }
};

// The 5-point Laplacian of a w x h grid plus `shift` on the diagonal: symmetric positive definite
// for a positive shift.
UpperCsr gridSystem(int w, int h, double shift)
{
  UpperCsr m;
  m.n = w * h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Row-major numbering; only the right neighbour (i + 1) and the one below (i + w) are
      // stored, both above the diagonal and in ascending column order, as the wrappers require.
      const int i = y * w + x;
      double degree = 0;
      if (x > 0) ++degree;
      if (x + 1 < w) ++degree;
      if (y > 0) ++degree;
      if (y + 1 < h) ++degree;
      // The diagonal is the neighbour count plus shift, so every row of the full matrix sums to
      // shift: with shift 0 the constant vector is in the null space and the matrix is singular. A
      // corner of a 2 x 2 grid with shift 1 gets 2 + 1 = 3.
      m.add(i, degree + shift);
      if (x + 1 < w) m.add(i + 1, -1.0);
      if (y + 1 < h) m.add(i + w, -1.0);
      m.endRow();
    }
  }
  return m;
}

std::vector<double> rhsFor(int n, int nrhs)
{
  std::vector<double> b(static_cast<size_t>(n) * nrhs);
  // Deterministic values laid out column after column (n x nrhs); k = 0 gives 0.5.
  for (size_t k = 0; k < b.size(); ++k) b[k] = std::sin(0.7 * static_cast<double>(k)) + 0.5;
  return b;
}

// Counts the reports of the progress object while alive.
class ProgressCounter {
 public:
  // The counter must outlive every solve it watches; the destructor disarms the object so later
  // steps do not reach a destroyed counter.
  ProgressCounter() { gProgressObj.arm(&ProgressCounter::callback, this); }
  ~ProgressCounter() { gProgressObj.arm(nullptr, nullptr); }
  int calls = 0;
  int last = 0;

 private:
  // Called for each progress step with this object as data; counts the calls and keeps the latest
  // done value.
  static int callback(int32_t done, int32_t, void* data)
  {
    auto* self = static_cast<ProgressCounter*>(data);
    ++self->calls;
    self->last = done;
    return 1;
  }
};

// kDoubleIC is the double-precision pardisoSolverIC overload; the other three take float values.
enum class Wrapper { kSolver, kSolverIC, kSolverOOC, kDoubleIC };

// Runs one wrapper on (m, b) and returns its result; the solution is left in `solution`.
int runWrapper(Wrapper w, UpperCsr& m, const std::vector<double>& b, int nrhs,
               std::vector<double>& solution, int mtype = -2)
{
  const size_t count = b.size();
  solution.assign(count, 0.0);
  if (w == Wrapper::kDoubleIC) {
    // The double-precision wrapper solves a copy of b and writes x, so bb must come back unchanged
    // and x (preset to -7) is the solution.
    std::vector<double> bb = b;
    std::vector<double> x(count, -7.0);
    const int r = pardisoSolverIC(m.n, m.a.data(), m.ia.data(), m.ja.data(), bb.data(), x.data(),
                                  nrhs, mtype);
    EXPECT_EQ(bb, b) << "the double-precision solve keeps b";
    solution = x;
    return r;
  }
  // The float wrappers ignore x and write the solution over b, so the result is read back from bf.
  std::vector<float> a = m.floats();
  std::vector<float> bf(b.begin(), b.end());
  std::vector<float> x(count, 0.0f);
  int r = 0;
  switch (w) {
    case Wrapper::kSolver:
      r = pardisoSolver(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), x.data(), nrhs, mtype);
      break;
    case Wrapper::kSolverIC:
      r = pardisoSolverIC(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), x.data(), nrhs,
                          mtype);
      break;
    default:
      r = pardisoSolverOOC(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), x.data(), nrhs,
                           mtype);
      break;
  }
  // When memory runs out the float wrappers return before writing back, so solution then equals b
  // passed through float.
  solution.assign(bf.begin(), bf.end());
  return r;
}

struct WrapperCase {
  Wrapper wrapper;
  int success;
  // -1 marks the double-precision wrapper, which throws the phase's code (121 + phase) instead of
  // returning.
  int outOfMemory;  // -1: thrown instead
  // Three for the float wrappers, which step after the analysis; two for the double-precision
  // wrapper, which does not.
  int steps;        // progress steps of a successful solve
};

// pardisoSolver returns 0 on success and 1 when memory runs out; the float IC and OOC wrappers
// return the reverse.
const WrapperCase kWrappers[] = {
    {Wrapper::kSolver, 0, 1, 3},
    {Wrapper::kSolverIC, 1, 0, 3},
    {Wrapper::kSolverOOC, 1, 0, 3},
    {Wrapper::kDoubleIC, 1, -1, 2},
};

TEST(SparseDirect, EveryWrapperSolvesWellPosedSystemsLikeADenseSolve)
{
  // n = 42, positive definite because the shift is 0.3.
  UpperCsr m = gridSystem(7, 6, 0.3);
  const Eigen::MatrixXd dense = m.dense();
  for (const WrapperCase& c : kWrappers) {
    for (int nrhs : {1, 2}) {
      const std::vector<double> b = rhsFor(m.n, nrhs);
      std::vector<double> x;
      ProgressCounter progress;
      EXPECT_EQ(runWrapper(c.wrapper, m, b, nrhs, x), c.success);
      // A fresh counter per solve, so each wrapper's steps are counted alone.
      EXPECT_EQ(progress.calls, c.steps);
      for (int r = 0; r < nrhs; ++r) {
        const Eigen::VectorXd expected =
            dense.ldlt().solve(Eigen::Map<const Eigen::VectorXd>(b.data() + r * m.n, m.n));
        for (int i = 0; i < m.n; ++i) {
          // The relative tolerance of 1e-5 leaves room for the float wrappers, whose matrix and
          // right-hand side are rounded to float.
          EXPECT_NEAR(x[r * m.n + i], expected[i], 1e-5 * (1 + std::fabs(expected[i])))
              << "wrapper " << static_cast<int>(c.wrapper) << " rhs " << r << " row " << i;
        }
      }
    }
  }
}

TEST(SparseDirect, MalformedSystemsAreRejectedInTheAnalysis)
{
  struct Case {
    const char* what;
    // spoil damages one input of a valid 3 x 3 grid (n = 9) whose row 0 stores columns 1, 2, 4
    // one-based.
    void (*spoil)(UpperCsr&, int& n, int& nrhs, int& mtype);
  };
  // Swapping ja[1] and ja[2] gives 1, 4, 2; ja[0] = 2 drops row 0's diagonal; the first entry of
  // row 1 set to column 1 replaces its diagonal; ja[2] = 12 exceeds n = 9.
  const Case cases[] = {
      {"first row pointer not 1", [](UpperCsr& m, int&, int&, int&) { m.ia[0] = 0; }},
      {"columns not ascending", [](UpperCsr& m, int&, int&, int&) { std::swap(m.ja[1], m.ja[2]); }},
      {"row without its diagonal", [](UpperCsr& m, int&, int&, int&) { m.ja[0] = 2; }},
      {"entry below the diagonal", [](UpperCsr& m, int&, int&, int&) { m.ja[m.ia[1] - 1] = 1; }},
      {"column beyond n", [](UpperCsr& m, int&, int&, int&) { m.ja[2] = m.n + 3; }},
      {"no rows", [](UpperCsr&, int& n, int&, int&) { n = 0; }},
      {"no right-hand side", [](UpperCsr&, int&, int& nrhs, int&) { nrhs = 0; }},
      {"unsymmetric matrix type", [](UpperCsr&, int&, int&, int& mtype) { mtype = 11; }},
  };
  for (const Case& c : cases) {
    for (const WrapperCase& w : kWrappers) {
      UpperCsr m = gridSystem(3, 3, 1.0);
      int n = m.n, nrhs = 1, mtype = -2;
      c.spoil(m, n, nrhs, mtype);
      std::vector<double> b(9, 1.0);
      std::vector<float> bf(9, 1.0f), xf(9), a = m.floats();
      std::vector<double> x(9);
      try {
        // The float wrappers share one validation path, so pardisoSolver stands for all three
        // here.
        if (w.wrapper == Wrapper::kDoubleIC) {
          pardisoSolverIC(n, m.a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), nrhs, mtype);
        } else {
          pardisoSolver(n, a.data(), m.ia.data(), m.ja.data(), bf.data(), xf.data(), nrhs, mtype);
        }
        ADD_FAILURE() << c.what << ": nothing thrown";
      } catch (int code) {
        // Every malformed input is refused with the analysis code before any factorisation is
        // made.
        EXPECT_EQ(code, 121) << c.what;
      }
    }
  }
}

// A back end whose phases answer as told, and which records how many instances are alive.
struct FakeScript {
  // Status each fake phase returns; every fake reading this script returns the same ones.
  FactorStatus analyze = FactorStatus::kOk;
  FactorStatus factorize = FactorStatus::kOk;
  FactorStatus solve = FactorStatus::kOk;
  // alive rises in a fake's constructor and falls in its destructor, so 0 after a solve means
  // every factorisation was released; made counts all ever built.
  int alive = 0;
  int made = 0;
  std::vector<double> shifts;  // shifts asked of the L D L^T factory
};

class FakeFactorization : public SparseFactorization {
 public:
  explicit FakeFactorization(FakeScript* s) : s_(s)
  {
    ++s_->alive;
    ++s_->made;
  }
  ~FakeFactorization() override { --s_->alive; }
  FactorStatus analyze(const SymmetricMatrix&) override { return s_->analyze; }
  FactorStatus factorize(const SymmetricMatrix&) override { return s_->factorize; }
  FactorStatus solve(double* b, int) override
  {
    // Marks that a fake solve ran; the wrappers solve a copy of the caller's values, so this write
    // reaches the caller only after a successful solve.
    b[0] = 42.0;
    return s_->solve;
  }

 private:
  FakeScript* s_;
};

class FakeBackend : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The factory captures this, so every makeDirectFactorization call in the test returns a fake
    // reading script; tests reset script by assignment, which keeps that pointer valid.
    zo::sparse::setDirectFactorizationFactoryForTesting(
        [this] { return std::make_unique<FakeFactorization>(&script); });
  }
  // An empty factory restores the real back end for the tests that follow.
  void TearDown() override { zo::sparse::setDirectFactorizationFactoryForTesting(nullptr); }
  FakeScript script;
};

TEST_F(FakeBackend, OutOfMemoryInAnyPhaseGivesTheMemoryResultAfterRelease)
{
  for (int phase = 0; phase < 3; ++phase) {
    for (const WrapperCase& w : kWrappers) {
      // Fresh statuses and counters for each phase and wrapper.
      script = FakeScript{};
      (phase == 0   ? script.analyze
       : phase == 1 ? script.factorize
                    : script.solve) = FactorStatus::kOutOfMemory;
      // n = 4; the fakes ignore the values.
      UpperCsr m = gridSystem(2, 2, 1.0);
      const std::vector<double> b(4, 1.0);
      std::vector<double> x;
      ProgressCounter progress;
      if (w.outOfMemory >= 0) {
        EXPECT_EQ(runWrapper(w.wrapper, m, b, 1, x), w.outOfMemory) << "phase " << phase;
        // Memory exhaustion returns before the write-back, so b comes back as given.
        EXPECT_EQ(x, b) << "b is untouched when memory runs out";
      } else {
        try {
          runWrapper(w.wrapper, m, b, 1, x);
          ADD_FAILURE() << "the double-precision solve throws on memory exhaustion";
        } catch (int code) {
          // 121, 122 and 123 are the analysis, factorisation and solve codes.
          EXPECT_EQ(code, 121 + phase);
        }
      }
      // Exactly one factorisation was built for the solve.
      EXPECT_EQ(script.made, 1);
      EXPECT_EQ(script.alive, 0) << "solver memory released, phase " << phase;
      // Only steps before the failing phase can run: the float wrappers make 0, 1 or 2, the
      // double-precision one fewer after phase 0 since it skips the step after the analysis.
      EXPECT_LE(progress.calls, phase);
    }
  }
}

TEST_F(FakeBackend, OtherFailuresThrowThePhaseCodeAfterRelease)
{
  for (int phase = 0; phase < 3; ++phase) {
    for (const WrapperCase& w : kWrappers) {
      script = FakeScript{};
      (phase == 0   ? script.analyze
       : phase == 1 ? script.factorize
                    : script.solve) = FactorStatus::kFailed;
      UpperCsr m = gridSystem(2, 2, 1.0);
      const std::vector<double> b(4, 1.0);
      std::vector<double> x;
      try {
        runWrapper(w.wrapper, m, b, 1, x);
        ADD_FAILURE() << "nothing thrown in phase " << phase;
      } catch (int code) {
        // A failure other than memory is thrown with its phase's code.
        EXPECT_EQ(code, 121 + phase);
      }
      // Unwinding through runPhases destroyed the factorisation.
      EXPECT_EQ(script.alive, 0);
    }
  }
}

TEST(SemidefiniteFallback, StepsDownToLdltThenToAShiftAndFreesEachAbandonedStep)
{
  // primary reports a pivot it cannot use, as does the first L D L^T built by the lambda.
  FakeScript primary;
  primary.factorize = FactorStatus::kNotPositiveDefinite;
  FakeScript ldlt;
  ldlt.factorize = FactorStatus::kNotPositiveDefinite;
  int aliveAtSecond = -1;

  // The lambda records each shift asked for; at the second request it notes how many fakes are
  // still alive before building the next one, and lets that one succeed.
  auto factor = zo::sparse::makeSemidefiniteFallback(
      std::make_unique<FakeFactorization>(&primary), [&](double shift) {
        ldlt.shifts.push_back(shift);
        if (ldlt.shifts.size() == 2) {
          aliveAtSecond = primary.alive + ldlt.alive;
          ldlt.factorize = FactorStatus::kOk;
        }
        return std::make_unique<FakeFactorization>(&ldlt);
      });
  SymmetricMatrix a;
  a.n = 2;
  a.colStart = {0, 1, 2};
  a.rowIndex = {0, 1};
  // The fakes ignore these values; 4.0 is the largest entry, which the expected second shift is
  // scaled from.
  a.values = {4.0, -2.5};
  EXPECT_EQ(factor->analyze(a), FactorStatus::kOk);
  EXPECT_EQ(factor->factorize(a), FactorStatus::kOk);
  ASSERT_EQ(ldlt.shifts.size(), 2u);
  // The first retry is unshifted; the second is shifted by kFallbackShiftScale times 4.0.
  EXPECT_EQ(ldlt.shifts[0], 0.0);
  EXPECT_DOUBLE_EQ(ldlt.shifts[1], zo::sparse::kFallbackShiftScale * 4.0);
  // None alive at the second request: the primary and the first L D L^T were destroyed before the
  // next was made.
  EXPECT_EQ(aliveAtSecond, 0) << "earlier steps are freed before the next is made";
  EXPECT_EQ(primary.alive, 0);
  double b[2] = {0, 0};
  EXPECT_EQ(factor->solve(b, 1), FactorStatus::kOk);
  // The solve reached a fake, which writes 42.
  EXPECT_EQ(b[0], 42.0);
}

TEST(SemidefiniteFallback, WithoutTheShiftAZeroPivotStaysAFailedFactorisation)
{
  FakeScript primary;
  primary.factorize = FactorStatus::kNotPositiveDefinite;
  FakeScript ldlt;
  ldlt.factorize = FactorStatus::kNotPositiveDefinite;
  auto factor = zo::sparse::makeSemidefiniteFallback(
      std::make_unique<FakeFactorization>(&primary),
      [&](double shift) {
        ldlt.shifts.push_back(shift);
        return std::make_unique<FakeFactorization>(&ldlt);
      },
      false);
  SymmetricMatrix a;
  a.n = 1;
  a.colStart = {0, 1};
  a.rowIndex = {0};
  a.values = {0.0};
  EXPECT_EQ(factor->analyze(a), FactorStatus::kOk);
  EXPECT_EQ(factor->factorize(a), FactorStatus::kNotPositiveDefinite);
  // Only the unshifted retry was asked for.
  EXPECT_EQ(ldlt.shifts, std::vector<double>{0.0});
}

TEST(SemidefiniteFallback, MemoryExhaustionIsNotRetried)
{
  FakeScript primary;
  primary.factorize = FactorStatus::kOutOfMemory;
  int ldltCalls = 0;
  auto factor = zo::sparse::makeSemidefiniteFallback(
      std::make_unique<FakeFactorization>(&primary), [&](double) {
        ++ldltCalls;
        return std::make_unique<FakeFactorization>(&primary);
      });
  SymmetricMatrix a;
  // The fake ignores the matrix, so an empty one and no analyze suffice; out-of-memory comes
  // straight back and the retry factory is never called.
  EXPECT_EQ(factor->factorize(a), FactorStatus::kOutOfMemory);
  EXPECT_EQ(ldltCalls, 0);
}

// Declared ahead because its definition follows the semi-definite test that uses it.
SymmetricMatrix toLower(const UpperCsr& m);

// Real back end on singular and slightly indefinite positive semi-definite systems, through the
// closed-form solve's in-place entry: the constrained block solves as a dense solve would, the
// unconstrained block (zero right-hand side) solves to 0, and nothing is thrown. The wrappers
// solve the non-singular indefinite one the same way and refuse the singular ones.
TEST(SparseDirect, SemidefiniteSystemsSolveTheirUnconstrainedPartsToZero)
{
  struct Case {
    const char* what;
    UpperCsr m;
    std::vector<double> b;
    std::vector<double> expected;
  };
  std::vector<Case> cases;
  {
    // diag(2, 0): an exact zero pivot, solved through the shifted L D L^T.
    Case c{"zero pivot", {}, {4.0, 0.0}, {2.0, 0.0}};
    // b = (4, 0) gives x = (4 / 2, 0) = (2, 0).
    c.m.n = 2;
    c.m.add(0, 2.0);
    c.m.endRow();
    c.m.add(1, 0.0);
    c.m.endRow();
    cases.push_back(c);
  }
  {
    // [[2,0,0],[0,1,-1],[0,-1,1-1e-9]]: slightly indefinite second block (eigenvalue ~ -5e-10),
    // like a float-assembled Laplacian without constraints; L D L^T takes the negative pivot.
    Case c{"slightly indefinite block", {}, {3.0, 0.0, 0.0}, {1.5, 0.0, 0.0}};
    // b = (3, 0, 0): 3 / 2 = 1.5 in the first row; the second block, non-singular in double, has a
    // zero right-hand side and solves to 0.
    c.m.n = 3;
    c.m.add(0, 2.0);
    c.m.endRow();
    c.m.add(1, 1.0);
    c.m.add(2, -1.0);
    c.m.endRow();
    c.m.add(2, 1.0 - 1e-9);
    c.m.endRow();
    cases.push_back(c);
  }
  {
    // A 4 x 4 grid Laplacian (singular, zero row sums) next to a constrained 3 x 3 grid.
    Case c{"unconstrained grid beside a constrained one", {}, {}, {}};
    // Shift 0 makes this block singular; shift 0.5 keeps the held block positive definite.
    const UpperCsr free = gridSystem(4, 4, 0.0);
    const UpperCsr held = gridSystem(3, 3, 0.5);
    // Block diagonal: the 9 held rows first, then the 16 free ones with their columns offset by
    // held.n, so n = 25.
    c.m.n = held.n + free.n;
    for (int i = 0; i < held.n; ++i) {
      for (int k = held.ia[i] - 1; k < held.ia[i + 1] - 1; ++k) c.m.add(held.ja[k] - 1, held.a[k]);
      c.m.endRow();
    }
    for (int i = 0; i < free.n; ++i) {
      for (int k = free.ia[i] - 1; k < free.ia[i + 1] - 1; ++k) {
        c.m.add(held.n + free.ja[k] - 1, free.a[k]);
      }
      c.m.endRow();
    }
    // A right-hand side only on the held block: 1, 2, ..., 9.
    c.b.assign(c.m.n, 0.0);
    for (int i = 0; i < held.n; ++i) c.b[i] = 1.0 + i;
    const Eigen::VectorXd sub =
        held.dense().ldlt().solve(Eigen::Map<const Eigen::VectorXd>(c.b.data(), held.n));
    c.expected.assign(c.m.n, 0.0);
    for (int i = 0; i < held.n; ++i) c.expected[i] = sub[i];
    cases.push_back(c);
  }
  for (Case& c : cases) {
    // The fallback path meets CHOLMOD's not-positive-definite warning, which must stay silent.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<double> x = c.b;
    // The in-place entry asks for the semi-definite answer, so it returns 0 and throws nothing on
    // these singular or slightly indefinite matrices.
    EXPECT_EQ(zo::sparse::solveDirectInPlace(toLower(c.m), x.data(), 1), 0) << c.what;
    // The grid's last pivot is rounding noise rather than an exact zero; the wrappers' outcome
    // there is not pinned.
    const bool grid = c.what == std::string("unconstrained grid beside a constrained one");
    const bool indefinite = c.what == std::string("slightly indefinite block");
    for (const WrapperCase& w : kWrappers) {
      if (grid) break;
      // In single precision 1 - 1e-9 rounds to 1: the indefinite block becomes singular.
      const bool singular = !indefinite || w.wrapper != Wrapper::kDoubleIC;
      std::vector<double> wx;
      int code = 0, result = -1;
      try {
        result = runWrapper(w.wrapper, c.m, c.b, 1, wx);
      } catch (int thrown) {
        code = thrown;
      }
      if (singular) {
        // The wrappers refuse singular matrices with the factorisation code.
        EXPECT_EQ(code, 122) << c.what;
      } else {
        EXPECT_EQ(result, w.success) << c.what;
        // Only the double-precision wrapper on the indefinite block gets here; it must give (1.5,
        // 0, 0).
        for (int i = 0; i < c.m.n; ++i) EXPECT_NEAR(wx[i], c.expected[i], 1e-5) << c.what;
      }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // x was solved before the wrapper runs, which work on their own copies.
    for (int i = 0; i < c.m.n; ++i)
      EXPECT_NEAR(x[i], c.expected[i], 1e-5) << c.what << " row " << i;
  }
}

// A singular matrix or one holding a value that is not finite: every wrapper throws 122 and
// leaves the caller's right-hand side (and, for the double-precision one, the solution) alone.
TEST(SparseDirect, SingularAndNonFiniteMatricesFailTheFactorisation)
{
  struct Case {
    const char* what;
    int n;
    std::vector<std::vector<double>> rows;  // upper triangle, row by row, from the diagonal on
  };
  const Case cases[] = {
      {"[0]", 1, {{0.0}}},
      {"[[1,1],[1,1]]", 2, {{1.0, 1.0}, {1.0}}},
      {"[NaN]", 1, {{std::nan("")}}},
      {"infinite entry", 2, {{2.0, INFINITY}, {3.0}}},
  };
  for (const Case& c : cases) {
    UpperCsr m;
    m.n = c.n;
    for (int i = 0; i < c.n; ++i) {
      // Entry k of row i is at column i + k, so {{1.0, 1.0}, {1.0}} builds [[1,1],[1,1]].
      for (size_t k = 0; k < c.rows[i].size(); ++k) m.add(i + static_cast<int>(k), c.rows[i][k]);
      m.endRow();
    }
    for (const WrapperCase& w : kWrappers) {
      // Sentinels: b and bf at 1, x and xf at -7; a failed solve must leave b, bf and x as they
      // were.
      std::vector<double> b(c.n, 1.0), x(c.n, -7.0);
      std::vector<float> bf(c.n, 1.0f), xf(c.n, -7.0f), a = m.floats();
      int code = 0;
      try {
        switch (w.wrapper) {
          case Wrapper::kDoubleIC:
            pardisoSolverIC(m.n, m.a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), 1, -2);
            break;
          case Wrapper::kSolver:
            pardisoSolver(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), xf.data(), 1, -2);
            break;
          case Wrapper::kSolverIC:
            pardisoSolverIC(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), xf.data(), 1, -2);
            break;
          default:
            pardisoSolverOOC(m.n, a.data(), m.ia.data(), m.ja.data(), bf.data(), xf.data(), 1, -2);
            break;
        }
      } catch (int thrown) {
        code = thrown;
      }
      // The NaN and infinity cases fail the finiteness check ahead of the factorisation, the
      // singular ones fail the factorisation itself; both paths throw 122.
      EXPECT_EQ(code, 122) << c.what << " wrapper " << static_cast<int>(w.wrapper);
      EXPECT_EQ(b, std::vector<double>(c.n, 1.0)) << c.what;
      EXPECT_EQ(x, std::vector<double>(c.n, -7.0)) << c.what;
      EXPECT_EQ(bf, std::vector<float>(c.n, 1.0f)) << c.what;
    }
  }
}

// The wrappers' matrix in the back end's form: the same arrays shifted to zero base.
SymmetricMatrix toLower(const UpperCsr& m)
{
  // The same arrays shifted to zero base: upper rows read as lower columns. Row 0 of the 7 x 6
  // grid, columns 1, 2, 8 one-based, becomes column 0 with rows 0, 1, 7.
  SymmetricMatrix a;
  a.n = m.n;
  for (int v : m.ia) a.colStart.push_back(v - 1);
  for (int v : m.ja) a.rowIndex.push_back(v - 1);
  a.values.assign(m.a.begin(), m.a.end());
  return a;
}

TEST(SparseDirect, InPlaceSolveOfTheBackEndFormMatchesTheWrappers)
{
  UpperCsr m = gridSystem(7, 6, 0.3);
  const SymmetricMatrix a = toLower(m);
  for (int nrhs : {1, 2}) {
    const std::vector<double> b = rhsFor(m.n, nrhs);
    std::vector<double> expected;
    // The double-precision wrapper gives the reference, with result 1.
    ASSERT_EQ(runWrapper(Wrapper::kDoubleIC, m, b, nrhs, expected), 1);
    std::vector<double> x = b;
    ProgressCounter progress;
    // Same values, same structure and the same factorisation, so agreement to 1e-12 is required.
    EXPECT_EQ(zo::sparse::solveDirectInPlace(a, x.data(), nrhs), 0);
    // Three steps: the in-place solve steps after the analysis, as pardisoSolver does.
    EXPECT_EQ(progress.calls, 3);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], expected[k], 1e-12) << k;
  }

  struct Case {
    const char* what;
    void (*spoil)(SymmetricMatrix&, int& nrhs, bool& nullB);
  };
  // On the 7 x 6 grid column 0 stores rows 0, 1, 7 and colStart[1] = 3: the swap gives 0, 7, 1;
  // rowIndex[2] = 42 is not below n; colStart[2] = colStart[1] empties column 1; popping a row
  // index leaves fewer entries than colStart[n].
  const Case cases[] = {
      {"first offset not 0", [](SymmetricMatrix& a, int&, bool&) { a.colStart[0] = 1; }},
      {"missing diagonal", [](SymmetricMatrix& a, int&, bool&) { a.rowIndex[0] = 1; }},
      {"rows not ascending",
       [](SymmetricMatrix& a, int&, bool&) { std::swap(a.rowIndex[1], a.rowIndex[2]); }},
      {"row outside", [](SymmetricMatrix& a, int&, bool&) { a.rowIndex[a.colStart[1] - 1] = a.n; }},
      {"offsets decrease", [](SymmetricMatrix& a, int&, bool&) { a.colStart[2] = a.colStart[1]; }},
      {"offsets beyond the entries",
       [](SymmetricMatrix& a, int&, bool&) { a.rowIndex.pop_back(); }},
      {"empty", [](SymmetricMatrix& a, int&, bool&) { a = SymmetricMatrix(); }},
      {"no right-hand side", [](SymmetricMatrix&, int& nrhs, bool&) { nrhs = 0; }},
      {"null right-hand side", [](SymmetricMatrix&, int&, bool& nullB) { nullB = true; }},
  };
  for (const Case& c : cases) {
    SymmetricMatrix bad = toLower(m);
    int nrhs = 1;
    bool nullB = false;
    c.spoil(bad, nrhs, nullB);
    std::vector<double> x = rhsFor(m.n, 1);
    const std::vector<double> kept = x;
    int code = 0;
    try {
      zo::sparse::solveDirectInPlace(bad, nullB ? nullptr : x.data(), nrhs);
    } catch (int thrown) {
      code = thrown;
    }
    // Every case is refused before any solve, so x keeps its values.
    EXPECT_EQ(code, 121) << c.what;
    EXPECT_EQ(x, kept) << c.what;
  }
}

// Solves large enough for the solver's arrays to be mapped on their own return every mapping, on
// the Cholesky path and on the semi-definite fallback, and leave the caller's OpenMP settings as
// they were.
TEST(SparseDirect, LargeSolvesReleaseTheirMemoryAndThreadSettings)
{
  // Both solves must leave these OpenMP settings as they found them.
  const int threads = omp_get_max_threads();
  const int levels = omp_get_max_active_levels();
  // Baseline of large-allocator mappings; each solve must return to it.
  const std::size_t before = zo::mem::largeBytesMapped();
  for (double shift : {0.1, 0.0}) {  // 0: a singular Laplacian, solved by the fallback
    // n = 60000.
    UpperCsr m = gridSystem(300, 200, shift);
    std::vector<double> b(m.n, 0.0);
    // The singular system keeps b = 0, whose semi-definite answer is all zeros.
    if (shift > 0) b = rhsFor(m.n, 1);
    std::vector<double> x;
    if (shift > 0) {
      EXPECT_EQ(runWrapper(Wrapper::kSolver, m, b, 1, x), 0) << shift;
    } else {  // the closed-form solve's entry, which asks for the semi-definite answer
      x = b;
      EXPECT_EQ(zo::sparse::solveDirectInPlace(toLower(m), x.data(), 1), 0);
    }
    // Checked after toLower's temporary and every solver buffer are gone.
    EXPECT_EQ(zo::mem::largeBytesMapped(), before) << shift;
    if (shift == 0.0) {
      // ASSERT stops at the first bad value instead of reporting up to 60000.
      for (double v : x) ASSERT_NEAR(v, 0.0, 1e-6);
    }
  }
  EXPECT_EQ(omp_get_max_threads(), threads);
  EXPECT_EQ(omp_get_max_active_levels(), levels);
}

}  // namespace
