// Tree-split matting at half resolution: the compute strategy of the standard (not high-quality)
// mode. The region's map is decoded, the problem is halved once with the mask pyramid, the
// half-size problem is solved leaf by leaf with the divide-and-conquer tree, and the alpha is
// carried back to full resolution by the colour-guided 2x up-sampler.
#pragma once

#include <opencv2/core.hpp>

#include "zoipellix40.h"

// Computes alpha over the request's region (roiX, roiY, roiWidth x roiHeight) and writes it into
// the map: every pixel the user did not mark gets an even alpha value, every user mark (odd value)
// keeps the value it had on entry, and at every keep (255) and cut (1) pixel of the region the
// output image takes the source pixel's four bytes (untouched elsewhere).
//
// With flags 0 the half-size problem must hold at least 3 pixels to compute, one cut and one keep
// mark; otherwise the map region is given back exactly as it was on entry and the integer -5 is
// thrown. With flags non-zero (local compute) a band of 2 flags + 1 pixels along the half-size
// border is fixed at the map's current values instead, and there is no such check.
//
// Throws -1 (before any solve) when a tree leaf holds more than 2000000 pixels to compute; every
// other exception (allocation, solver codes, the progress text) passes through with all working
// planes released and the map region decoded or partly solved, which the compute entry's post-pass
// makes consistent. Opens no progress level; takes one progress step at the end besides the tree's.
void computeAlphaKDTreePyramid(ZOPSStructMsk2* req);

// Gives the pixels that the 2x guided up-sampling of a low x low plane into `full` does not reach
// the nearest value it wrote: the odd columns of row 0 take the pixel to their left, the odd rows
// of column 0 the pixel above, the columns from 2 hw - 1 on the last written column and the rows
// from 2 hh - 1 on the last written row (hw = min(full width / 2, low width), hh likewise). When
// the up-sampler writes nothing (a side of `full` below 4), every pixel takes the low pixel it lies
// in. Pixels the up-sampler wrote are left alone.
void fillUnreachedUpsampledPixels(cv::Mat& full, const cv::Mat& low);

// Whether the half-resolution strategy up-samples a plane of w x h itself, or fills it from the
// half-size plane alone (fillUnreachedUpsampledPixels): true when both sides are at least 4.
bool halfResUpsamplerReaches(int w, int h);
