// Cell-wise foreground recovery over the whole image: the two exported recovery entries
// (zoRecoverForegroundCell, zoRecoverDuringComputeOnly, declared in zoipellix40.h) and the
// pieces they share: the cell plan, the per-cell solve recoverForegroundBPcell and resizeNX,
// which does every resize between the scales.
//
// A cell is enlarged by a fifth on every side, solved reduced to at most 80 x 80 pixels by the
// foreground extraction, enlarged again with the cell's own detail and feathered into the output
// across the enlargement, so neighbouring cells meet without seams.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zo::ops {

// Resizes `src` into the already allocated `dst`, by the ratio of their sizes (the two doubles
// are not read). `interpolation` uses the engine's codes: 1 nearest, 2 linear, 4 cubic (what every
// caller passes), 8 area, 16 Lanczos. Equal sizes copy. Element types: 8-bit, 16-bit unsigned and
// float with one or three channels, and 8-bit with four channels, of which only channels 0 to 2
// are written (the destination's fourth channel keeps its bytes).
// Throws (const char*): "downSizeNX - out is not allocated" for a destination without elements,
// "downSizeNX - out type does not match input type", "ERROR - resizeNX - type" for another
// element type and "ERROR - resizeNX - interpolation" for an unknown interpolation code.
void resizeNX(const cv::Mat& src, cv::Mat& dst, double, double, int interpolation);

// Spans of cells along an axis of `length` pixels: origins 0, side, 2 side, ...; a cell is `side`
// long except the last, which takes the rest from the first origin x with
// x + side + side / 4 > length. Each span is (origin, length).
std::vector<cv::Vec2i> cellSpans(int length, int side);

// Cell side of the high-quality recovery for an image of width x height pixels:
// min(600, 100 (max(width, height) div 1200) + 100).
int duringComputeCellSide(int width, int height);

// The extended cell of `cell` inside a width x height plane: grown by trunc(0.2 w) columns and
// trunc(0.2 h) rows on each side, clipped to the plane.
cv::Rect extendedCell(const cv::Rect& cell, int width, int height);

// The reduction of an extended cell of w x h pixels: factor f = ceil(max(w, h) / 80) and the
// reduced size ceil(w / f) x ceil(h / f).
struct CellReduction {
  int factor;
  cv::Size size;
};
CellReduction cellReduction(int w, int h);

// Recovers the foreground colours of one cell into `output`. `image` and `output` are CV_8UC4,
// `map` CV_8UC1, all of one size; `cell` lies inside them. Bytes 0 to 2 of the output change over
// the extended cell: the recovered colours where the map lies from 5 to 251, the image's colours
// elsewhere, blended over the enlargement with the colours the output held (earlier cells' work).
// Byte 3 is never written. Throws what the extraction and resizeNX throw; catches nothing.
void recoverForegroundBPcell(cv::Rect& cell, cv::Mat& image, cv::Mat& map, cv::Mat& output);

}  // namespace zo::ops
