#include "ops/views/background.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "image/utility/utility_common.h"
#include "ops/views/alpha_shaping.h"
#include "ops/base/caller_plane.h"
#include "ops/base/engine_state.h"
#include "solvers/large_alloc.h"
#include "zoipellix40.h"

namespace zo::ops {

namespace {

// A matrix over storage of its own from largeMalloc: large work planes get huge pages (fresh
// 4 KB pages fault at 30-45 us each on the benchmark machine; the composition of a 6000 x 4000
// photo spent most of its 1.5 s there). Throws std::bad_alloc when the storage cannot be had.
struct LargeMat {
  zo::mem::LargeArray<unsigned char> store;
  cv::Mat mat;
  LargeMat(cv::Size size, int type, bool zeroed)
  {
    const size_t step = static_cast<size_t>(size.width) * CV_ELEM_SIZE(type);
    store = zo::mem::makeLargeArray<unsigned char>(step * static_cast<size_t>(size.height), zeroed);
    mat = cv::Mat(size, type, store.get(), step);
  }
};

// The target size of rotateImage: the rotated box, each side clamped to 1 .. the source's.
cv::Size targetSize(const cv::Mat& M, const cv::Mat& source)
{
  cv::Size size;
  rotatedImageBB(size, M, cv::Rect(0, 0, source.cols, source.rows));
  size.width = std::clamp(size.width, 1, source.cols);
  size.height = std::clamp(size.height, 1, source.rows);
  return size;
}

cv::Mat rotationAboutCentre(const cv::Mat& source, double angle, double scale)
{
  const cv::Point2f c(0.5f * static_cast<float>(source.cols),
                      0.5f * static_cast<float>(source.rows));
  return cv::getRotationMatrix2D(c, angle, scale);
}

}  // namespace

cv::Size rotatedSize(const cv::Mat& source, double angle, double scale)
{
  return targetSize(rotationAboutCentre(source, angle, scale), source);
}

void rotPoint(cv::Point2f& out, const cv::Mat& M, cv::Point2f p)
{
  const double x = p.x, y = p.y;
  out.x = static_cast<float>(M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2));
  out.y = static_cast<float>(M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2));
}

void rotatedImageBB(cv::Size& out, const cv::Mat& M, cv::Rect r)
{
  const float x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
  const float x1 = static_cast<float>(r.x) + static_cast<float>(r.width);
  const float y1 = static_cast<float>(r.y) + static_cast<float>(r.height);
  const cv::Point2f corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  cv::Point2f q;
  rotPoint(q, M, corners[0]);
  float minX = q.x, maxX = q.x, minY = q.y, maxY = q.y;
  for (int k = 1; k < 4; ++k) {
    rotPoint(q, M, corners[k]);
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  }
  // Truncated; a side beyond the int range (or not a number, from a degenerate matrix) is
  // saturated to the largest float below 2^31, or 0.
  auto side = [](float extent) {
    const float v = extent + 0.5f;
    if (!(v == v)) return 0;
    return static_cast<int>(std::min(v, 2147483520.0f));
  };
  out.width = side(maxX - minX);
  out.height = side(maxY - minY);
}

void rotateImage(cv::Mat& target, const cv::Mat& source, double angle, double scale)
{
  const cv::Point2f c(0.5f * static_cast<float>(source.cols),
                      0.5f * static_cast<float>(source.rows));
  cv::Mat M = rotationAboutCentre(source, angle, scale);
  const cv::Size size = targetSize(M, source);
  // A re-created target starts cleared: the transparent warp leaves unreached pixels as they are.
  if (target.size() != size || target.type() != source.type())
    target = cv::Mat::zeros(size, source.type());
  M.at<double>(0, 2) -= static_cast<double>(c.x) - 0.5 * size.width;
  M.at<double>(1, 2) -= static_cast<double>(c.y) - 0.5 * size.height;
  // The bilinear warp's transparent border skips every target pixel whose 2 x 2 neighbourhood
  // leaves the source, so positions on the source's last column or row (all of them at angle 0
  // and scale 1) would stay unwritten. One replicated column and row beyond the source let them
  // take the edge's value; coordinates and every other pixel are unchanged.
  LargeMat padded(cv::Size(source.cols + 1, source.rows + 1), source.type(), false);
  cv::copyMakeBorder(source, padded.mat, 0, 1, 0, 1, cv::BORDER_REPLICATE);
  const bool ok = zo::utility::parallelBands(size.height, [&](int y0, int y1) {
    // The band's own matrix: target row y0 is the band's row 0.
    cv::Mat band = target.rowRange(y0, y1);
    cv::Mat Mb = M.clone();
    Mb.at<double>(1, 2) -= y0;
    cv::warpAffine(padded.mat, band, Mb, band.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  });
  if (!ok) throw std::bad_alloc();
}

void blendLayer(cv::Mat& output, const cv::Mat& alpha, const cv::Mat& layer, int64_t left,
                int64_t top, bool onlyCovered)
{
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + layer.cols, output.cols);
  const int64_t y1 = std::min<int64_t>(top + layer.rows, output.rows);
  if (x0 >= x1 || y0 >= y1) return;
  zo::utility::parallelRows(static_cast<int>(y1 - y0), [&](int i) {
    const int64_t y = y0 + i;
    uint8_t* out = output.ptr<uint8_t>(static_cast<int>(y));
    const uint8_t* a = alpha.ptr<uint8_t>(static_cast<int>(y));
    const uint8_t* l = layer.ptr<uint8_t>(static_cast<int>(y - top));
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* s = l + 4 * (x - left);
      if (onlyCovered && s[3] == 0) continue;
      const float f = static_cast<float>(a[x]) / 255.0f;
      const float g = 1.0f - f;
      uint8_t* o = out + 4 * x;
      for (int k = 0; k < 3; ++k)
        o[k] = static_cast<uint8_t>(static_cast<float>(o[k]) * f + static_cast<float>(s[k]) * g);
    }
  });
}

namespace {

// The blend weights: the map shaped by the thresholds, without blur, shift or final pass.
LargeMat shapedMap(const uint8_t* map, int32_t mapStride, int32_t width, int32_t height,
                   int32_t upper, int32_t lower)
{
  LargeMat alpha(cv::Size(width, height), CV_8UC1, false);
  wrapCallerPlane(map, mapStride, width, height, CV_8UC1).copyTo(alpha.mat);
  AlphaShaping shaping;
  shaping.upper = upper & 0xFF;
  shaping.lower = lower & 0xFF;
  shapeAlpha(alpha.mat, shaping);
  return alpha;
}

// The common plane checks: kBad for any bad plane, kEmpty when the output or the background
// is empty.
PlaneCheck checkPlanes(const uint8_t* output, int32_t outputStride, int32_t width, int32_t height,
                       const uint8_t* map, int32_t mapStride, const uint8_t* background,
                       int32_t backgroundStride, int32_t backgroundWidth, int32_t backgroundHeight)
{
  const PlaneCheck o = checkCallerPlane(output, outputStride, width, height, 4);
  const PlaneCheck m = checkCallerPlane(map, mapStride, width, height, 1);
  const PlaneCheck b =
      checkCallerPlane(background, backgroundStride, backgroundWidth, backgroundHeight, 4);
  if (o == PlaneCheck::kBad || m == PlaneCheck::kBad || b == PlaneCheck::kBad)
    return PlaneCheck::kBad;
  if (o == PlaneCheck::kEmpty || b == PlaneCheck::kEmpty) return PlaneCheck::kEmpty;
  return PlaneCheck::kOk;
}

}  // namespace

}  // namespace zo::ops

extern "C" int32_t zoLoadBackground(uint8_t* output, int32_t outputStride, int32_t width,
                                    int32_t height, const uint8_t* map, int32_t mapStride,
                                    int32_t upper, int32_t lower, const uint8_t* background,
                                    int32_t backgroundStride, int32_t backgroundWidth,
                                    int32_t backgroundHeight)
{
  using namespace zo::ops;
  switch (checkPlanes(output, outputStride, width, height, map, mapStride, background,
                      backgroundStride, backgroundWidth, backgroundHeight)) {
    case PlaneCheck::kBad:
      return ZO_ERR_BAD_ARGUMENT;
    case PlaneCheck::kEmpty:
      return ZO_OK_LOADED;
    case PlaneCheck::kOk:
      break;
  }
  const LargeMat alpha = shapedMap(map, mapStride, width, height, upper, lower);
  const cv::Mat bg =
      wrapCallerPlane(background, backgroundStride, backgroundWidth, backgroundHeight, CV_8UC4);
  cv::Mat layer = bg;
  std::unique_ptr<LargeMat> scaled;
  if (backgroundWidth >= width || backgroundHeight >= height) {
    const float s = std::min(static_cast<float>(width) / static_cast<float>(backgroundWidth),
                             static_cast<float>(height) / static_cast<float>(backgroundHeight));
    // Each side at least 1: a background far wider than high would otherwise scale to nothing.
    const cv::Size size(std::max(1, cvRound(static_cast<float>(backgroundWidth) * s)),
                        std::max(1, cvRound(static_cast<float>(backgroundHeight) * s)));
    scaled = std::make_unique<LargeMat>(size, CV_8UC4, false);
    cv::resize(bg, scaled->mat, size, 0.0, 0.0, cv::INTER_LINEAR);
    layer = scaled->mat;
  }
  global_bgCenterX = (width - 1) / 2;
  global_bgCenterY = (height - 1) / 2;
  cv::Mat out = wrapCallerPlane(output, outputStride, width, height, CV_8UC4);
  blendLayer(out, alpha.mat, layer, int64_t{global_bgCenterX} - (layer.cols - 1) / 2,
             int64_t{global_bgCenterY} - (layer.rows - 1) / 2, false);
  return ZO_OK_LOADED;
}

extern "C" void zoShowImageComposition(uint8_t* output, int32_t outputStride, int32_t width,
                                       int32_t height, const uint8_t* map, int32_t mapStride,
                                       double angle, double scale, int32_t upper, int32_t lower,
                                       const uint8_t* background, int32_t backgroundStride,
                                       int32_t backgroundWidth, int32_t backgroundHeight,
                                       int32_t offsetX, int32_t offsetY)
{
  using namespace zo::ops;
  if (checkPlanes(output, outputStride, width, height, map, mapStride, background, backgroundStride,
                  backgroundWidth, backgroundHeight) != PlaneCheck::kOk)
    return;
  // A scale not above 0 or a non-finite angle or scale has no rotated box.
  if (!(scale > 0.0) || !std::isfinite(scale) || !std::isfinite(angle)) return;
  const LargeMat alpha = shapedMap(map, mapStride, width, height, upper, lower);
  const cv::Mat bg =
      wrapCallerPlane(background, backgroundStride, backgroundWidth, backgroundHeight, CV_8UC4);
  // The rotated copy goes into a plane cleared to 0 beforehand, so pixels that no background pixel
  // reaches have alpha 0.
  LargeMat rotatedStore(rotatedSize(bg, angle, scale), CV_8UC4, true);
  cv::Mat& rotated = rotatedStore.mat;
  rotateImage(rotated, bg, angle, scale);
  cv::Mat out = wrapCallerPlane(output, outputStride, width, height, CV_8UC4);
  blendLayer(out, alpha.mat, rotated, int64_t{global_bgCenterX} - (rotated.cols - 1) / 2 + offsetX,
             int64_t{global_bgCenterY} - (rotated.rows - 1) / 2 + offsetY, true);
}
