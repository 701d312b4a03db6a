/*
 * Moves planes between the host and the caller's buffers through the filter record held in
 * gFilterRecord. Each request function first writes the wanted rectangles with setHostRects and
 * the plane range with setPlanes, then calls advanceState, after which the host's inData holds the
 * requested input and outData takes output laid out by inRowBytes and outRowBytes. The row helpers
 * index those host buffers from the top of the rectangle just requested, so they are valid only
 * until the next advanceState. The conversions at namespace scope are host-free and are applied
 * per sample inside the copy loops.
 */
#include "filter_planes.h"

#include <algorithm>
#include <cstring>

#include "pellix_filter.h"

namespace zo::filter {

namespace {

constexpr float kMaskScale8 = 1.007905f;    // about 255 / 253
constexpr float kMaskScale16 = 129.51779f;  // about 32768 / 253
// Added before the cast truncates, so a product just below a whole number still rounds up to it;
// for example, s = 128 gives 127 * 1.007905 + 0.45, about 128.45, which becomes 128.
constexpr float kRoundUp = 0.45f;
constexpr float kFade = 0.03125f;  // 1 / 32

// Row i of the input the host delivered for the last request, counted from that request's top
// edge; the stride is inRowBytes, which may exceed the pixel bytes of one row.
const unsigned char* inRow(int i)
{
  return static_cast<const unsigned char*>(gFilterRecord->inData) +
         static_cast<std::ptrdiff_t>(i) * gFilterRecord->inRowBytes;
}

unsigned char* outRow(int i)
{
  return static_cast<unsigned char*>(gFilterRecord->outData) +
         static_cast<std::ptrdiff_t>(i) * gFilterRecord->outRowBytes;
}

// Reads the index-th 16-bit sample of a row with memcpy, so the row pointer needs no 2-byte
// alignment.
std::uint16_t sample16(const unsigned char* row, int index)
{
  std::uint16_t v;
  std::memcpy(&v, row + 2 * static_cast<std::ptrdiff_t>(index), sizeof v);
  return v;
}

void putSample16(unsigned char* row, int index, std::uint16_t v)
{
  std::memcpy(row + 2 * static_cast<std::ptrdiff_t>(index), &v, sizeof v);
}

// Used only when the 32-bit form is off; each coordinate is narrowed to std::int16_t by a plain
// cast.
HostRect16 to16(const HostRect32& r)
{
  return HostRect16{static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.left),
                    static_cast<std::int16_t>(r.bottom), static_cast<std::int16_t>(r.right)};
}

// True only when the host supplied bigDocumentData and the flag is set on it; pluginMain sets that
// flag for every selector except About.
bool uses32BitCoordinates()
{
  const HostBigDocument* big = gFilterRecord->bigDocumentData;
  return big && big->PluginUsing32BitCoordinates;
}

// The host reads these four fields at the next advanceState; a range of 0 to 0 still names plane
// 0, so the unused direction is emptied through its rectangle instead.
void setPlanes(int inLo, int inHi, int outLo, int outHi)
{
  gFilterRecord->inLoPlane = static_cast<std::int16_t>(inLo);
  gFilterRecord->inHiPlane = static_cast<std::int16_t>(inHi);
  gFilterRecord->outLoPlane = static_cast<std::int16_t>(outLo);
  gFilterRecord->outHiPlane = static_cast<std::int16_t>(outHi);
}

// Asks the host to refuse samples outside the image instead of padding them, and to deliver
// every sample.
void setPaddingAndRate()
{
  if (gFilterRecord->supportsPadding) {
    gFilterRecord->inputPadding = kHostPaddingRefuse;
    gFilterRecord->outputPadding = kHostPaddingRefuse;
  }
  if (gFilterRecord->samplingSupport) gFilterRecord->inputRate = 0x10000;
}

int width(const HostRect32& r)
{
  return r.right - r.left;
}
int height(const HostRect32& r)
{
  return r.bottom - r.top;
}

}  // namespace

// s = 1 gives 0.45, truncated to 0; s = 0 gives a negative value clamped to 0; s = 254 gives 253 *
// 1.007905 + 0.45, above 255, clamped to 255.
std::uint8_t maskOut8(std::uint8_t s)
{
  const float v = std::clamp((static_cast<float>(s) - 1.0f) * kMaskScale8 + kRoundUp, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(v);
}

// Same stretch onto 0 ... 32768: s = 2 gives 129.51779 + 0.45, about 129.97, truncated to 129; s =
// 254 and 255 clamp to 32768.
std::uint16_t maskOut16(std::uint8_t s)
{
  const float v =
      std::clamp((static_cast<float>(s) - 1.0f) * kMaskScale16 + kRoundUp, 0.0f, 32768.0f);
  return static_cast<std::uint16_t>(v);
}

// The fades are symmetric: k = 16 gives 0.5, k = 5 gives 5/32, and k = 250 gives (255 - 250)/32 =
// 5/32; callers test the sign, not the value, to keep the host sample.
float mergeWeight(std::uint8_t k)
{
  if (k < 5 || k > 250) return -1.0f;
  const float kf = static_cast<float>(k);
  if (k < 32) return kf * kFade;
  if (k > 223) return (255.0f - kf) * kFade;
  return 1.0f;
}

// With w = 0.5, a = 200 over host 100 gives 100 + 50 = 150.
std::uint8_t merge8(std::uint8_t a, std::uint8_t host, float w)
{
  return static_cast<std::uint8_t>(static_cast<float>(a) * w +
                                   static_cast<float>(host) * (1.0f - w));
}

// The application's byte is scaled by 128 before weighting, so a = 255 at weight 1 gives 32640,
// not the 16-bit full value 32768.
std::uint16_t merge16(std::uint8_t a, std::uint16_t host, float w)
{
  return static_cast<std::uint16_t>(static_cast<float>(a) * 128.0f * w +
                                    static_cast<float>(host) * (1.0f - w));
}

// Integer division: 100 rows give bands of 6, and any height below 32 gives bands of 1.
int mergeBandHeight(int h)
{
  return std::max(1, h / 16);
}

// The 16-bit rectangle is widened field by field, keeping the top, left, bottom, right order.
HostRect32 filterRect()
{
  if (uses32BitCoordinates()) return gFilterRecord->bigDocumentData->filterRect32;
  const HostRect16& r = gFilterRecord->filterRect;
  return HostRect32{r.top, r.left, r.bottom, r.right};
}

void setHostRects(const HostRect32& in, const HostRect32& out, const HostRect32& mask)
{
  if (uses32BitCoordinates()) {
    gFilterRecord->bigDocumentData->inRect32 = in;
    gFilterRecord->bigDocumentData->outRect32 = out;
    gFilterRecord->bigDocumentData->maskRect32 = mask;
  } else {
    gFilterRecord->inRect = to16(in);
    gFilterRecord->outRect = to16(out);
    gFilterRecord->maskRect = to16(mask);
  }
}

// Thrown as a plain int rather than returned, so callers of the copy functions see the throw from
// inside their request.
bool is16Bits()
{
  switch (gFilterRecord->imageMode) {
    case kHostModeBitmap:
    case kHostModeRGB:
      return false;
    case kHostModeRGB48:
      return true;
    default:
      throw static_cast<int>(kHostUnsupportedMode);
  }
}

namespace {

// Asks the host for input plane `plane` over `rect`. False when the layer has not 3 colour
// planes or the host refuses the request.
bool requestInPlane(int plane, const HostRect32& rect)
{
  setHostRects(rect, kEmptyRect, kEmptyRect);
  if (gFilterRecord->inLayerPlanes != 3) return false;
  setPlanes(plane, plane, 0, 0);
  setPaddingAndRate();
  // The host is asked only after the plane count check passes, so a refused layer costs no
  // advanceState call; the input rectangle is already set either way.
  return gFilterRecord->advanceState() == 0;
}

}  // namespace

bool getMaskPlane(int plane, const HostRect32& rect, unsigned char* out, int outRowBytes)
{
  if (!requestInPlane(plane, rect)) return false;
  if (!out) return true;
  // Evaluated after the request, so an unsupported image mode throws only once the host has
  // delivered the plane.
  const bool deep = is16Bits();
  const int w = width(rect);
  for (int i = 0; i < height(rect); ++i) {
    const unsigned char* src = inRow(i);
    unsigned char* dst = out + static_cast<std::ptrdiff_t>(i) * outRowBytes;
    if (deep) {
      for (int x = 0; x < w; ++x) dst[x] = maskIn16(sample16(src, x));
    } else {
      for (int x = 0; x < w; ++x) dst[x] = maskIn8(src[x]);
    }
  }
  return true;
}

// With step 4 and `out` offset by 2 - plane, the three calls fill bytes 2, 1 and 0 of each 4-byte
// pixel and leave byte 3 alone.
bool getAInPlane(int plane, const HostRect32& rect, unsigned char* out, int outRowBytes, int step)
{
  if (!requestInPlane(plane, rect)) return false;
  if (!out) return true;
  const bool deep = is16Bits();
  const int w = width(rect);
  for (int i = 0; i < height(rect); ++i) {
    const unsigned char* src = inRow(i);
    unsigned char* dst = out + static_cast<std::ptrdiff_t>(i) * outRowBytes;
    if (deep) {
      for (int x = 0; x < w; ++x)
        dst[static_cast<std::ptrdiff_t>(x) * step] = colourIn16(sample16(src, x));
    } else {
      for (int x = 0; x < w; ++x) dst[static_cast<std::ptrdiff_t>(x) * step] = src[x];
    }
  }
  return true;
}

bool saveMaskPlane(int plane, const HostRect32& rect, const unsigned char* in, int inRowBytes)
{
  // Only the output rectangle is set, so the host delivers no input for this request and outData
  // takes the whole rectangle at once.
  setHostRects(kEmptyRect, rect, kEmptyRect);
  if (gFilterRecord->outLayerPlanes != 3) return false;
  setPlanes(0, 0, plane, plane);
  setPaddingAndRate();
  if (gFilterRecord->advanceState() != 0) return false;
  if (!in) return true;
  const bool deep = is16Bits();
  const int w = width(rect);
  for (int i = 0; i < height(rect); ++i) {
    const unsigned char* src = in + static_cast<std::ptrdiff_t>(i) * inRowBytes;
    unsigned char* dst = outRow(i);
    if (deep) {
      for (int x = 0; x < w; ++x) putSample16(dst, x, maskOut16(src[x]));
    } else {
      for (int x = 0; x < w; ++x) dst[x] = maskOut8(src[x]);
    }
  }
  return true;
}

bool saveOutRGBMerge(const HostRect32& rect, const unsigned char* argb, int argbRowBytes, int step,
                     const unsigned char* mask, int maskRowBytes)
{
  setHostRects(kEmptyRect, kEmptyRect, kEmptyRect);
  // Planes 0 to 2 arrive interleaved, three samples per pixel in inData and outData; a step below
  // 3 would make successive pixels of `argb` overlap.
  if (gFilterRecord->outLayerPlanes != 3 || step < 3) return false;
  setPlanes(0, 2, 0, 2);
  setPaddingAndRate();
  // The rectangle is sent one band at a time, each band both read and written, so the host keeps
  // only a band of rows per request.
  const int band = mergeBandHeight(height(rect));
  const int w = width(rect);
  for (int m = rect.top; m < rect.bottom; m += band) {
    const int e = std::min(rect.bottom, m + band);
    const HostRect32 bandRect{m, rect.left, e, rect.right};
    setHostRects(bandRect, bandRect, kEmptyRect);
    if (gFilterRecord->advanceState() != 0) return false;
    // With either buffer null the bands are still requested, so the host sees the full sequence of
    // bands but nothing is copied.
    if (!argb || !mask) continue;
    const bool deep = is16Bits();
    // r is the band's first row within the caller's buffers, while inRow and outRow restart at 0
    // for each band the host delivers.
    const int r = m - rect.top;
    for (int i = 0; i < e - m; ++i) {
      const unsigned char* k = mask + static_cast<std::ptrdiff_t>(r + i) * maskRowBytes;
      const unsigned char* a = argb + static_cast<std::ptrdiff_t>(r + i) * argbRowBytes;
      const unsigned char* src = inRow(i);
      unsigned char* dst = outRow(i);
      for (int x = 0; x < w; ++x, a += step) {
        const float weight = mergeWeight(k[x]);
        const int s = 3 * x;
        for (int c = 0; c < 3; ++c) {
          if (deep) {
            const std::uint16_t host = sample16(src, s + c);
            // Plane c takes byte 2 - c of the B, G, R, A pixel, so plane 0 is fed from byte 2; a
            // negative weight copies the host sample through unchanged.
            putSample16(dst, s + c, weight < 0.0f ? host : merge16(a[2 - c], host, weight));
          } else {
            dst[s + c] = weight < 0.0f ? src[s + c] : merge8(a[2 - c], src[s + c], weight);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace zo::filter
