// The hair brush and the colour-range brush. Each call edits the map along one segment of a
// stroke, inside the segment's bounding box grown by the brush radius and clipped to the
// request's extent; work images are box-sized and live only for the call.
#include "ops/edits/detail_brushes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "image/prim/arith.h"
#include "ops/edits/stroke_line.h"

namespace zo::ops {

int32_t brushExtent(const ZOPSStructMsk2* request, BrushExtent* extent)
{
  if (request == nullptr || extent == nullptr) return ZO_ERR_BAD_ARGUMENT;
  if (request->image == nullptr || request->map == nullptr) return ZO_ERR_BAD_ARGUMENT;
  if (request->width < 0 || request->height < 0) return ZO_ERR_BAD_ARGUMENT;
  if (request->roiWidth < 0 || request->roiHeight < 0) return ZO_ERR_BAD_ARGUMENT;

  BrushExtent e{request->width, request->height};
  // The planes start at the region's origin; a caller may still pass the whole picture's size,
  // so the region's size bounds what lies inside the planes from there.
  if (request->roiWidth > 0) e.width = std::min(e.width, request->roiWidth);
  if (request->roiHeight > 0) e.height = std::min(e.height, request->roiHeight);

  if (request->imageStride < 0 || int64_t{request->imageStride} < int64_t{e.width} * 4)
    return ZO_ERR_BAD_ARGUMENT;
  if (request->mapStride < 0 || request->mapStride < e.width) return ZO_ERR_BAD_ARGUMENT;

  *extent = e;
  return ZO_OK;
}

}  // namespace zo::ops

namespace {

using zo::ops::BrushExtent;

// Box of a stroke segment inside the extent: origin (x, y) and size w x h.
struct Box {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Draws the segment from (x0, y0) to (x1, y1), coordinates relative to the mask, in `value`:
// 2 r + 1 pixels thick, 8-connected, without sub-pixel shift; end points may lie anywhere.
void drawStroke(cv::Mat& mask, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int r, uchar value)
{
  zo::ops::drawClippedStroke(mask, x0, y0, x1, y1, r, value);
}

inline const uint8_t* pixelAt(const uint8_t* plane, int stride, int x, int y, int bytes)
{
  return plane + int64_t{y} * stride + int64_t{x} * bytes;
}

inline uint8_t* pixelAt(uint8_t* plane, int stride, int x, int y, int bytes)
{
  return plane + int64_t{y} * stride + int64_t{x} * bytes;
}

namespace prim = zo::prim;

}  // namespace

int CompAlphaMapHair(const uint8_t* bgr, int bgrStride, int w, int h, const uint8_t* mask,
                     int maskStride, uint8_t* map, int mapStride, const uint8_t* fgRGB,
                     const uint8_t* bgRGB)
{
  if (w <= 0 || h <= 0) return 0;
  if (bgr == nullptr || mask == nullptr || map == nullptr || fgRGB == nullptr || bgRGB == nullptr)
    return -1;
  try {
    // Foreground a, background b and the line between them, over 0..1 in red, green, blue.
    float a[3], b[3], ab[3];
    for (int c = 0; c < 3; ++c) {
      a[c] = static_cast<float>(fgRGB[c]) / 255.0f;
      b[c] = static_cast<float>(bgRGB[c]) / 255.0f;
      ab[c] = a[c] - b[c];
    }
    const float length2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    if (!(length2 > 0.0f)) return -1;

    // The box's colours in single precision over 0..1, and an alpha plane for the stroke.
    GIMG<float> alpha(w, h);
    IMG3<float> colours(w, h);
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = pixelAt(bgr, bgrStride, 0, y, 3);
      float* dst = colours.roiRow(y);
      for (int x = 0; x < 3 * w; ++x) dst[x] = static_cast<float>(src[x]) / 255.0f;
    }

    // Project each stroke pixel's colour onto the line from the background colour to the
    // foreground colour; colours are stored blue, green, red.
    for (int y = 0; y < h; ++y) {
      const uint8_t* m = pixelAt(mask, maskStride, 0, y, 1);
      const float* p = colours.roiRow(y);
      float* al = alpha.roiRow(y);
      for (int x = 0; x < w; ++x) {
        if (m[x] == 0) continue;
        const float red = p[3 * x + 2] - b[0];
        const float green = p[3 * x + 1] - b[1];
        const float blue = p[3 * x + 0] - b[2];
        const float dot = red * ab[0] + green * ab[1] + blue * ab[2];
        al[x] = std::clamp(dot / length2, 0.0f, 1.0f);
      }
    }

    // Back to bytes, 0..1 onto 0..255 rounded to the nearest, on the stroke only: every other
    // map value stays exactly as it was.
    for (int y = 0; y < h; ++y) {
      const uint8_t* m = pixelAt(mask, maskStride, 0, y, 1);
      const float* al = alpha.roiRow(y);
      uint8_t* values = pixelAt(map, mapStride, 0, y, 1);
      for (int x = 0; x < w; ++x)
        if (m[x] != 0) values[x] = prim::floatToByte(al[x] * 255.0f, prim::Round::kNearestEven);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" ZO_API int32_t zoHairSelect(const ZOPSStructMsk2* request, int32_t x0, int32_t y0,
                                       int32_t x1, int32_t y1, int32_t radius)
{
  BrushExtent extent;
  if (zo::ops::brushExtent(request, &extent) != ZO_OK) return ZO_ERR_BAD_ARGUMENT;
  if (request->colorA == nullptr || request->colorB == nullptr) return ZO_ERR_BAD_ARGUMENT;
  if (radius < 0 || radius > zo::ops::kMaxBrushRadius) return ZO_ERR_BAD_ARGUMENT;

  // Both points must lie inside the extent; the hair brush does not clip a segment.
  const int w = extent.width;
  const int h = extent.height;
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0) return ZO_OK;
  if (x0 >= w || x1 >= w || y0 >= h || y1 >= h) return ZO_OK;
  // Equal colours give no line to project on: nothing to mark.
  if (std::equal(request->colorA, request->colorA + 3, request->colorB)) return ZO_OK;

  const int64_t r = radius;
  Box box;
  box.x = static_cast<int>(std::max<int64_t>(0, std::min(x0, x1) - r));
  box.y = static_cast<int>(std::max<int64_t>(0, std::min(y0, y1) - r));
  const int ex = static_cast<int>(std::min<int64_t>(w - 1, std::max(x0, x1) + r));
  const int ey = static_cast<int>(std::min<int64_t>(h - 1, std::max(y0, y1) + r));
  box.w = ex - box.x + 1;
  box.h = ey - box.y + 1;

  cv::Mat mask(box.h, box.w, CV_8UC1, cv::Scalar(0));
  drawStroke(mask, x0 - box.x, y0 - box.y, x1 - box.x, y1 - box.y, radius, 255);

  // The box's colours (bytes 0 to 2 of each pixel) and map values.
  cv::Mat colours(box.h, box.w, CV_8UC3);
  cv::Mat values(box.h, box.w, CV_8UC1);
  for (int y = 0; y < box.h; ++y) {
    const uint8_t* src = pixelAt(request->image, request->imageStride, box.x, box.y + y, 4);
    uint8_t* dst = colours.ptr<uint8_t>(y);
    for (int x = 0; x < box.w; ++x)
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = src[4 * x + c];
    std::copy_n(pixelAt(request->map, request->mapStride, box.x, box.y + y, 1), box.w,
                values.ptr<uint8_t>(y));
  }

  // On failure the copy keeps the old values, and the write-back below works from those.
  CompAlphaMapHair(colours.data, static_cast<int>(colours.step), box.w, box.h, mask.data,
                   static_cast<int>(mask.step), values.data, static_cast<int>(values.step),
                   request->colorA, request->colorB);

  // A stroke pixel whose new value is the least or the greatest of its 3 x 3 neighbourhood
  // (inside the box) becomes a user-fixed value; pixels on a slope are left to the compute.
  for (int y = 0; y < box.h; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint8_t* out = pixelAt(request->map, request->mapStride, box.x, box.y + y, 1);
    for (int x = 0; x < box.w; ++x) {
      if (m[x] == 0) continue;
      const uint8_t v = values.at<uint8_t>(y, x);
      uint8_t lo = v;
      uint8_t hi = v;
      for (int ny = std::max(0, y - 1); ny <= std::min(box.h - 1, y + 1); ++ny) {
        const uint8_t* row = values.ptr<uint8_t>(ny);
        for (int nx = std::max(0, x - 1); nx <= std::min(box.w - 1, x + 1); ++nx) {
          lo = std::min(lo, row[nx]);
          hi = std::max(hi, row[nx]);
        }
      }
      if (v == lo || v == hi) out[x] = static_cast<uint8_t>(v | ZO_MAP_FIXED_BIT);
    }
  }
  return ZO_OK;
}

extern "C" ZO_API int32_t zoColorRangeSelect(const ZOPSStructMsk2* request, int32_t x0, int32_t y0,
                                             int32_t x1, int32_t y1, int32_t radius,
                                             const uint8_t* anchor, int32_t tolerance, int32_t keep)
{
  BrushExtent extent;
  if (zo::ops::brushExtent(request, &extent) != ZO_OK) return ZO_ERR_BAD_ARGUMENT;
  if (anchor == nullptr) return ZO_ERR_BAD_ARGUMENT;
  if (radius < 0 || radius > zo::ops::kMaxBrushRadius) return ZO_ERR_BAD_ARGUMENT;
  const int w = extent.width;
  const int h = extent.height;
  if (w == 0 || h == 0) return ZO_OK;

  // Points outside the extent are accepted: the box is clipped into it.
  const int64_t r = radius;
  Box box;
  box.x = static_cast<int>(std::min<int64_t>(std::max<int64_t>(std::min(x0, x1) - r, 0), w - 1));
  box.y = static_cast<int>(std::min<int64_t>(std::max<int64_t>(std::min(y0, y1) - r, 0), h - 1));
  const int ex =
      static_cast<int>(std::max<int64_t>(std::min<int64_t>(std::max(x0, x1) + r, w - 1), 0));
  const int ey =
      static_cast<int>(std::max<int64_t>(std::min<int64_t>(std::max(y0, y1) + r, h - 1), 0));
  box.w = ex - box.x + 1;
  box.h = ey - box.y + 1;

  // The stroke is drawn in 0 on a mask of 255.
  cv::Mat mask(box.h, box.w, CV_8UC1, cv::Scalar(255));
  drawStroke(mask, int64_t{x0} - box.x, int64_t{y0} - box.y, int64_t{x1} - box.x,
             int64_t{y1} - box.y, radius, 0);

  // Squared tolerance in 64 bits: any int32 tolerance squares without overflow.
  const int64_t limit = int64_t{tolerance} * tolerance;
  const uint8_t mark = (keep & 0xFF) != 0 ? ZO_MAP_KEEP : ZO_MAP_CUT;
  const int ar = anchor[0];
  const int ag = anchor[1];
  const int ab = anchor[2];
  for (int y = 0; y < box.h; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    const uint8_t* px = pixelAt(request->image, request->imageStride, box.x, box.y + y, 4);
    uint8_t* values = pixelAt(request->map, request->mapStride, box.x, box.y + y, 1);
    for (int x = 0; x < box.w; ++x) {
      if (m[x] != 0 || (values[x] & ZO_MAP_FIXED_BIT) != 0) continue;
      const int dr = px[4 * x + 2] - ar;
      const int dg = px[4 * x + 1] - ag;
      const int db = px[4 * x + 0] - ab;
      if (int64_t{dr * dr + dg * dg + db * db} < limit) values[x] = mark;
    }
  }
  return ZO_OK;
}
