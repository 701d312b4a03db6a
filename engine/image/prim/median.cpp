#include "image/prim/median.h"

#include <algorithm>

namespace zo::prim {

Status medianCross16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int arm)
{
  if (arm != 1 && arm != 2) return kErrBadArg;
  Status s = checkPlane(src, srcStep, size, 2);
  if (s == kOk) s = checkPlane(dst, dstStep, size, 2);
  if (s != kOk) return s;
  // The networks run element-wise over chunks of a row so that the compiler vectorises them on
  // 16-bit lanes (one pixel at a time, the 5 x 5 cross took longer than OpenCV's 5 x 5 square
  // median on the 6000 x 4000 benchmark photo).
  constexpr int kChunk = 256;
  short v[9][kChunk];
  const int count = arm == 1 ? 5 : 9;
  for (int y = 0; y < size.height; ++y) {
    const short* c = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    const short* rows[9];
    int offsets[9];
    int k = 0;
    for (int d = -arm; d <= arm; ++d) {
      rows[k] = c;
      offsets[k++] = d;
    }
    for (int d = -arm; d <= arm; ++d) {
      if (d == 0) continue;
      rows[k] = byteOffset(c, static_cast<int64_t>(d) * srcStep);
      offsets[k++] = 0;
    }
    short* out = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x0 = 0; x0 < size.width; x0 += kChunk) {
      const int n = std::min(kChunk, size.width - x0);
      for (int j = 0; j < count; ++j) {
        const short* in = rows[j] + x0 + offsets[j];
        for (int i = 0; i < n; ++i) v[j][i] = in[i];
      }
      auto sort2 = [&](int a, int b) {
        short* pa = v[a];
        short* pb = v[b];
        for (int i = 0; i < n; ++i) {
          const short lo = std::min(pa[i], pb[i]);
          pb[i] = std::max(pa[i], pb[i]);
          pa[i] = lo;
        }
      };
      if (arm == 1) {
        static constexpr int kNet5[7][2] = {{0, 1}, {3, 4}, {0, 3}, {1, 4}, {1, 2}, {2, 3}, {1, 2}};
        for (const auto& e : kNet5) sort2(e[0], e[1]);
        std::copy(v[2], v[2] + n, out + x0);
      } else {
        static constexpr int kNet9[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                             {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                             {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
        for (const auto& e : kNet9) sort2(e[0], e[1]);
        std::copy(v[4], v[4] + n, out + x0);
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
