// The compute-mask operation behind zoKeepCutToAlpha and zoKeepCutToAlpha_imp (declared in
// zoipellix40.h): the request is checked, the region clipped to the photo and grown, the user's
// map saved into the auxiliary plane, one compute strategy chosen by quality, local flag and size,
// the foreground colours recovered when asked, and finally the user's marks restored and a local
// compute merged into the previous alpha. Every failure becomes a result code, with the map left
// decodable (user marks back, every other value even).
//
// The pieces below are the entry's pure steps, kept apart so they can be checked on their own;
// smart paint grows its region with the same rule.
#pragma once

#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

#include "zoipellix40.h"

namespace zo::ops {

// The growth of a compute region inside a width x height photo. A region narrower or lower than
// 1500 pixels grows on each axis by growX = trunc(min(width, max(1.4 a, 1.7 w))) (single
// precision, a = (w + h) / 2 truncated; growY likewise with h and height), half of it on each side;
// what would fall left of (above) the photo is added on the right (below), and what falls right of
// (below) the photo is dropped. A region of at least 1500 x 1500 comes back unchanged. The region
// must lie inside the photo with both sides at least 1; the result then does too.
ZoRect growComputeRegion(const ZoRect& region, int32_t width, int32_t height);

// The compute strategies the entry chooses from.
enum class ComputeStrategy {
  kHiResTree,    // computeAlphaKDTreeHiRes(request, false, strength)
  kPyramid,      // computeAlphaOriginalPyramid(request, false, strength)
  kHalfResTree,  // computeAlphaKDTreePyramid(request)
};

// One row of the strategy table: what runs, with which strength, and the two texts that go to the
// last-error ring before and after it.
struct StrategyChoice {
  ComputeStrategy strategy;
  float strength;
  const char* startText;
  const char* successText;
};

// The strategy of a compute: mode 1 (high quality) takes the high-resolution tree for a whole-
// photo compute (flags 0) and for local computes of more than 2249999 pixels, the pyramid for
// smaller local computes; every other mode takes the half-resolution tree for whole-photo computes
// and local computes of more than 937023 pixels, the pyramid below. `pixels` is the grown region's
// pixel count.
StrategyChoice chooseComputeStrategy(int32_t mode, int32_t flags, int64_t pixels);

// The post-pass over the request's region: odd aux values come back into the map, every other map
// value loses bit 0. Does nothing when the request has no map or aux.
void restoreRegionMarks(const ZOPSStructMsk2& req);

// The failure policy of the compute entries: runs `work` and answers ZO_OK, or turns whatever it
// throws into a result code after running `restore` (which must not throw): an integer passes
// through unchanged; memory exhaustion, an image-library error and any other exception give
// ZO_ERR_OUT_OF_MEMORY with the memory text appended to the last-error ring. `unknownText`, when
// given, is the text appended instead for an exception that is neither an integer, memory
// exhaustion nor an image-library error (smart paint reports such failures apart).
int32_t runComputeCatching(const std::function<void()>& work, const std::function<void()>& restore,
                           const char* unknownText = nullptr);

// The merge of a local compute: wherever the previous value `before` is even the new value in `map`
// becomes min(map, before) for rule 0 and max(map, before) for rule 1; odd (user-fixed) previous
// values are left alone, as is everything for any other rule. map and before are 8-bit planes of
// one size.
void mergeLocalCompute(cv::Mat& map, const cv::Mat& before, int32_t mergeRule);

// The full compute of a checked request (checkComputeRequest gave ZO_OK, with the region clipped
// into the request): sets maskv3Decimation to 9, grows the region and writes it back, saves the map
// into aux (the whole map for a local compute; over the grown region otherwise, so the marks of the
// band the caller did not copy come back too), runs the chosen strategy between its two ring texts,
// recovers the foreground colours when recoverAfter is set (its outcome does not change the
// result), restores the marks from aux and merges a local compute.
//
// Returns 1; an integer thrown inside unchanged (-5 when the region lacks a keep or a cut mark, -1
// when the system would be too large, 102, 121 to 125); -6 with the out-of-memory text in the ring
// for memory exhaustion, an image-library error and any other exception. On every failure the map's
// (grown) region holds the user's marks again and even values elsewhere. Uses gProgressObj as the
// caller left it. Never throws.
int32_t computeMask(ZOPSStructMsk2* req, int32_t mode);

// Checks a compute request before anything is touched: the request, the image (32-bit), map and
// aux (8-bit) planes over width x height, the output plane (32-bit) when recoverAfter is set, and
// the region. A region partly outside the photo is clipped to it and the clipped region is
// written into the request. Returns ZO_OK; ZO_ERR_BAD_ARGUMENT for a null request or plane, a
// negative size, a stride shorter than a row, or a region of positive size that lies wholly outside
// the photo (the request is then left as it was); or ZO_ERR_NO_MARKS when the photo or the region
// is empty, so there is nothing to compute.
int32_t checkComputeRequest(ZOPSStructMsk2* req);

}  // namespace zo::ops
