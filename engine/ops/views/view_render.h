// Preview rendering of the editing window: the display modes of the image and the
// keep/cut/compute map (zoShowImageAlpha), the blend of recovered foreground colours into the
// view (zoShowKeepBlend) and the desaturation of an image by its alpha (zoDesaturation).
// The exported entries check their arguments and call the functions below on cv::Mat headers
// over the caller's planes: views and images are CV_8UC4 (blue, green, red, alpha), maps CV_8UC1
// of the same size. None of them changes the map or any engine state.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ops/views/alpha_shaping.h"

namespace zo::ops {

// Side of the checkerboard squares in image pixels for a view zoom: trunc(8 / zoom) when
// 8 / zoom is above 3, else 3 (also when the quotient is not a number). Very small zooms give
// at most kMaxCheckerSquare.
int64_t checkerSquareSide(float zoom);
constexpr int64_t kMaxCheckerSquare = int64_t{1} << 40;

// Checkerboard value (255 light, 160 grey) of the image pixel (x, y) for squares of `side`.
uint8_t checkerValue(int64_t x, int64_t y, int64_t side);

// Everything zoShowImageAlpha needs besides the planes.
struct ViewRequest {
  int mode = 0;      // display mode 0 to 6; others draw nothing
  int64_t left = 0;  // the region's position in the image (checkerboard phase)
  int64_t top = 0;
  float zoom = 1.0f;
  AlphaShaping shaping;                 // shaping of the displayed alpha (final is always off)
  const uint8_t* background = nullptr;  // red, green, blue; needed by modes 3, 4, 6 without
                                        // the checkerboard
  bool checkerboard = false;
};

// Renders one display mode into `view` from `map`. Throws the integer 102 when the work plane
// of the displayed alpha cannot be allocated (the view is then unchanged), cv::Exception or
// std::bad_alloc when a buffer of the shaping cannot (the view may then be partly drawn).
void renderView(cv::Mat& view, const cv::Mat& map, const ViewRequest& request);

// view = trunc(view (1 - ratio) + colours ratio) on the colour bytes, single precision,
// saturated to 0..255.
void blendKeep(cv::Mat& view, const cv::Mat& colours, float ratio);

// Lowers the saturation where the map is even by (1 - amount) + amount (m / 255)^4, through an
// 8-bit HLS round trip of the pixels whose saturation byte changes; the others keep their bytes.
// Throws std::bad_alloc or cv::Exception when the work
// image cannot be allocated; the image is then unchanged. An exception of a band of rows (none is
// expected once the work planes exist) leaves after the other bands have stopped, the image then
// partly desaturated.
void desaturate(cv::Mat& image, const cv::Mat& map, float amount);

}  // namespace zo::ops
