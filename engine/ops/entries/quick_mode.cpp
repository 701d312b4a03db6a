#include "ops/entries/quick_mode.h"

#include <algorithm>
#include <new>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "ops/strategies/affine_upsample.h"
#include "ops/strategies/cf_pyramid.h"
#include "ops/entries/compute_entry.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_planes.h"
#include "solvers/progress.h"

namespace {

// The compute decodes and rewrites the whole map, while aux and the entry's post-pass cover only
// the region. On every way out of the compute this brings the marks outside the region back from
// the map as it stood on entry and makes every other value there even.
class OutsideRegionGuard {
 public:
  OutsideRegionGuard(cv::Mat& map, const ZOPSStructMsk2& req) : map_(map)
  {
    x0_ = std::clamp(req.roiX, 0, map.cols);
    y0_ = std::clamp(req.roiY, 0, map.rows);
    x1_ =
        std::clamp(static_cast<int>(std::min<int64_t>(int64_t{req.roiX} + req.roiWidth, map.cols)),
                   x0_, map.cols);
    y1_ =
        std::clamp(static_cast<int>(std::min<int64_t>(int64_t{req.roiY} + req.roiHeight, map.rows)),
                   y0_, map.rows);
    const bool wholePhoto = x0_ == 0 && y0_ == 0 && x1_ == map.cols && y1_ == map.rows;
    if (!wholePhoto) original_ = map.clone();
  }
  ~OutsideRegionGuard()
  {
    if (original_.empty()) return;
    for (int y = 0; y < map_.rows; ++y) {
      uint8_t* m = map_.ptr<uint8_t>(y);
      const uint8_t* o = original_.ptr<uint8_t>(y);
      const bool rowInRegion = y >= y0_ && y < y1_;
      for (int x = 0; x < map_.cols; ++x) {
        if (rowInRegion && x >= x0_ && x < x1_) continue;
        m[x] = (o[x] & 1) ? o[x] : static_cast<uint8_t>(m[x] & 0xFE);
      }
    }
  }
  OutsideRegionGuard(const OutsideRegionGuard&) = delete;
  OutsideRegionGuard& operator=(const OutsideRegionGuard&) = delete;

 private:
  cv::Mat& map_;
  cv::Mat original_;
  int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

GIMG<unsigned char> wrap(cv::Mat& m)
{
  return GIMG<unsigned char>(m.cols, m.rows, m.data, static_cast<int>(m.step));
}

}  // namespace

int32_t quickDecimationFactor(int32_t w, int32_t h)
{
  const float x = static_cast<float>(std::max(w, h)) / 400.0f + 0.95f;
  return std::min(12, std::max(1, static_cast<int32_t>(x)));
}

void zoKeepCutToAlphaDeci(cv::Mat& img, cv::Mat& map, cv::Mat& fixed)
{
  const int w = img.cols, h = img.rows;
  cv::Mat backup = map.clone();
  {
    GIMG<unsigned char> red(w, h), green(w, h), blue(w, h);
    zo::ops::splitColourPlanes(img, blue, green, red);
    GIMG<unsigned char> mapImage = wrap(map);
    GIMG<unsigned char> fixedImage = wrap(fixed);
    GIMG<unsigned char>* planes[3] = {&red, &green, &blue};
    zoMapAlphaProc(planes, &fixedImage, &mapImage, 1, true);
  }
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* f = fixed.ptr<uint8_t>(y);
    const uint8_t* b = backup.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) m[x] = f[x] != 0 ? b[x] : static_cast<uint8_t>(m[x] & 0xFE);
  }
}

void computeAlphaInDeci(ZOPSStructMsk2* req, bool smooth, float sigma)
{
  const int w = req->width, h = req->height;
  if (w <= 0 || h <= 0 || req->map == nullptr) return;
  cv::Mat map(h, w, CV_8UC1, req->map, static_cast<size_t>(req->mapStride));
  OutsideRegionGuard outside(map, *req);

  cv::Mat fixed(h, w, CV_8UC1);
  zo::ops::decodeMap(map, fixed);
  if (!zo::ops::countMarks(fixed, map).enough()) {
    zo::ops::restoreRegionMarks(*req);
    return;
  }

  const int32_t factor = quickDecimationFactor(w, h);
  maskv3Decimation = factor;
  // A side shorter than the factor still keeps one line.
  const int wd = std::max(w / factor, 1), hd = std::max(h / factor, 1);
  const cv::Mat image(h, w, CV_8UC4, req->image, static_cast<size_t>(req->imageStride));

  cv::Mat smallFixed = zo::ops::resizeNearest(fixed, wd, hd);
  fixed.release();
  cv::Mat smallMap = zo::ops::resizeNearest(map, wd, hd);
  cv::Mat smallImage = zo::ops::resizeNearest(image, wd, hd);
  zoKeepCutToAlphaDeci(smallImage, smallMap, smallFixed);
  smallFixed.release();

  const double valueSigma2 = 255.0 * static_cast<double>(sigma);
  if (smooth) {
    const int k = zo::ops::smoothingKernelSide(wd, hd);
    zo::ops::bilateralSmooth(smallMap, k, 1, valueSigma2, static_cast<double>(k));
  }

  computeUpsampled_a1a2a3b_memorySave(smallMap, smallImage, image, map);
  smallMap.release();
  smallImage.release();

  if (smooth) zo::ops::smoothBlendedByTable(map, valueSigma2);
}

extern "C" ZO_API int32_t zoComputeAlphaInQuickMode(ZOPSStructMsk2* req)
{
  // Armed from this request on every entry, so no call reaches an earlier request's callback.
  // (The compute entry arms from the same request before it comes here: arming again is harmless.)
  gProgressObj.arm(req != nullptr ? req->progProc : nullptr,
                   req != nullptr ? req->progData : nullptr);
  // Checked once here as in the compute entry: bad planes or region give ZO_ERR_BAD_ARGUMENT with
  // nothing touched; an empty photo or region has nothing to compute, which quick mode answers
  // with success.
  const int32_t check = zo::ops::checkComputeRequest(req);
  if (check == ZO_ERR_NO_MARKS) return ZO_OK;
  if (check != ZO_OK) return check;
  maskv3Decimation = kDefaultDecimation;
  return zo::ops::runComputeCatching(
      [&] {
        computeAlphaInDeci(req, false, 0.0f);
        zo::ops::restoreRegionMarks(*req);
      },
      [&] { zo::ops::restoreRegionMarks(*req); });
}

void computeAlphaSingleStroke(cv::Mat& img, cv::Mat& out, cv::Mat& strokeMask)
{
  cv::Mat bgr(img.rows, img.cols, CV_8UC3);
  const int fromTo[] = {0, 0, 1, 1, 2, 2};
  cv::mixChannels(&img, 1, &bgr, 1, fromTo, 3);
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::Mat hue(img.rows, img.cols, CV_8UC1);
  const int hueOnly[] = {0, 0};
  cv::mixChannels(&hsv, 1, &hue, 1, hueOnly, 1);

  const int bins = 30;
  const float hueRange[] = {0.0f, 180.0f};
  const float* ranges[] = {hueRange};
  const int channel = 0;
  cv::Mat hist;
  cv::calcHist(&hue, 1, &channel, strokeMask, hist, 1, &bins, ranges, true, false);
  cv::normalize(hist, hist, 0, 255, cv::NORM_MINMAX);
  cv::calcBackProject(&hue, 1, &channel, hist, out, ranges, 1.0, true);

  const int k = zo::ops::smoothingKernelSide(img.cols, img.rows);
  const int step = std::max(1, static_cast<int>(k / 9.0));
  zo::ops::bilateralSmooth(out, k, step, 25.5, static_cast<double>(k));
}
