/*
 * Extracts a foreground or background from three 8-bit colour planes and an alpha plane by handing
 * them to fb::solveForeground, and turns its failure codes into exceptions. The engine-image
 * overload needs every region at least 3 x 3 and of one size, and throws ZoBase codes or the
 * integers 121, 122, 123 or 125. The cv::Mat overload checks type and size, returns 0 on empty
 * input and throws strings or std::bad_alloc. Both build their solvers through makeFactorization,
 * which uses the factory set by setExtractionFactorizationForTesting when there is one and CHOLMOD
 * otherwise.
 */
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

// The default step callback: each step the solve reports is forwarded to the global progress
// object.
void progressStep()
{
  gProgressObj.progStep();
}

sparse::FactorizationFactory& testFactory()
{
  // Function-local static, so it exists before first use; it stays empty until the testing setter
  // stores a factory, and every later call in the process sees that one.
  static sparse::FactorizationFactory factory;
  return factory;
}

std::unique_ptr<sparse::SparseFactorization> makeFactorization()
{
  // An installed test factory takes precedence over CHOLMOD.
  if (testFactory()) return testFactory()();
  sparse::CholmodOptions options;
  // Simplicial L D L^T, which per its header accepts negative pivots and fails only on a zero one.
  options.method = sparse::CholmodOptions::Method::kSimplicialLdlt;
  options.ordering = sparse::CholmodOptions::Ordering::kAmd;
  return sparse::makeCholmodFactorization(options);
}

// From this many coupled unknowns the engine-image overload (the quarter-size tiles of the
// recovery after a compute, 30k to 370k unknowns on photos of 10 to 14 megapixels) solves by
// conjugate gradients; smaller systems and the matrix overload's cells (at most 12,800 unknowns)
// keep the direct factorisation. A test factory makes every size direct.
constexpr int kIterativeFrom = 20000;

int iterativeFrom()
{
  // Returns 0 when a test factory is set; the comment above says a test factory makes every size
  // direct.
  return testFactory() ? 0 : kIterativeFrom;
}

}  // namespace

int compFBExtract(GIMG<unsigned char>* const planes[3], bool background, GIMG<unsigned char>& alpha)
{
  // Same solve, with the global progress object as the step callback.
  return compFBExtract(planes, background, alpha, progressStep);
}

int compFBExtract(GIMG<unsigned char>* const planes[3], bool background, GIMG<unsigned char>& alpha,
                  const std::function<void()>& step)
{
  const int w = planes[0]->roiW;
  const int h = planes[0]->roiH;
  // Sizes are compared on the regions of interest, not on the whole images.
  bool sameSize = alpha.roiW == w && alpha.roiH == h;
  for (int c = 1; c < 3; ++c) sameSize = sameSize && planes[c]->roiW == w && planes[c]->roiH == h;
  if (w < 3 || h < 3 || !sameSize) {
    if (step) step();  // the direction masks come before the difference filters refuse
    throw ZoBase::kDifferenceFilter;
  }
  // The pixel count is formed in long long, so a large w * h cannot overflow int before the check.
  if (!fb::stackedRowsFit(static_cast<long long>(w) * h)) throw ZoBase::kTransposeTooLarge;

  std::array<fb::Plane, 3> views;
  // Each view is the region's first pixel and its row step.
  for (int c = 0; c < 3; ++c) views[c] = {planes[c]->roiData, planes[c]->step};
  // This overload passes EdgeRule::InteriorOnly and the iterative threshold; the cv::Mat one
  // passes WholeRegion and neither the caller's callback nor the threshold.
  switch (fb::solveForeground(views, alpha.roiData, alpha.step, w, h, background,
                              fb::EdgeRule::InteriorOnly, step, makeFactorization,
                              iterativeFrom())) {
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
  // Reached only for a value outside the enumerators handled above.
  return 0;
}

int compFBExtract(std::vector<cv::Mat>& planes, bool background, cv::Mat& alpha)
{
  static const char* const kIncompatible =
      "ERROR - ZCFMatt::CompFBExtract - Input data incompatible...";
  // Types and plane count are checked before any size is read.
  if (alpha.type() != CV_8UC1 || planes.size() != 3) throw kIncompatible;
  for (const cv::Mat& p : planes)
    if (p.type() != CV_8UC1) throw "ERROR - ZCFMatt::CompFBExtract - Input image need to be 8U...";
  const int w = planes[0].cols;
  const int h = planes[0].rows;
  for (const cv::Mat& p : planes)
    if (p.cols != w || p.rows != h || p.dims > 2) throw kIncompatible;
  if (alpha.cols != w || alpha.rows != h || alpha.dims > 2) throw kIncompatible;
  // Empty input returns 0 only after the type and size checks, so mismatched empty inputs still
  // throw.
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
      // Running out of memory surfaces as std::bad_alloc rather than a message string.
      throw std::bad_alloc();
  }
  return 0;
}

void setExtractionFactorizationForTesting(sparse::FactorizationFactory factory)
{
  // Replaces any earlier factory; an empty one restores CHOLMOD and the iterative threshold.
  testFactory() = std::move(factory);
}

}  // namespace zo
