// CHOLMOD back end of the direct sparse solver. This is the only file that includes cholmod.h.
#include "solvers/cholmod_factor.h"

#include "solvers/large_alloc.h"
#include "solvers/test_hooks.h"

#include <cholmod.h>
#include <omp.h>

#include <cstddef>
#include <mutex>

// LAPACK's Cholesky factorisation, from the BLAS library CHOLMOD runs on.
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);

namespace zo::sparse {
namespace {

// ---- The BLAS work buffer ----
//
// OpenBLAS takes a work buffer of 128 MB (measured: the address space grows by 128 MB on the
// first LAPACK or level-3 call and by nothing on later ones) the first time one of its routines
// needs one, keeps it for the life of the process and lends it to every later call made while it
// is free. When that buffer cannot be mapped (an address-space cap, strict overcommit) OpenBLAS
// retries forever, so a supernodal factorisation (dpotrf, dsyrk, dgemm, dtrsm per supernode)
// started without it would hang its host. The buffer is therefore taken once, before the first
// supernodal factorisation, by a 1 x 1 Cholesky call on the thread that factorises, and only after
// a mapping of its size (and some slack for the call itself) was shown to be possible. CHOLMOD's
// BLAS calls run one at a time on the factorising thread (see SerialOpenMp), so the one buffer is
// all they ever need. Taking it costs one system call pair and one page of work, once per process.
//
// When the buffer cannot be had, the factorisation is analysed again as a simplicial one, which
// calls no BLAS routine: it needs no more memory than the supernodal factor (CHOLMOD answers
// kOutOfMemory when even that does not fit) and gives the same factor, only more slowly.
constexpr std::size_t kBlasWorkBufferProbeBytes = std::size_t{136} << 20;

bool blasWorkBufferReady()
{
  static std::mutex mutex;
  static bool ready = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (test_hooks::blasWorkBufferDenied()) return false;
  if (ready) return true;
  if (!mem::canMapBytes(kBlasWorkBufferProbeBytes)) return false;
  double one = 1.0;
  const int n = 1;
  int info = 0;
  const char lower = 'L';
  dpotrf_(&lower, &n, &one, &n, &info);
  ready = true;
  return true;
}

// CHOLMOD allocates through SuiteSparse's allocator hooks; they are pointed at the engine's large
// allocator once, before the first CHOLMOD call, and never reset (blocks outstanding anywhere stay
// valid: largeFree and largeRealloc also take blocks that came from malloc). The factor, the
// permuted copies of the matrix and the workspace of a matting system are all fresh memory. With
// these hooks and the engine's own large arrays, the cf run of the matting benchmark (20 photos,
// trimap1) made 34k page faults instead of 468k and took 6.4-7.9 s instead of 10.5 s.
void useLargeAllocator()
{
  static std::once_flag once;
  std::call_once(once, [] {
    SuiteSparse_config.malloc_func = &mem::largeMalloc;
    SuiteSparse_config.calloc_func = &mem::largeCalloc;
    SuiteSparse_config.realloc_func = &mem::largeRealloc;
    SuiteSparse_config.free_func = &mem::largeFree;
  });
}

// Owns one cholmod_common for the lifetime of a factorisation (CHOLMOD's workspace lives there).
class CholmodCommon {
 public:
  CholmodCommon()
  {
    useLargeAllocator();
    cholmod_start(&common_);
  }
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

// Runs the scope's OpenMP regions (CHOLMOD's and the BLAS's) on the calling thread alone: no
// region of the scope starts a team. The settings belong to the calling thread, so other threads
// are not affected; they are restored when the scope ends.
//
// CHOLMOD's supernodal code opens an OpenMP region for every large supernode and the BLAS one per
// call, so a factorisation makes thousands of short parallel regions, and on this machine they
// cost far more than they bring. Idle 8-core machine, OpenBLAS 0.3.21 (OpenMP), GT04 of the
// alphamatting set (178k unknowns, 6.6e9 flops): factorised in 0.57-0.85 s on one thread, 1.7-1.9 s
// on 2, 0.63-0.78 s on 4 and 3.4-3.7 s on 8; GT01 enlarged 4 times (617k unknowns, 1.7e10 flops)
// in 2.6 s on one thread, 2.9 s on 4 and 12.3 s on 8. Every phase therefore runs on one thread.
class SerialOpenMp {
 public:
  SerialOpenMp() : levels_(omp_get_max_active_levels()), threads_(omp_get_max_threads())
  {
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
  }
  ~SerialOpenMp()
  {
    omp_set_num_threads(threads_);
    omp_set_max_active_levels(levels_);
  }
  SerialOpenMp(const SerialOpenMp&) = delete;
  SerialOpenMp& operator=(const SerialOpenMp&) = delete;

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
    // Supernodal amalgamation: CHOLMOD merges a supernode into its parent when the merged block
    // stays under nrelax[1] columns with at most zrelax[0] of it zero (default 16). Merging up to
    // 24 columns gives the BLAS larger blocks: the whole cf run of the matting benchmark (20
    // photos, trimap1, loading included) took 6.6 s instead of 7.3 s (mean of 3 runs), with GT01
    // enlarged 4 times at a peak of 1173 MB instead of 1141 MB. Wider settings (24 to 32 columns up
    // to 64, more zeros allowed) ran as fast but raised that peak above 1200 MB.
    c->nrelax[1] = 24;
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
      SerialOpenMp serial;
      f = cholmod_analyze(&s, c);
    }
    if (f == nullptr) {
      const FactorStatus st = statusOf(c->status);
      return st == FactorStatus::kOk ? FactorStatus::kFailed : st;
    }
    factor_.reset(f);
    n_ = a.n;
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
      SerialOpenMp serial;
      if (factor_.get()->is_super && !blasWorkBufferReady()) {
        // No BLAS work buffer: the same ordering, factorised column by column.
        c->supernodal = CHOLMOD_SIMPLICIAL;
        cholmod_factor* simplicial = cholmod_analyze(&s, c);
        if (simplicial == nullptr) {
          const FactorStatus st = statusOf(c->status);
          return st == FactorStatus::kOk ? FactorStatus::kFailed : st;
        }
        factor_.reset(simplicial);
      }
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
      SerialOpenMp serial;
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
  bool factored_ = false;
};

}  // namespace

std::unique_ptr<SparseFactorization> makeCholmodFactorization(const CholmodOptions& options)
{
  return std::make_unique<CholmodFactorization>(options);
}

}  // namespace zo::sparse
