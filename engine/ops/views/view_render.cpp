#include "ops/views/view_render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "image/img.h"
#include "image/prim/hls.h"
#include "ops/base/caller_plane.h"
#include "solvers/limits.h"
#include "solvers/parallel_loop.h"
#include "zoipellix40.h"

namespace zo::ops {

namespace {

// Truncates toward zero and saturates to a byte; not-a-number gives 0.
uint8_t truncToByte(float v)
{
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// a * b / 256 rounded to the nearest integer, exact halves to even (a, b in 0..255).
int mulScaled256(int a, int b)
{
  const int p = a * b;
  const int q = p >> 8;
  const int r = p & 255;
  return (r > 128 || (r == 128 && (q & 1))) ? q + 1 : q;
}

// Views at least this large split their per-pixel loops by rows over the OpenMP team (static
// schedule: every row is computed alone, so the bytes do not depend on the team size); smaller
// ones, such as a canvas's visible part, stay on the calling thread, where starting the team would
// cost more than it saves. The render loops call no image-library or BLAS routine and cannot throw;
// the desaturation's bands copy through the image library and run through parallelFor.
constexpr int64_t kParallelViewPixels = int64_t{1} << 18;

bool splitRows(const cv::Mat& view)
{
  return static_cast<int64_t>(view.rows) * view.cols >= kParallelViewPixels;
}

int64_t floorDiv(int64_t a, int64_t b)
{
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Trimap overlay: colour bytes scaled by 7/8, then 85 added by the map's class.
void tintTrimap(cv::Mat& view, const cv::Mat& map)
{
  std::array<uint8_t, 256> seven8{};
  for (int v = 0; v < 256; ++v) {
    const int p = 7 * v;
    const int q = p >> 3;
    const int r = p & 7;
    seven8[v] = static_cast<uint8_t>((r > 4 || (r == 4 && (q & 1))) ? q + 1 : q);
  }
  auto add85 = [](uint8_t& c) { c = static_cast<uint8_t>(std::min(255, c + 85)); };
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* m = map.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4) {
      px[0] = seven8[px[0]];
      px[1] = seven8[px[1]];
      px[2] = seven8[px[2]];
      const uint8_t v = m[x];
      if ((v & 1) == 0) {
        add85(px[0]);
      } else if (v == ZO_MAP_KEEP) {
        add85(px[1]);
      } else if (v == ZO_MAP_CUT) {
        add85(px[2]);
      } else {
        add85(px[2]);
        add85(px[1]);
      }
    }
  }
}

// Flat trimap colours: 0 red, 255 green, anything else blue, all opaque.
void flatTrimap(cv::Mat& view, const cv::Mat& map)
{
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* m = map.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4) {
      const uint8_t v = m[x];
      px[0] = (v != 0 && v != 255) ? 255 : 0;
      px[1] = v == 255 ? 255 : 0;
      px[2] = v == 0 ? 255 : 0;
      px[3] = 255;
    }
  }
}

// Modes 3 and 6 (keep: the image by alpha) and 4 (cut: the image by 255 - alpha) over the
// checkerboard; the alpha bytes stay.
void composeOverChecker(cv::Mat& view, const cv::Mat& alpha, const ViewRequest& request)
{
  const bool cut = request.mode == ZO_VIEW_CUT;
  const int64_t side = checkerSquareSide(request.zoom);
#pragma omp parallel for schedule(static) if (splitRows(view))
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* al = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4) {
      const float c = checkerValue(request.left + x, request.top + y, side);
      const float a = static_cast<float>(al[x]) / 255.0f;
      for (int ch = 0; ch < 3; ++ch) {
        const float p = px[ch];
        px[ch] = cut ? truncToByte(p * (1.0f - a) + c * a) : truncToByte(p * a + c * (1.0f - a));
      }
    }
  }
}

// Modes 3, 4 and 6 over a solid background colour (red, green, blue): each colour byte is
// round(b K / 256) + round(p alpha / 256) with K = 255 - alpha (the weights exchanged for the
// cut view), saturated; the alpha bytes become 255.
void composeOverColour(cv::Mat& view, const cv::Mat& alpha, const ViewRequest& request)
{
  CV_Assert(request.background != nullptr);
  const bool cut = request.mode == ZO_VIEW_CUT;
  const int background[3] = {request.background[2], request.background[1],
                             request.background[0]};  // blue, green, red
#pragma omp parallel for schedule(static) if (splitRows(view))
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* al = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4) {
      const int a = al[x];
      const int k = 255 - a;
      const int imageWeight = cut ? k : a;
      const int backgroundWeight = cut ? a : k;
      for (int ch = 0; ch < 3; ++ch) {
        const int v =
            mulScaled256(background[ch], backgroundWeight) + mulScaled256(px[ch], imageWeight);
        px[ch] = static_cast<uint8_t>(std::min(255, v));
      }
      px[3] = 255;
    }
  }
}

// Mode 5: alpha as opaque grey.
void showMask(cv::Mat& view, const cv::Mat& alpha)
{
#pragma omp parallel for schedule(static) if (splitRows(view))
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* al = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4) {
      px[0] = px[1] = px[2] = al[x];
      px[3] = 255;
    }
  }
}

}  // namespace

int64_t checkerSquareSide(float zoom)
{
  const float q = 8.0f / zoom;
  if (!(q > 3.0f)) return 3;
  if (q >= static_cast<float>(kMaxCheckerSquare)) return kMaxCheckerSquare;
  return static_cast<int64_t>(q);
}

uint8_t checkerValue(int64_t x, int64_t y, int64_t side)
{
  const bool sameParity = ((floorDiv(x, side) ^ floorDiv(y, side)) & 1) == 0;
  return sameParity ? 255 : 160;
}

void renderView(cv::Mat& view, const cv::Mat& map, const ViewRequest& request)
{
  CV_Assert(view.type() == CV_8UC4 && map.type() == CV_8UC1 && view.size() == map.size());
  if (view.empty()) return;
  switch (request.mode) {
    case ZO_VIEW_TRIMAP:
      tintTrimap(view, map);
      return;
    case ZO_VIEW_FLAT_TRIMAP:
      flatTrimap(view, map);
      return;
    case ZO_VIEW_KEEP:
    case ZO_VIEW_CUT:
    case ZO_VIEW_MASK:
    case ZO_VIEW_KEEP_ALT:
      break;
    default:
      return;
  }

  // The displayed alpha: a copy of the map region shaped for preview; the map stays as it is.
  GIMG<unsigned char> alphaImage(view.cols, view.rows);
  cv::Mat alpha = matOverRoi(alphaImage);
  map.copyTo(alpha);
  AlphaShaping shaping = request.shaping;
  shaping.final = false;
  shapeAlpha(alpha, shaping);

  if (request.mode == ZO_VIEW_MASK)
    showMask(view, alpha);
  else if (request.checkerboard)
    composeOverChecker(view, alpha, request);
  else
    composeOverColour(view, alpha, request);
}

void blendKeep(cv::Mat& view, const cv::Mat& colours, float ratio)
{
  CV_Assert(view.type() == CV_8UC4 && colours.type() == CV_8UC4 && view.size() == colours.size());
  const float keep = 1.0f - ratio;
#pragma omp parallel for schedule(static) if (splitRows(view))
  for (int y = 0; y < view.rows; ++y) {
    uint8_t* px = view.ptr<uint8_t>(y);
    const uint8_t* src = colours.ptr<uint8_t>(y);
    for (int x = 0; x < view.cols; ++x, px += 4, src += 4) {
      for (int ch = 0; ch < 3; ++ch)
        px[ch] =
            truncToByte(static_cast<float>(px[ch]) * keep + static_cast<float>(src[ch]) * ratio);
    }
  }
}

void desaturate(cv::Mat& image, const cv::Mat& map, float amount)
{
  CV_Assert(image.type() == CV_8UC4 && map.type() == CV_8UC1 && image.size() == map.size());
  if (image.empty()) return;
  cv::Mat hls(image.rows, image.cols, CV_8UC4);
  // The pixels whose saturation changes; every other one keeps its bytes exactly (the 8-bit
  // round trip through HLS would move many colours by a level or more).
  cv::Mat changed(image.rows, image.cols, CV_8UC1, cv::Scalar(0));
  cv::Mat rgb = image.clone();  // the conversion leaves the alpha bytes as they are
  const float keep = 1.0f - amount;
  // Every pixel is converted alone, so bands of rows over the team give the same bytes. A band
  // copies through the image library, so a failure in it stops the bands not yet started and
  // leaves after the loop instead of ending the process; a conversion that fails (never with the
  // planes checked above) throws before its band is written.
  constexpr int kBandRows = 32;
  const int bands = (image.rows + kBandRows - 1) / kBandRows;
  const auto band = [&](int b) {
    const int top = b * kBandRows;
    const int rows = std::min(kBandRows, image.rows - top);
    const zo::prim::Size size{image.cols, rows};
    uint8_t* work = hls.ptr<uint8_t>(top);
    CV_Assert(zo::prim::rgbToHls8uAC4(image.ptr<uint8_t>(top), static_cast<int>(image.step), work,
                                      static_cast<int>(hls.step), size) == zo::prim::kOk);
    for (int y = top; y < top + rows; ++y) {
      uint8_t* px = hls.ptr<uint8_t>(y);
      const uint8_t* m = map.ptr<uint8_t>(y);
      uint8_t* c = changed.ptr<uint8_t>(y);
      for (int x = 0; x < hls.cols; ++x, px += 4) {
        if (m[x] & ZO_MAP_FIXED_BIT) continue;
        const float a = static_cast<float>(m[x]) / 255.0f;
        const float factor = keep + amount * (a * a * a * a);
        const uint8_t s = truncToByte(static_cast<float>(px[2]) * factor);
        c[x] = s != px[2];
        px[2] = s;
      }
    }
    CV_Assert(zo::prim::hlsToRgb8uAC4(work, static_cast<int>(hls.step), rgb.ptr<uint8_t>(top),
                                      static_cast<int>(rgb.step), size) == zo::prim::kOk);
    cv::Mat target = image.rowRange(top, top + rows);
    rgb.rowRange(top, top + rows).copyTo(target, changed.rowRange(top, top + rows));
  };
  zo::parallel::parallelFor(bands, band, splitRows(image), zo::parallel::Schedule::kDynamic);
}

}  // namespace zo::ops

using zo::ops::checkCallerPlane;
using zo::ops::PlaneCheck;
using zo::ops::wrapCallerPlane;

extern "C" int32_t zoShowImageAlpha(uint8_t* view, int32_t viewStride, int32_t width,
                                    int32_t height, int32_t left, int32_t top, float blur,
                                    float zoom, const uint8_t* map, int32_t mapStride,
                                    int32_t upper, int32_t lower, int32_t edgeShift, int32_t mode,
                                    const uint8_t* background, int32_t checkerboard)
{
  if (mode < ZO_VIEW_TRIMAP || mode > ZO_VIEW_KEEP_ALT) return ZO_OK;
  const PlaneCheck viewCheck = checkCallerPlane(view, viewStride, width, height, 4);
  const PlaneCheck mapCheck = checkCallerPlane(map, mapStride, width, height, 1);
  if (viewCheck == PlaneCheck::kBad || mapCheck == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  if (viewCheck == PlaneCheck::kEmpty) return ZO_OK;
  if (!std::isfinite(blur)) return ZO_ERR_BAD_ARGUMENT;

  zo::ops::ViewRequest request;
  request.mode = mode;
  request.left = left;
  request.top = top;
  request.zoom = zoom;
  request.shaping.upper = upper & 0xFF;
  request.shaping.lower = lower & 0xFF;
  request.shaping.blur = blur;
  request.shaping.edgeShift = edgeShift;
  request.background = background;
  request.checkerboard = (checkerboard & 0xFF) != 0;
  const bool needsColour = mode != ZO_VIEW_TRIMAP && mode != ZO_VIEW_FLAT_TRIMAP &&
                           mode != ZO_VIEW_MASK && !request.checkerboard;
  if (needsColour && background == nullptr) return ZO_ERR_BAD_ARGUMENT;

  cv::Mat viewMat = wrapCallerPlane(view, viewStride, width, height, CV_8UC4);
  const cv::Mat mapMat = wrapCallerPlane(map, mapStride, width, height, CV_8UC1);
  // The row-parallel loops of large views never create threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  zo::ops::renderView(viewMat, mapMat, request);
  return ZO_OK;
}

extern "C" void zoShowKeepBlend(uint8_t* view, int32_t viewStride, int32_t width, int32_t height,
                                const uint8_t* colours, int32_t coloursStride, float ratio,
                                const uint8_t* /*map*/, int32_t /*mapStride*/)
{
  if (checkCallerPlane(view, viewStride, width, height, 4) != PlaneCheck::kOk ||
      checkCallerPlane(colours, coloursStride, width, height, 4) != PlaneCheck::kOk ||
      std::isnan(ratio))
    return;
  // This entry reports nothing, so nothing may leave it either.
  try {
    cv::Mat viewMat = wrapCallerPlane(view, viewStride, width, height, CV_8UC4);
    const cv::Mat colourMat = wrapCallerPlane(colours, coloursStride, width, height, CV_8UC4);
    const EngineThreadsScope threads;
    zo::ops::blendKeep(viewMat, colourMat, ratio);
  } catch (...) {
  }
}

extern "C" int32_t zoDesaturation(uint8_t* image, int32_t stride, int32_t width, int32_t height,
                                  const uint8_t* map, int32_t mapStride, float amount)
{
  const PlaneCheck imageCheck = checkCallerPlane(image, stride, width, height, 4);
  const PlaneCheck mapCheck = checkCallerPlane(map, mapStride, width, height, 1);
  if (imageCheck == PlaneCheck::kBad || mapCheck == PlaneCheck::kBad || std::isnan(amount))
    return ZO_ERR_BAD_ARGUMENT;
  if (imageCheck == PlaneCheck::kEmpty) return ZO_OK;
  cv::Mat imageMat = wrapCallerPlane(image, stride, width, height, CV_8UC4);
  const cv::Mat mapMat = wrapCallerPlane(map, mapStride, width, height, CV_8UC1);
  const EngineThreadsScope threads;
  zo::ops::desaturate(imageMat, mapMat, amount);
  return ZO_OK;
}
