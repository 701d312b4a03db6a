// CHOLMOD back end of the direct sparse solver. This is the only file that includes cholmod.h.
#include "solvers/cholmod_factor.h"

#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zo::sparse {
namespace {

// Owns one cholmod_common for the lifetime of a factorisation (CHOLMOD's workspace lives there).
class CholmodCommon {
 public:
  CholmodCommon() { cholmod_start(&common_); }
  ~CholmodCommon() { cholmod_finish(&common_); }
  CholmodCommon(const CholmodCommon&) = delete;
  CholmodCommon& operator=(const CholmodCommon&) = delete;
  cholmod_common* get() { return &common_; }

 private:
  cholmod_common common_;
};

// Owns a cholmod_factor; frees it with the common it was made with.
class CholmodFactorHandle {
 public:
  explicit CholmodFactorHandle(cholmod_common* common) : common_(common) {}
  ~CholmodFactorHandle() { reset(nullptr); }
  CholmodFactorHandle(const CholmodFactorHandle&) = delete;
  CholmodFactorHandle& operator=(const CholmodFactorHandle&) = delete;
  cholmod_factor* get() const { return factor_; }
  void reset(cholmod_factor* factor)
  {
    if (factor_ != nullptr) cholmod_free_factor(&factor_, common_);
    factor_ = factor;
  }

 private:
  cholmod_common* common_;
  cholmod_factor* factor_ = nullptr;
};

// Owns a cholmod_dense.
class CholmodDenseHandle {
 public:
  CholmodDenseHandle(cholmod_dense* dense, cholmod_common* common) : dense_(dense), common_(common)
  {
  }
  ~CholmodDenseHandle()
  {
    if (dense_ != nullptr) cholmod_free_dense(&dense_, common_);
  }
  CholmodDenseHandle(const CholmodDenseHandle&) = delete;
  CholmodDenseHandle& operator=(const CholmodDenseHandle&) = delete;
  cholmod_dense* get() const { return dense_; }

 private:
  cholmod_dense* dense_;
  cholmod_common* common_;
};

// Threads for the numerical phases. CHOLMOD's supernodal code opens an OpenMP region of its own
// for every large supernode and calls the BLAS, which opens one per call, so a factorisation makes
// thousands of short parallel regions. With every core busy those regions stall on descheduled
// threads: on a shared 8-core machine at load 20-28, GT01 of the alphamatting set factorised in
// 0.30 s on one thread against 44.7 s threaded, and GT01 enlarged 4 times (0.66 million unknowns)
// in 7.0 s against more than 120 s. Threads therefore only serve large factorisations on a machine
// with idle cores; everything else runs on the calling thread.
constexpr double kThreadedFlops = 1e9;

// The threads for a factorisation of `flops` floating-point operations: 1 below kThreadedFlops,
// inside a parallel region, or when the cores are busy; otherwise the idle cores (cores less the
// one-minute load average), at most the OpenMP maximum.
int threadsFor(double flops)
{
  if (!(flops >= kThreadedFlops) || omp_in_parallel()) return 1;
  double load = 0.0;
  if (getloadavg(&load, 1) != 1) return 1;
  const int idle = omp_get_num_procs() - static_cast<int>(std::lround(load));
  return std::clamp(idle, 1, omp_get_max_threads());
}

// Sets the calling thread's OpenMP team size for the scope's regions (CHOLMOD's and the BLAS's);
// with one thread no region of the scope starts a team at all. The settings belong to the calling
// thread, so other threads are not affected; they are restored when the scope ends.
class OpenMpThreads {
 public:
  explicit OpenMpThreads(int threads)
      : levels_(omp_get_max_active_levels()), threads_(omp_get_max_threads())
  {
    if (threads <= 1) omp_set_max_active_levels(0);
    omp_set_num_threads(std::max(threads, 1));
  }
  ~OpenMpThreads()
  {
    omp_set_num_threads(threads_);
    omp_set_max_active_levels(levels_);
  }
  OpenMpThreads(const OpenMpThreads&) = delete;
  OpenMpThreads& operator=(const OpenMpThreads&) = delete;

 private:
  int levels_;
  int threads_;
};

FactorStatus statusOf(int cholmodStatus)
{
  switch (cholmodStatus) {
    case CHOLMOD_OK:
    case CHOLMOD_DSMALL:  // a tiny pivot is a warning only; the factor is usable
      return FactorStatus::kOk;
    case CHOLMOD_OUT_OF_MEMORY:
    case CHOLMOD_TOO_LARGE:
      return FactorStatus::kOutOfMemory;
    case CHOLMOD_NOT_POSDEF:
      return FactorStatus::kNotPositiveDefinite;
    default:
      return FactorStatus::kFailed;
  }
}

// A header over the caller's matrix as CHOLMOD's symmetric lower-triangle sparse type. CHOLMOD
// only reads it; it never frees or keeps it.
cholmod_sparse headerOver(const SymmetricMatrix& a)
{
  cholmod_sparse s{};
  s.nrow = static_cast<size_t>(a.n);
  s.ncol = static_cast<size_t>(a.n);
  s.nzmax = a.values.size();
  s.p = const_cast<int*>(a.colStart.data());
  s.i = const_cast<int*>(a.rowIndex.data());
  s.nz = nullptr;
  s.x = const_cast<double*>(a.values.data());
  s.z = nullptr;
  s.stype = -1;  // lower triangle stored
  s.itype = CHOLMOD_INT;
  s.xtype = CHOLMOD_REAL;
  s.dtype = CHOLMOD_DOUBLE;
  s.sorted = 1;
  s.packed = 1;
  return s;
}

class CholmodFactorization final : public SparseFactorization {
 public:
  explicit CholmodFactorization(const CholmodOptions& options)
      : options_(options), factor_(common_.get())
  {
    cholmod_common* c = common_.get();
    c->print = 0;  // the engine prints nothing
    c->error_handler = nullptr;
    c->nmethods = 1;
    c->method[0].ordering =
        options.ordering == CholmodOptions::Ordering::kMetis ? CHOLMOD_METIS : CHOLMOD_AMD;
    c->postorder = 1;
    if (options.method == CholmodOptions::Method::kSupernodalCholesky) {
      c->supernodal = CHOLMOD_SUPERNODAL;
      c->final_ll = 1;
    } else {
      c->supernodal = CHOLMOD_SIMPLICIAL;
      c->final_ll = 0;
    }
  }

  FactorStatus analyze(const SymmetricMatrix& a) override
  {
    cholmod_common* c = common_.get();
    cholmod_sparse s = headerOver(a);
    cholmod_factor* f = nullptr;
    {
      OpenMpThreads serial(1);
      f = cholmod_analyze(&s, c);
    }
    if (f == nullptr) {
      const FactorStatus st = statusOf(c->status);
      return st == FactorStatus::kOk ? FactorStatus::kFailed : st;
    }
    factor_.reset(f);
    n_ = a.n;
    threads_ = threadsFor(c->fl);
    return FactorStatus::kOk;
  }

  FactorStatus factorize(const SymmetricMatrix& a) override
  {
    if (factor_.get() == nullptr) return FactorStatus::kFailed;
    cholmod_common* c = common_.get();
    cholmod_sparse s = headerOver(a);
    double beta[2] = {options_.shift, 0.0};
    int ok = 0;
    {
      OpenMpThreads threads(threads_);
      ok = cholmod_factorize_p(&s, beta, nullptr, 0, factor_.get(), c);
    }
    if (c->status == CHOLMOD_NOT_POSDEF || factor_.get()->minor < factor_.get()->n) {
      return FactorStatus::kNotPositiveDefinite;
    }
    if (!ok) {
      const FactorStatus st = statusOf(c->status);
      return st == FactorStatus::kOk ? FactorStatus::kFailed : st;
    }
    factored_ = true;
    return statusOf(c->status);
  }

  FactorStatus solve(double* b, int nrhs) override
  {
    if (!factored_ || nrhs < 1) return FactorStatus::kFailed;
    cholmod_common* c = common_.get();
    cholmod_dense rhs{};
    rhs.nrow = static_cast<size_t>(n_);
    rhs.ncol = static_cast<size_t>(nrhs);
    rhs.nzmax = rhs.nrow * rhs.ncol;
    rhs.d = rhs.nrow;
    rhs.x = b;
    rhs.z = nullptr;
    rhs.xtype = CHOLMOD_REAL;
    rhs.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* solution = nullptr;
    {
      OpenMpThreads threads(threads_);
      solution = cholmod_solve(CHOLMOD_A, factor_.get(), &rhs, c);
    }
    CholmodDenseHandle x(solution, c);
    if (x.get() == nullptr) {
      const FactorStatus st = statusOf(c->status);
      return st == FactorStatus::kOk ? FactorStatus::kFailed : st;
    }
    const double* out = static_cast<const double*>(x.get()->x);
    const size_t count = rhs.nzmax;
    for (size_t k = 0; k < count; ++k) b[k] = out[k];
    return FactorStatus::kOk;
  }

 private:
  CholmodOptions options_;
  CholmodCommon common_;
  CholmodFactorHandle factor_;
  int n_ = 0;
  int threads_ = 1;
  bool factored_ = false;
};

}  // namespace

std::unique_ptr<SparseFactorization> makeCholmodFactorization(const CholmodOptions& options)
{
  return std::make_unique<CholmodFactorization>(options);
}

}  // namespace zo::sparse
