// Shared pieces of the exported image utilities (filters, colour, host buffers, drawing): the
// one argument check each function makes before it writes anything, the parallel loops over
// rows and over fixed row bands, and the saturating conversions to 16 bits.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "image/img.h"
#include "image/prim/alloc.h"
#include "solvers/large_alloc.h"
#include "solvers/parallel_loop.h"

namespace zo::utility {

// True when `image` is a usable view of at least width x height pixels from its region origin:
// not null, a region of at least that size, non-null pixels when the extent is not empty and
// a step that holds a row of the extent. Negative extents are never usable.
template <class T, int n>
bool covers(const IMG<T, n>* image, int64_t width, int64_t height)
{
  if (image == nullptr || width < 0 || height < 0) return false;
  if (image->roiW < width || image->roiH < height || image->roiW < 0 || image->roiH < 0)
    return false;
  if (width == 0 || height == 0) return true;
  if (image->roiData == nullptr) return false;
  return height == 1 || static_cast<int64_t>(image->step) >= width * n * int64_t{sizeof(T)};
}

// A work image of width x height pixels whose storage comes from zo::mem::largeMalloc, so that
// large ones are backed by huge pages: a fresh 4 KB page costs a 30-45 us fault on the benchmark
// machine, and a 6000 x 4000 float work image from the containers' allocator made guassFilter take
// 870 ms instead of 94 (medians of three runs on the loaded machine). Throws the integer 102, like
// the containers, when the storage cannot be had. Rows are 64-byte aligned; the pixels start
// undefined (zero when `zeroed`).
template <class T, int n = 1>
class WorkImage {
 public:
  WorkImage(int width, int height, bool zeroed = false)
  {
    const int64_t step = zo::prim::alignedStep(int64_t{width} * n * int64_t{sizeof(T)});
    if (width < 0 || height < 0 || step < 0) throw 102;
    if (width > 0 && height > 0) {
      const uint64_t bytes = static_cast<uint64_t>(step) * static_cast<uint64_t>(height);
      void* p = zeroed ? zo::mem::largeCalloc(bytes, 1) : zo::mem::largeMalloc(bytes);
      if (p == nullptr) throw 102;
      storage_.reset(static_cast<unsigned char*>(p));
    }
    image_ = std::make_unique<IMG<T, n>>(width, height, reinterpret_cast<T*>(storage_.get()),
                                         static_cast<int>(step));
    if (storage_ == nullptr) image_->data = image_->roiData = nullptr;
  }
  IMG<T, n>& image() { return *image_; }
  T* row(int y) const { return image_->roiRow(y); }
  int step() const { return image_->step; }

 private:
  zo::mem::LargeArray<unsigned char> storage_;
  std::unique_ptr<IMG<T, n>> image_;
};

// A usable image whose region is the extent (not null, region sizes not negative, ...).
template <class T, int n>
bool usable(const IMG<T, n>* image)
{
  return image != nullptr && covers(image, image->roiW, image->roiH);
}

// The first `count` images of `images` all exist and cover the first one's region.
template <class Image>
bool allCoverFirst(Image* const* images, int count)
{
  if (images == nullptr || count < 1 || !usable(images[0])) return false;
  for (int i = 1; i < count; ++i)
    if (!covers(images[i], images[0]->roiW, images[0]->roiH)) return false;
  return true;
}

// A raw plane of width x height pixels of `pixelBytes` bytes: not null unless empty, sizes not
// negative, a step holding one row (products in 64 bits).
inline bool rawPlaneOk(const void* plane, int64_t step, int64_t width, int64_t height,
                       int64_t pixelBytes)
{
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  if (plane == nullptr) return false;
  return height == 1 || step >= width * pixelBytes;
}

// Runs body(y) for y = 0 .. rows - 1 as a static parallel loop. The body must not throw.
template <class Body>
void parallelRows(int rows, const Body& body)
{
#pragma omp parallel for schedule(static)
  for (int y = 0; y < rows; ++y) body(y);
}

// Rows per band of the band loops. The bands are the same whatever the number of threads, so
// operations whose rounding depends on where a band starts give the same bytes on every run.
constexpr int kBandRows = 32;

// Runs body(y0, y1) over the bands [y0, y1) of kBandRows rows covering 0 .. rows - 1, as a
// static parallel loop. Exceptions are caught inside the loop (zo::parallel::parallelFor): the
// bands not yet started when one fails are skipped. Returns false when any band failed (the bands
// that failed may be partly written, the skipped ones are not written).
template <class Body>
bool parallelBands(int rows, const Body& body)
{
  const int bands = (rows + kBandRows - 1) / kBandRows;
  try {
    zo::parallel::parallelFor(bands, [&](int b) {
      const int y0 = b * kBandRows;
      body(y0, std::min(rows, y0 + kBandRows));
    });
  } catch (...) {
    return false;
  }
  return true;
}

// v truncated toward zero and saturated to a signed 16-bit value; not-a-number gives 0.
inline short truncToShort(float v)
{
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<short>(static_cast<int>(v));
}

// v saturated to a signed 16-bit value.
inline short saturateShort(int64_t v)
{
  return static_cast<short>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
}

// v clamped to [lo, hi] and truncated toward zero (lo <= v <= hi after the clamp).
inline int clampTrunc(float v, float lo, float hi)
{
  return static_cast<int>(std::min(hi, std::max(lo, v)));
}

}  // namespace zo::utility
