#include "solvers/fb_extraction.h"

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "solvers/cholmod_factor.h"
#include "solvers/fb_solve.h"
#include "solvers/last_error.h"
#include "solvers/progress.h"

namespace zo {

namespace {

void progressStep()
{
  gProgressObj.progStep();
}

sparse::FactorizationFactory& testFactory()
{
  static sparse::FactorizationFactory factory;
  return factory;
}

// Below this many unknowns the simplicial L D L^T is the faster factorisation, from it on the
// supernodal Cholesky. A cell of the cell-wise recovery (80 x 80 pixels, at most 12,800
// unknowns) stays simplicial; a quarter-size tile of the recovery after a compute (up to 431 x
// 431 pixels, typically 100k to 350k unknowns) is supernodal. On the tiles of GT04 enlarged 5
// times, one thread, the supernodal factorisation took the recovery from 19.7 s to 11.0 s
// (loaded machine) and gave the same bytes over the 20 photos of the set enlarged twice.
constexpr int kSupernodalFrom = 20000;

std::unique_ptr<sparse::SparseFactorization> makeCholmod(sparse::CholmodOptions::Method method)
{
  sparse::CholmodOptions options;
  options.method = method;
  options.ordering = sparse::CholmodOptions::Ordering::kAmd;
  return sparse::makeCholmodFactorization(options);
}

// Chooses the factorisation by the size of the system at its analysis: the simplicial L D L^T
// for small systems, the supernodal Cholesky for large ones. A supernodal factorisation that
// meets a pivot it cannot use (the ridge keeps the matrix positive definite, so only rounding
// could cause one) is replaced by the simplicial one, analysed and factorised afresh.
class SizedFactorization final : public sparse::SparseFactorization {
 public:
  sparse::FactorStatus analyze(const sparse::SymmetricMatrix& a) override
  {
    supernodal_ = a.n >= kSupernodalFrom;
    inner_ = makeCholmod(supernodal_ ? sparse::CholmodOptions::Method::kSupernodalCholesky
                                     : sparse::CholmodOptions::Method::kSimplicialLdlt);
    return inner_->analyze(a);
  }
  sparse::FactorStatus factorize(const sparse::SymmetricMatrix& a) override
  {
    if (!inner_) return sparse::FactorStatus::kFailed;
    sparse::FactorStatus s = inner_->factorize(a);
    if (s != sparse::FactorStatus::kNotPositiveDefinite || !supernodal_) return s;
    inner_.reset();
    supernodal_ = false;
    inner_ = makeCholmod(sparse::CholmodOptions::Method::kSimplicialLdlt);
    s = inner_->analyze(a);
    return s == sparse::FactorStatus::kOk ? inner_->factorize(a) : s;
  }
  sparse::FactorStatus solve(double* b, int nrhs) override
  {
    return inner_ ? inner_->solve(b, nrhs) : sparse::FactorStatus::kFailed;
  }

 private:
  std::unique_ptr<sparse::SparseFactorization> inner_;
  bool supernodal_ = false;
};

std::unique_ptr<sparse::SparseFactorization> makeFactorization()
{
  if (testFactory()) return testFactory()();
  return std::make_unique<SizedFactorization>();
}

}  // namespace

int compFBExtract(GIMG<unsigned char>* const planes[3], bool background, GIMG<unsigned char>& alpha)
{
  return compFBExtract(planes, background, alpha, progressStep);
}

int compFBExtract(GIMG<unsigned char>* const planes[3], bool background, GIMG<unsigned char>& alpha,
                  const std::function<void()>& step)
{
  const int w = planes[0]->roiW;
  const int h = planes[0]->roiH;
  bool sameSize = alpha.roiW == w && alpha.roiH == h;
  for (int c = 1; c < 3; ++c) sameSize = sameSize && planes[c]->roiW == w && planes[c]->roiH == h;
  if (w < 3 || h < 3 || !sameSize) {
    if (step) step();  // the direction masks come before the difference filters refuse
    throw ZoBase::kDifferenceFilter;
  }
  if (!fb::stackedRowsFit(static_cast<long long>(w) * h)) throw ZoBase::kTransposeTooLarge;

  std::array<fb::Plane, 3> views;
  for (int c = 0; c < 3; ++c) views[c] = {planes[c]->roiData, planes[c]->step};
  switch (fb::solveForeground(views, alpha.roiData, alpha.step, w, h, background,
                              fb::EdgeRule::InteriorOnly, step, makeFactorization)) {
    case fb::SolveFailure::None:
      return 0;
    case fb::SolveFailure::Analysis:
      throw 121;
    case fb::SolveFailure::Factorisation:
      throw 122;
    case fb::SolveFailure::Solution:
      throw 123;
    case fb::SolveFailure::OutOfMemory:
      throw 125;
  }
  return 0;
}

int compFBExtract(std::vector<cv::Mat>& planes, bool background, cv::Mat& alpha)
{
  static const char* const kIncompatible =
      "ERROR - ZCFMatt::CompFBExtract - Input data incompatible...";
  if (alpha.type() != CV_8UC1 || planes.size() != 3) throw kIncompatible;
  for (const cv::Mat& p : planes)
    if (p.type() != CV_8UC1) throw "ERROR - ZCFMatt::CompFBExtract - Input image need to be 8U...";
  const int w = planes[0].cols;
  const int h = planes[0].rows;
  for (const cv::Mat& p : planes)
    if (p.cols != w || p.rows != h || p.dims > 2) throw kIncompatible;
  if (alpha.cols != w || alpha.rows != h || alpha.dims > 2) throw kIncompatible;
  if (w == 0 || h == 0) return 0;
  if (!fb::stackedRowsFit(static_cast<long long>(w) * h))
    throw "ERROR - ZCFMatt::CompFBExtract - scsrMTranspose_m_n_over25bits";

  std::array<fb::Plane, 3> views;
  for (int c = 0; c < 3; ++c)
    views[c] = {planes[c].ptr<uint8_t>(0), static_cast<int>(planes[c].step[0])};
  switch (fb::solveForeground(views, alpha.ptr<uint8_t>(0), static_cast<int>(alpha.step[0]), w, h,
                              background, fb::EdgeRule::WholeRegion, progressStep,
                              makeFactorization)) {
    case fb::SolveFailure::None:
      return 0;
    case fb::SolveFailure::Analysis:
      throw "ERROR -  ZCFMatt::CompFBExtract - during symbolic factorization";
    case fb::SolveFailure::Factorisation:
      throw "ERROR -  ZCFMatt::CompFBExtract - during numerical factorization";
    case fb::SolveFailure::Solution:
      throw "ERROR -  ZCFMatt::CompFBExtract - during solution";
    case fb::SolveFailure::OutOfMemory:
      throw std::bad_alloc();
  }
  return 0;
}

void setExtractionFactorizationForTesting(sparse::FactorizationFactory factory)
{
  testFactory() = std::move(factory);
}

}  // namespace zo
