/*
 * Implements the border and half-image helpers with templates on raw pointers, byte steps and
 * sizes: copyBands copies four rectangles through zo::prim::copy, extendEdges replicates edge rows
 * and then edge columns in place, and getHalf and putHalf move every second pixel between two
 * images in parallel row loops. The public overloads unpack an image's roiData, step and sizes, or
 * pass raw buffers through, and reorder the widths into the order each template takes;
 * imageSetBorder and imageCopyExt do their own work. Steps are in bytes, so every row address goes
 * through byteOffset.
 */
#include "image/border.h"

#include <algorithm>
#include <cstring>

#include "image/prim/arith.h"

using zo::prim::byteOffset;
using zo::prim::Size;

namespace {

// Copies the four bands (top, bottom, left, right; widths 0 or less skipped) of a W x H area
// between two planes.
template <class T>
void copyBands(const T* src, int srcStep, T* dst, int dstStep, Size size, int top, int bottom,
               int left, int right)
{
  const int w = size.width;
  const int h = size.height;
  // A rectangle with a non-positive width or height is skipped, which is how a band width of 0 or
  // less becomes no copy.
  auto copyRect = [&](int x, int y, int rw, int rh) {
    if (rw <= 0 || rh <= 0) return;
    zo::prim::copy(byteOffset(src, static_cast<int64_t>(y) * srcStep) + x, srcStep,
                   byteOffset(dst, static_cast<int64_t>(y) * dstStep) + x, dstStep, Size{rw, rh});
  };
  // Order top, bottom, left, right; the side bands span all rows, so corners are copied twice with
  // the same data. For 10 x 8 with bx 2 and by 3: rows 0..2 and 5..7, then columns 0..1 and 8..9.
  copyRect(0, 0, w, top);
  copyRect(0, h - bottom, w, bottom);
  copyRect(0, 0, left, h);
  copyRect(w - right, 0, right, h);
}

template <class T>
void copyBorderImages(IMG<T, 1>& source, IMG<T, 1>& destination, int bx, int by)
{
  // Each image uses its own roiData and step, but W x H comes from the source's full size.
  copyBands<T>(source.roiData, source.step, destination.roiData, destination.step,
               Size{source.fullWidth, source.fullHeight}, by, by, bx, bx);
}

// The four replication steps of the edge extension on a raw plane of `channels` interleaved
// elements a pixel; the column steps need at least one row.
template <class T>
void extendEdges(T* buffer, int step, int w, int h, int channels, int top, int bottom, int left,
                 int right)
{
  // One row's span covers all interleaved channels of every pixel.
  const size_t rowBytes = static_cast<size_t>(w) * channels * sizeof(T);
  auto row = [&](int y) { return byteOffset(buffer, static_cast<int64_t>(y) * step); };
  if (w > 0) {
    // Rows above the interior copy row top; a top of 0 or less runs no iteration, and a width of 0
    // skips both row steps.
    for (int y = 0; y < top; ++y) std::memcpy(row(y), row(top), rowBytes);
    // Starting at h - bottom, a bottom of 0 or less gives an empty loop.
    for (int y = h - bottom; y < h; ++y) std::memcpy(row(y), row(h - bottom - 1), rowBytes);
  }
  // Column replication needs at least one row.
  if (h < 1) return;
  for (int y = 0; y < h; ++y) {
    T* r = row(y);
    if (left > 0) {
      // The whole pixel, all channels, at column left is copied into every column to its left.
      const T* edge = r + static_cast<int64_t>(left) * channels;
      for (int x = 0; x < left; ++x) {
        for (int c = 0; c < channels; ++c) r[static_cast<int64_t>(x) * channels + c] = edge[c];
      }
    }
    if (right > 0) {
      // With right 2 on width 7, columns 5 and 6 take the pixel at column 4; since rows were
      // copied first, the corner rows also receive the interior's corner pixel.
      const T* edge = r + static_cast<int64_t>(w - right - 1) * channels;
      for (int x = w - right; x < w; ++x) {
        for (int c = 0; c < channels; ++c) r[static_cast<int64_t>(x) * channels + c] = edge[c];
      }
    }
  }
}

template <class T, int n>
void extendImage(IMG<T, n>& image, int left, int top, int right, int bottom)
{
  // Reorders left, top, right, bottom into extendEdges' top, bottom, left, right, with n channels
  // a pixel.
  extendEdges(image.roiData, image.step, image.roiW, image.roiH, n, top, bottom, left, right);
}

template <class T>
int getHalf(IMG<T, 1>& full, int ox, int oy, IMG<T, 1>& half)
{
  // Truncating division: a 5-row region gives at most 2 half rows; the offset does not enter the
  // bound.
  const int rows = std::min(full.roiH / 2, half.roiH);
  const int cols = std::min(full.roiW / 2, half.roiW);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < rows; ++i) {
    // Source row oy + 2i and column ox + 2j, both relative to full's region.
    const T* src = full.roiRow(oy + 2 * i) + ox;
    T* dst = half.roiRow(i);
    for (int j = 0; j < cols; ++j) dst[j] = src[2 * j];
  }
  return 1;
}

template <class T>
int putHalf(IMG<T, 1>& half, IMG<T, 1>& full, int ox, int oy)
{
  const int rows = std::min(full.roiH / 2, half.roiH);
  const int cols = std::min(full.roiW / 2, half.roiW);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < rows; ++i) {
    const T* src = half.roiRow(i);
    T* dst = full.roiRow(oy + 2 * i) + ox;
    // Only pixels on the stride-2 grid of full are written; the rest keep their values.
    for (int j = 0; j < cols; ++j) dst[2 * j] = src[j];
  }
  return 1;
}

}  // namespace

void imageCopyBorder(IMG<unsigned char, 1>& source, IMG<unsigned char, 1>& destination, int bx,
                     int by)
{
  copyBorderImages(source, destination, bx, by);
}

void imageCopyBorder(IMG<short, 1>& source, IMG<short, 1>& destination, int bx, int by)
{
  copyBorderImages(source, destination, bx, by);
}

void imageCopyBorder(IMG<unsigned short, 1>& source, IMG<unsigned short, 1>& destination, int bx,
                     int by)
{
  copyBorderImages(source, destination, bx, by);
}

void imageCopyBorder(IMG<float, 1>& source, IMG<float, 1>& destination, int top, int bottom,
                     int left, int right)
{
  copyBands<float>(source.roiData, source.step, destination.roiData, destination.step,
                   Size{source.fullWidth, source.fullHeight}, top, bottom, left, right);
}

void imageCopyBorder(short* source, int sourceStep, short* destination, int destinationStep,
                     Size size, int bx, int by)
{
  // Raw form with byte steps and W x H from size; bx serves as left and right, by as top and
  // bottom.
  copyBands<short>(source, sourceStep, destination, destinationStep, size, by, by, bx, bx);
}

void imageSetBorder(IMG<unsigned char, 1>& image, unsigned char value, int bx, int by)
{
  const int w = image.fullWidth;
  const int h = image.fullHeight;
  // roiPixel(x, y) addresses from the region origin with the image's step, and set fills the
  // rectangle with value.
  auto setRect = [&](int x, int y, int rw, int rh) {
    if (rw <= 0 || rh <= 0) return;
    zo::prim::set(value, image.roiPixel(x, y), image.step, Size{rw, rh});
  };
  setRect(0, 0, w, by);
  setRect(0, h - by, w, by);
  setRect(0, 0, bx, h);
  setRect(w - bx, 0, bx, h);
}

void imageExtendBorder(IMG<unsigned char, 1>& image, int left, int top, int right, int bottom)
{
  extendImage(image, left, top, right, bottom);
}

void imageExtendBorder(IMG<short, 1>& image, int left, int top, int right, int bottom)
{
  extendImage(image, left, top, right, bottom);
}

void imageExtendBorder(IMG<unsigned short, 1>& image, int left, int top, int right, int bottom)
{
  extendImage(image, left, top, right, bottom);
}

void imageExtendBorder(IMG<float, 1>& image, int left, int top, int right, int bottom)
{
  extendImage(image, left, top, right, bottom);
}

void imageExtendBorder(IMG<float, 3>& image, int left, int top, int right, int bottom)
{
  extendImage(image, left, top, right, bottom);
}

void extendBorder(unsigned char* buffer, int step, Size size, int top, int bottom, int left,
                  int right)
{
  extendEdges(buffer, step, size.width, size.height, 1, top, bottom, left, right);
}

void extendBorder(float* buffer, int step, Size size, int top, int bottom, int left, int right)
{
  extendEdges(buffer, step, size.width, size.height, 1, top, bottom, left, right);
}

void extendBorder3C(unsigned char* buffer, int step, Size size, int top, int bottom, int left,
                    int right)
{
  extendEdges(buffer, step, size.width, size.height, 3, top, bottom, left, right);
}

void imageCopyExt(const IMG<float, 1>& source, IMG<float, 1>& destination)
{
  const int cw = std::min(source.fullWidth, destination.fullWidth);
  const int ch = std::min(source.fullHeight, destination.fullHeight);
  // With an empty common block nothing is copied and no replication runs, so row(ch - 1) and
  // column cw - 1 are never read.
  if (cw <= 0 || ch <= 0) return;
  // Copies from data, the start of each whole buffer, not from the regions.
  zo::prim::copy(source.data, source.step, destination.data, destination.step, Size{cw, ch});
  const int dw = destination.fullWidth;
  const int dh = destination.fullHeight;
  auto row = [&](int y) {
    return byteOffset(destination.data, static_cast<int64_t>(y) * destination.step);
  };
  // Rows below the block copy only its cw columns from row ch - 1; a 3 x 2 source into 5 x 4 makes
  // rows 2 and 3 repeat row 1's three values.
  for (int y = ch; y < dh; ++y)
    std::memcpy(row(y), row(ch - 1), static_cast<size_t>(cw) * sizeof(float));
  for (int y = 0; y < dh; ++y) {
    float* r = row(y);
    // Then columns cw..dw-1 of every row take column cw - 1; when dw equals cw the range is empty.
    // In the 5 x 4 example columns 3 and 4 take column 2.
    std::fill(r + cw, r + dw, r[cw - 1]);
  }
}

int getHalfImage(IMG<unsigned char, 1>& full, int ox, int oy, IMG<unsigned char, 1>& half)
{
  return getHalf(full, ox, oy, half);
}

int getHalfImage(IMG<float, 1>& full, int ox, int oy, IMG<float, 1>& half)
{
  return getHalf(full, ox, oy, half);
}

int putHalfImage(IMG<unsigned char, 1>& half, IMG<unsigned char, 1>& full, int ox, int oy)
{
  return putHalf(half, full, ox, oy);
}

int putHalfImage(IMG<float, 1>& half, IMG<float, 1>& full, int ox, int oy)
{
  return putHalf(half, full, ox, oy);
}
