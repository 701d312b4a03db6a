// The least-squares core of foreground and background extraction: given three 8-bit colour planes
// and an alpha plane of one region, it estimates per pixel a foreground colour F and a background
// colour B whose alpha blend reproduces the observed colour, with priors that tie F (B) to the
// observed colour where the pixel is nearly opaque (transparent) and alpha-weighted smoothness
// along four directions. The public overloads over engine images and OpenCV matrices live in
// fb_extraction.h; this header exposes the pieces they share and that tests check directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "solvers/sparse_factor.h"

namespace zo::fb {

// Prior weights of a pixel with alpha a in [0, 1], computed in single precision:
// foreground 100 [a > 0.99] + 0.03 a [a > 0.7] + 0.01 [a < 0.01],
// background 100 [a < 0.01] + 0.03 (1 - a) [a < 0.3] + 0.01 [a > 0.99].
float foregroundPriorWeight(float a);
float backgroundPriorWeight(float a);

// A neighbour pair takes part in the smoothness terms when at least one of its two alphas lies
// in [0.01, 0.99] (8-bit 3 to 252).
bool pairActive(float ap, float aq);

// The alpha of an 8-bit value, a / 255 in single precision.
float alphaOf(uint8_t a);

// A solved value as a byte: clamped to [0, 255] and truncated toward zero; NaN gives 0.
uint8_t solvedToByte(double v);

// One 8-bit plane of the region: pixel (x, y) at data[y * stride + x].
struct Plane {
  uint8_t* data = nullptr;
  int stride = 0;
};

// How the region's edge takes part.
enum class EdgeRule {
  // A pair counts only when its first pixel lies in the interior (1 <= x <= W-2,
  // 1 <= y <= H-2), and only the interior is written back; the one-pixel frame keeps its input.
  InteriorOnly,
  // Every pair inside the region counts and every pixel is written back.
  WholeRegion,
};

// Failures of the solve, reported to the caller, which turns them into its own convention.
enum class SolveFailure {
  None,
  Analysis,       // the ordering / symbolic analysis failed
  Factorisation,  // the numerical factorisation failed
  Solution,       // the solve produced non-finite values
  OutOfMemory,    // the factorisation ran out of memory
};

// Number of rows of the stacked least-squares system for n pixels (11 n), and whether that
// count still fits the 25-bit row limit of the sparse kit (n < 3,050,403).
bool stackedRowsFit(long long pixelCount);

// Solves the system for a region of width x height pixels (both at least 1) and writes F (or B
// with `background`) into the three planes in the order 0, 1, 2, by `edge`. Planes and alpha are
// only read before the first write. `step` is called 15 times, the progress steps of one
// extraction (5 before the channels, 3 per channel, 1 at the end); it may be empty.
// The normal matrix does not depend on the channel: it is factorised once by a factorisation
// that `factory` makes, and solved for the three right sides. A ridge on its diagonal, 1e-8 of the
// smallest weight that ties each pixel to the system, gives a split that the equations leave
// undetermined (a pixel with no prior and no active pair, a patch of equal partial alpha with no
// prior) its minimum-norm value instead of a singular matrix; it moves a well-determined value by
// far less than one level, also across wide plateaus of equal alpha, whose smoothness weights
// are the smallest of all. Pixels in no active pair are solved as their own 2 x 2
// systems; only the others enter the sparse factorisation. With `iterativeFrom` above 0, a
// coupled part of at least that many unknowns is first solved by conjugate gradients
// (fb_iterative.h) and factorised only when they do not converge. On failure nothing has been
// written and the failure is returned. Allocation failures of the assembly leave as
// std::bad_alloc; those of the conjugate gradients are returned as OutOfMemory.
// Cost: O(N) assembly plus a sparse factorisation over the pixels of active pairs, or
// O(N) per conjugate-gradient iteration.
SolveFailure solveForeground(const std::array<Plane, 3>& planes, const uint8_t* alpha,
                             int alphaStride, int width, int height, bool background, EdgeRule edge,
                             const std::function<void()>& step,
                             const sparse::FactorizationFactory& factory, int iterativeFrom = 0);

}  // namespace zo::fb
