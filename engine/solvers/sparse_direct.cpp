// The direct solver wrappers: validation and conversion of the caller's one-based upper-triangle
// rows into the back end's matrix, the three phases with their progress steps, and the mapping of
// outcomes to the wrappers' results and thrown codes.
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "solvers/large_alloc.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"
#include "solvers/sparse_solvers.h"

namespace {

using zo::sparse::FactorStatus;
using zo::sparse::SparseFactorization;
using zo::sparse::SymmetricMatrix;

constexpr int kAnalysisFailed = 121;
constexpr int kFactorisationFailed = 122;
constexpr int kSolveFailed = 123;

enum class Phase { kAnalysis, kFactorisation, kSolve };

int codeOf(Phase phase)
{
  switch (phase) {
    case Phase::kAnalysis:
      return kAnalysisFailed;
    case Phase::kFactorisation:
      return kFactorisationFailed;
    default:
      return kSolveFailed;
  }
}

// True when (ia, ja) is a well-formed one-based upper triangle of an n x n matrix with every
// diagonal present and columns ascending.
bool wellFormedUpper(int n, const int* ia, const int* ja)
{
  if (ia[0] != 1) return false;
  for (int i = 0; i < n; ++i) {
    const int begin = ia[i];
    const int end = ia[i + 1];
    if (end <= begin) return false;  // every row holds at least its diagonal
    if (ja[begin - 1] != i + 1) return false;
    for (int k = begin; k < end - 1; ++k) {
      if (ja[k] <= ja[k - 1] || ja[k] > n) return false;
    }
  }
  return true;
}

// The caller's rows as the back end's lower-triangle columns (the same storage, zero-based).
template <class T>
SymmetricMatrix toSymmetric(int n, const T* a, const int* ia, const int* ja)
{
  SymmetricMatrix m;
  m.n = n;
  const int nnz = ia[n] - 1;
  m.colStart.reserve(static_cast<size_t>(n) + 1);
  m.rowIndex.reserve(static_cast<size_t>(nnz));
  m.values.reserve(static_cast<size_t>(nnz));
  for (int i = 0; i <= n; ++i) m.colStart.push_back(ia[i] - 1);
  for (int k = 0; k < nnz; ++k) {
    m.rowIndex.push_back(ja[k] - 1);
    m.values.push_back(static_cast<double>(a[k]));
  }
  return m;
}

// Outcome of a whole direct solve.
struct DirectOutcome {
  bool outOfMemory = false;
  Phase phase = Phase::kAnalysis;  // where it ran out of memory
};

// What a solve gives for a singular matrix.
enum class Singular {
  kRefuse,        // a failed factorisation (122), as for any matrix that cannot be factorised
  kSemidefinite,  // the semi-definite answer: unconstrained parts solve to 0
};

bool allFinite(const zo::mem::LargeVector<double>& values)
{
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Runs the three phases on `m` and `rhs` (n x nrhs doubles, solved in place). Throws the phase's
// code on a failure other than memory; reports memory exhaustion in the result. The factorisation
// is released before this returns or throws. `stepAfterAnalysis` selects whether the analysis is
// followed by a progress step. With kRefuse, a matrix holding a value that is not finite, or one
// with a zero pivot, fails its factorisation, and a solution that is not finite fails the solve
// (the wrappers solve a copy of the caller's values and write back only on success).
DirectOutcome runPhases(const SymmetricMatrix& m, double* rhs, int nrhs, bool stepAfterAnalysis,
                        Singular singular)
{
  const bool refuse = singular == Singular::kRefuse;
  DirectOutcome out;
  std::unique_ptr<SparseFactorization> factor;
  try {
    factor = zo::sparse::makeDirectFactorization(!refuse);
  } catch (const std::bad_alloc&) {
    out.outOfMemory = true;
    return out;
  }

  auto check = [&](FactorStatus st, Phase phase) {
    if (st == FactorStatus::kOk) return true;
    if (st == FactorStatus::kOutOfMemory) {
      out.outOfMemory = true;
      out.phase = phase;
      return false;
    }
    throw codeOf(phase);
  };

  if (!check(factor->analyze(m), Phase::kAnalysis)) return out;
  if (stepAfterAnalysis) gProgressObj.progStep();
  if (refuse && !allFinite(m.values)) throw kFactorisationFailed;
  if (!check(factor->factorize(m), Phase::kFactorisation)) return out;
  gProgressObj.progStep();
  if (!check(factor->solve(rhs, nrhs), Phase::kSolve)) return out;
  if (refuse) {
    const size_t count = static_cast<size_t>(m.n) * static_cast<size_t>(nrhs);
    for (size_t k = 0; k < count; ++k)
      if (!std::isfinite(rhs[k])) throw kSolveFailed;
  }
  factor.reset();  // release the factor before reporting the last step
  gProgressObj.progStep();
  return out;
}

// Validates the caller's matrix, converts it and runs the phases (see runPhases). Every buffer is
// released before this returns or throws.
template <class T>
DirectOutcome solveDirect(int n, const T* a, const int* ia, const int* ja, double* rhs, int nrhs,
                          int mtype, bool stepAfterAnalysis)
{
  if (n < 1 || nrhs < 1 || a == nullptr || ia == nullptr || ja == nullptr || rhs == nullptr ||
      (mtype != kSparseRealSymmetricPosDef && mtype != kSparseRealSymmetricIndefinite) ||
      !wellFormedUpper(n, ia, ja)) {
    throw kAnalysisFailed;
  }
  SymmetricMatrix m;
  try {
    m = toSymmetric(n, a, ia, ja);
  } catch (const std::bad_alloc&) {
    DirectOutcome out;
    out.outOfMemory = true;
    return out;
  }
  return runPhases(m, rhs, nrhs, stepAfterAnalysis, Singular::kRefuse);
}

// True when m is a well-formed lower triangle in zero-based columns (see SymmetricMatrix).
bool wellFormedLower(const SymmetricMatrix& m)
{
  const int n = m.n;
  if (n < 1 || m.colStart.size() != static_cast<size_t>(n) + 1 || m.colStart[0] != 0) return false;
  const size_t count = static_cast<size_t>(m.colStart[n]);
  if (m.rowIndex.size() < count || m.values.size() < count) return false;
  for (int j = 0; j < n; ++j) {
    const int begin = m.colStart[j];
    const int end = m.colStart[j + 1];
    if (end <= begin || m.rowIndex[begin] != j) return false;
    for (int k = begin + 1; k < end; ++k) {
      if (m.rowIndex[k] <= m.rowIndex[k - 1] || m.rowIndex[k] >= n) return false;
    }
  }
  return true;
}

// The single-precision solve shared by pardisoSolver, pardisoSolverIC and pardisoSolverOOC:
// the solution replaces b. Returns false when memory ran out.
bool solveSingle(int n, float* a, int* ia, int* ja, float* b, int nrhs, int mtype)
{
  if (n < 1 || nrhs < 1 || b == nullptr) throw kAnalysisFailed;
  zo::mem::LargeArray<double> rhs;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(nrhs);
  try {
    rhs = zo::mem::makeLargeArray<double>(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t k = 0; k < count; ++k) rhs[k] = b[k];
  const DirectOutcome out = solveDirect(n, a, ia, ja, rhs.get(), nrhs, mtype, true);
  if (out.outOfMemory) return false;
  for (size_t k = 0; k < count; ++k) b[k] = static_cast<float>(rhs[k]);
  return true;
}

}  // namespace

int zo::sparse::solveDirectInPlace(const SymmetricMatrix& a, double* b, int nrhs)
{
  if (nrhs < 1 || b == nullptr || !wellFormedLower(a)) throw kAnalysisFailed;
  return runPhases(a, b, nrhs, true, Singular::kSemidefinite).outOfMemory ? 1 : 0;
}

int pardisoSolver(int n, float* a, int* ia, int* ja, float* b, float* /*x*/, int nrhs, int mtype)
{
  return solveSingle(n, a, ia, ja, b, nrhs, mtype) ? 0 : 1;
}

int pardisoSolverIC(int n, float* a, int* ia, int* ja, float* b, float* /*x*/, int nrhs, int mtype)
{
  return solveSingle(n, a, ia, ja, b, nrhs, mtype) ? 1 : 0;
}

int pardisoSolverOOC(int n, float* a, int* ia, int* ja, float* b, float* /*x*/, int nrhs, int mtype)
{
  return solveSingle(n, a, ia, ja, b, nrhs, mtype) ? 1 : 0;
}

int pardisoSolverIC(int n, double* a, int* ia, int* ja, double* b, double* x, int nrhs, int mtype)
{
  if (n < 1 || nrhs < 1 || b == nullptr || x == nullptr) throw kAnalysisFailed;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(nrhs);
  zo::mem::LargeArray<double> rhs;
  try {
    rhs = zo::mem::makeLargeArray<double>(count);
  } catch (const std::bad_alloc&) {
    throw kAnalysisFailed;
  }
  for (size_t k = 0; k < count; ++k) rhs[k] = b[k];
  const DirectOutcome out = solveDirect(n, a, ia, ja, rhs.get(), nrhs, mtype, false);
  if (out.outOfMemory) throw codeOf(out.phase);
  for (size_t k = 0; k < count; ++k) x[k] = rhs[k];
  return 1;
}
