/*
 * Answers the older mask request. zoMaskAlpha checks the record and arguments, then maskAlpha
 * saves a copy of the caller's mask and picks a working size with planOlderRequest. At full size
 * zoMaskProc runs on the caller's planes; otherwise it runs on reduced copies that are resampled
 * back into the caller's mask. zoMaskProc chains the trimap solve, a colour-guided bilateral pass
 * and stretchContrast. keepOnlyFixedExtremes then compares the result with the saved copy, and any
 * thrown failure restores that copy instead; the entry disarms the global progress object first.
 */
#include "ops/entries/older_request.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "image/bilateral.h"
#include "image/border.h"
#include "image/mask_pyramid.h"
#include "ops/base/caller_plane.h"
#include "solvers/cf_matt.h"
#include "solvers/limits.h"
#include "solvers/progress.h"

namespace {

constexpr float kSharpness = 3.0f;
constexpr float kSigmaRange = 10.0f;
constexpr float kSigmaSpatial = 0.825f;
constexpr float kCentreWeight = 1e-6f;
constexpr float kUpSampleSigma = 10.0f;
constexpr int kStretchNumerator = 16320;  // 255 x 64
// Both bounds are strict: a request of exactly 1500000 pixels, or a load of exactly 400000, is
// never solved at full size.
constexpr int64_t kFullSizeBelow = 1500000;
constexpr float kFullSizeLoadBelow = 400000.0f;
// A thrown integer n is answered as n - 1000, so a thrown 102 becomes -898.
constexpr int kErrorBase = 1000;

// A one-pixel border extension that keeps at least one interior pixel on each axis.
void extendBorderInside(GIMG<unsigned char>& image, int left, int top, int right, int bottom)
{
  // Each side is clipped in turn. With w = 3, left 2 and right 9, left stays 2 and right becomes
  // min(9, 3 - 1 - 2) = 0, leaving one column untouched; with w = 1 both become 0.
  const int w = image.roiW;
  const int h = image.roiH;
  // An empty region gets no extension at all.
  if (w <= 0 || h <= 0) return;
  left = std::min(left, w - 1);
  right = std::min(right, w - 1 - left);
  top = std::min(top, h - 1);
  bottom = std::min(bottom, h - 1 - top);
  imageExtendBorder(image, left, top, right, bottom);
}

}  // namespace

int zoMaskProc(GIMG<unsigned char>** planes, GIMG<unsigned char>* mask, int /*reserved*/,
               int fgValue, int bgValue, int high, int low)
{
  // All three colour planes are read with planes[0]'s step, so they must share one stride; the
  // mask keeps its own step.
  const int w = planes[0]->roiW;
  const int h = planes[0]->roiH;
  unsigned char* colours[3] = {planes[0]->roiData, planes[1]->roiData, planes[2]->roiData};
  const int stride = planes[0]->step;
  {
    // The block ends the solver's lifetime, so its destructor has run before the bilateral pass
    // starts.
    CFMatt solver;
    solver.fgValue = static_cast<unsigned char>(fgValue);
    solver.bgValue = static_cast<unsigned char>(bgValue);
    solver.sharpness = kSharpness;
    solver.CompAlpha(colours, stride, w, h, mask->roiData, mask->step);
  }
  gProgressObj.progStep();
  gProgressObj.progress();

  unsigned char* filtered[1] = {mask->roiData};
  CBLFRGB(w, h, filtered, mask->step, 1, colours, stride, 3, 1, kSigmaRange, kSigmaSpatial,
          kCentreWeight);
  gProgressObj.progStep();
  gProgressObj.progress();

  // The stretch works on a cv::Mat over the mask region, so it changes the caller's bytes
  // directly.
  cv::Mat m = zo::ops::matOverRoi(*mask);
  zo::ops::stretchContrast(m, high, low);
  return 1;
}

namespace zo::ops {

void stretchContrast(cv::Mat& plane, int high, int low)
{
  // With clamped input high - low lies in -255..255; a zero or negative range counts as 1, which
  // gives the steepest stretch, k = 255.
  const int range = std::max(high - low, 1);
  // With high and low in 0..255, only high 255 with low 0 reaches 255, and then the plane is left
  // as it is.
  if (range >= 255) return;
  // The 8-bit subtraction saturates, so values at or below low become 0 before the scaling.
  cv::subtract(plane, cv::Scalar(low), plane);
  // Example: high 200 and low 10 give range 190 and k = 16320 / 190 = 85, so v = 105 becomes
  // round(95 x 85 / 64) = 126 and v = 200 becomes 252.
  const int k = std::min(kStretchNumerator / range, 255);
  plane.convertTo(plane, CV_8U, k / 64.0);  // exact product, halves to even, saturated
}

OlderPlan planOlderRequest(int32_t width, int32_t height, float load, int budget)
{
  // The budget is an integer, so only a budget of 0 or less falls back to 5e8.
  double mem = 1000.0 * budget;
  if (mem < 10) mem = 5e8;
  // This product is computed in float. For load 999999 it is exactly 1919998080; with the 12 x 160
  // of a 16 x 10 plane the sum is 1.92e9, and budget 480000 gives a ratio of exactly sqrt(4) = 2.
  const float loadTerm = 32.0f * load * 6.0f * 10.0f;
  // The pixel count is taken in double, so sides such as 46341 x 46341 do not overflow 32-bit
  // arithmetic.
  const double pixels = static_cast<double>(width) * height;
  OlderPlan plan;
  plan.ratio = std::sqrt((12.0 * pixels + static_cast<double>(loadTerm)) / mem);
  if (plan.ratio <= 1 && pixels < kFullSizeBelow && load < kFullSizeLoadBelow) {
    plan.resolution = OlderResolution::kFull;
    plan.width = width;
    plan.height = height;
  } else if (plan.ratio <= 2) {
    plan.resolution = OlderResolution::kHalf;
    // Halving a one-pixel side gives 0, so each side is kept at least 1.
    plan.width = std::max(width / 2, 1);
    plan.height = std::max(height / 2, 1);
  } else {
    plan.resolution = OlderResolution::kCombined;
    // Example: 16 x 10 at a ratio just over 2 gives trunc(7.99...) = 7 by trunc(4.99...) = 4; a
    // huge ratio truncates to 0, which is raised to 1.
    plan.width = std::max(static_cast<int32_t>(std::trunc(width / plan.ratio)), 1);
    plan.height = std::max(static_cast<int32_t>(std::trunc(height / plan.ratio)), 1);
  }
  return plan;
}

void keepOnlyFixedExtremes(cv::Mat& mask, const cv::Mat& before)
{
  CV_Assert(mask.type() == CV_8UC1 && before.type() == CV_8UC1 && mask.size() == before.size());
  for (int y = 0; y < mask.rows; ++y) {
    uint8_t* m = mask.ptr<uint8_t>(y);
    const uint8_t* b = before.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) {
      // The tests run in order, and a pixel raised from 0 to 1 can no longer match 255, so each
      // pixel changes at most once.
      if (m[x] == 0 && b[x] != 0) m[x] = 1;
      if (m[x] == 255 && b[x] != 255) m[x] = 254;
    }
  }
}

int32_t maskAlpha(const ZOPSStructMsk& req, float load, int fgValue, int bgValue, int high, int low,
                  const std::function<void(OlderStage)>& observer)
{
  const int w = req.width;
  const int h = req.height;
  auto report = [&](OlderStage stage) {
    if (observer) observer(stage);
  };
  // Stays empty until the copy of the mask is complete. A failure before then, such as the copy's
  // own allocation, leaves putBack nothing to copy, and the caller's mask is still untouched at
  // that point.
  std::unique_ptr<GIMG<unsigned char>> before;
  cv::Mat maskMat = wrapCallerPlane(req.mask, req.maskStride, w, h, CV_8UC1);
  auto putBack = [&] {
    if (before) matOverRoi(*before).copyTo(maskMat);
  };
  // The parallel loops of the older path never create threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  try {
    // The copy is filled in a local and moved into before only afterwards, so putBack never copies
    // a half-filled image.
    auto saved = std::make_unique<GIMG<unsigned char>>(w, h);
    maskMat.copyTo(matOverRoi(*saved));
    before = std::move(saved);
    report(OlderStage::kSaved);

    // These wrap the caller's buffers with their strides; the full-size path writes the caller's
    // mask through mask.
    GIMG<unsigned char> c0(w, h, req.planes[0], req.planeStride);
    GIMG<unsigned char> c1(w, h, req.planes[1], req.planeStride);
    GIMG<unsigned char> c2(w, h, req.planes[2], req.planeStride);
    GIMG<unsigned char> mask(w, h, req.mask, req.maskStride);
    GIMG<unsigned char>* colours[3] = {&c0, &c1, &c2};

    const OlderPlan plan = planOlderRequest(w, h, load, usableMemInMB());
    if (plan.resolution == OlderResolution::kFull) {
      report(OlderStage::kReduced);
      zoMaskProc(colours, &mask, 0, fgValue, bgValue, high, low);
      report(OlderStage::kSolved);
    } else {
      const bool half = plan.resolution == OlderResolution::kHalf;
      // Work images at the planned size, owned by this scope and released on every exit, also on a
      // throw.
      GIMG<unsigned char> s0(plan.width, plan.height), s1(plan.width, plan.height),
          s2(plan.width, plan.height), smallMask(plan.width, plan.height);
      GIMG<unsigned char>* small[3] = {&s0, &s1, &s2};
      // A side of one pixel cannot be halved; the samples the halving does not reach stay 0.
      for (GIMG<unsigned char>* s : {&s0, &s1, &s2, &smallMask}) matOverRoi(*s).setTo(0);
      for (int c = 0; c < 3; ++c) {
        if (half)
          CDnsampleZO2X<unsigned char>(*colours[c], *small[c], true);
        else
          CDnsampleZO2XCombined<unsigned char>(*colours[c], *small[c], true);
      }
      // The mask is reduced by the same kind of reduction as the colour planes, so all four work
      // images line up.
      if (half)
        getHalfImage(mask, 0, 0, smallMask);
      else
        CDnsampleZO2XCombined<unsigned char>(mask, smallMask, false);
      gProgressObj.progStep();
      report(OlderStage::kReduced);

      zoMaskProc(small, &smallMask, 0, fgValue, bgValue, high, low);
      report(OlderStage::kSolved);

      GIMG<unsigned char>* low1[1] = {&smallMask};
      GIMG<unsigned char>* high1[1] = {&mask};
      // The up-samplers write the full-size caller mask, guided by the full-size colour planes;
      // the border extension that follows uses margins that differ per path and are clipped for
      // tiny masks.
      if (half) {
        CUpSampleZO2X(low1, high1, 1, colours, 3, kUpSampleSigma);
        extendBorderInside(mask, 1, 1, 3, 3);
      } else {
        CUpSampleZO2XCombined<unsigned char>(low1, high1, 1, colours, 3, kUpSampleSigma);
        extendBorderInside(mask, 2, 2, 9, 9);
      }
    }
    // Runs on both paths against the saved copy, so only pixels that were already 0 or 255 may
    // keep those values.
    keepOnlyFixedExtremes(maskMat, matOverRoi(*before));
    report(OlderStage::kRestored);
    return ZO_OK;
  } catch (int n) {
    putBack();
    return n - kErrorBase;
  } catch (...) {
    putBack();
    return ZO_ERR_UNKNOWN;
  }
}

}  // namespace zo::ops

ZO_API int32_t zoMaskAlpha(ZOPSStructMsk* req, int32_t /*reserved1*/, float load, int32_t fgValue,
                           int32_t bgValue, int32_t high, int32_t low, int32_t /*reserved2*/)
{
  using zo::ops::PlaneCheck;
  // The older path takes no callback: the progress object is disarmed, so its progress steps never
  // reach an earlier request's callback and data.
  gProgressObj.arm(nullptr, nullptr);
  // The disarm above comes before every check, so even a rejected request cannot call an earlier
  // callback.
  if (req == nullptr) return ZO_ERR_BAD_ARGUMENT;
  if (fgValue < 0 || fgValue > 255 || bgValue < 0 || bgValue > 255 || fgValue <= bgValue)
    return ZO_ERR_BAD_ARGUMENT;
  // NaN, infinite and negative loads are refused here, which planOlderRequest requires.
  if (!std::isfinite(load) || load < 0) return ZO_ERR_BAD_ARGUMENT;
  const int32_t w = req->width;
  const int32_t h = req->height;
  const PlaneCheck mask = zo::ops::checkCallerPlane(req->mask, req->maskStride, w, h, 1);
  if (mask == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  // An empty mask is answered as success before the colour planes are looked at, so they may then
  // be null.
  if (mask == PlaneCheck::kEmpty) return ZO_OK;
  if (req->planes == nullptr) return ZO_ERR_BAD_ARGUMENT;
  for (int c = 0; c < 3; ++c) {
    if (zo::ops::checkCallerPlane(req->planes[c], req->planeStride, w, h, 1) != PlaneCheck::kOk)
      return ZO_ERR_BAD_ARGUMENT;
  }
  // high and low are clamped here, so 300 and -40 act as 255 and 0, which skips the stretch.
  return zo::ops::maskAlpha(*req, load, fgValue, bgValue, std::clamp(high, 0, 255),
                            std::clamp(low, 0, 255));
}
