// Plane handling shared by the tree-split strategies and quick mode: headers over the request's
// planes, the decoding of the keep/cut/compute map into a fixed-mark mask and a value plane, the
// marks count that decides whether there is anything to solve, and the post-pass that brings the
// user's marks back.
//
// Map code: an odd value is a user mark (keep 255, cut 1), an even value is free (126 = compute
// band, other even values = earlier alpha). Decoding gives fixed = 255 for odd values, else 0, and
// value = (m AND 0xFE) OR ((m >> 1) AND 1), so keep reads 255, cut 0 and the band 127. The decoding
// is undone exactly by (value AND 0xFE) OR (m AND 1).
//
// All functions work on cv::Mat headers over caller memory (never copied, never freed) and run
// their pixel loops as OpenMP loops over rows; the results do not depend on the thread count.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "image/img.h"
#include "zoipellix40.h"

namespace zo::ops {

// Headers over the request's region: map and aux (8-bit), image and output (8-bit, four channels).
// A plane whose pointer is null gives an empty header. Nothing is checked beyond that; the caller
// keeps the region inside the planes.
cv::Mat mapRegion(const ZOPSStructMsk2& req);
cv::Mat auxRegion(const ZOPSStructMsk2& req);
cv::Mat imageRegion(const ZOPSStructMsk2& req);
cv::Mat outputRegion(const ZOPSStructMsk2& req);

// Splits a 32-bit B, G, R, A plane into three 8-bit planes of its size (the fourth byte is not
// read). The planes must be at least bgra's size.
void splitColourPlanes(const cv::Mat& bgra, GIMG<unsigned char>& blue, GIMG<unsigned char>& green,
                       GIMG<unsigned char>& red);

// Decodes `map` in place and writes the fixed-mark mask (255 where the value was odd, else 0) into
// `fixed`, which must have map's size and type CV_8UC1.
void decodeMap(cv::Mat& map, cv::Mat& fixed);

// Counts of a decoded problem.
struct MarkCounts {
  int64_t unmarked = 0;  // fixed-mark 0
  int64_t cut = 0;       // fixed, value 0
  int64_t keep = 0;      // fixed, value 255
  // At least 3 pixels to compute, one cut and one keep value.
  bool enough() const { return unmarked >= 3 && cut >= 1 && keep >= 1; }
};
MarkCounts countMarks(const cv::Mat& fixed, const cv::Mat& values);

// The compute post-pass: where `reference` is odd the map takes that value (the user's mark comes
// back), elsewhere the map value loses bit 0. reference has map's size.
void restoreMarks(cv::Mat& map, const cv::Mat& reference);

// Undoes decodeMap exactly: map = (map AND 0xFE) OR (backup AND 1), backup being the map as it
// stood before decoding.
void undoDecode(cv::Mat& map, const cv::Mat& backup);

// Nearest-neighbour resize of one 8-bit plane (one or four channels) into a new plane of
// dstWidth x dstHeight. Every plane of a strategy goes through this one mapping, so the fixed-mark
// mask, the map and the colours stay aligned.
cv::Mat resizeNearest(const cv::Mat& src, int dstWidth, int dstHeight);

// The strategies' optional smoothing: a Gaussian bilateral filter of an 8-bit plane by its own
// values. Each output is the weighted mean over every step-th row and column of the k x k kernel
// around it (the centre always included) with the weight exp(-(dx^2 + dy^2) / (2 positionSigma2))
// x exp(-d^2 / (2 valueSigma2)), d being the value difference; neighbours outside the plane take
// the nearest edge value. The result is rounded to the nearest integer. Does nothing unless
// 255-scaled strength (valueSigma2) is above 0.01. k is odd and at least 1, step at least 1.
void bilateralSmooth(cv::Mat& plane, int k, int step, double valueSigma2, double positionSigma2);

// The final smoothing of the pyramid strategy and quick mode: bilateralSmooth of the plane (kernel
// smoothingKernelSide, step max(1, trunc(k / 9)), positionSigma2 = k), blended into the plane by
// the centre-weighted table gaussianBlurTable cubic-resized to the plane's size: m = trunc(G F + (1
// - G) m), saturated to 0..255 (the resized table overshoots 0 and 1 a little). Does nothing unless
// valueSigma2 is above 0.01.
void smoothBlendedByTable(cv::Mat& plane, double valueSigma2);

// Kernel side of the smoothing over a plane of w x h: trunc(min(0.1 w, 0.1 h)) in single precision
// when that is at least 3, else 3, made odd.
int smoothingKernelSide(int w, int h);

// Width of the band along a local compute's region that keeps the map's values. Callers pass 4
// as the local flag; any other non-zero value is the same local compute, so no flag value can
// widen the band over the whole region (or beyond what the line drawing takes).
constexpr int32_t kLocalComputeBand = 4;
inline int32_t localComputeBand(int32_t flags)
{
  return flags != 0 ? kLocalComputeBand : 0;
}

}  // namespace zo::ops
