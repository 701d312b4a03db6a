/*
 * Wraps a primary factorization and, when its factorize reports kNotPositiveDefinite, replaces it
 * with an L D L^T factorization built by the factory. The first attempt is unshifted. If that also
 * fails and shiftSingular is set, a second attempt uses a shift of kFallbackShiftScale times the
 * largest absolute diagonal entry. active_ always holds the last factorization tried, so a later
 * analyze, factorize or solve goes to that one.
 */
#include "solvers/semidefinite_fallback.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zo::sparse {
namespace {

// Looks only at stored entries whose row equals their column. Returns 0 when no diagonal entry is
// stored.
double largestAbsoluteDiagonal(const SymmetricMatrix& a)
{
  double m = 0.0;
  for (int j = 0; j < a.n; ++j) {
    for (int k = a.colStart[j]; k < a.colStart[j + 1]; ++k) {
      if (a.rowIndex[k] == j) m = std::max(m, std::fabs(a.values[k]));
    }
  }
  return m;
}

class SemidefiniteFallback final : public SparseFactorization {
 public:
  SemidefiniteFallback(std::unique_ptr<SparseFactorization> primary, ShiftedLdltFactory ldlt,
                       bool shiftSingular)
      : active_(std::move(primary)), ldlt_(std::move(ldlt)), shiftSingular_(shiftSingular)
  {
  }

  FactorStatus analyze(const SymmetricMatrix& a) override { return active_->analyze(a); }

  FactorStatus factorize(const SymmetricMatrix& a) override
  {
    FactorStatus st = active_->factorize(a);
    if (st != FactorStatus::kNotPositiveDefinite) return st;

    // The failed factorization is freed before the factory runs, so two large factors never
    // coexist here.
    active_.reset();  // free the failed Cholesky factor before building the next one
    st = tryLdlt(a, 0.0);
    if (st != FactorStatus::kNotPositiveDefinite || !shiftSingular_) return st;

    active_.reset();
    double scale = largestAbsoluteDiagonal(a);
    // A zero, NaN or infinite scale falls back to 1. For example, an all-zero diagonal gives a
    // shift of 1e-10.
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    return tryLdlt(a, kFallbackShiftScale * scale);
  }

  FactorStatus solve(double* b, int nrhs) override
  {
    if (!active_) return FactorStatus::kFailed;
    return active_->solve(b, nrhs);
  }

 private:
  // Replaces active_ with the new factorization, so a failed step stays reachable by solve. A
  // status other than kOk from analyze is returned without factorizing.
  FactorStatus tryLdlt(const SymmetricMatrix& a, double shift)
  {
    active_ = ldlt_(shift);
    FactorStatus st = active_->analyze(a);
    if (st != FactorStatus::kOk) return st;
    return active_->factorize(a);
  }

  std::unique_ptr<SparseFactorization> active_;
  ShiftedLdltFactory ldlt_;
  bool shiftSingular_;
};

}  // namespace

std::unique_ptr<SparseFactorization> makeSemidefiniteFallback(
    std::unique_ptr<SparseFactorization> primary, ShiftedLdltFactory ldlt, bool shiftSingular)
{
  return std::make_unique<SemidefiniteFallback>(std::move(primary), std::move(ldlt), shiftSingular);
}

}  // namespace zo::sparse
