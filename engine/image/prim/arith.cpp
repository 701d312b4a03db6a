/*
 * Implements the plane primitives. Every two-plane operation validates both planes, then walks the
 * rows with byte offsets computed in 64 bits and applies a per-element function. The in-place
 * arithmetic shares one template that passes the destination value first. Byte results go through
 * scaleRoundHalfEven or floatToByte for rounding and saturation.
 */
#include "image/prim/arith.h"

#include <cmath>

namespace zo::prim {

namespace {

// Shared argument check of a two-plane primitive.
Status checkPair(const void* src, int srcStep, int srcElem, const void* dst, int dstStep,
                 int dstElem, Size size)
{
  const Status s = checkPlane(src, srcStep, size, srcElem);
  // A bad source is reported before the destination is checked.
  return s != kOk ? s : checkPlane(dst, dstStep, size, dstElem);
}

// Applies op(dstValue, srcValue) -> new dstValue over the region.
template <class S, class D, class Op>
Status inPlace(const S* src, int srcStep, D* dst, int dstStep, Size size, Op op)
{
  const Status s = checkPair(src, srcStep, sizeof(S), dst, dstStep, sizeof(D), size);
  if (s != kOk) return s;
  for (int y = 0; y < size.height; ++y) {
    const S* a = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    D* b = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    // op takes the old destination value first, so division computes dst / src; swapping the
    // arguments would invert it.
    for (int x = 0; x < size.width; ++x) b[x] = op(b[x], a[x]);
  }
  return kOk;
}

}  // namespace

Status copyRows(const void* src, int srcStep, void* dst, int dstStep, int64_t rowBytes, int height)
{
  // Checks run size, then null, then step, which decides the status when several arguments are
  // bad.
  if (rowBytes <= 0 || height <= 0) return kErrSize;
  if (src == nullptr || dst == nullptr) return kErrNull;
  // A single row is never offset, so its steps are not checked.
  if (height > 1 && (srcStep < rowBytes || dstStep < rowBytes)) return kErrStep;
  for (int y = 0; y < height; ++y) {
    std::memcpy(
        byteOffset(static_cast<unsigned char*>(dst), static_cast<int64_t>(y) * dstStep),
        byteOffset(static_cast<const unsigned char*>(src), static_cast<int64_t>(y) * srcStep),
        static_cast<size_t>(rowBytes));
  }
  return kOk;
}

Status addInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size)
{
  return inPlace(src, srcStep, dst, dstStep, size, [](float d, float s) { return d + s; });
}

Status mulInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size)
{
  return inPlace(src, srcStep, dst, dstStep, size, [](float d, float s) { return d * s; });
}

Status divInPlace(const float* src, int srcStep, float* dst, int dstStep, Size size)
{
  return inPlace(src, srcStep, dst, dstStep, size, [](float d, float s) { return d / s; });
}

int64_t scaleRoundHalfEven(int64_t v, int scale)
{
  if (scale <= 0) {
    const int shift = scale < -32 ? 32 : -scale;  // enough to saturate any nonzero byte sum
    return v * (int64_t{1} << shift);
  }
  if (scale > 62) return 0;  // |v| < 2^62 for every value that reaches here
  const int64_t unit = int64_t{1} << scale;
  // Subtracting unit - 1 first makes the truncating division round down for negative v: -5 at
  // scale 1 gives q = (-6) / 2 = -3 and r = 1.
  const int64_t q = (v >= 0 ? v : v - (unit - 1)) / unit;  // floor division
  const int64_t r = v - q * unit;                          // 0 <= r < unit
  const int64_t half = unit / 2;
  // Ties go to the even quotient: -5 at scale 1 has r == half and odd q = -3, so it gives -2; 5
  // gives q = 2 and stays there.
  if (r > half || (r == half && (q & 1) != 0)) return q + 1;
  return q;
}

Status addInPlaceScaled(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size,
                        int scale)
{
  return inPlace(src, srcStep, dst, dstStep, size, [scale](uint8_t d, uint8_t s) {
    // d + s is at most 510: scale 9 maps 510 to 1 (r = 510 > 256), and scale 0 leaves 510 for the
    // clamp to make 255.
    const int64_t v = scaleRoundHalfEven(int64_t{d} + s, scale);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  });
}

Status convert(const uint8_t* src, int srcStep, float* dst, int dstStep, Size size)
{
  const Status s = checkPair(src, srcStep, 1, dst, dstStep, sizeof(float), size);
  if (s != kOk) return s;
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* a = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    float* b = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x = 0; x < size.width; ++x) b[x] = static_cast<float>(a[x]);
  }
  return kOk;
}

uint8_t floatToByte(float v, Round mode)
{
  // NaN fails every comparison, so it is tested first; v <= 0 also sends -0, negatives and
  // -infinity to 0.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  // nearbyint follows the current rounding mode, nearest-even by default, so 254.5 gives 254; the
  // checks above keep r within 0..255 for the cast.
  const float r = mode == Round::kNearestEven ? std::nearbyint(v) : std::trunc(v);
  return static_cast<uint8_t>(r);
}

Status convert(const float* src, int srcStep, uint8_t* dst, int dstStep, Size size, Round mode)
{
  const Status s = checkPair(src, srcStep, sizeof(float), dst, dstStep, 1, size);
  if (s != kOk) return s;
  for (int y = 0; y < size.height; ++y) {
    const float* a = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    uint8_t* b = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x = 0; x < size.width; ++x) b[x] = floatToByte(a[x], mode);
  }
  return kOk;
}

}  // namespace zo::prim
