// Aligned storage for image rows: the allocator behind the engine's image containers.
// Rows start on 64-byte boundaries so that vector loops can run on aligned rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zo::prim {

// Alignment in bytes of every buffer and every row that allocateRows hands out.
constexpr int kRowAlignment = 64;

// Bytes per line that allocateRows chooses for rows of `rowBytes` bytes: rowBytes rounded up to
// a multiple of kRowAlignment. The same width always gives the same step. Returns -1 when the
// result would not fit an int (rowBytes is taken in 64 bits so no product overflows on the way).
int64_t alignedStep(int64_t rowBytes);

// Allocates `height` rows of `rowBytes` bytes, each row starting on a kRowAlignment boundary, and
// writes the bytes per line into *step. Returns null (and leaves *step unchanged) when rowBytes or
// height is 0 or less, when the step or the total size does not fit, or when the system has no
// storage. Sizes are computed in 64 bits. The buffer's contents are undefined. Release it with
// freeRows only.
void* allocateRows(int64_t rowBytes, int64_t height, int* step);

// Releases a buffer from allocateRows; a null pointer is ignored.
void freeRows(void* buffer);

}  // namespace zo::prim
