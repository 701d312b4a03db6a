// Host-buffer packing of the utility interface: interleaved 8-bit or unsigned 16-bit RGB buffers
// into three signed 16-bit planes on the common 0..32767 scale and back, all channels (centred in
// the planes' region) or one channel (from the region's origin). Parallel loops over rows.
#include <algorithm>
#include <cstdint>

#include "image/img.h"
#include "image/utility/utility_common.h"
#include "zoipellix40.h"

using zo::utility::allCoverFirst;
using zo::utility::parallelRows;
using zo::utility::rawPlaneOk;
using zo::utility::usable;

namespace {

inline short toPlane8(uint8_t v)
{
  return static_cast<short>(v << 7);
}
inline short toPlane16(uint16_t v)
{
  return static_cast<short>(std::min<int>(v, 32767));
}
inline uint8_t fromPlane8(short v)
{
  return static_cast<uint8_t>(std::max<int>(v, 0) >> 7);
}
inline uint16_t fromPlane16(short v)
{
  return static_cast<uint16_t>(std::max<int>(v, 0));
}

struct Area {
  int w = 0, h = 0;
  bool ok = false;
};

// The moved area for a buffer of w x h pixels at depth and planes of rw x rh; not ok for bad
// sizes or a buffer that cannot hold the area.
Area area(const void* buffer, int step, int w, int h, int depth, int rw, int rh)
{
  Area a;
  if (w < 0 || h < 0) return a;
  a.w = std::min(w, rw);
  a.h = std::min(h, rh);
  a.ok = rawPlaneOk(buffer, step, a.w, a.h, depth == 0 ? 3 : 6);
  return a;
}

template <class T>
T* row(void* buffer, int step, int y)
{
  return reinterpret_cast<T*>(static_cast<unsigned char*>(buffer) + static_cast<int64_t>(y) * step);
}

// Moves the area between the buffer and planes[0..count) (plane k with buffer channel
// channels[k]) at (x0, y0) of the planes' regions.
template <bool kToPlanes>
void move(int depth, void* buffer, int step, const Area& a, GIMG<short>* const* planes,
          const int* channels, int count, int x0, int y0)
{
  parallelRows(a.h, [&](int y) {
    for (int k = 0; k < count; ++k) {
      short* p = planes[k]->roiRow(y0 + y) + x0;
      const int c = channels[k];
      if (depth == 0) {
        uint8_t* b = row<uint8_t>(buffer, step, y);
        for (int x = 0; x < a.w; ++x) {
          if (kToPlanes)
            p[x] = toPlane8(b[3 * x + c]);
          else
            b[3 * x + c] = fromPlane8(p[x]);
        }
      } else {
        uint16_t* b = row<uint16_t>(buffer, step, y);
        for (int x = 0; x < a.w; ++x) {
          if (kToPlanes)
            p[x] = toPlane16(b[3 * x + c]);
          else
            b[3 * x + c] = fromPlane16(p[x]);
        }
      }
    }
  });
}

template <bool kToPlanes>
int threeChannels(int depth, void* buffer, int step, int w, int h, GIMG<short>** planes)
{
  if (!allCoverFirst(planes, 3)) return ZO_ERR_BAD_ARGUMENT;
  const int rw = planes[0]->roiW, rh = planes[0]->roiH;
  const Area a = area(buffer, step, w, h, depth, rw, rh);
  if (!a.ok) return ZO_ERR_BAD_ARGUMENT;
  if (a.w == 0 || a.h == 0) return 1;
  const int channels[3] = {0, 1, 2};
  move<kToPlanes>(depth, buffer, step, a, planes, channels, 3, (rw - a.w) / 2, (rh - a.h) / 2);
  return 1;
}

template <bool kToPlanes>
int oneChannel(int depth, void* buffer, int step, int w, int h, GIMG<short>& plane, int channel)
{
  if (!usable(&plane)) return ZO_ERR_BAD_ARGUMENT;
  const Area a = area(buffer, step, w, h, depth, plane.roiW, plane.roiH);
  if (!a.ok) return ZO_ERR_BAD_ARGUMENT;
  if (a.w == 0 || a.h == 0) return 1;
  const int c = std::clamp(channel, 0, 2);
  GIMG<short>* planes[1] = {&plane};
  move<kToPlanes>(depth, buffer, step, a, planes, &c, 1, 0, 0);
  return 1;
}

}  // namespace

int zoRGBPSToP3(int depth, void* buffer, int step, int w, int h, GIMG<short>** planes)
{
  return threeChannels<true>(depth, buffer, step, w, h, planes);
}

int zoRGBP3ToPS(GIMG<short>** planes, int depth, void* buffer, int step, int w, int h)
{
  return threeChannels<false>(depth, buffer, step, w, h, planes);
}

int zoPSGet1Ch(int depth, void* buffer, int step, int w, int h, GIMG<short>& plane, int channel)
{
  return oneChannel<true>(depth, buffer, step, w, h, plane, channel);
}

int zoPSSet1Ch(int depth, void* buffer, int step, int w, int h, GIMG<short>& plane, int channel)
{
  return oneChannel<false>(depth, buffer, step, w, h, plane, channel);
}
