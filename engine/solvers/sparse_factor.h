// The engine's direct sparse solver behind one small interface: a symmetric matrix in a form every
// back end can read, an abstract factorisation with the three phases the solver wrappers report
// (analysis, numerical factorisation, solve), and the factory that the wrappers use to get one.
//
// Back ends live in their own file pairs (cholmod_factor.h is the production one); refinements such
// as the semi-definite fallback (semidefinite_fallback.h) wrap a back end rather than living inside
// it. Numerical outcomes are values (FactorStatus), never exceptions; only the wrappers in
// sparse_solvers.h turn them into the engine's thrown codes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "solvers/large_alloc.h"

namespace zo::sparse {

// A real symmetric n x n matrix given by its lower triangle in zero-based compressed sparse
// columns: column j holds the rows i >= j, ascending, its diagonal first. This is the same storage
// as the upper triangle in compressed sparse rows (row i holding the columns j >= i), which is what
// the solver wrappers receive, so the conversion is a shift of the indices to zero base. The arrays
// come from the engine's large allocator (large_alloc.h): a matting system's matrix is tens of
// megabytes of fresh memory.
struct SymmetricMatrix {
  int n = 0;
  mem::LargeVector<int> colStart;   // n + 1 offsets into rowIndex and values; colStart[0] = 0
  mem::LargeVector<int> rowIndex;   // zero-based row of each stored entry
  mem::LargeVector<double> values;  // value of each stored entry
};

// Outcome of one phase of a factorisation.
enum class FactorStatus {
  kOk,
  kOutOfMemory,          // the back end could not get the memory it needed (nothing is leaked)
  kNotPositiveDefinite,  // the numerical factorisation met a pivot it cannot use
  kFailed,               // any other failure (invalid input, a breakdown of the back end)
};

// One factorisation of one matrix. The phases run in order: analyze, then factorize, then solve
// (solve may run several times). Every resource is held by the object and released when it is
// destroyed, whatever happened before. The matrix passed to analyze and factorize must stay alive
// and unchanged until factorize returns. Objects are neither copyable nor shareable between
// threads.
class SparseFactorization {
 public:
  virtual ~SparseFactorization() = default;
  SparseFactorization() = default;
  SparseFactorization(const SparseFactorization&) = delete;
  SparseFactorization& operator=(const SparseFactorization&) = delete;

  // Symbolic analysis of the sparsity pattern (fill-reducing ordering, structure of the factor).
  virtual FactorStatus analyze(const SymmetricMatrix& a) = 0;
  // Numerical factorisation of the analysed matrix.
  virtual FactorStatus factorize(const SymmetricMatrix& a) = 0;
  // Solves A X = B in place: b holds n x nrhs values, column after column, and receives X.
  // On a failure b keeps its contents.
  virtual FactorStatus solve(double* b, int nrhs) = 0;
};

// The solve of pardisoSolver (sparse_solvers.h) for a matrix already in this form, for the
// closed-form matting solve: solves A X = B in place in b (n x nrhs values) with the factorisation
// of makeDirectFactorization, making the same progress steps. Unlike pardisoSolver it accepts a
// singular positive semi-definite matrix and returns its semi-definite answer (the unconstrained
// parts solve to 0; see semidefinite_fallback.h). Returns 0, or 1 when memory runs out; throws 121
// when the analysis fails or the matrix is malformed (nrhs < 1 or b null included), 122 when the
// factorisation fails, 123 when the solve fails. The factorisation is released before this returns
// or throws.
int solveDirectInPlace(const SymmetricMatrix& a, double* b, int nrhs);

using FactorizationFactory = std::function<std::unique_ptr<SparseFactorization>()>;

// The factorisation the solver wrappers use: CHOLMOD's supernodal Cholesky wrapped in the
// semi-definite fallback, unless a test has installed another factory. With `shiftSingular` off
// the fallback stops at L D L^T, so a matrix with a zero pivot fails to factorise.
std::unique_ptr<SparseFactorization> makeDirectFactorization(bool shiftSingular = true);

// Test seam: makes makeDirectFactorization return what `factory` makes, until it is called again
// with an empty factory. Not thread-safe; tests call it around their solves only.
void setDirectFactorizationFactoryForTesting(FactorizationFactory factory);

}  // namespace zo::sparse
