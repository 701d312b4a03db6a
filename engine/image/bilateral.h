// Cross (joint) bilateral smoothing of 8-bit planes under the guidance of other 8-bit planes,
// normally an alpha plane guided by the three colour planes of the photo. Every output pixel is a
// weighted mean of its neighbours in a small square window; a neighbour's weight falls with its
// distance from the centre and with the summed colour difference of the guide planes between it
// and the centre, so alpha is smoothed along the photo's edges but not across them.
#pragma once

// Filters the interior of `planeCount` 8-bit planes in place.
//
// planes: `planeCount` (1 to 4) pointers to planes of width x height pixels that share the byte
// stride `planeStride`; guide: `guideCount` (at least 1) pointers to read-only planes of the same
// size sharing `guideStride`. The window is (2 radius + 1)^2 pixels around the centre, radius 1 to
// 3; the centre takes part with the weight 255 x centreWeight, every other neighbour with
// round(rangeTable[D] x spatialFactor / 128), D being the guide planes' summed absolute difference
// saturated at 255, rangeTable[i] = int(255 exp(-3 (i / sigmaRange)^2)) and spatialFactor =
// int(128 expf(-(dx^2 + dy^2) / (2 sigmaSpatial^2))). The output is the weighted mean rounded to
// the nearest integer (halves to even). Only the interior (columns and rows radius .. size - radius
// - 1) is written; the border band of width `radius` is left alone.
//
// Returns 1 after filtering; 0, with nothing written, when the radius is outside 1 to 3, the
// interior is smaller than 2 x 2, `planeCount` is outside 1 to 4, `guideCount` is below 1, a
// plane or guide pointer is null, or a sigma is not positive. The result does not depend on the
// number of threads: every pixel sums its neighbours in one fixed order. Work images come from
// the engine's image allocator and are taken before any pixel is written: when one cannot be had
// the integer 102 is thrown and the planes are unchanged. Runs as an OpenMP loop over rows; cost
// O(width x height x (2r+1)^2).
int CBLFRGB(int width, int height, unsigned char** planes, int planeStride, int planeCount,
            unsigned char** guide, int guideStride, int guideCount, int radius, float sigmaRange,
            float sigmaSpatial, float centreWeight);
