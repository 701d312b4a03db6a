#include "ops/entries/compute_entry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ops/base/caller_plane.h"
#include "ops/strategies/cf_pyramid.h"
#include "ops/base/engine_state.h"
#include "ops/recovery/recover_after_compute.h"
#include "ops/strategies/strategy_planes.h"
#include "ops/strategies/tree_split_halfres.h"
#include "ops/strategies/tree_split_hires.h"
#include "solvers/last_error.h"
#include "solvers/limits.h"
#include "solvers/progress.h"

namespace zo::ops {

namespace {

const char kOutOfMemoryText[] =
    "Out of System Memory !! \nPlease close unused applications or try smaller pictures.";

// Regions at least this wide and high are computed as they are.
constexpr int32_t kGrowBelow = 1500;
// Local computes above these pixel counts go to the tree strategies.
constexpr int64_t kHighQualityPyramidMax = 2249999;
constexpr int64_t kStandardPyramidMax = 937023;

// One axis of the growth: the new start and length of [start, start + length).
void growAxis(int32_t start, int32_t length, int32_t grow, int32_t limit, int32_t& newStart,
              int32_t& newLength)
{
  const int64_t half = grow / 2;
  int64_t first = int64_t{start} - half;
  int64_t last = int64_t{start} + length - 1 + half;
  if (first < 0) {
    last += -first;
    first = 0;
  }
  newStart = static_cast<int32_t>(first);
  newLength = static_cast<int32_t>(std::min<int64_t>(last + 1, limit) - first);
}

void runStrategy(ZOPSStructMsk2* req, const StrategyChoice& choice)
{
  switch (choice.strategy) {
    case ComputeStrategy::kHiResTree:
      computeAlphaKDTreeHiRes(req, false, choice.strength);
      break;
    case ComputeStrategy::kPyramid:
      computeAlphaOriginalPyramid(req, false, choice.strength);
      break;
    case ComputeStrategy::kHalfResTree:
      computeAlphaKDTreePyramid(req);
      break;
  }
}

// Copies rows of the map into aux: the whole map, or the request's region.
void saveMapIntoAux(const ZOPSStructMsk2& req, bool wholeMap)
{
  const int32_t x0 = wholeMap ? 0 : req.roiX;
  const int32_t y0 = wholeMap ? 0 : req.roiY;
  const int32_t w = wholeMap ? req.width : req.roiWidth;
  const int32_t h = wholeMap ? req.height : req.roiHeight;
  for (int32_t y = y0; y < y0 + h; ++y) {
    const uint8_t* from = req.map + static_cast<int64_t>(y) * req.mapStride + x0;
    uint8_t* to = req.aux + static_cast<int64_t>(y) * req.auxStride + x0;
    std::memmove(to, from, static_cast<size_t>(w));
  }
}

}  // namespace

ZoRect growComputeRegion(const ZoRect& region, int32_t width, int32_t height)
{
  const int32_t w = region.width, h = region.height;
  if (w >= kGrowBelow && h >= kGrowBelow) return region;
  const int32_t a = static_cast<int32_t>((int64_t{w} + h) / 2);
  const float fa = 1.4f * static_cast<float>(a);
  const int32_t growX = static_cast<int32_t>(
      std::min(static_cast<float>(width), std::max(fa, 1.7f * static_cast<float>(w))));
  const int32_t growY = static_cast<int32_t>(
      std::min(static_cast<float>(height), std::max(fa, 1.7f * static_cast<float>(h))));
  ZoRect grown;
  growAxis(region.x, w, growX, width, grown.x, grown.width);
  growAxis(region.y, h, growY, height, grown.y, grown.height);
  return grown;
}

StrategyChoice chooseComputeStrategy(int32_t mode, int32_t flags, int64_t pixels)
{
  if (mode == 1) {
    if (flags == 0)
      return {ComputeStrategy::kHiResTree, 0.0f, "computeAlphaKDTreeHiRes start - 4",
              "computeAlphaKDTreeHiRes sucessful - 4"};
    if (pixels > kHighQualityPyramidMax)
      return {ComputeStrategy::kHiResTree, -1.0f, "computeAlphaKDTreeHiRes start- 2",
              "computeAlphaKDTreeHiRes sucessful - 2"};
    return {ComputeStrategy::kPyramid, -1.0f, "computeAlphaOriginalPyramid start- 1",
            "computeAlphaOriginalPyramid sucessful - 1"};
  }
  if (flags == 0)
    return {ComputeStrategy::kHalfResTree, 0.0f, "computeAlphaKDTreePyramid start - 8",
            "computeAlphaKDTreePyramid sucessful - 8"};
  if (pixels > kStandardPyramidMax)
    return {ComputeStrategy::kHalfResTree, 0.0f, "computeAlphaKDTreePyramid start - 7",
            "computeAlphaKDTreePyramid sucessful - 7"};
  return {ComputeStrategy::kPyramid, 0.0f, "computeAlphaOriginalPyramid start - 5",
          "computeAlphaOriginalPyramid sucessful - 5"};
}

void mergeLocalCompute(cv::Mat& map, const cv::Mat& before, int32_t mergeRule)
{
  CV_Assert(map.type() == CV_8UC1 && before.type() == CV_8UC1 && map.size() == before.size());
  if (mergeRule != 0 && mergeRule != 1) return;
  const bool keepLarger = mergeRule == 1;
  const int w = map.cols;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < map.rows; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* b = before.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      if (b[x] & 1) continue;
      m[x] = keepLarger ? std::max(m[x], b[x]) : std::min(m[x], b[x]);
    }
  }
}

void restoreRegionMarks(const ZOPSStructMsk2& req)
{
  cv::Mat map = mapRegion(req);
  const cv::Mat aux = auxRegion(req);
  if (map.empty() || aux.empty()) return;
  restoreMarks(map, aux);
}

int32_t runComputeCatching(const std::function<void()>& work, const std::function<void()>& restore,
                           const char* unknownText)
{
  // The parallel loops of the compute never create threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  try {
    work();
    return ZO_OK;
  } catch (int code) {
    restore();
    return code;
  } catch (const std::bad_alloc&) {
    restore();
    copyErrMsg(kOutOfMemoryText);
    return ZO_ERR_OUT_OF_MEMORY;
  } catch (const cv::Exception&) {
    restore();
    copyErrMsg(kOutOfMemoryText);
    return ZO_ERR_OUT_OF_MEMORY;
  } catch (...) {  // the engine's code type, anything else
    restore();
    copyErrMsg(unknownText != nullptr ? unknownText : kOutOfMemoryText);
    return ZO_ERR_OUT_OF_MEMORY;
  }
}

int32_t checkComputeRequest(ZOPSStructMsk2* req)
{
  if (req == nullptr) return ZO_ERR_BAD_ARGUMENT;
  const PlaneCheck planes[4] = {
      checkCallerPlane(req->image, req->imageStride, req->width, req->height, 4),
      checkCallerPlane(req->map, req->mapStride, req->width, req->height, 1),
      checkCallerPlane(req->aux, req->auxStride, req->width, req->height, 1),
      // The standard strategy writes source colours into a non-null output even without the
      // recovery, so any output given must be a whole plane.
      req->recoverAfter != 0 || req->output != nullptr
          ? checkCallerPlane(req->output, req->outputStride, req->width, req->height, 4)
          : PlaneCheck::kOk,
  };
  bool empty = false;
  for (PlaneCheck p : planes) {
    if (p == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
    empty = empty || p == PlaneCheck::kEmpty;
  }
  if (req->roiWidth < 0 || req->roiHeight < 0) return ZO_ERR_BAD_ARGUMENT;
  if (empty || req->roiWidth == 0 || req->roiHeight == 0) return ZO_ERR_NO_MARKS;

  const int64_t x0 = std::max<int64_t>(req->roiX, 0);
  const int64_t y0 = std::max<int64_t>(req->roiY, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{req->roiX} + req->roiWidth, req->width);
  const int64_t y1 = std::min<int64_t>(int64_t{req->roiY} + req->roiHeight, req->height);
  if (x1 <= x0 || y1 <= y0) return ZO_ERR_BAD_ARGUMENT;
  req->roiX = static_cast<int32_t>(x0);
  req->roiY = static_cast<int32_t>(y0);
  req->roiWidth = static_cast<int32_t>(x1 - x0);
  req->roiHeight = static_cast<int32_t>(y1 - y0);
  return ZO_OK;
}

int32_t computeMask(ZOPSStructMsk2* req, int32_t mode)
{
  maskv3Decimation = kDefaultDecimation;
  const ZoRect grown = growComputeRegion({req->roiX, req->roiY, req->roiWidth, req->roiHeight},
                                         req->width, req->height);
  req->roiX = grown.x;
  req->roiY = grown.y;
  req->roiWidth = grown.width;
  req->roiHeight = grown.height;

  return runComputeCatching(
      [&] {
        // A local compute keeps the whole map as it was, for the merge. Otherwise the caller has
        // copied only its own selection, so aux is brought up to date over the grown region: the
        // post-pass then gives back the marks of the band that the growth added, and no stale value
        // there comes back as a mark.
        saveMapIntoAux(*req, req->flags != 0);

        const StrategyChoice choice =
            chooseComputeStrategy(mode, req->flags, int64_t{req->roiWidth} * req->roiHeight);
        copyErrMsg(choice.startText);
        runStrategy(req, choice);
        copyErrMsg(choice.successText);

        if (req->recoverAfter != 0) {
          // The compute has succeeded; a failing recovery leaves the output as it was and does not
          // change the result.
          try {
            zoRecoverForeground(req, req->flags != 0);
          } catch (...) {
          }
        }

        cv::Mat map = mapRegion(*req);
        const cv::Mat aux = auxRegion(*req);
        restoreMarks(map, aux);
        if (req->flags != 0) mergeLocalCompute(map, aux, req->mergeRule);
      },
      [&] { restoreRegionMarks(*req); });
}

}  // namespace zo::ops

extern "C" ZO_API int32_t zoKeepCutToAlpha(ZOPSStructMsk2* req, int32_t mode)
{
  if (req == nullptr) {
    gProgressObj.arm(nullptr, nullptr);
    return ZO_ERR_BAD_ARGUMENT;
  }
  gProgressObj.arm(req->progProc, req->progData);
  const int32_t check = zo::ops::checkComputeRequest(req);
  if (global_bQuickMode != 0) {
    // Quick mode treats missing marks as nothing to do, not as a failure.
    if (check == ZO_ERR_NO_MARKS) return ZO_OK;
    if (check != ZO_OK) return check;
    return zoComputeAlphaInQuickMode(req);
  }
  if (check != ZO_OK) return check;
  return zo::ops::computeMask(req, mode);
}

extern "C" ZO_API int32_t zoKeepCutToAlpha_imp(ZOPSStructMsk2* req, int32_t mode)
{
  // This entry takes no callback from its caller: the progress object is disarmed, so the
  // strategies' progress never reaches an earlier request's callback and data.
  gProgressObj.arm(nullptr, nullptr);
  const int32_t check = zo::ops::checkComputeRequest(req);
  if (check != ZO_OK) return check;
  return zo::ops::computeMask(req, mode);
}
