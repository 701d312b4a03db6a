// Edits and measurements of the 8-bit keep/cut/compute map: the brush stroke, the flood fill
// and the bounding box of the pixels still to compute. The exported entries zoDrawLine8u,
// zoFloodFillAlpha and zoMaskBBox check their arguments and call the functions below on
// cv::Mat headers over the caller's planes.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "zoipellix40.h"

namespace zo::ops {

// The map value a brush or fill code paints: 0 -> 1 (cut), 1 -> 255 (keep), 2 -> 126 (band to
// compute), 3 -> value with bit 0 set, anything else -> 0.
uint8_t paintValue(uint8_t code, uint8_t value);

// Largest brush radius: the stroke's thickness 2 radius + 1 must stay within what the line
// drawing accepts.
constexpr int kMaxBrushRadius = 16383;

// Draws the stroke from (x0, y0) to (x1, y1) with thickness 2 radius + 1 (round caps),
// 8-connected, clipped to the plane. radius must lie in 0..kMaxBrushRadius.
void drawStroke(cv::Mat& plane, cv::Point from, cv::Point to, int radius, uint8_t colour);

// Outcome of a flood fill.
enum class FillResult { kFilled, kUnchanged, kNoBuffer };

// Fills the 8-connected area of the seed's class (cut 1, keep 255, other) with the code's value
// (codes 0, 1, 2). The seed must lie in the map. `filled` receives the bounding rectangle of the
// change (the whole map for code 2), or zeros when nothing changed (the seed already holds the
// code's value, or the code paints nothing). kNoBuffer: the fill's work memory could not be
// obtained, the map is unchanged. A work image that cannot be allocated throws the integer 102.
FillResult floodFillMap(cv::Mat& map, cv::Point seed, uint8_t code, ZoRect& filled);

// Result of the bounding box of the pixels that are not background.
struct MaskBox {
  int x = 0;
  int width = 0;
  int y = 0;
  int height = 0;
  int countA = -1;  // pixels equal to the first background value inside the box
  int countB = -1;  // pixels equal to the second background value inside the box
};

// Bounding box, with a margin of 12 pixels, of the samples equal to neither background value;
// a box lower than 24 rows counts as empty (zeros, counts -1). Counts are taken only when
// `withCounts`. Returns 1, or 8 when no column holds a foreground sample (box left as it was).
// The 16-bit form compares the samples with the background values times 128.
int maskBox8u(const cv::Mat& plane, int valueA, int valueB, bool withCounts, MaskBox& box);
int maskBox16u(const cv::Mat& plane, int valueA, int valueB, bool withCounts, MaskBox& box);

}  // namespace zo::ops
