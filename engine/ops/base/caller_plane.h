// Checked, non-owning views over the pixel planes that callers hand to the exported entries.
// Each entry checks its planes once with checkCallerPlane and then works on a cv::Mat header
// over the caller's memory; the header never owns, frees or keeps the memory. Work images of
// the engine are seen through the same kind of header (matOverRoi).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "image/img.h"

namespace zo::ops {

// Outcome of the argument check of one caller plane.
enum class PlaneCheck {
  kOk,     // non-null, positive size, stride at least one row
  kEmpty,  // width or height is 0 (and neither is negative): nothing to read or write
  kBad,    // null with a positive size, a negative size, or a stride shorter than one row
};

// Checks a plane of width x height pixels of `pixelBytes` bytes each, rows `stride` bytes apart.
// All products are formed in 64 bits.
inline PlaneCheck checkCallerPlane(const void* plane, int32_t stride, int32_t width, int32_t height,
                                   int pixelBytes)
{
  if (width < 0 || height < 0) return PlaneCheck::kBad;
  if (width == 0 || height == 0) return PlaneCheck::kEmpty;
  if (plane == nullptr) return PlaneCheck::kBad;
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * pixelBytes)
    return PlaneCheck::kBad;
  return PlaneCheck::kOk;
}

// A cv::Mat header over a checked caller plane (checkCallerPlane gave kOk).
inline cv::Mat wrapCallerPlane(const void* plane, int32_t stride, int32_t width, int32_t height,
                               int type)
{
  return cv::Mat(height, width, type, const_cast<void*>(plane), static_cast<size_t>(stride));
}

// A cv::Mat header over the region of interest of a one-channel 8-bit engine image.
inline cv::Mat matOverRoi(GIMG<unsigned char>& image)
{
  return cv::Mat(image.roiH, image.roiW, CV_8UC1, image.roiData, static_cast<size_t>(image.step));
}

}  // namespace zo::ops
