// The CHOLMOD back end of the direct sparse solver (SuiteSparse, double precision, over the
// machine's BLAS). CHOLMOD's own types stay inside cholmod_factor.cpp; this header only offers the
// options the engine uses and a factory.
#pragma once

#include <memory>

#include "solvers/sparse_factor.h"

namespace zo::sparse {

struct CholmodOptions {
  enum class Method {
    kSupernodalCholesky,  // L L^T with dense supernodal blocks (BLAS): the fast path
    kSimplicialLdlt,      // L D L^T column by column: accepts negative pivots, fails only on zero
  };
  enum class Ordering {
    kAmd,    // approximate minimum degree
    kMetis,  // nested dissection by METIS
  };
  Method method = Method::kSupernodalCholesky;
  // Measured on the 20 matting systems of the alphamatting set with trimap1 (34k to 196k
  // unknowns), one thread: AMD analysed them in 2.2 s in all and factorised them in 12.0 s
  // (3.0e10 flops); METIS took 16.4 s and 10.1 s (2.6e10 flops), CHOLMOD's nested dissection
  // 19.1 s and 10.2 s. AMD is therefore the faster ordering for the whole solve.
  Ordering ordering = Ordering::kAmd;
  // Factorises A + shift * I instead of A.
  double shift = 0.0;
};

// A CHOLMOD factorisation with the given options. It prints nothing: CHOLMOD's messages are off.
// kFailed is returned for input CHOLMOD rejects; kOutOfMemory when it runs out of memory or the
// problem is too large for its integer type; kNotPositiveDefinite when a pivot is not positive
// (Cholesky) or is zero (LDL^T).
std::unique_ptr<SparseFactorization> makeCholmodFactorization(const CholmodOptions& options);

}  // namespace zo::sparse
