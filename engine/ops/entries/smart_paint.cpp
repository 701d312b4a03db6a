#include "ops/entries/smart_paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ops/base/caller_plane.h"
#include "ops/strategies/cf_pyramid.h"
#include "ops/entries/compute_entry.h"
#include "ops/base/engine_state.h"
#include "ops/edits/map_editing.h"
#include "ops/strategies/strategy_planes.h"
#include "ops/strategies/tree_split_hires.h"
#include "solvers/progress.h"

namespace zo::ops {

namespace {

const char kUnknownEngineErrorText[] = "Unknown Engine Error.";

// Regions of fewer pixels go to the pyramid strategy, larger ones to the high-resolution tree.
constexpr int64_t kPyramidBelow = 2250000;
// The strokes of zoInit_Mask: 41 pixels thick.
constexpr int kStrokeRadius = 20;
constexpr int32_t kDecimationPerColumns = 100;
constexpr int32_t kMaxInitDecimation = 30;
constexpr int32_t kLocalComputeFlags = 4;

}  // namespace

int32_t smartPaintReach(int32_t r, int32_t regionWidth, int32_t regionHeight)
{
  const double k = std::trunc(static_cast<double>(r) * 1.2);
  const double limit = std::max(regionWidth, regionHeight);
  return static_cast<int32_t>(std::clamp(k, 0.0, std::max(limit, 0.0)));
}

void mergeSmartPaintMarks(cv::Mat& map, const cv::Mat& aux, int32_t reach)
{
  CV_Assert(map.type() == CV_8UC1 && aux.type() == CV_8UC1 && map.size() == aux.size() &&
            reach >= 0);
  cv::Mat reached;
  if (reach >= std::max(aux.cols, aux.rows) - 1) {
    // Every window spans the whole region.
    double top = 0;
    cv::minMaxLoc(aux, nullptr, &top);
    reached = cv::Mat(aux.size(), CV_8UC1, cv::Scalar(top));
  } else {
    // Outside the region the plane counts as 0, which never wins a maximum: the filter's own
    // border handling gives the same result.
    const cv::Mat square =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1));
    cv::dilate(aux, reached, square);
  }
  for (int y = 0; y < map.rows; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* a = aux.ptr<uint8_t>(y);
    const uint8_t* d = reached.ptr<uint8_t>(y);
    for (int x = 0; x < map.cols; ++x) {
      uint8_t v = m[x];
      if (d[x] & 1) v &= 0xFE;
      m[x] = static_cast<uint8_t>(v | (a[x] & 1));
    }
  }
}

int32_t smartPaint(ZOPSStructMsk2* req, int32_t r, float s)
{
  const ZoRect grown = growComputeRegion({req->roiX, req->roiY, req->roiWidth, req->roiHeight},
                                         req->width, req->height);
  req->roiX = grown.x;
  req->roiY = grown.y;
  req->roiWidth = grown.width;
  req->roiHeight = grown.height;

  // The strategies see the request without its output plane, which smart paint does not check.
  ZOPSStructMsk2 work = *req;
  work.output = nullptr;
  work.outputStride = 0;
  work.recoverAfter = 0;
  bool merged = false;

  return runComputeCatching(
      [&] {
        const int32_t reach = smartPaintReach(r, req->roiWidth, req->roiHeight);
        cv::Mat map = mapRegion(work);
        cv::Mat aux = auxRegion(work);
        {
          // Merged into a copy first, so a failure leaves the caller's planes as they were.
          cv::Mat mergedMap = map.clone();
          mergeSmartPaintMarks(mergedMap, aux, reach);
          mergedMap.copyTo(map);
          mergedMap.copyTo(aux);
        }
        merged = true;
        req->flags = work.flags = kLocalComputeFlags;

        if (int64_t{work.roiWidth} * work.roiHeight < kPyramidBelow)
          computeAlphaOriginalPyramid(&work, true, s);
        else
          computeAlphaKDTreeHiRes(&work, true, s);

        for (int y = 0; y < map.rows; ++y) {
          uint8_t* m = map.ptr<uint8_t>(y);
          const uint8_t* a = aux.ptr<uint8_t>(y);
          for (int x = 0; x < map.cols; ++x)
            m[x] = static_cast<uint8_t>((m[x] & 0xFE) | (a[x] & 1));
        }
        maskv3Decimation = kDefaultDecimation;
      },
      [&] {
        // The strategies decode the map in place; the merged marks in aux make it decodable again.
        if (merged) restoreRegionMarks(work);
      },
      kUnknownEngineErrorText);
}

}  // namespace zo::ops

namespace {

// The request check of the compute, without reading recoverAfter or the output plane.
int32_t checkSmartPaintRequest(ZOPSStructMsk2* req)
{
  if (req == nullptr) return ZO_ERR_BAD_ARGUMENT;
  ZOPSStructMsk2 copy = *req;
  copy.recoverAfter = 0;
  const int32_t check = zo::ops::checkComputeRequest(&copy);
  if (check != ZO_OK) return check;
  req->roiX = copy.roiX;
  req->roiY = copy.roiY;
  req->roiWidth = copy.roiWidth;
  req->roiHeight = copy.roiHeight;
  return ZO_OK;
}

}  // namespace

extern "C" ZO_API int32_t zoSmartPaintAlphaSmooth(ZOPSStructMsk2* req, int32_t r, float s)
{
  // No callback is taken from the request: the progress object is disarmed, so the strategies'
  // progress never reaches an earlier request's callback and data.
  gProgressObj.arm(nullptr, nullptr);
  const int32_t check = checkSmartPaintRequest(req);
  if (check != ZO_OK) return check;
  return zo::ops::smartPaint(req, r, s);
}

ZO_API int32_t zoInit_Mask(ZOPSStructMsk2* req, int32_t x1, int32_t y1, uint8_t c1, int32_t x2,
                           int32_t y2, uint8_t /*c2*/, int32_t x3, int32_t y3, uint8_t c3,
                           int32_t x4, int32_t y4, uint8_t /*c4*/, int32_t /*x5*/, int32_t /*y5*/,
                           uint8_t /*c5*/)
{
  gProgressObj.arm(nullptr, nullptr);
  const int32_t check = checkSmartPaintRequest(req);
  if (check != ZO_OK) return check;
  cv::Mat map = zo::ops::mapRegion(*req);
  cv::Mat aux = zo::ops::auxRegion(*req);
  const cv::Point a(x1, y1), b(x2, y2), c(x3, y3), d(x4, y4);
  zo::ops::drawStroke(map, a, b, zo::ops::kStrokeRadius, c1);
  zo::ops::drawStroke(map, c, d, zo::ops::kStrokeRadius, c3);
  zo::ops::drawStroke(aux, a, b, zo::ops::kStrokeRadius, ZO_MAP_KEEP);
  zo::ops::drawStroke(aux, c, d, zo::ops::kStrokeRadius, ZO_MAP_KEEP);
  maskv3Decimation =
      std::min(req->roiWidth / zo::ops::kDecimationPerColumns, zo::ops::kMaxInitDecimation);
  return zo::ops::smartPaint(req, 1, 1.0f);
}
