// Map edits: the brush stroke, the flood fill and the bounding box. A refused call (-2, and -3
// for the fill) touches nothing; a stroke paints only its value, only near its exact segment and
// every pixel well inside it; a fill changes only pixels inside the rectangle it reports, to the
// code's value; the box lies inside the plane and the plane is only read.
#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;
using zo::fuzz::Plane;

namespace {

// Gives the value a successful call must paint: codes 0 to 2 give 1, 255 and 126, code 3 gives
// `value` with its low bit set (value 4 gives 5), and any other code gives 0.
uint8_t paintValue(uint8_t code, uint8_t value)
{
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 255;
    case 2:
      return 126;
    case 3:
      return static_cast<uint8_t>(value | 1);
    default:
      return 0;
  }
}

void fillMap(Input& in, Plane& plane)
{
  // Each byte comes from one input byte: one with both top bits set is kept as it is, any other
  // picks a palette entry by its low two bits (0x41 gives 255). This mixes the painted values with
  // arbitrary ones, padding included.
  const uint8_t palette[4] = {1, 255, 126, 0};
  for (uint8_t& b : plane.bytes) {
    const uint8_t s = in.u8();
    b = (s & 0xC0) == 0xC0 ? s : palette[s & 3];
  }
}

void stroke(Input& in)
{
  const int32_t w = in.size(-1, 48), h = in.size(-1, 48);
  const int32_t stride = zo::fuzz::strideFor(in, w, 1);
  Plane plane(stride, w, h, 1);
  if (plane.tooLarge) return;
  fillMap(in, plane);
  const int32_t x0 = in.coordinate(w), y0 = in.coordinate(h);
  const int32_t x1 = in.coordinate(w), y1 = in.coordinate(h);
  const uint8_t rs = in.u8();
  // A first byte of 250 or more takes a raw 32-bit radius, so negative and huge radii reach the
  // call; otherwise the radius is 0 to 23.
  const int32_t radius = rs >= 250 ? in.i32() : rs % 24;
  const uint8_t code = in.u8() % 6, value = in.u8();
  // This copy lets a refused call, or a call on something that is not a plane, be checked to leave
  // every byte, padding included, as it was.
  const std::vector<uint8_t> before = plane.bytes;
  const int32_t rc = zoDrawLine8u(plane.data(), stride, w, h, x0, y0, x1, y1, radius, code, value);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    FUZZ_CHECK(plane.bytes == before);
    return;
  }
  if (!plane.isPlane) {
    FUZZ_CHECK(plane.bytes == before);
    return;
  }
  const uint8_t paint = paintValue(code, value);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t now = plane.at(stride, x, y, 1), was = before[size_t(y) * stride + x];
      const long double d = zo::fuzz::segmentDistance(x, y, x0, y0, x1, y1);
      if (now != was) {
        FUZZ_CHECK(now == paint);
        // A changed pixel may lie up to 1.75 past the radius: with radius 3, a pixel 4.5 from the
        // segment may change but one 5 away may not. Any pixel 2 or nearer must hold the paint.
        FUZZ_CHECK(d <= radius + 1.75L);
      }
      if (d <= radius - 1.0L) FUZZ_CHECK(now == paint);
    }
}

void fill(Input& in)
{
  const int32_t w = in.size(-1, 48), h = in.size(-1, 48);
  const int32_t stride = zo::fuzz::strideFor(in, w, 1);
  Plane plane(stride, w, h, 1);
  if (plane.tooLarge) return;
  fillMap(in, plane);
  const int32_t sx = in.coordinate(w), sy = in.coordinate(h);
  const uint8_t code = in.u8() % 5;
  const bool withRect = (in.u8() & 7) != 0;
  // Filled with -9 so that a refused call has to set the rectangle to zeros itself for the check
  // below to pass.
  ZoRect rect{-9, -9, -9, -9};
  const std::vector<uint8_t> before = plane.bytes;
  const int32_t rc = zoFloodFillAlpha(plane.data(), stride, w, h, sx, sy, in.i32(), in.i32(), code,
                                      in.i32(), withRect ? &rect : nullptr);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT || rc == ZO_ERR_SEED_OUTSIDE || rc == ZO_ERR_TOO_LARGE);
    FUZZ_CHECK(plane.bytes == before);
    if (withRect) FUZZ_CHECK(rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0);
    return;
  }
  if (!plane.isPlane) return;
  const uint8_t paint = paintValue(code, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t now = plane.at(stride, x, y, 1), was = before[size_t(y) * stride + x];
      if (now == was) continue;
      // Only codes 0 to 2 may change pixels. A successful fill with code 3 or 4 must leave the
      // plane as it was.
      FUZZ_CHECK(code <= 2 && now == paint);
      if (withRect)
        FUZZ_CHECK(x >= rect.x && y >= rect.y && x < rect.x + rect.width &&
                   y < rect.y + rect.height);
    }
  // A non-empty rectangle must lie wholly inside the w by h plane.
  if (withRect && (rect.width != 0 || rect.height != 0))
    FUZZ_CHECK(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= w && rect.y + rect.height <= h);
}

void box(Input& in)
{
  // An even first byte gives 0. An odd one gives 1, or a raw 32-bit flag when the next byte is
  // 0xFF, so flag values other than 0 and 1 also reach the call.
  const int32_t is16 = (in.u8() & 1) ? (in.u8() == 0xFF ? in.i32() : 1) : 0;
  const int bytes = is16 ? 2 : 1;
  const int32_t w = in.size(-1, 64), h = in.size(-1, 64);
  const int32_t stride = zo::fuzz::strideFor(in, w, bytes);
  Plane plane(stride, w, h, bytes);
  if (plane.tooLarge) return;
  for (uint8_t& b : plane.bytes) b = in.u8();
  const int32_t valueA = in.u8() & 1 ? in.i32() : in.u8(),
                valueB = in.u8() & 1 ? in.i32() : in.u8();
  const uint8_t nulls = in.u8();
  // Set to -7 so a refused call can be seen to have written none of them.
  int32_t out[6] = {-7, -7, -7, -7, -7, -7};
  int32_t* p[6];
  for (int i = 0; i < 6; ++i)
    p[i] = (i >= 4 || nulls >= 250) && ((nulls >> i) & 1) ? nullptr : &out[i];
  const std::vector<uint8_t> before = plane.bytes;
  const int32_t rc = zoMaskBBox(is16, plane.data(), stride, w, h, p[0], p[1], p[2], p[3], p[4],
                                p[5], in.i32(), valueA, valueB);
  FUZZ_CHECK(plane.bytes == before);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    for (int v : out) FUZZ_CHECK(v == -7);
    return;
  }
  // With a positive out[3], out[0] and out[1] must fit across w, and out[2] and out[3] down h.
  if (out[3] > 0) {
    FUZZ_CHECK(out[0] >= 0 && out[1] > 0 && out[0] + out[1] <= w);
    FUZZ_CHECK(out[2] >= 0 && out[2] + out[3] <= h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  // The first byte picks the target, and that target reads the rest of the input.
  switch (in.u8() % 3) {
    case 0:
      stroke(in);
      break;
    case 1:
      fill(in);
      break;
    default:
      box(in);
      break;
  }
  return 0;
}
