// Tree-split matting at high resolution: the default compute strategy of the high-quality mode.
// The region is decimated by a factor that follows its pixel count, the small problem is solved
// leaf by leaf with the divide-and-conquer tree, and the alpha is carried back to full size through
// the per-pixel affine colour model, with optional bilateral smoothing before and after.
#pragma once

#include <cstdint>

#include "zoipellix40.h"

// The decimation of a w x h region under the cap `maxFactor` (maskv3Decimation):
// x = (w h) / 251001 in single precision, capped; factor = trunc(x) when x >= 2, else 2. The low
// size is (w / factor) x (h / factor), except that a low width of 500 or less becomes 501 with the
// height trunc(h x (501 / w)) in single precision. That widening reduces every region from 502
// pixels wide up, whatever its height (3000 x 4000 gives 501 x 668, 4000 x 6000 501 x 751). For a
// region narrower than 501 it is an enlargement (300 x 200 gives 501 x 334); when that would hold
// more than min(kHiResMaxLowPixels, kHiResMaxEnlargement w h) low pixels (thin regions: narrower
// than 63 pixels, or far taller than wide) the region keeps its own size instead (the factor is
// still the rule's). The low height is at least 1.
constexpr int64_t kHiResMaxLowPixels = 251001;
constexpr int64_t kHiResMaxEnlargement = 64;
struct HiResDecimation {
  int32_t factor;
  int32_t lowWidth;
  int32_t lowHeight;
};
HiResDecimation hiResDecimation(int32_t w, int32_t h, int32_t maxFactor);

// Computes alpha over the request's region and writes it into every pixel of the map's region,
// user marks included (the compute entry restores them afterwards); stores the factor it chose in
// maskv3Decimation. With flags 0 the region must hold at least 3 pixels to compute, one cut and one
// keep mark: otherwise every map pixel of the region becomes the aux value where that is odd, else
// the map value with bit 0 clear, and the integer -5 is thrown. With flags non-zero a 7-pixel frame
// along the low-resolution border keeps the map's values, except on the sides at the image's edge.
//
// The tree solves the low size and the affine colour model carries the alpha back to full size.
// A thin region kept at its own size goes without the colour model and is solved in one piece
// (the tree's root as its only leaf) while it holds at most kMaxLeafUnknowns pixels to compute:
// this gives the closed-form solve's own result at its cost.
//
// smooth switches two Gaussian bilateral passes on (over the low-resolution alpha and over the
// result), with value square-sigma 255 x strength; they run only when that is above 0.01.
//
// Leaves breadcrumbs " computeAlphaKDTreeHiRes - location 1" ... " - done" in the last-error ring.
// Throws -1 (before any solve) when a tree leaf holds more than 2000000 pixels to compute; every
// other exception of the solver, the tree or an allocation passes through with the working planes
// released.
void computeAlphaKDTreeHiRes(ZOPSStructMsk2* req, bool smooth, float strength);
