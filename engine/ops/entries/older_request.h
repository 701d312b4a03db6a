// The older request path behind zoMaskAlpha (declared in zoipellix40.h): a trimap over three
// separate colour planes (record ZOPSStructMsk) becomes alpha by the solver's trimap interface,
// cross bilateral smoothing and a contrast stretch (zoMaskProc), at a resolution chosen from the
// memory budget; reduced results come back through the colour-guided 2x up-samplers. Only pixels
// that were 0 or 255 before the call may stay 0 or 255 afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

#include "image/img.h"
#include "zoipellix40.h"

// Solves a trimap in place and shapes the alpha: the solver's trimap solve on the caller plane
// (CFMatt::CompAlpha, fgValue and bgValue as given, sharpness 3.0), one progress step, CBLFRGB
// over the mask guided by the three colour planes (radius 1, sigmas 10.0 and 0.825, centre weight
// 1e-6), another progress step, then the stretch: with range = max(high - low, 1) below 255 each
// value v becomes round(max(v - low, 0) x k / 64), saturated, k = min(16320 / range, 255); high and
// low must lie in 0..255 and fgValue above bgValue. Works on the regions; width and height are
// those of planes[0]'s region, which the mask's matches. Returns 1; failures of the solve and of
// an allocation are thrown (the mask may then be partly written).
int zoMaskProc(GIMG<unsigned char>** planes, GIMG<unsigned char>* mask, int reserved, int fgValue,
               int bgValue, int high, int low);

namespace zo::ops {

// The working resolution of an older request.
enum class OlderResolution {
  kFull,      // zoMaskProc at full size
  kHalf,      // halved planes (CDnsampleZO2X), doubled back with CUpSampleZO2X
  kCombined,  // planes reduced by the ratio, brought back with the combined resamplers
};

struct OlderPlan {
  OlderResolution resolution = OlderResolution::kFull;
  int32_t width = 0;  // size of the working planes
  int32_t height = 0;
  double ratio = 0;
};

// The resolution of a width x height request with the given load and memory budget (usableMemInMB's
// unit): mem = 1000 budget (5e8 when below 10), ratio = sqrt((12 width height + 32 load 6 10) /
// mem), the load term in single precision, the rest in double. Full size when ratio <= 1, width x
// height below 1500000 and load below 400000; else half size (integer halves) when ratio <= 2; else
// trunc(width / ratio) x trunc(height / ratio). Reduced sides are at least 1. load must be finite
// and not negative.
OlderPlan planOlderRequest(int32_t width, int32_t height, float load, int budget);

// The contrast stretch of zoMaskProc on an 8-bit plane: range = max(high - low, 1); below 255 each
// value v becomes round(max(v - low, 0) x k / 64), halves to even, saturated, with k =
// min(16320 / range, 255); from 255 on the plane stays. high and low lie in 0..255.
void stretchContrast(cv::Mat& plane, int high, int low);

// The fixed-value rule: where the result is 0 but `before` was not, it becomes 1; where it is 255
// but before was not, 254. Both planes are 8-bit of one size.
void keepOnlyFixedExtremes(cv::Mat& mask, const cv::Mat& before);

// Stages of maskAlpha, reported to its observer after each.
enum class OlderStage { kSaved, kReduced, kSolved, kRestored };

// The work of zoMaskAlpha on a checked record (non-empty planes and mask, strides, fgValue above
// bgValue, both in 0..255, high and low in 0..255, load finite and not negative). `observer`, when
// set, is called after each stage; what it throws is handled like a failure inside. Returns 1, n -
// 1000 for a thrown integer n, -1000 for any other exception; after a failure the mask is put back
// as it was.
int32_t maskAlpha(const ZOPSStructMsk& req, float load, int fgValue, int bgValue, int high, int low,
                  const std::function<void(OlderStage)>& observer = {});

}  // namespace zo::ops
