// Final shaping of an 8-bit alpha plane: the stretch between two thresholds (edge hardness and
// mask strength), the edge shift (dilation or erosion), the softness blur and the restoring of
// the user's fixed marks. zoScaleAlpha is the exported entry over these; the view renderer
// shapes a copy of the map with the same code.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace zo::ops {

// Parameters of one shaping pass; thresholds are the low bytes of the caller's values.
struct AlphaShaping {
  int upper = 255;     // upper threshold, 0 to 255
  int lower = 0;       // lower threshold, 0 to 255
  float blur = 0.0f;   // softness, 0 to 1; 0 (or not a number) means no blur
  int edgeShift = 0;   // > 0 grows the opaque area, < 0 shrinks it
  bool final = false;  // restore the user's fixed marks and make every other value even
};

// Lookup table of the stretch step for the given thresholds. With upper - lower = 255 it is
// the identity. With upper above lower, v maps to min(255, round(max(0, v - lower) f / 32)),
// f = min(255, 8160 div (upper - lower)), exact halves rounded to even. With upper not above
// lower (no band to stretch) it is a hard threshold: values above lower give 255, others 0.
std::array<uint8_t, 256> stretchTable(int upper, int lower);

// Side of the square box blur for a plane of width x height: 2k + 1 when k > 1, else 3, with
// k = min(200, trunc(float(min(width, height) div 20) * blur)), or k = trunc(20 * blur)
// without the cap of 200 when `final` is off and upper - lower is 255 (preview of a plain
// softness). Returns 0 when blur is not above 0 (no blur). The uncapped k is limited to
// kMaxUncappedBlurRadius so that the side stays an int. The side does not depend on whether the
// window fits the plane: a wider window gives the border values more weight.
int blurBoxSide(int width, int height, const AlphaShaping& shaping);
constexpr int kMaxUncappedBlurRadius = 1 << 20;

// Shapes the 8-bit one-channel plane in place: stretch, edge shift, blur, then (final) the
// marks restored. An empty plane is left as it is. Throws cv::Exception or std::bad_alloc when
// a work buffer cannot be allocated; the plane may then be partly processed.
void shapeAlpha(cv::Mat& plane, const AlphaShaping& shaping);

}  // namespace zo::ops
