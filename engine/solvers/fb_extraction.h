// Foreground and background extraction over the engine's two kinds of planes: for every pixel of
// a region with a known alpha matte, the foreground colour F (or background colour B) whose alpha
// blend with the other reproduces the observed colour, written back over the colour planes in
// place. Both overloads solve the same least-squares system (solvers/fb_solve.h); they differ in
// how the region's edge takes part and in how failures are reported. The recovery after a compute
// uses the engine-image overload on quarter-size tiles, the cell-wise recovery the matrix overload
// on cells of at most 80 x 80 pixels.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "image/img.h"
#include "solvers/sparse_factor.h"

namespace zo {

// Engine-image overload. The region is planes[0]'s region of interest (W x H); the three planes'
// regions and the alpha image's region must all be W x H. Only pairs whose first pixel lies in
// the interior take part, and only the interior is written: the one-pixel frame of every plane
// keeps its input. `background` false writes F, true writes B. Reports 15 progress steps through
// gProgressObj. Returns 0 after writing the three planes. Systems of 20,000 coupled unknowns and
// more are solved by conjugate gradients (solvers/fb_iterative.h), whose bytes stay within one
// level of the direct factorisation's; should they not converge, the factorisation solves them.
// Throws, with the planes unchanged:
// - ZoBase::ZORC 6 (kDifferenceFilter) when W or H is below 3 or the regions differ in size;
// - ZoBase::ZORC 11 (kTransposeTooLarge) from 3,050,403 pixels on (the stacked system would need
//   more than 25 bits of rows);
// - the integers 121, 122 and 123 when the sparse factorisation fails in its analysis, its
//   numerical factorisation or its solve, and 125 when it runs out of memory;
// - std::bad_alloc when the assembly cannot get its memory.
int compFBExtract(GIMG<unsigned char>* const planes[3], bool background,
                  GIMG<unsigned char>& alpha);

// The engine-image overload with its 15 progress steps handed to `step` (which may be empty)
// instead of gProgressObj, for callers that solve several regions at once on worker threads and
// report from their own thread. Everything else is as above; several calls may run at once on
// different planes.
int compFBExtract(GIMG<unsigned char>* const planes[3], bool background, GIMG<unsigned char>& alpha,
                  const std::function<void()>& step);

// Matrix overload. `planes` must hold exactly three CV_8UC1 matrices of one size and `alpha` one
// CV_8UC1 matrix of that size (W x H taken from planes[0]). Every pair inside the region takes part
// and every pixel is written. Reports 15 progress steps through gProgressObj; an empty region
// returns at once. Returns 0 after writing the three planes.
// Throws, as const char*, with the planes unchanged:
// - "ERROR - ZCFMatt::CompFBExtract - Input data incompatible..." for an alpha that is not
//   CV_8UC1, a vector that does not hold three matrices, or sizes that differ;
// - "ERROR - ZCFMatt::CompFBExtract - Input image need to be 8U..." for a plane that is not
// CV_8UC1;
// - "ERROR - ZCFMatt::CompFBExtract - scsrMTranspose_m_n_over25bits" from 3,050,403 pixels on;
// - "ERROR -  ZCFMatt::CompFBExtract - during symbolic factorization", "... during numerical
//   factorization" and "... during solution" when the factorisation fails in that phase.
// Running out of memory leaves as std::bad_alloc.
int compFBExtract(std::vector<cv::Mat>& planes, bool background, cv::Mat& alpha);

// Test seam: makes both overloads factorise with what `factory` makes, for systems of every size
// (no conjugate gradients), until it is called again with an empty factory. By default they
// factorise with CHOLMOD's simplicial L D L^T with AMD ordering: the normal matrix is positive definite (it carries a ridge), and column-by-column factorisation
// needs no BLAS threads, so several extractions may run at once on different threads. On 80 x 80
// cells it was twice as fast as the supernodal factorisation on one thread, and the supernodal
// one slowed by an order of magnitude when its BLAS threads met a busy machine.
void setExtractionFactorizationForTesting(sparse::FactorizationFactory factory);

}  // namespace zo
