// Foreground recovery right after a compute: the colours of the request's region in the output
// image are replaced by the recovered foreground colours, the colour the subject alone would have
// behind each partly transparent pixel (decontamination of hair and soft edges).
//
// The solve runs at a quarter of the region's size, in one tile or in overlapping tiles of at
// most 431 pixels a side; the result is enlarged again, the fine detail of the green channel is
// put back, the source colours are kept where the alpha is nearly 0 or 255 and, for a local
// compute, the new colours fade into the previous output over 64 pixels at the region's border.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zoipellix40.h"

namespace zo::ops {

// The tiling of a quarter-size region of n x m pixels.
struct AfterComputeTilePlan {
  int side = 0;           // T: the tile side the counts are based on (384 on every machine)
  int countX = 0;         // nx
  int countY = 0;         // ny
  int tileW = 0;          // K
  int tileH = 0;          // L
  int stepX = 0;          // sx
  int stepY = 0;          // sy
  int marginX = 0;        // mx: columns of a tile's inner edge that a neighbour overwrites
  int marginY = 0;        // my
  std::vector<int> cols;  // tile columns, left to right
  std::vector<int> rows;  // tile rows, top to bottom
  int progressInc = 0;    // increment handed to setProgRange
};

// Plans the tiles of an n x m quarter-size region (both at least 1) for the memory budget
// `usableMem` (usableMemInMB(), 400000 or more). Tiles are visited row by row, each row from left
// to right; the last column (row) is flush with the region's right (bottom) edge.
AfterComputeTilePlan planAfterComputeTiles(int n, int m, int usableMem);

// The write-back window of the tile at (col, row) of the plan: columns [x0, x1) and rows [y0, y1)
// of the quarter-size result. Inner edges give up a margin to their neighbour; edges on the
// region's border keep everything.
struct TileWindow {
  int x0, x1, y0, y1;
};
TileWindow afterComputeTileWindow(const AfterComputeTilePlan& plan, int n, int m, int col, int row);

// Recovers the foreground colours of the request's region into `output`.
//
// Reads image, map (the alpha just computed), output, their strides, width, height and the
// region roiX, roiY, roiWidth, roiHeight; the request is not written. The region must lie inside
// the planes (the compute entry has clamped it). `featherEdges` blends the new colours into the
// previous output over 64 pixels at the region's border (a local compute).
//
// Writes bytes 0 to 2 of the output pixels of the region less a 3-pixel frame; byte 3, the frame
// and everything outside the region stay as they were. Where a pixel's map value is 251 or more,
// or 4 or less, it receives the source colour; from 5 to 250 the recovered colour (with the green
// detail from 11 to 249). Reports through gProgressObj (15 steps per solved tile) and the counter
// reporter (one kick per tile).
//
// Returns 0 when the recovery ran to its end (a region narrower or lower than 4 pixels has nothing
// to solve and leaves the output as it was); an integer thrown by a tile's extraction unchanged
// (121, 122, 123, 125); -1 when a tile's extraction failed otherwise (a tile smaller than 3 x 3)
// or memory ran out; -1000 for any other exception. On every failure the output is unchanged.
int zoRecoverForeground(ZOPSStructMsk2* req, bool featherEdges);

// Test seam: the threads take the tiles to solve (count of them, indices in visiting order) in
// the order `order(count)` returns, until it is called again with an empty function. A result
// that is not a permutation of 0 .. count - 1 is ignored. Not thread-safe.
void setAfterComputeTileOrderForTesting(std::function<std::vector<size_t>(size_t count)> order);

}  // namespace zo::ops
