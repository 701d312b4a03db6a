#include "image/prim/median.h"

#include <algorithm>

namespace zo::prim {

namespace {

constexpr int kMedianChunk = 256;

// Element-wise compare-exchange of two chunks: a takes the smaller, b the larger value.
inline void sortPairs(short* __restrict a, short* __restrict b)
{
  for (int i = 0; i < kMedianChunk; ++i) {
    const short lo = std::min(a[i], b[i]);
    b[i] = std::max(a[i], b[i]);
    a[i] = lo;
  }
}

// Exchange networks for the median of five (seven exchanges, median in slot 2) and of nine
// (nineteen exchanges, median in slot 4).
constexpr int kNet5[7][2] = {{0, 1}, {3, 4}, {0, 3}, {1, 4}, {1, 2}, {2, 3}, {1, 2}};
constexpr int kNet9[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                              {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                              {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

}  // namespace

Status medianCross16s(const short* src, int srcStep, short* dst, int dstStep, Size size, int arm)
{
  if (arm != 1 && arm != 2) return kErrBadArg;
  Status s = checkPlane(src, srcStep, size, 2);
  if (s == kOk) s = checkPlane(dst, dstStep, size, 2);
  if (s != kOk) return s;
  // The networks run element-wise over fixed-length chunks of a row (the tail of the last chunk
  // padded), so that the compiler vectorises them on 16-bit lanes: one pixel at a time, or over
  // chunks of variable length, the 5 x 5 cross took longer than OpenCV's 5 x 5 square median on
  // the 6000 x 4000 benchmark photo.
  alignas(64) short v[9][kMedianChunk];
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
    for (int x0 = 0; x0 < size.width; x0 += kMedianChunk) {
      const int n = std::min(kMedianChunk, size.width - x0);
      for (int j = 0; j < count; ++j) {
        const short* in = rows[j] + x0 + offsets[j];
        std::copy(in, in + n, v[j]);
        std::fill(v[j] + n, v[j] + kMedianChunk, short{0});
      }
      if (arm == 1) {
        for (const auto& e : kNet5) sortPairs(v[e[0]], v[e[1]]);
        std::copy(v[2], v[2] + n, out + x0);
      } else {
        for (const auto& e : kNet9) sortPairs(v[e[0]], v[e[1]]);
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
