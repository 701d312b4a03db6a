/*
 * Converts 4-channel byte pixels between RGB and HLS with the hexcone model, storing hue as 0..255
 * for 0..360 degrees. Both plane conversions check the two planes, pass each pixel's first three
 * bytes through a per-pixel function and write three bytes back, so the fourth destination byte
 * keeps its old value.
 */
#include "image/prim/hls.h"

#include <algorithm>
#include <cmath>

namespace zo::prim {

namespace {

uint8_t roundToByte(double v)
{
  const double r = std::nearbyint(v);  // default rounding mode: nearest, ties to even
  // !(r > 0) also maps NaN to 0.
  if (!(r > 0.0)) return 0;
  if (r >= 255.0) return 255;
  return static_cast<uint8_t>(r);
}

// One channel of the hexcone inverse; hue in degrees, wrapped into [0, 360).
double hexconeChannel(double m1, double m2, double hue)
{
  if (hue < 0.0) hue += 360.0;
  if (hue >= 360.0) hue -= 360.0;
  if (hue < 60.0) return m1 + (m2 - m1) * hue / 60.0;
  if (hue < 180.0) return m2;
  if (hue < 240.0) return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
  return m1;
}

template <class PixelFn>
Status convertPlane(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size,
                    PixelFn fn)
{
  Status s = checkPlane(src, srcStep, size, 4);
  if (s != kOk) return s;
  s = checkPlane(dst, dstStep, size, 4);
  if (s != kOk) return s;
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* in = byteOffset(src, static_cast<int64_t>(y) * srcStep);
    uint8_t* out = byteOffset(dst, static_cast<int64_t>(y) * dstStep);
    for (int x = 0; x < size.width; ++x) {
      uint8_t converted[3];
      fn(in + 4 * x, converted);
      out[4 * x] = converted[0];
      out[4 * x + 1] = converted[1];
      out[4 * x + 2] = converted[2];
    }
  }
  return kOk;
}

}  // namespace

void rgbToHlsPixel(const uint8_t rgb[3], uint8_t hls[3])
{
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  const int sum = mx + mn;  // 2 L in byte units
  // A sum of 255 gives 127.5, which ties to 128.
  hls[1] = roundToByte(sum / 2.0);
  if (mx == mn) {
    hls[0] = 0;
    hls[2] = 0;
    return;
  }
  const double d = mx - mn;
  // The denominator switches at half lightness (sum 255), which keeps saturation within 0..1.
  const double s = sum <= 255 ? d / sum : d / (510 - sum);
  double h;
  if (r == mx)
    h = (g - b) / d;
  else if (g == mx)
    h = 2.0 + (b - r) / d;
  else
    h = 4.0 + (r - g) / d;
  h *= 60.0;
  if (h < 0.0) h += 360.0;
  // Pure blue takes the last branch: h = 4 x 60 = 240 degrees, stored as 240 x 255 / 360 = 170.
  hls[0] = roundToByte(h * 255.0 / 360.0);
  hls[2] = roundToByte(s * 255.0);
}

void hlsToRgbPixel(const uint8_t hls[3], uint8_t rgb[3])
{
  const double h = hls[0] * 360.0 / 255.0;
  const double l = hls[1] / 255.0;
  const double s = hls[2] / 255.0;
  // Zero saturation is a gray: all channels take L and hue is ignored.
  if (hls[2] == 0) {
    rgb[0] = rgb[1] = rgb[2] = hls[1];
    return;
  }
  const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  // Red, green and blue sample the hexcone at hue + 120, hue and hue - 120 degrees, which
  // hexconeChannel wraps into 0..360.
  rgb[0] = roundToByte(255.0 * hexconeChannel(m1, m2, h + 120.0));
  rgb[1] = roundToByte(255.0 * hexconeChannel(m1, m2, h));
  rgb[2] = roundToByte(255.0 * hexconeChannel(m1, m2, h - 120.0));
}

Status rgbToHls8uAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size)
{
  return convertPlane(src, srcStep, dst, dstStep, size, rgbToHlsPixel);
}

Status hlsToRgb8uAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size)
{
  return convertPlane(src, srcStep, dst, dstStep, size, hlsToRgbPixel);
}

}  // namespace zo::prim
