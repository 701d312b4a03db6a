// Copy, set, arithmetic and conversion primitives over one plane region (see prim.h for the
// conventions: steps in bytes, sizes in pixels, Status results, round half to even, saturation).
// In-place forms ("...InPlace") update the destination with the source: dst = dst op src.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/prim/prim.h"

namespace zo::prim {

// Copies `height` rows of `rowBytes` bytes between two planes. Returns kOk, or kErrSize (rowBytes
// or height 0 or less), kErrNull, or kErrStep (a step below rowBytes when there is more than one
// row). The regions must not overlap.
Status copyRows(const void* src, int srcStep, void* dst, int dstStep, int64_t rowBytes, int height);

// dst = src for a plane of `channels` interleaved elements of T a pixel.
template <class T>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size size, int channels = 1)
{
  if (channels < 1) return kErrBadArg;
  if (size.width <= 0 || size.height <= 0) return kErrSize;
  return copyRows(src, srcStep, dst, dstStep,
                  static_cast<int64_t>(size.width) * channels * static_cast<int64_t>(sizeof(T)),
                  size.height);
}

// Every element of a plane of `channels` interleaved elements of T a pixel = value.
template <class T>
Status set(T value, T* dst, int dstStep, Size size, int channels = 1)
{
  if (channels < 1) return kErrBadArg;
  const Status s = checkPlane(dst, dstStep, size, channels * static_cast<int>(sizeof(T)));
  if (s != kOk) return s;
  const int64_t count = static_cast<int64_t>(size.width) * channels;
  for (int y = 0; y < size.height; ++y) {
    T* row = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int64_t i = 0; i < count; ++i) row[i] = value;
  }
  return kOk;
}

// dst = dst + src, dst = dst x src, dst = dst / src (IEEE single precision; x / 0 gives an
// infinity or NaN as IEEE says).
Status addInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size);
Status mulInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size);
Status divInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size);

// dst = (dst + src) x 2^-scale, rounded half to even and saturated to 0..255. A negative scale
// multiplies by 2^-scale (saturating); scale 0 is a saturating add.
Status addInPlaceScaled(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size,
                        int scale);

// Rounds an integer value v x 2^-scale half to even (exact for every int32 v and scale).
int64_t scaleRoundHalfEven(int64_t v, int scale);

// dst = float(src), exact.
Status convert(const uint8_t* src, int srcStep, float* dst, int dstStep, Size size);

// How a float becomes an integer.
enum class Round {
  kNearestEven,  // nearest integer, ties to even
  kTowardZero,   // truncation
};

// dst = the byte of src: rounded as `mode` says, saturated to 0..255; NaN gives 0.
Status convert(const float* src, int srcStep, uint8_t* dst, int dstStep, Size size, Round mode);

// One float to a byte by the rule of the conversion above.
uint8_t floatToByte(float v, Round mode);

}  // namespace zo::prim
