/*
 * Erodes an 8-bit region: each output pixel is the minimum of the 3 x 3 source block centred on
 * it. The row above, the row below and the columns on either side come from the caller's one-pixel
 * frame. Both planes are checked before any row is read.
 */
#include "image/prim/min3x3.h"

#include <algorithm>

namespace zo::prim {

Status min3x3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size)
{
  Status st = checkPlane(src, srcStep, size, 1);
  if (st == kOk) st = checkPlane(dst, dstStep, size, 1);
  if (st != kOk) return st;
  for (int y = 0; y < size.height; ++y) {
    // For y = 0 this addresses row -1 of the frame; the 64-bit product keeps large steps from
    // overflowing int.
    const uint8_t* above = byteOffset(src, static_cast<int64_t>(y - 1) * srcStep);
    const uint8_t* here = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    const uint8_t* below = byteOffset(src, static_cast<int64_t>(y + 1) * srcStep);
    uint8_t* out = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x = 0; x < size.width; ++x) {
      // Each source row is reduced to its own three-pixel minimum first, and the minimum of those
      // three gives the 3 x 3 minimum.
      const uint8_t a = std::min({above[x - 1], above[x], above[x + 1]});
      const uint8_t b = std::min({here[x - 1], here[x], here[x + 1]});
      const uint8_t c = std::min({below[x - 1], below[x], below[x + 1]});
      out[x] = std::min({a, b, c});
    }
  }
  return kOk;
}

}  // namespace zo::prim
