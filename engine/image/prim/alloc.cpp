/*
 * Hands out 64-byte-aligned row buffers whose step is the row width rounded up to the alignment,
 * and releases them.
 */
#include "image/prim/alloc.h"

#include <cstdlib>
#include <limits>

namespace zo::prim {

int64_t alignedStep(int64_t rowBytes)
{
  if (rowBytes < 0 || rowBytes > std::numeric_limits<int>::max()) return -1;
  // 65 bytes gives 128; 64 stays 64.
  const int64_t step = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  return step > std::numeric_limits<int>::max() ? -1 : step;
}

void* allocateRows(int64_t rowBytes, int64_t height, int* step)
{
  if (rowBytes <= 0 || height <= 0 || step == nullptr) return nullptr;
  const int64_t s = alignedStep(rowBytes);
  if (s < 0) return nullptr;
  // Keeps s x height within half the size_t range, so the 64-bit product and its cast cannot
  // overflow.
  if (height > static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2) / s) return nullptr;
  void* buffer = nullptr;
  // *step is written only after a successful allocation.
  if (posix_memalign(&buffer, kRowAlignment, static_cast<size_t>(s * height)) != 0) return nullptr;
  *step = static_cast<int>(s);
  return buffer;
}

void freeRows(void* buffer)
{
  std::free(buffer);
}

}  // namespace zo::prim
