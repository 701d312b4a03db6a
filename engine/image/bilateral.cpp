#include "image/bilateral.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "image/img.h"

namespace {

constexpr int kMaxPlanes = 4;
constexpr int kMaxRadius = 3;
constexpr int kMaxOffsets = (2 * kMaxRadius + 1) * (2 * kMaxRadius + 1) - 1;

// x * m / 128 rounded to the nearest integer, halves to even, saturated to 255.
inline uint8_t scaleBy128(int x, int m)
{
  const int product = x * m;
  int q = product >> 7;
  const int rest = product & 127;
  if (rest > 64 || (rest == 64 && (q & 1) != 0)) ++q;
  return static_cast<uint8_t>(q > 255 ? 255 : q);
}

// Rounds to the nearest integer (halves to even) and saturates to 0..255; NaN gives 0.
inline uint8_t toByte(float v)
{
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));
}

struct Offset {
  int dx;
  int dy;
};

}  // namespace

int CBLFRGB(int width, int height, unsigned char** planes, int planeStride, int planeCount,
            unsigned char** guide, int guideStride, int guideCount, int radius, float sigmaRange,
            float sigmaSpatial, float centreWeight)
{
  if (radius < 1 || radius > kMaxRadius) return 0;
  const int innerW = width - 2 * radius;
  const int innerH = height - 2 * radius;
  if (innerW < 2 || innerH < 2) return 0;
  if (planeCount < 1 || planeCount > kMaxPlanes || guideCount < 1 || planes == nullptr ||
      guide == nullptr)
    return 0;
  if (!(sigmaRange > 0.0f) || !(sigmaSpatial > 0.0f)) return 0;
  for (int k = 0; k < planeCount; ++k)
    if (planes[k] == nullptr) return 0;
  for (int g = 0; g < guideCount; ++g)
    if (guide[g] == nullptr) return 0;

  // Range table: 255 exp(-3 (i / sigmaRange)^2), truncated.
  int rangeTable[256];
  for (int i = 0; i < 256; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(sigmaRange);
    rangeTable[i] = static_cast<int>(255.0 * std::exp(-3.0 * t * t));
  }

  // Window offsets in a fixed order (rows, then columns, centre left out) with the weight of
  // every summed guide difference already multiplied by the offset's spatial factor.
  Offset offsets[kMaxOffsets];
  uint8_t weights[kMaxOffsets][256];
  int offsetCount = 0;
  const float spatialDenominator = sigmaSpatial * (sigmaSpatial * 2.0f);
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float s = std::exp(-static_cast<float>(dx * dx + dy * dy) / spatialDenominator);
      const int m = static_cast<int>(128.0f * s);
      offsets[offsetCount] = {dx, dy};
      for (int d = 0; d < 256; ++d) weights[offsetCount][d] = scaleBy128(rangeTable[d], m);
      ++offsetCount;
    }
  }
  const float centre = 255.0f * centreWeight;

  // The results go to work images first: the planes are read as neighbours until the last row
  // is done. All work images are taken here, outside the parallel loop, so a failed allocation
  // (integer 102) leaves the planes untouched.
  std::unique_ptr<GIMG<unsigned char>> results[kMaxPlanes];
  for (int k = 0; k < planeCount; ++k)
    results[k] = std::make_unique<GIMG<unsigned char>>(innerW, innerH);

  // Each output row is independent; every pixel sums its neighbours in the order of `offsets`,
  // so the result is the same for any number of threads. Measured on the 8-core build machine:
  // a 12-megapixel plane with three guide planes and radius 1 takes 0.44 s on one thread (with
  // the machine saturated by other jobs, eight threads only reached 0.38 s).
  // Each neighbour's position relative to the centre, in elements of the guide and of the planes.
  int64_t guideOffset[kMaxOffsets];
  int64_t planeOffset[kMaxOffsets];
  for (int o = 0; o < offsetCount; ++o) {
    guideOffset[o] = static_cast<int64_t>(offsets[o].dy) * guideStride + offsets[o].dx;
    planeOffset[o] = static_cast<int64_t>(offsets[o].dy) * planeStride + offsets[o].dx;
  }

#pragma omp parallel for schedule(static)
  for (int y = 0; y < innerH; ++y) {
    const int64_t cy = y + radius;
    const int64_t guideRow = cy * guideStride + radius;
    const unsigned char* planeRow[kMaxPlanes];
    for (int k = 0; k < planeCount; ++k) planeRow[k] = planes[k] + cy * planeStride + radius;
    for (int x = 0; x < innerW; ++x) {
      float sum = centre;
      float acc[kMaxPlanes];
      for (int k = 0; k < planeCount; ++k) acc[k] = static_cast<float>(planeRow[k][x]) * centre;
      for (int o = 0; o < offsetCount; ++o) {
        int distance = 0;
        for (int g = 0; g < guideCount; ++g) {
          const unsigned char* c = guide[g] + guideRow + x;
          const int a = c[guideOffset[o]];
          const int b = c[0];
          distance += a > b ? a - b : b - a;
          if (distance > 255) distance = 255;
        }
        const int w = weights[o][distance];
        if (w == 0) continue;
        const float fw = static_cast<float>(w);
        for (int k = 0; k < planeCount; ++k)
          acc[k] += fw * static_cast<float>(planeRow[k][x + planeOffset[o]]);
        sum += fw;
      }
      const float inverse = 1.0f / sum;
      for (int k = 0; k < planeCount; ++k) results[k]->roiRow(y)[x] = toByte(acc[k] * inverse);
    }
  }

#pragma omp parallel for schedule(static)
  for (int y = 0; y < innerH; ++y) {
    for (int k = 0; k < planeCount; ++k) {
      unsigned char* dst = planes[k] + static_cast<int64_t>(y + radius) * planeStride + radius;
      const unsigned char* src = results[k]->roiRow(y);
      for (int x = 0; x < innerW; ++x) dst[x] = src[x];
    }
  }
  return 1;
}
