// 3 x 3 minimum filter (grey-level erosion with a square 3 x 3 element) of 8-bit planes.
#pragma once

#include <cstdint>

#include "image/prim/prim.h"

namespace zo::prim {

// dst(x, y) = min of src(x + i, y + j) for i, j in -1..1, over size.width x size.height pixels.
// The source must hold a valid one-pixel frame around the region it describes (the caller
// replicates or fills it): src points at the region's first pixel and rows -1 and size.height,
// columns -1 and size.width are read. Source and destination must not overlap.
// Returns kOk, or the checks of prim.h on either plane (nothing written then).
Status min3x3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);

}  // namespace zo::prim
