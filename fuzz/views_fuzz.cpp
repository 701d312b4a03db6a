// Views and shaping: zoShowImageAlpha, zoShowKeepBlend, zoDesaturation and zoScaleAlpha. Maps,
// colours and background are only read; a refused call (-2, or bad arguments of the blend) leaves
// the view, image or alpha untouched; alpha bytes stay where the entries say they stay; a final
// shaping puts back every odd value and leaves every other value even.
#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;
using zo::fuzz::Plane;

namespace {

void fillBytes(Input& in, Plane& p)
{
  for (uint8_t& b : p.bytes) b = in.u8();
}

// Compares only the fourth byte of each pixel inside the w by h area, so colour bytes and row
// padding may change freely; with stride 12, pixel (2, 1) checks byte 12 + 8 + 3 = 23.
bool alphaBytesKept(const Plane& now, const std::vector<uint8_t>& before, int32_t stride, int w,
                    int h)
{
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * stride + 4 * x + 3;
      if (now.bytes[i] != before[i]) return false;
    }
  return true;
}

// Sizes of -1 and the strides strideFor picks reach the call as drawn, so refusals are exercised
// too; a plane too large to build ends the case before any call.
void showImageAlpha(Input& in)
{
  const int32_t w = in.size(-1, 40), h = in.size(-1, 40);
  const int32_t viewStride = zo::fuzz::strideFor(in, w, 4),
                mapStride = zo::fuzz::strideFor(in, w, 1);
  Plane view(viewStride, w, h, 4), map(mapStride, w, h, 1);
  if (view.tooLarge || map.tooLarge) return;
  fillBytes(in, view);
  fillBytes(in, map);
  uint8_t background[3] = {in.u8(), in.u8(), in.u8()};
  const uint8_t backgroundBefore[3] = {background[0], background[1], background[2]};
  // The byte modulo 9 gives 0 to 8, so the mode runs from -1 to 7 and reaches values on both sides
  // of the view modes.
  const int32_t mode = static_cast<int32_t>(in.u8() % 9) - 1;
  const float blur = in.real(1.0f), zoom = in.real(16.0f);
  const int32_t left = in.coordinate(64), top = in.coordinate(64);
  // Each threshold is either a full 32-bit value or a single byte, chosen by a flag byte, so both
  // ordinary values and extremes are drawn.
  const int32_t upper = in.u8() & 1 ? in.i32() : in.u8(), lower = in.u8() & 1 ? in.i32() : in.u8();
  // A full 32-bit shift for lead bytes 240 to 255, one input in sixteen; otherwise a signed byte
  // divided by 8, from -16 to 15.
  const int32_t edgeShift = in.u8() >= 240 ? in.i32() : static_cast<int8_t>(in.u8()) / 8;
  const int32_t checkerboard = in.i32();
  // The background is left out when the low three bits are zero, one input in eight.
  const bool noBackground = (in.u8() & 7) == 0;
  const std::vector<uint8_t> viewBefore = view.bytes, mapBefore = map.bytes;
  const int32_t rc = zoShowImageAlpha(view.data(), viewStride, w, h, left, top, blur, zoom,
                                      map.data(), mapStride, upper, lower, edgeShift, mode,
                                      noBackground ? nullptr : background, checkerboard);
  FUZZ_CHECK(map.bytes == mapBefore);
  FUZZ_CHECK(std::memcmp(background, backgroundBefore, 3) == 0);
  // Any failure must be the bad-argument code and leave the view byte for byte as it was.
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    FUZZ_CHECK(view.bytes == viewBefore);
  }
  // A mode outside the range from trimap to keep-alt must leave the view as it was even when the
  // call answers success.
  if (mode < ZO_VIEW_TRIMAP || mode > ZO_VIEW_KEEP_ALT) FUZZ_CHECK(view.bytes == viewBefore);
}

void keepBlend(Input& in)
{
  const int32_t w = in.size(-1, 40), h = in.size(-1, 40);
  const int32_t viewStride = zo::fuzz::strideFor(in, w, 4),
                colourStride = zo::fuzz::strideFor(in, w, 4);
  Plane view(viewStride, w, h, 4), colours(colourStride, w, h, 4);
  if (view.tooLarge || colours.tooLarge) return;
  fillBytes(in, view);
  fillBytes(in, colours);
  const float ratio = in.real(1.0f);
  const std::vector<uint8_t> viewBefore = view.bytes, coloursBefore = colours.bytes;
  // The blend's answer is not kept: the checks below judge it by the planes and the ratio instead.
  zoShowKeepBlend(view.data(), viewStride, w, h, colours.data(), colourStride, ratio, nullptr,
                  in.i32());
  FUZZ_CHECK(colours.bytes == coloursBefore);
  // Either plane unusable or a NaN ratio counts as bad arguments, which must leave the view as it
  // was.
  if (!view.isPlane || !colours.isPlane || std::isnan(ratio)) {
    FUZZ_CHECK(view.bytes == viewBefore);
    return;
  }
  // A blend that runs may change the view's colours but none of its alpha bytes.
  FUZZ_CHECK(alphaBytesKept(view, viewBefore, viewStride, w, h));
}

void desaturation(Input& in)
{
  const int32_t w = in.size(-1, 40), h = in.size(-1, 40);
  const int32_t stride = zo::fuzz::strideFor(in, w, 4), mapStride = zo::fuzz::strideFor(in, w, 1);
  Plane image(stride, w, h, 4), map(mapStride, w, h, 1);
  if (image.tooLarge || map.tooLarge) return;
  fillBytes(in, image);
  fillBytes(in, map);
  const float amount = in.real(1.0f);
  const std::vector<uint8_t> imageBefore = image.bytes, mapBefore = map.bytes;
  const int32_t rc = zoDesaturation(image.data(), stride, w, h, map.data(), mapStride, amount);
  FUZZ_CHECK(map.bytes == mapBefore);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    FUZZ_CHECK(image.bytes == imageBefore);
    return;
  }
  // Alpha is compared only when the image is a usable plane, since the indices assume one.
  if (image.isPlane) FUZZ_CHECK(alphaBytesKept(image, imageBefore, stride, w, h));
}

void scaleAlpha(Input& in)
{
  const int32_t w = in.size(-1, 64), h = in.size(-1, 64);
  const int32_t stride = zo::fuzz::strideFor(in, w, 1);
  Plane alpha(stride, w, h, 1);
  if (alpha.tooLarge) return;
  fillBytes(in, alpha);
  const int32_t upper = in.u8() & 1 ? in.i32() : in.u8(), lower = in.u8() & 1 ? in.i32() : in.u8();
  const float blur = in.real(1.0f);
  const int32_t edgeShift = in.u8() >= 240 ? in.i32() : static_cast<int8_t>(in.u8()) / 8;
  // A nonzero final value is drawn for about one lead byte in three; otherwise the final shaping
  // is off and nothing per byte is checked.
  const int32_t final = in.u8() % 3 == 0 ? in.i32() : 0;
  const std::vector<uint8_t> before = alpha.bytes;
  const int32_t rc = zoScaleAlpha(alpha.data(), stride, w, h, upper, lower, blur, edgeShift, final);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    FUZZ_CHECK(alpha.bytes == before);
    return;
  }
  if (!alpha.isPlane) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * stride + x;
      // With a final shaping, an odd byte comes back as it was and an even one may change but must
      // stay even: 7 stays 7, while 8 may become 200 but not 201.
      if (final != 0)
        FUZZ_CHECK((before[i] & 1) ? alpha.bytes[i] == before[i] : (alpha.bytes[i] & 1) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  // The lead byte picks one of the four entries; 3, 7, 11 and any other value of the form 4k + 3
  // go to scaleAlpha.
  switch (in.u8() % 4) {
    case 0:
      showImageAlpha(in);
      break;
    case 1:
      keepBlend(in);
      break;
    case 2:
      desaturation(in);
      break;
    default:
      scaleAlpha(in);
      break;
  }
  return 0;
}
