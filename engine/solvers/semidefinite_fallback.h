// The semi-definite fallback: a factorisation that wraps a fast Cholesky back end and steps down
// when the matrix is only positive semi-definite.
//
// The matting systems are positive semi-definite and become singular wherever a connected set of
// unknowns has no constrained pixel; assembled in single precision they can also be very slightly
// indefinite there. Cholesky stops at such a pivot. The fallback then factorises the same matrix
// with an L D L^T back end (which accepts negative pivots and fails only on an exact zero) and,
// if that meets a zero pivot, factorises A + shift I with a tiny shift. On the unconstrained parts
// the right-hand side is zero, so their solution is zero, the answer the matting solve expects.
#pragma once

#include <functional>
#include <memory>

#include "solvers/sparse_factor.h"

namespace zo::sparse {

// Makes an L D L^T factorisation of A + shift I.
using ShiftedLdltFactory = std::function<std::unique_ptr<SparseFactorization>(double shift)>;

// The relative size of the last-resort shift: shift = kFallbackShiftScale x the largest absolute
// diagonal entry (or kFallbackShiftScale when the diagonal is all zero).
inline constexpr double kFallbackShiftScale = 1e-10;

// Wraps `primary`. analyze runs the primary's analysis only; factorize tries the primary and, on
// kNotPositiveDefinite, the L D L^T factorisation from `ldlt` (shift 0), then, with
// `shiftSingular`, the shifted one; every other outcome of a step (memory, failure) is returned as
// it is. Without `shiftSingular` a matrix with an exact zero pivot stays kNotPositiveDefinite (the
// solver wrappers report it as a failed factorisation). solve uses whichever factorisation
// succeeded. A step that is abandoned is destroyed at once, so at most two factorisations are alive
// at a time.
std::unique_ptr<SparseFactorization> makeSemidefiniteFallback(
    std::unique_ptr<SparseFactorization> primary, ShiftedLdltFactory ldlt,
    bool shiftSingular = true);

}  // namespace zo::sparse
