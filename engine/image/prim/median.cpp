#include "image/prim/median.h"

#include <algorithm>

namespace zo::prim {

namespace {

inline void sort2(short& a, short& b)
{
  const short lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// Median of five by a seven-exchange network.
inline short median5(short p[5])
{
  sort2(p[0], p[1]);
  sort2(p[3], p[4]);
  sort2(p[0], p[3]);
  sort2(p[1], p[4]);
  sort2(p[1], p[2]);
  sort2(p[2], p[3]);
  sort2(p[1], p[2]);
  return p[2];
}

// Median of nine by a nineteen-exchange network.
inline short median9(short p[9])
{
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[1]);
  sort2(p[3], p[4]);
  sort2(p[6], p[7]);
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[3]);
  sort2(p[5], p[8]);
  sort2(p[4], p[7]);
  sort2(p[3], p[6]);
  sort2(p[1], p[4]);
  sort2(p[2], p[5]);
  sort2(p[4], p[7]);
  sort2(p[4], p[2]);
  sort2(p[6], p[4]);
  sort2(p[4], p[2]);
  return p[4];
}

}  // namespace

Status medianCross16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int arm)
{
  if (arm != 1 && arm != 2) return kErrBadArg;
  Status s = checkPlane(src, srcStep, size, 2);
  if (s == kOk) s = checkPlane(dst, dstStep, size, 2);
  if (s != kOk) return s;
  for (int y = 0; y < size.height; ++y) {
    const short* c = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    const short* up1 = byteOffset(c, -static_cast<int64_t>(srcStep));
    const short* dn1 = byteOffset(c, static_cast<int64_t>(srcStep));
    short* out = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    if (arm == 1) {
      for (int x = 0; x < size.width; ++x) {
        short p[5] = {c[x - 1], c[x], c[x + 1], up1[x], dn1[x]};
        out[x] = median5(p);
      }
    } else {
      const short* up2 = byteOffset(c, -2 * static_cast<int64_t>(srcStep));
      const short* dn2 = byteOffset(c, 2 * static_cast<int64_t>(srcStep));
      for (int x = 0; x < size.width; ++x) {
        short p[9] = {c[x - 2], c[x - 1], c[x], c[x + 1], c[x + 2], up2[x], up1[x], dn1[x], dn2[x]};
        out[x] = median9(p);
      }
    }
  }
  return kOk;
}

Status medianSquare16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int side)
{
  if (side < 1 || side > 11 || side % 2 == 0) return kErrBadArg;
  Status s = checkPlane(src, srcStep, size, 2);
  if (s == kOk) s = checkPlane(dst, dstStep, size, 2);
  if (s != kOk) return s;
  const int h = side / 2;
  const int count = side * side;
  short window[121];
  for (int y = 0; y < size.height; ++y) {
    short* out = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x = 0; x < size.width; ++x) {
      int k = 0;
      for (int dy = -h; dy <= h; ++dy) {
        const short* row = byteOffset(src, static_cast<int64_t>(y + dy) * srcStep);
        for (int dx = -h; dx <= h; ++dx) window[k++] = row[x + dx];
      }
      std::nth_element(window, window + count / 2, window + count);
      out[x] = window[count / 2];
    }
  }
  return kOk;
}

}  // namespace zo::prim
