// Median primitives on signed 16-bit planes: the 3 x 3 and 5 x 5 crosses and odd squares, each
// writing the median of a pixel's neighbourhood for every pixel of a region whose neighbourhood
// lies wholly inside the source (see prim.h for the conventions). The source and destination are
// given at the region's first pixel; the caller keeps the neighbourhood's reach (half the shape)
// readable around the region. Rows of a region may be split between threads.
#pragma once

#include "image/prim/prim.h"

namespace zo::prim {

// Median of the pixel and its `arm` nearest neighbours in each of the four directions
// (arm 1: five values, the 3 x 3 cross; arm 2: nine values, the 5 x 5 cross). Returns kOk,
// kErrBadArg for another arm, or the plane check's status.
Status medianCross16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int arm);

// Median of the side x side square centred on the pixel (side odd, 1 to 11). Returns kOk,
// kErrBadArg for another side, or the plane check's status.
Status medianSquare16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int side);

}  // namespace zo::prim
