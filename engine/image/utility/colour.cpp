// Colour conversions of the utility interface: grey, YCbCr and HLS on float planes, interleaved
// RGB buffers to and from 16-bit YUV planes, YUV and RGB in place on 16-bit planes, noise
// deviations and the 16-bit sign flips. Every conversion is written out per pixel in the order
// of operations its contract states (single precision), as parallel loops over rows.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "image/border.h"
#include "image/img.h"
#include "image/utility/utility_common.h"
#include "zoipellix40.h"

using zo::utility::allCoverFirst;
using zo::utility::clampTrunc;
using zo::utility::covers;
using zo::utility::parallelRows;
using zo::utility::rawPlaneOk;
using zo::utility::truncToShort;

extern "C" {
// Each row builds one output plane. Its first three entries weight the three input planes, and the
// fourth entry is added as an offset (see twist). The NB variant has shorter weights and zero
// offsets.
const float __rgb2ycbcr_wist[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                      {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                                      {0.37288f, -0.31224f, -0.060639f, 0.53725f}};
const float __rgb2ycbcr_wistNB[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                        {-0.1306f, -0.2564f, 0.3871f, 0.0f},
                                        {0.3729f, -0.3122f, -0.0606f, 0.0f}};
// These are the inverses of the forward tables; the tests require a forward-then-inverse pass to
// land within 1e-4 with offsets and within 1e-3 without.
const float __ycbcr2rgb_wist[3][4] = {{1.0f, 0.0f, 1.88f, -1.0100299f},
                                      {1.0f, -0.4446f, -0.9576f, 0.7864285f},
                                      {1.0f, 2.289f, 0.0f, -1.4003187f}};
const float __ycbcr2rgb_wistNB[3][4] = {
    {1.0f, 0.0f, 1.88f, 0.0f}, {1.0f, -0.4446f, -0.9576f, 0.0f}, {1.0f, 2.289f, 0.0f, 0.0f}};
}

namespace {

// kU and kV scale the chroma differences b - luma and r - luma on the unscaled 16-bit paths.
constexpr float kLumaR = 0.299f, kLumaG = 0.587f, kLumaB = 0.114f;
constexpr float kU = 0.492f, kV = 0.877f;

inline float luma(float r, float g, float b)
{
  return kLumaR * r + kLumaG * g + kLumaB * b;  // summed left to right
}

// The centred area of a w x h buffer in planes whose (first) region is rw x rh.
struct Area {
  int w, h, x, y;
};
// The area is the overlap of buffer and region, placed in the middle of the region. For example, a
// 100 x 80 buffer in a 110 x 84 region gives x 5, y 2. A 6-wide buffer in a 4-wide region gives a
// width of 4 at x 0, and only the buffer's left columns are read.
Area centred(int w, int h, int rw, int rh)
{
  Area a;
  a.w = std::min(w, rw);
  a.h = std::min(h, rh);
  // Integer division puts the smaller half of an odd margin on the left and top: a margin of 5
  // gives x 2, leaving 3 on the right.
  a.x = (rw - a.w) / 2;
  a.y = (rh - a.h) / 2;
  return a;
}

// Checks of the buffer functions: three planes covering the first one's region, a buffer of
// w x h pixels of `pixelBytes`.
bool bufferArgsOk(const void* buffer, int step, int w, int h, int pixelBytes, GIMG<short>** planes)
{
  if (!allCoverFirst(planes, 3)) return false;
  // Negative buffer sizes fail, but zero is accepted: it yields an empty area, and the callers
  // return 1 without writing.
  if (w < 0 || h < 0) return false;
  const Area a = centred(w, h, planes[0]->roiW, planes[0]->roiH);
  // As in prim.h's checkPlane, the step only matters for more than one row. The product is done in
  // 64 bits, and pixelBytes is the size of one RGB triple (3 or 6 bytes).
  return rawPlaneOk(buffer, step, a.w, a.h, pixelBytes) &&
         (a.h <= 1 || static_cast<int64_t>(step) >= static_cast<int64_t>(a.w) * pixelBytes);
}

template <class T>
const T* bufferRow(const T* buffer, int step, int y)
{
  return zo::prim::byteOffset(buffer, static_cast<int64_t>(y) * step);
}

// Converts the planes in place. All three inputs of a pixel are read into a, b and c before any of
// them is overwritten. Each output is the weighted sum taken left to right, with the offset column
// added last.
void twist(GIMG<float>** planes, const float (&m)[3][4])
{
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    float* p0 = planes[0]->roiRow(y);
    float* p1 = planes[1]->roiRow(y);
    float* p2 = planes[2]->roiRow(y);
    for (int x = 0; x < w; ++x) {
      const float a = p0[x], b = p1[x], c = p2[x];
      p0[x] = m[0][0] * a + m[0][1] * b + m[0][2] * c + m[0][3];
      p1[x] = m[1][0] * a + m[1][1] * b + m[1][2] * c + m[1][3];
      p2[x] = m[2][0] * a + m[2][1] * b + m[2][2] * c + m[2][3];
    }
  });
}

// The inputs are taken by value, so RGB2HLS can pass the same pixels as outputs without later
// steps seeing overwritten values. H comes out as a fraction of a full turn, 0 up to 1.
inline void rgbToHls(float r, float g, float b, float& h, float& l, float& s)
{
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float d = mx - mn;
  const float sum = mn + mx;
  l = 0.5f * sum;
  // Any spread up to FLT_EPSILON counts as grey, which avoids dividing by a near-zero d; H and S
  // are then 0.
  if (d <= FLT_EPSILON) {
    h = s = 0.0f;
    return;
  }
  s = l <= 0.5f ? d / sum : d / (2.0f - sum);
  float deg;
  // Red is tested first, then green, so a tie goes to red. For example, (1, 1, 0) takes the red
  // branch: (1 - 0) * 60 / 1 = 60 degrees, giving H = 1/6.
  if (r == mx)
    deg = (g - b) * 60.0f / d;
  else if (g == mx)
    deg = 120.0f + (b - r) * 60.0f / d;
  else
    deg = 240.0f + (r - g) * 60.0f / d;
  // Only the red branch can go negative, down to -60 when blue is the larger of the other two, so
  // one turn is added.
  if (deg < 0.0f) deg += 360.0f;
  h = deg / 360.0f;
}

// x is in degrees. The channel rises from m1 to m2 over 0..60, holds m2 until 180, falls back to
// m1 by 240, and stays at m1 above that.
inline float hlsChannel(float m1, float m2, float x)
{
  if (x < 60.0f) return m1 + (m2 - m1) * x / 60.0f;
  if (x < 180.0f) return m2;
  if (x < 240.0f) return m1 + (m2 - m1) * (240.0f - x) / 60.0f;
  return m1;
}

inline void hlsToRgb(float h, float l, float s, float& r, float& g, float& b)
{
  // The comparison is exact; HLS2RGB clamps a negative saturation to 0 first, so such pixels come
  // out grey at their lightness.
  if (s == 0.0f) {
    r = g = b = l;
    return;
  }
  // m2 is the upper and m1 the lower channel level, and they are symmetric about l.
  const float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float m1 = 2.0f * l - m2;
  const float deg = 360.0f * h;
  // Red samples the channel curve 120 degrees ahead of the hue and blue 120 behind, each wrapped
  // into 0..360. For example, H 1/6 with l 0.5 and s 1 gives m2 1 and m1 0. Red is read at 180 and
  // gives 1, green at 60 gives 1, and blue at 300 gives 0: back to (1, 1, 0).
  float xr = deg + 120.0f;
  if (xr > 360.0f) xr -= 360.0f;
  float xb = deg - 120.0f;
  if (xb < 0.0f) xb += 360.0f;
  r = hlsChannel(m1, m2, xr);
  g = hlsChannel(m1, m2, deg);
  b = hlsChannel(m1, m2, xb);
}

inline float clamp01(float v)
{
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  return v;
}

// Toggling the top bit maps -32768..32767 onto 0..65535 in the same order, for example -32768 to 0
// and 0 to 32768. Since the toggle is its own inverse, both sign conversions call this. A bad
// plane gives ZO_ERR_BAD_ARGUMENT, and an empty size succeeds without touching anything.
int flipSign(short* samples, int step, const ZoSize& size)
{
  if (!rawPlaneOk(samples, step, size.width, size.height, 2)) return ZO_ERR_BAD_ARGUMENT;
  if (size.width == 0 || size.height == 0) return 1;
  parallelRows(size.height, [&](int y) {
    short* row = zo::prim::byteOffset(samples, static_cast<int64_t>(y) * step);
    for (int x = 0; x < size.width; ++x)
      row[x] = static_cast<short>(static_cast<uint16_t>(row[x]) ^ 0x8000u);
  });
  return 1;
}

// RGB buffer (8-bit when scale128, else signed 16-bit) into the YUV planes over the area.
template <class T>
void bufferToYuv(const T* buffer, int step, const Area& a, GIMG<short>** planes, bool eightBit)
{
  // On the 8-bit path every output is 128 times the unscaled value: 62.976 = 128 * 0.492 and
  // 112.256 = 128 * 0.877. White therefore gives a Y of 128 * 255 = 32640. Rows are written at the
  // area's offset, a.y + y and a.x onward.
  parallelRows(a.h, [&](int y) {
    const T* in = bufferRow(buffer, step, y);
    short* py = planes[0]->roiRow(a.y + y) + a.x;
    short* pu = planes[1]->roiRow(a.y + y) + a.x;
    short* pv = planes[2]->roiRow(a.y + y) + a.x;
    for (int x = 0; x < a.w; ++x) {
      const float r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
      const float lum = luma(r, g, b);
      if (eightBit) {
        py[x] = truncToShort(128.0f * lum);
        pu[x] = truncToShort(62.976f * (b - lum));
        pv[x] = truncToShort(112.256f * (r - lum));
      } else {
        py[x] = truncToShort(lum);
        pu[x] = truncToShort(kU * (b - lum));
        pv[x] = truncToShort(kV * (r - lum));
      }
    }
  });
}

template <class T>
void yuvToBuffer(GIMG<short>** planes, T* buffer, int step, const Area& a, bool eightBit)
{
  const float hi = eightBit ? 255.0f : 32767.0f;
  const float unit = eightBit ? 0.0078125f : 1.0f;
  parallelRows(a.h, [&](int y) {
    T* out = zo::prim::byteOffset(buffer, static_cast<int64_t>(y) * step);
    const short* py = planes[0]->roiRow(a.y + y) + a.x;
    const short* pu = planes[1]->roiRow(a.y + y) + a.x;
    const short* pv = planes[2]->roiRow(a.y + y) + a.x;
    for (int x = 0; x < a.w; ++x) {
      const float l = static_cast<float>(py[x]) * unit;
      const float u = static_cast<float>(pu[x]) * unit;
      const float v = static_cast<float>(pv[x]) * unit;
      out[3 * x] = static_cast<T>(clampTrunc(l + 1.14f * v, 0.0f, hi));
      out[3 * x + 1] = static_cast<T>(clampTrunc(l - 0.394f * u - 0.581f * v, 0.0f, hi));
      out[3 * x + 2] = static_cast<T>(clampTrunc(l + 2.032f * u, 0.0f, hi));
    }
  });
}

}  // namespace

void RGB2Gray(GIMG<float>& red, GIMG<float>& green, GIMG<float>& blue, GIMG<float>& grey)
{
  GIMG<float>* planes[3] = {&red, &green, &blue};
  RGB2Gray(planes, &grey);
}

void RGB2Gray(GIMG<float>** planes, GIMG<float>* grey)
{
  // The function has no status to return, so planes or a grey plane that fail the checks just
  // leave grey unwritten.
  if (!allCoverFirst(planes, 3) || !covers(grey, planes[0]->roiW, planes[0]->roiH)) return;
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    const float* r = planes[0]->roiRow(y);
    const float* g = planes[1]->roiRow(y);
    const float* b = planes[2]->roiRow(y);
    float* out = grey->roiRow(y);
    for (int x = 0; x < w; ++x) out[x] = luma(r[x], g[x], b[x]);
  });
}

int RGB2YCbCr(GIMG<float>** planes, bool withoutOffsets)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  // withoutOffsets picks the NB table, so no offset is added. Both functions return 1 on success.
  twist(planes, withoutOffsets ? __rgb2ycbcr_wistNB : __rgb2ycbcr_wist);
  return 1;
}

int YCbCr2RGB(GIMG<float>** planes, bool withoutOffsets)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  twist(planes, withoutOffsets ? __ycbcr2rgb_wistNB : __ycbcr2rgb_wist);
  return 1;
}

// Plane 0 receives H as a fraction of a turn, plane 1 L and plane 2 S, all computed in place.
int RGB2HLS(GIMG<float>** planes)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    float* p0 = planes[0]->roiRow(y);
    float* p1 = planes[1]->roiRow(y);
    float* p2 = planes[2]->roiRow(y);
    for (int x = 0; x < w; ++x) rgbToHls(p0[x], p1[x], p2[x], p0[x], p1[x], p2[x]);
  });
  return 1;
}

int HLS2RGB(GIMG<float>** planes)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    float* p0 = planes[0]->roiRow(y);
    float* p1 = planes[1]->roiRow(y);
    float* p2 = planes[2]->roiRow(y);
    // Clamping every input to 0..1 first keeps the formulas in range: a lightness of 1.5 acts as
    // 1, which is white.
    for (int x = 0; x < w; ++x)
      hlsToRgb(clamp01(p0[x]), clamp01(p1[x]), clamp01(p2[x]), p0[x], p1[x], p2[x]);
  });
  return 1;
}

int zoIppi16sTo16u(short* samples, int step, ZoSize& size)
{
  return flipSign(samples, step, size);
}

int zoIppi16uTo16s(short* samples, int step, ZoSize& size)
{
  return flipSign(samples, step, size);
}

int zoRGBToYUV(unsigned char* buffer, int step, int w, int h, GIMG<short>** planes)
{
  if (!bufferArgsOk(buffer, step, w, h, 3, planes)) return ZO_ERR_BAD_ARGUMENT;
  const int rw = planes[0]->roiW, rh = planes[0]->roiH;
  const Area a = centred(w, h, rw, rh);
  // Only the area is converted here. The loop below then fills the rest of the first plane's
  // region from the area's edge pixels.
  if (a.w == 0 || a.h == 0) return 1;
  bufferToYuv(buffer, step, a, planes, true);
  for (int k = 0; k < 3; ++k) {
    // The margins of the first plane's region around the area repeat the area's edge pixels.
    IMG<short, 1>& p = *planes[k];
    // Each plane's region is set to the first plane's size so that all three are extended over the
    // same frame, then restored. The four margins are a.x and a.y on the left and top, and
    // whatever remains on the right and bottom: 5, 2, 5, 2 for a 100 x 80 area in 110 x 84.
    const int saveW = p.roiW, saveH = p.roiH;
    p.roiW = rw;
    p.roiH = rh;
    imageExtendBorder(p, a.x, a.y, rw - a.w - a.x, rh - a.h - a.y);
    p.roiW = saveW;
    p.roiH = saveH;
  }
  return 1;
}

int zoRGBToYUV(short* buffer, int step, int w, int h, GIMG<short>** planes)
{
  if (!bufferArgsOk(buffer, step, w, h, 6, planes)) return ZO_ERR_BAD_ARGUMENT;
  const Area a = centred(w, h, planes[0]->roiW, planes[0]->roiH);
  if (a.w == 0 || a.h == 0) return 1;
  // Unlike the 8-bit reader, the margins around the area keep their previous samples.
  bufferToYuv(buffer, step, a, planes, false);
  return 1;
}

int zoYUVToRGB(GIMG<short>** planes, unsigned char* buffer, int step, int w, int h)
{
  if (!bufferArgsOk(buffer, step, w, h, 3, planes)) return ZO_ERR_BAD_ARGUMENT;
  const Area a = centred(w, h, planes[0]->roiW, planes[0]->roiH);
  if (a.w == 0 || a.h == 0) return 1;
  // The area is centred the same way as in zoRGBToYUV, so planes filled from a buffer of the same
  // size are read back from the same pixels.
  yuvToBuffer(planes, buffer, step, a, true);
  return 1;
}

int zoYUVToRGB(GIMG<short>** planes, short* buffer, int step, int w, int h)
{
  if (!bufferArgsOk(buffer, step, w, h, 6, planes)) return ZO_ERR_BAD_ARGUMENT;
  const Area a = centred(w, h, planes[0]->roiW, planes[0]->roiH);
  if (a.w == 0 || a.h == 0) return 1;
  yuvToBuffer(planes, buffer, step, a, false);
  return 1;
}

int zoP3RGB2YUV(GIMG<short>** planes)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    short* p0 = planes[0]->roiRow(y);
    short* p1 = planes[1]->roiRow(y);
    short* p2 = planes[2]->roiRow(y);
    // Unscaled and in place, with truncation toward zero. For example, (0, 0, 1000) gives luma
    // 114, U 0.492 * 886 = 435.9, which truncates to 435, and V 0.877 * -114 = -99.98, which
    // truncates to -99.
    for (int x = 0; x < w; ++x) {
      const float r = p0[x], g = p1[x], b = p2[x];
      const float lum = luma(r, g, b);
      p0[x] = truncToShort(lum);
      p1[x] = truncToShort(kU * (b - lum));
      p2[x] = truncToShort(kV * (r - lum));
    }
  });
  return 1;
}

int zoP3YUV2RGB(GIMG<short>** planes)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  const int w = planes[0]->roiW;
  parallelRows(planes[0]->roiH, [&](int y) {
    short* p0 = planes[0]->roiRow(y);
    short* p1 = planes[1]->roiRow(y);
    short* p2 = planes[2]->roiRow(y);
    for (int x = 0; x < w; ++x) {
      const float l = p0[x], u = p1[x], v = p2[x];
      // Every channel is clamped to 0..32767, so a negative luma with no chroma gives black.
      p0[x] = static_cast<short>(clampTrunc(l + 1.14f * v, 0.0f, 32767.0f));
      p1[x] = static_cast<short>(clampTrunc(l - 0.394f * u - 0.581f * v, 0.0f, 32767.0f));
      p2[x] = static_cast<short>(clampTrunc(l + 2.032f * u, 0.0f, 32767.0f));
    }
  });
  return 1;
}

void zoSigmaRGBToYUV(float* rgb, float* yuv)
{
  if (rgb == nullptr || yuv == nullptr) return;
  // Returns each weighted deviation squared; the outputs are root-sum-of-squares, as for weighted
  // sums of independent channels. Null pointers make the call return without writing.
  auto sq = [](float w, float s) {
    const float t = w * s;
    return t * t;
  };
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  yuv[0] = std::sqrt(sq(0.299f, r) + sq(0.587f, g) + sq(0.114f, b));
  yuv[1] = std::sqrt(sq(0.147f, r) + sq(0.289f, g) + sq(0.436f, b));
  yuv[2] = std::sqrt(sq(0.615f, r) + sq(0.515f, g) + sq(0.1f, b));
}

void zoSigmaRGBToYUV_inv(float* yuv, float* rgb)
{
  if (yuv == nullptr || rgb == nullptr) return;
  const float y = yuv[0], u = yuv[1], v = yuv[2];
  // Each squared output is a fixed combination of the squared inputs. A negative combination is
  // clamped to 0 before the root, so the result is 0 rather than NaN.
  auto root = [](float s) { return std::sqrt(std::max(0.0f, s)); };
  const float r = root(-2.4877f * y * y + 0.0001f * u * u + 3.232f * v * v);
  const float g = root(3.5966f * y * y - 0.2018f * u * u - 0.8386f * v * v);
  const float b = root(-1.2974f * y * y + 5.3491f * u * u + 0.0011f * v * v);
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}
