// Closed-form matting on a pyramid: the compute strategy for local computes of small regions.
//
// computeAlphaOriginalPyramid reduces the request's region by a factor tied to its size, solves
// the reduced problem (zoKeepCutToAlphaOriginal -> zoMapAlphaProc: a mask pyramid whose depth
// follows the usable memory, the closed-form solve on its coarsest level, cross bilateral
// smoothing, guided up-sampling and, when asked, a tiled refinement one level above full
// resolution) and carries the alpha back to full resolution through the affine colour model.
// zoMapAlphaProc also serves quick mode. zoKeepCutToAlphaPyramid is an older full-resolution
// entry on the request record.
//
// Map code (see zoipellix40.h): odd values are user marks (keep 255, cut 1), 126 the band to
// compute; the solvers see the decoded map (keep 255, cut 0, band 127) and a fixed-mark mask (255
// at user marks, 0 elsewhere). Failures are thrown: integers from the image containers (102) and
// the solver (-1, 121 to 125), std::bad_alloc and OpenCV errors; every working plane is released
// as they pass. These functions run on the caller's thread, which must be the engine's one
// caller thread (they use gProgressObj and maskv3Decimation); they parallelise inside.
#pragma once

#include <cstdint>

#include "image/img.h"
#include "zoipellix40.h"

// Computes the alpha of the request's region and writes it over the map's region (every pixel,
// user marks included; restoring the marks is the compute entry's task). With flags non-zero the
// reduced region's outer band is held at the map's current values except on sides that lie at
// the image's edge. smooth switches the two Gaussian bilateral passes on, with value square-sigma
// 255 x strength (they run only when that is above 0.01); the sign of strength selects the
// decimation rule (pyramidDecimationFactor). Stores the factor in maskv3Decimation.
void computeAlphaOriginalPyramid(ZOPSStructMsk2* req, bool smooth, float strength);

// Solves the request's region at its own size. With flags 0 the region shrinks to the bounding
// box of the pixels that are neither keep nor cut (zoMaskBBox): an empty box, no cut or no keep
// mark inside it returns -5 (ZO_ERR_NO_MARKS), fewer than 3 pixels to compute returns 1 without a
// solve; with flags non-zero the region is used as it is. Afterwards computed values are even and
// user marks hold exactly the values they had. Returns 1. When an exception passes, the map's
// region is given back exactly as it was. The request is only read.
int zoKeepCutToAlphaOriginal(ZOPSStructMsk2* req, int refine);

// Solves a decoded problem in place: planes are three 8-bit colour planes sharing one line
// length, fixed the fixed-mark mask (odd = fixed), values the decoded map, which receives the
// alpha; all of one size. The pyramid depth L (0 to 3) follows the memory the solve would need
// (pyramidDepth). Level L is solved with CFMatt and, when smooth, filtered by CBLFRGB (radius 1,
// sigmas 15 and 0.825, centre weight 1e-6); the alpha is then carried up level by level, with
// refineAlphaMW one level above full resolution when refine is non-zero and L is at least 1.
// Returns 1, also when level L holds fewer than 3 unmarked pixels (nothing solved, values
// unchanged); -5 (ZO_ERR_NO_MARKS) when level L holds no marked pixel.
int zoMapAlphaProc(GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                   GIMG<unsigned char>* values, int refine, bool smooth);

// Refines the alpha in values tile by tile (refineTileLayout): each tile with at least 6 unmarked
// pixels is solved again with a band of 4 pixels held fixed along every side that borders another
// tile, so the overlap with tiles already refined enters the solve as known values; pixels fixed
// in `fixed` keep their values. Arguments as for zoMapAlphaProc.
void refineAlphaMW(GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                   GIMG<unsigned char>* values, bool smooth);

// Writes 255 into the first `left` columns, the last `right` columns, the first `top` rows and
// the last `bottom` rows of the image's region; a count of 0 or less skips its band, and a count
// larger than the region is taken as the region's size.
void setConstsBorder(GIMG<unsigned char>& img, int left, int right, int top, int bottom);

// The older full-resolution entry: decodes the region, holds a band of `flags` pixels along the
// region's border fixed (except where the map is the compute band) or, with flags 0, checks the
// marks (at least 3 pixels to compute, a cut and a keep mark), solves with zoMapAlphaProc and gives
// every value back even, user marks with exactly their old values. Catches every exception and
// then gives the map's region back as it was.
void zoKeepCutToAlphaPyramid(ZOPSStructMsk2* req, int refine);

namespace zo::ops {

// The decimation factor of a w x h region. strength below 0: x = (w h) / 40000 in single
// precision, f = trunc(x) below 8, else 8, and 1 when below 1.1. Otherwise x = min((w h) / 62500,
// cap) in double precision and f = trunc(x) from 2 on, else 2.
int pyramidDecimationFactor(int w, int h, float strength, int cap);

// The pyramid depth of zoMapAlphaProc: need = max(unmarked x 24 x 81, pixels x 1200) bytes
// against the budget budgetMB x 1000: 0 up to the budget, 1 up to 4 times, 2 up to 8, else 3.
int pyramidDepth(int64_t pixels, int64_t unmarked, int budgetMB);

// Tile size and step of refineAlphaMW over a W x H plane with the memory budget budgetMB
// (usableMemInMB's unit): the side is min(768, trunc(sqrt(budgetMB x 1000 / 1940))).
struct TileLayout {
  int tw, th;  // tile size
  int dx, dy;  // step between tile origins
};
TileLayout refineTileLayout(int W, int H, int budgetMB);

}  // namespace zo::ops
