// The CHOLMOD back end without the BLAS work buffer: a supernodal factorisation is done as a
// simplicial one and must give the same answers (solutions, and the not-positive-definite report
// that the semi-definite fallback relies on).
#include "solvers/cholmod_factor.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "solvers/test_hooks.h"

namespace {

using zo::sparse::CholmodOptions;
using zo::sparse::FactorStatus;
using zo::sparse::SymmetricMatrix;

// The 2-D Laplacian of a side x side grid plus `diagonal` on the diagonal, lower triangle: positive
// definite for a positive diagonal, indefinite for a diagonal below -8 or so. Large enough that
// the supernodal factorisation has dense blocks of several columns.
SymmetricMatrix gridSystem(int side, double diagonal)
{
  SymmetricMatrix a;
  a.n = side * side;
  a.colStart.push_back(0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int k = y * side + x;
      a.rowIndex.push_back(k);
      a.values.push_back(4.0 + diagonal);
      if (x + 1 < side) {
        a.rowIndex.push_back(k + 1);
        a.values.push_back(-1.0);
      }
      if (y + 1 < side) {
        a.rowIndex.push_back(k + side);
        a.values.push_back(-1.0);
      }
      a.colStart.push_back(static_cast<int>(a.rowIndex.size()));
    }
  }
  return a;
}

struct Outcome {
  FactorStatus analyze, factorize, solve;
  std::vector<double> x;
};

Outcome factorAndSolve(const SymmetricMatrix& a)
{
  auto f = zo::sparse::makeCholmodFactorization(CholmodOptions{});
  Outcome o{f->analyze(a), FactorStatus::kFailed, FactorStatus::kFailed, {}};
  if (o.analyze != FactorStatus::kOk) return o;
  o.factorize = f->factorize(a);
  if (o.factorize != FactorStatus::kOk) return o;
  o.x.resize(static_cast<size_t>(a.n));
  for (int i = 0; i < a.n; ++i) o.x[static_cast<size_t>(i)] = std::sin(0.1 * i);
  o.solve = f->solve(o.x.data(), 1);
  return o;
}

TEST(CholmodWithoutBlasBuffer, SimplicialFactorisationGivesTheSupernodalAnswers)
{
  zo::test_hooks::ScopedTestHooks hooks;
  struct Case {
    const char* name;
    double diagonal;
    FactorStatus factorize;
  } cases[] = {
      {"positive definite", 0.01, FactorStatus::kOk},
      {"indefinite", -9.0, FactorStatus::kNotPositiveDefinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SymmetricMatrix a = gridSystem(60, c.diagonal);
    zo::test_hooks::denyBlasWorkBuffer(false);
    const Outcome supernodal = factorAndSolve(a);
    zo::test_hooks::denyBlasWorkBuffer(true);
    const Outcome simplicial = factorAndSolve(a);

    EXPECT_EQ(supernodal.factorize, c.factorize);
    EXPECT_EQ(simplicial.analyze, FactorStatus::kOk);
    EXPECT_EQ(simplicial.factorize, c.factorize);
    if (c.factorize != FactorStatus::kOk) continue;
    ASSERT_EQ(simplicial.solve, FactorStatus::kOk);
    ASSERT_EQ(simplicial.x.size(), supernodal.x.size());
    for (size_t i = 0; i < simplicial.x.size(); ++i) {
      EXPECT_NEAR(simplicial.x[i], supernodal.x[i], 1e-9 * (1.0 + std::fabs(supernodal.x[i])));
    }
  }
}

}  // namespace
