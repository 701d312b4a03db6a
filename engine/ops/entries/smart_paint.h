// Smart paint: the alpha around freshly painted marks is computed again, with those marks held
// fixed and the older marks next to them freed. zoSmartPaintAlphaSmooth (declared in zoipellix40.h)
// takes a request whose map already holds the new strokes and whose aux plane holds them as odd
// values; zoInit_Mask paints two thick strokes into both first. The work is a local compute
// through the pyramid or the high-resolution tree strategy with their smoothing switched on.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "zoipellix40.h"

namespace zo::ops {

// The reach of a smart-paint call in pixels: trunc(1.2 r) in double precision, clamped to 0 ..
// max(regionWidth, regionHeight) (a larger reach already spans the region, so the result of the
// merge is the same).
int32_t smartPaintReach(int32_t r, int32_t regionWidth, int32_t regionHeight);

// The merge of new marks into a region of the map: D is the maximum of `aux` over the
// (2 reach + 1)^2 window around each pixel (the window clipped to the region). Where D is odd the
// map value loses bit 0 (older fixed values near a new mark become values to compute); then every
// map value takes bit 0 of aux (the new marks are fixed). map and aux are 8-bit planes of one size;
// reach must be 0 or more. Throws what the image library throws, with map unchanged.
void mergeSmartPaintMarks(cv::Mat& map, const cv::Mat& aux, int32_t reach);

// Smart paint on a request that checkComputeRequest accepted (region clipped into it): grows the
// region as the compute does and writes it back, merges the marks (reach from r), copies the merged
// map into aux, sets flags to 4, runs the local compute with smoothing strength s and gives the
// fixed bits back; maskv3Decimation ends at 9. output and recoverAfter are not read. Returns 1, an
// integer thrown inside unchanged, or -6 (memory text, or "Unknown Engine Error." for an exception
// of another kind in the ring). After a failure inside the compute the map's region holds the
// merged marks and even values elsewhere; before the merge nothing has been written but the region.
int32_t smartPaint(ZOPSStructMsk2* req, int32_t r, float s);

}  // namespace zo::ops
