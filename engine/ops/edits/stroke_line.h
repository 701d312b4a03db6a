// The brush stroke shared by the map brush and the colour-range brush: a segment drawn with
// round caps, 2 radius + 1 pixels thick, 8-connected, that may start or end anywhere in the
// 32-bit plane of coordinates.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zo::ops {

// Draws the segment from (x0, y0) to (x1, y1) into the 8-bit plane in `value`. Where an end point
// lies beyond the stroke's reach of the plane, the segment is first cut, exactly, to the plane
// grown by radius + 2 (integer arithmetic on the segment's parameter, the cut points kept to a
// sixteenth of a pixel or finer), so the pixels drawn are those of the whole segment. Segments
// within reach are drawn as they are. radius must lie in 0..16383.
void drawClippedStroke(cv::Mat& plane, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int radius,
                       uint8_t value);

}  // namespace zo::ops
