/*
 * Counts the pixels of an 8-bit plane that pass a value rule through one stride-aware row loop:
 * even values over an image's region of interest, even values from 6 to 248 over a raw plane, or
 * values from 6 to 249 over a one-channel matrix.
 */
#include "image/pixel_counts.h"

namespace {

template <class Predicate>
int64_t countRows(const uint8_t* data, int64_t stride, int width, int height, Predicate keep)
{
  int64_t count = 0;
  for (int y = 0; y < height; ++y) {
    // stride is 64-bit, so the row offset is computed in 64 bits and does not overflow int.
    const uint8_t* row = data + y * stride;
    for (int x = 0; x < width; ++x) count += keep(row[x]) ? 1 : 0;
  }
  return count;
}

}  // namespace

int32_t numCompPixels(GIMG<unsigned char>& map)
{
  if (map.roiW <= 0 || map.roiH <= 0 || map.roiData == nullptr) return 0;
  const int64_t odd =
      countRows(map.roiData, map.step, map.roiW, map.roiH, [](uint8_t v) { return (v & 1) != 0; });
  // Even pixels are the area less the odd ones: a 7 x 5 region of 126 gives 35 - 0 = 35.
  return static_cast<int32_t>(static_cast<int64_t>(map.roiW) * map.roiH - odd);
}

int32_t numCompPixels(const uint8_t* data, int32_t stride, int32_t width, int32_t height)
{
  if (data == nullptr || width <= 0 || height <= 0) return 0;
  return static_cast<int32_t>(countRows(
      data, stride, width, height, [](uint8_t v) { return (v & 1) == 0 && v >= 6 && v <= 248; }));
}

int32_t numCompPixelsRecoverComputeOnly(cv::Mat& map)
{
  CV_Assert(map.type() == CV_8UC1);
  if (map.empty()) return 0;
  return static_cast<int32_t>(countRows(map.data, static_cast<int64_t>(map.step[0]), map.cols,
                                        map.rows, [](uint8_t v) { return v >= 6 && v <= 249; }));
}
