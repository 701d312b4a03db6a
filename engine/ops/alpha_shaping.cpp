#include "ops/alpha_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "ops/caller_plane.h"
#include "zoipellix40.h"

namespace zo::ops {

namespace {

// x / 32 rounded to the nearest integer, exact halves to the even neighbour (x >= 0).
int roundedDiv32(int x)
{
  const int q = x >> 5;
  const int r = x & 31;
  if (r > 16 || (r == 16 && (q & 1))) return q + 1;
  return q;
}

// Square window side of the edge shift. A window that reaches past every border from every
// pixel already covers the whole plane, so wider windows are narrowed to that size with the
// same result.
int shiftWindowSide(int edgeShift, int width, int height)
{
  const int64_t side = std::llabs(static_cast<int64_t>(edgeShift));
  const int64_t covering = 2 * static_cast<int64_t>(std::max(width, height)) + 1;
  return static_cast<int>(std::min(side, covering));
}

}  // namespace

std::array<uint8_t, 256> stretchTable(int upper, int lower)
{
  std::array<uint8_t, 256> table{};
  const int band = upper - lower;
  for (int v = 0; v < 256; ++v) {
    if (band == 255) {
      table[v] = static_cast<uint8_t>(v);
    } else if (band > 0) {
      const int f = std::min(255, 8160 / band);
      const int shifted = std::max(0, v - lower);
      table[v] = static_cast<uint8_t>(std::min(255, roundedDiv32(shifted * f)));
    } else {
      table[v] = v > lower ? 255 : 0;
    }
  }
  return table;
}

int blurBoxSide(int width, int height, const AlphaShaping& shaping)
{
  if (!(shaping.blur > 0.0f)) return 0;
  int k;
  if (!shaping.final && shaping.upper - shaping.lower == 255) {
    const float radius = 20.0f * shaping.blur;
    k = radius >= static_cast<float>(kMaxUncappedBlurRadius) ? kMaxUncappedBlurRadius
                                                             : static_cast<int>(radius);
  } else {
    const float radius = static_cast<float>(std::min(width, height) / 20) * shaping.blur;
    // Not a number (0 x infinity) and anything above the cap give the cap.
    k = !(radius < 200.0f) ? 200 : static_cast<int>(radius);
  }
  // A radius beyond the plane's larger side only adds weight to its border rows and columns at a
  // cost that grows with the radius: it is held to what the plane can hold.
  k = std::min(k, std::max(width, height));
  return k > 1 ? 2 * k + 1 : 3;
}

void shapeAlpha(cv::Mat& plane, const AlphaShaping& shaping)
{
  CV_Assert(plane.type() == CV_8UC1);
  if (plane.empty()) return;

  cv::Mat input;
  if (shaping.final) plane.copyTo(input);

  if (shaping.upper - shaping.lower != 255) {
    const std::array<uint8_t, 256> table = stretchTable(shaping.upper, shaping.lower);
    for (int y = 0; y < plane.rows; ++y) {
      uint8_t* row = plane.ptr<uint8_t>(y);
      for (int x = 0; x < plane.cols; ++x) row[x] = table[row[x]];
    }
  }

  const int side = shiftWindowSide(shaping.edgeShift, plane.cols, plane.rows);
  if (side > 1) {
    const cv::Mat kernel = cv::Mat::ones(side, side, CV_8UC1);
    // The default border value of the morphology makes pixels outside the plane take no part.
    if (shaping.edgeShift > 0)
      cv::dilate(plane, plane, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                 cv::morphologyDefaultBorderValue());
    else
      cv::erode(plane, plane, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                cv::morphologyDefaultBorderValue());
  }

  const int boxSide = blurBoxSide(plane.cols, plane.rows, shaping);
  if (boxSide > 0)
    cv::boxFilter(plane, plane, -1, cv::Size(boxSide, boxSide), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE);

  if (shaping.final) {
    for (int y = 0; y < plane.rows; ++y) {
      const uint8_t* in = input.ptr<uint8_t>(y);
      uint8_t* out = plane.ptr<uint8_t>(y);
      for (int x = 0; x < plane.cols; ++x)
        out[x] = (in[x] & ZO_MAP_FIXED_BIT) ? in[x] : static_cast<uint8_t>(out[x] & 0xFE);
    }
  }
}

}  // namespace zo::ops

extern "C" int32_t zoScaleAlpha(uint8_t* alpha, int32_t stride, int32_t width, int32_t height,
                                int32_t upper, int32_t lower, float blur, int32_t edgeShift,
                                int32_t final)
{
  using namespace zo::ops;
  switch (checkCallerPlane(alpha, stride, width, height, 1)) {
    case PlaneCheck::kBad:
      return ZO_ERR_BAD_ARGUMENT;
    case PlaneCheck::kEmpty:
      return ZO_OK;
    case PlaneCheck::kOk:
      break;
  }
  if (!std::isfinite(blur)) return ZO_ERR_BAD_ARGUMENT;
  cv::Mat plane = wrapCallerPlane(alpha, stride, width, height, CV_8UC1);
  AlphaShaping shaping;
  shaping.upper = upper & 0xFF;
  shaping.lower = lower & 0xFF;
  shaping.blur = blur;
  shaping.edgeShift = edgeShift;
  shaping.final = final != 0;
  shapeAlpha(plane, shaping);
  return ZO_OK;
}
