/*
 * Tests cgSolver and cgSolver_jacobi on path systems stored as one-based upper-triangle rows. It
 * checks the squared-residual stopping rule, convergence from a given start, the iteration caps,
 * rejected inputs and the Jacobi variant's progress steps. System expands its rows into a dense
 * symmetric Eigen matrix, so residuals and reference solutions are computed apart from the
 * solver's own products.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "solvers/progress.h"
#include "solvers/sparse_solvers.h"

namespace {

// Symmetric system in one-based upper-triangle rows.
struct System {
  int n = 0;
  // Starts with the one-based row pointer 1 that the solvers require. Each endRow appends the
  // pointer one past the row's last entry.
  std::vector<int> ia{1};
  std::vector<int> ja;
  std::vector<double> a;
  std::vector<double> b;

  // Columns are passed zero-based and stored one-based. Within a row, entries must be added at or
  // after the diagonal and in increasing column order, or the solvers reject the system.
  void add(int col, double v)
  {
    ja.push_back(col + 1);
    a.push_back(v);
  }
  void endRow() { ia.push_back(static_cast<int>(ja.size()) + 1); }

  // Mirrors each stored upper entry below the diagonal.
  Eigen::MatrixXd dense() const
  {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        d(i, ja[k] - 1) = a[k];
        d(ja[k] - 1, i) = a[k];
      }
    }
    return d;
  }
  double residualSquared(const std::vector<double>& x) const
  {
    const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(b.data(), n) -
                              dense() * Eigen::Map<const Eigen::VectorXd>(x.data(), n);
    return r.squaredNorm();
  }
};

// A path Laplacian with an uneven diagonal (so Jacobi preconditioning matters) plus a small shift.
System pathSystem(int n, double shift)
{
  // Row i has diagonal 2(1 + i mod 7) + shift, for example 8 + shift in row 3, and -1 to the next
  // unknown. The right-hand side is b[i] = cos(0.3 i).
  System s;
  s.n = n;
  for (int i = 0; i < n; ++i) {
    const double scale = 1.0 + (i % 7);
    s.add(i, 2.0 * scale + shift);
    if (i + 1 < n) s.add(i + 1, -1.0);
    s.endRow();
    s.b.push_back(std::cos(0.3 * i));
  }
  return s;
}

using CgFunction = int (*)(int, double*, int*, int*, double*, double*, double*, int, double);

int run(CgFunction f, System& s, std::vector<double>& x, int maxIter, double tol)
{
  // Four work vectors of n each: residual, A p, preconditioned residual and direction.
  std::vector<double> tmp(4 * static_cast<size_t>(s.n));
  return f(s.n, s.a.data(), s.ia.data(), s.ja.data(), s.b.data(), x.data(), tmp.data(), maxIter,
           tol);
}

TEST(ConjugateGradient, StopsAtTheFirstIterationWhoseSquaredResidualMeetsTheTolerance)
{
  for (CgFunction f : {&cgSolver, &cgSolver_jacobi}) {
    for (double tol : {1e-3, 1e-5}) {
      System s = pathSystem(60, 0.05);
      std::vector<double> x0(s.n, 0.0);
      const double initial = s.residualSquared(x0);
      std::vector<double> x = x0;
      const int k = run(f, s, x, 500, tol);
      // k > 1 keeps the rerun below with maxIter k - 1 valid.
      ASSERT_GT(k, 1);
      // The slack covers rounding differences between the dense product here and the solver's
      // updated residual.
      EXPECT_LE(s.residualSquared(x), tol * initial * (1 + 1e-9));
      // One iteration fewer does not meet the squared test yet.
      std::vector<double> earlier = x0;
      // The same start gives the same iterates, so capping at k - 1 stops one iteration before the
      // tolerance is met.
      EXPECT_EQ(run(f, s, earlier, k - 1, tol), k - 1);
      EXPECT_GT(s.residualSquared(earlier), tol * initial);
    }
  }
}

TEST(ConjugateGradient, ConvergesToTheDenseSolutionFromTheGivenStart)
{
  System s = pathSystem(40, 0.1);
  const Eigen::VectorXd expected =
      s.dense().ldlt().solve(Eigen::Map<const Eigen::VectorXd>(s.b.data(), s.n));
  std::vector<double> x(s.n, 0.5);
  // Two runs on the same x with a tightening tolerance, as the matting solve does.
  run(&cgSolver_jacobi, s, x, 500, 1e-3);
  ASSERT_GE(run(&cgSolver_jacobi, s, x, 500, 1e-20), 0);
  for (int i = 0; i < s.n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-8);

  // A start with an exactly zero residual needs no iteration and stays as it is.
  System exact = pathSystem(40, 0.0);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(exact.n);
  const Eigen::VectorXd product = exact.dense() * ones;
  exact.b.assign(product.data(), product.data() + exact.n);
  std::vector<double> solved(exact.n, 1.0);
  EXPECT_EQ(run(&cgSolver, exact, solved, 500, 1e-3), 0);
  EXPECT_EQ(solved, std::vector<double>(exact.n, 1.0));
}

TEST(ConjugateGradient, IterationCaps)
{
  // The plain solver caps at n even when maxIter is larger; the Jacobi solver caps at maxIter.
  System s = pathSystem(300, 0.0);
  std::vector<double> x(s.n, 0.0);
  EXPECT_EQ(run(&cgSolver_jacobi, s, x, 5, 1e-30), 5);
  std::vector<double> five = x;
  std::vector<double> again(s.n, 0.0);
  run(&cgSolver_jacobi, s, again, 5, 1e-30);
  // The iteration is deterministic, so a second run from the same start matches the first bit for
  // bit.
  EXPECT_EQ(again, five) << "x holds the 5th iterate";

  System small = pathSystem(10, 0.0);
  std::vector<double> y(small.n, 0.0);
  // With maxIter 100 the plain solver still caps at n = 10. A breakdown could end it earlier,
  // hence LE.
  EXPECT_LE(run(&cgSolver, small, y, 100, 0.0), 10);
}

TEST(ConjugateGradient, RejectedSetUpsGiveMinusOne)
{
  struct Case {
    const char* what;
    int n;
    int maxIter;
    double tol;
    void (*spoil)(System&);
  };
  // The tolerance case fails because NaN ≥ 0 is false. ja[2] is the diagonal of row 2 (one-based);
  // setting it to column 1 puts an entry below the diagonal.
  const Case cases[] = {
      {"no unknowns", 0, 10, 1e-3, nullptr},
      {"no iterations", 5, 0, 1e-3, nullptr},
      {"negative tolerance", 5, 10, -1.0, nullptr},
      {"tolerance not a number", 5, 10, std::nan(""), nullptr},
      {"first row pointer not 1", 5, 10, 1e-3, [](System& s) { s.ia[0] = 2; }},
      {"entry below the diagonal", 5, 10, 1e-3, [](System& s) { s.ja[2] = 1; }},
  };
  for (const Case& c : cases) {
    for (CgFunction f : {&cgSolver, &cgSolver_jacobi}) {
      System s = pathSystem(5, 1.0);
      if (c.spoil) c.spoil(s);
      std::vector<double> x(5, 0.0);
      std::vector<double> tmp(20);
      EXPECT_EQ(f(c.n, s.a.data(), s.ia.data(), s.ja.data(), s.b.data(), x.data(), tmp.data(),
                  c.maxIter, c.tol),
                -1)
          << c.what;
    }
  }
  System zeroDiagonal = pathSystem(5, 1.0);
  // ia[2] - 1 is the first entry of the third row, its diagonal. A zero there is rejected only by
  // the Jacobi variant.
  zeroDiagonal.a[zeroDiagonal.ia[2] - 1] = 0.0;
  std::vector<double> x(5, 0.0);
  EXPECT_EQ(run(&cgSolver_jacobi, zeroDiagonal, x, 10, 1e-3), -1);
}

int countCalls(int32_t, int32_t, void* data)
{
  ++*static_cast<int*>(data);
  return 1;
}

TEST(ConjugateGradient, JacobiMakesAProgressStepEvery21Exchanges)
{
  // 30 iterations: 1 exchange to start and 2 per iteration = 61 exchanges, so 2 steps; the plain
  // solver reports nothing.
  System s = pathSystem(200, 0.0);
  int calls = 0;
  // The callback only counts calls, so the test sees exactly how many progress steps were made.
  gProgressObj.arm(&countCalls, &calls);
  std::vector<double> x(s.n, 0.0);
  EXPECT_EQ(run(&cgSolver_jacobi, s, x, 30, 0.0), 30);
  EXPECT_EQ(calls, 2);
  calls = 0;
  std::vector<double> y(s.n, 0.0);
  run(&cgSolver, s, y, 30, 0.0);
  EXPECT_EQ(calls, 0);
  // Disarms the global object so later code cannot report into calls after this local goes out of
  // scope.
  gProgressObj.arm(nullptr, nullptr);
}

}  // namespace
