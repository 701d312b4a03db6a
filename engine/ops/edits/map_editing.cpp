/*
 * Edits the keep/cut/compute map. It draws strokes, flood-fills connected areas of one mark class,
 * and finds the box around the samples that differ from two given values. The C entries at the end
 * check the caller's plane, wrap it in a cv::Mat and call the zo::ops functions. They then turn
 * the results into status codes. paintValue links the two painting paths: the line entry writes
 * its value directly, and the fill compares the seed against it and writes it into the filled
 * pixels.
 */
#include "ops/edits/map_editing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "ops/base/caller_plane.h"
#include "ops/edits/stroke_line.h"

namespace zo::ops {

namespace {

// Classes of the flood fill: cut marks, keep marks and everything else.
constexpr uint8_t kClassCut = 0;
constexpr uint8_t kClassKeep = 1;
constexpr uint8_t kClassOther = 2;
// No map value maps to this class, so after a compute fill the pixels holding it are exactly the
// filled ones.
constexpr uint8_t kClassNewBand = 127;  // filled area of a code-2 fill

// The fill joins only pixels of equal class, so every value that is neither cut nor keep counts as
// one class.
uint8_t classOf(uint8_t v)
{
  if (v == ZO_MAP_CUT) return kClassCut;
  if (v == ZO_MAP_KEEP) return kClassKeep;
  return kClassOther;
}

// The box grows by kBoxMargin pixels past the outermost foreground samples. Boxes shorter than
// kMinBoxHeight rows are reported as empty.
constexpr int kBoxMargin = 12;
constexpr int kMinBoxHeight = 24;

// The box scan over samples of type T (read with memcpy: 16-bit planes need not be aligned).
template <class T>
int maskBox(const cv::Mat& plane, int64_t valueA, int64_t valueB, bool withCounts, MaskBox& box)
{
  const int width = plane.cols;
  const int height = plane.rows;
  auto sample = [&](int x, int y) {
    T v;
    std::memcpy(&v, plane.ptr<uint8_t>(y) + static_cast<size_t>(x) * sizeof(T), sizeof(T));
    return static_cast<int64_t>(v);
  };
  auto foreground = [&](int x, int y) {
    const int64_t v = sample(x, y);
    return v != valueA && v != valueB;
  };
  auto rowHasForeground = [&](int y) {
    for (int x = 0; x < width; ++x)
      if (foreground(x, y)) return true;
    return false;
  };

  // With no foreground row, top stays at height. The scan below then does not run and boxHeight is
  // 1, which takes the empty-box return.
  int top = height;
  for (int y = 0; y < height; ++y) {
    if (rowHasForeground(y)) {
      top = std::max(0, y - kBoxMargin);
      break;
    }
  }
  // The scans towards the top and the left include the first row and column found, so a
  // foreground at the plane's first row or column keeps its margin on the far side.
  int bottom = top;
  for (int y = height - 1; y >= top && y < height; --y) {
    if (rowHasForeground(y)) {
      bottom = std::min(height - 1, y + kBoxMargin);
      break;
    }
  }
  const int boxHeight = bottom - top + 1;
  // Example: a single foreground row at y = 50 of 100 gives top 38, bottom 62 and height 25, which
  // is kept. At y = 5, top clamps to 0 and bottom is 17, giving height 18, so the box is emptied
  // and the result is still 1.
  if (boxHeight < kMinBoxHeight) {
    box = MaskBox{};
    return 1;
  }

  int left = width;
  for (int x = 0; x < width && left == width; ++x) {
    for (int y = top; y < top + boxHeight; ++y) {
      if (foreground(x, y)) {
        left = std::max(0, x - kBoxMargin);
        break;
      }
    }
  }
  // Returns 8 and leaves box as it was; the C entry then writes nothing to its outputs.
  if (left == width) return 8;
  int right = left;
  bool rightFound = false;
  for (int x = width - 1; x >= left && !rightFound; --x) {
    for (int y = top; y < top + boxHeight; ++y) {
      if (foreground(x, y)) {
        right = std::min(width - 1, x + kBoxMargin);
        rightFound = true;
        break;
      }
    }
  }

  box.x = left;
  box.y = top;
  box.width = right - left + 1;
  box.height = boxHeight;
  // Counts cover only the box, not the whole plane.
  if (withCounts) {
    int a = 0;
    int b = 0;
    for (int y = top; y < top + boxHeight; ++y) {
      for (int x = left; x <= right; ++x) {
        const int64_t v = sample(x, y);
        a += v == valueA;
        b += v == valueB;
      }
    }
    box.countA = a;
    box.countB = b;
  }
  return 1;
}

}  // namespace

uint8_t paintValue(uint8_t code, uint8_t value)
{
  switch (code) {
    case ZO_PAINT_CUT:
      return ZO_MAP_CUT;
    case ZO_PAINT_KEEP:
      return ZO_MAP_KEEP;
    case ZO_PAINT_COMPUTE:
      return ZO_MAP_COMPUTE;
    case ZO_PAINT_FIXED_VALUE:
      // Keeps the caller's value and adds the fixed bit.
      return static_cast<uint8_t>(value | ZO_MAP_FIXED_BIT);
    default:
      // Any other code paints 0.
      return 0;
  }
}

void drawStroke(cv::Mat& plane, cv::Point from, cv::Point to, int radius, uint8_t colour)
{
  // CV_Assert throws cv::Exception on failure.
  CV_Assert(plane.type() == CV_8UC1 && radius >= 0 && radius <= kMaxBrushRadius);
  drawClippedStroke(plane, from.x, from.y, to.x, to.y, radius, colour);
}

FillResult floodFillMap(cv::Mat& map, cv::Point seed, uint8_t code, ZoRect& filled)
{
  CV_Assert(map.type() == CV_8UC1 && seed.x >= 0 && seed.y >= 0 && seed.x < map.cols &&
            seed.y < map.rows);
  filled = ZoRect{0, 0, 0, 0};
  // Codes above ZO_PAINT_COMPUTE have no map value to fill with.
  if (code > ZO_PAINT_COMPUTE) return FillResult::kUnchanged;  // such codes paint nothing
  const uint8_t seedValue = map.at<uint8_t>(seed);
  // Filling a seed that already holds the target value would change nothing.
  if (seedValue == paintValue(code, 0)) return FillResult::kUnchanged;

  const int width = map.cols;
  const int height = map.rows;
  // The fill runs on a separate class image, so the map changes only in the write-back below.
  GIMG<unsigned char> classImage(width, height);
  cv::Mat classes = matOverRoi(classImage);
  for (int y = 0; y < height; ++y) {
    const uint8_t* m = map.ptr<uint8_t>(y);
    uint8_t* c = classes.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) c[x] = classOf(m[x]);
  }

  const uint8_t newClass = code == ZO_PAINT_COMPUTE ? kClassNewBand : code;
  cv::Rect area;
  try {
    // With zero lower and upper differences and 8-connectivity, the fill spreads over 8-neighbours
    // of exactly the seed's class. area receives the bounding box of the filled pixels.
    cv::floodFill(classes, seed, cv::Scalar(newClass), &area, cv::Scalar(0), cv::Scalar(0), 8);
  } catch (const std::bad_alloc&) {
    return FillResult::kNoBuffer;
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) return FillResult::kNoBuffer;
    throw;
  }

  // If the reported rectangle runs past the plane on an axis, the write-back covers the full width
  // or height on that axis.
  ZoRect r{std::max(0, area.x), std::max(0, area.y), std::max(0, area.width),
           std::max(0, area.height)};
  if (r.x + r.width > width) {
    r.x = 0;
    r.width = width;
  }
  if (r.y + r.height > height) {
    r.y = 0;
    r.height = height;
  }

  // A compute fill scans the whole plane for the new-band class and reports the whole plane as
  // filled.
  if (code == ZO_PAINT_COMPUTE) {
    for (int y = 0; y < height; ++y) {
      uint8_t* m = map.ptr<uint8_t>(y);
      const uint8_t* c = classes.ptr<uint8_t>(y);
      for (int x = 0; x < width; ++x)
        if (c[x] == kClassNewBand) m[x] = ZO_MAP_COMPUTE;
    }
    filled = ZoRect{0, 0, width, height};
    return FillResult::kFilled;
  }

  const uint8_t value = paintValue(code, 0);
  // Cut and keep fills scan only the reported rectangle.
  for (int y = r.y; y < r.y + r.height; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* c = classes.ptr<uint8_t>(y);
    for (int x = r.x; x < r.x + r.width; ++x)
      if (c[x] == newClass) m[x] = value;
  }
  filled = r;
  return FillResult::kFilled;
}

int maskBox8u(const cv::Mat& plane, int valueA, int valueB, bool withCounts, MaskBox& box)
{
  CV_Assert(plane.depth() == CV_8U);
  return maskBox<uint8_t>(plane, valueA, valueB, withCounts, box);
}

int maskBox16u(const cv::Mat& plane, int valueA, int valueB, bool withCounts, MaskBox& box)
{
  CV_Assert(plane.depth() == CV_16U);
  // Both values are scaled by 128 to match 16-bit samples: a value of 255 is compared as 32640.
  return maskBox<uint16_t>(plane, int64_t{valueA} * 128, int64_t{valueB} * 128, withCounts, box);
}

}  // namespace zo::ops

using zo::ops::checkCallerPlane;
using zo::ops::PlaneCheck;
using zo::ops::wrapCallerPlane;

extern "C" int32_t zoDrawLine8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                                int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t radius,
                                uint8_t code, uint8_t value)
{
  // The radius limit matches drawStroke's assertion, so that assertion cannot fire from this
  // entry.
  const PlaneCheck check = checkCallerPlane(plane, stride, width, height, 1);
  if (check == PlaneCheck::kBad || radius < 0 || radius > zo::ops::kMaxBrushRadius)
    return ZO_ERR_BAD_ARGUMENT;
  // An empty plane is accepted and left untouched.
  if (check == PlaneCheck::kEmpty) return ZO_OK;
  cv::Mat mat = wrapCallerPlane(plane, stride, width, height, CV_8UC1);
  zo::ops::drawStroke(mat, cv::Point(x0, y0), cv::Point(x1, y1), radius,
                      zo::ops::paintValue(code, value));
  return ZO_OK;
}

extern "C" int32_t zoFloodFillAlpha(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                                    int32_t seedX, int32_t seedY, int32_t /*thresholdHigh*/,
                                    int32_t /*thresholdLow*/, uint8_t code, int32_t /*reserved*/,
                                    ZoRect* filled)
{
  ZoRect rect{0, 0, 0, 0};
  // Clearing *filled first means every failure return leaves an empty rectangle.
  if (filled != nullptr) *filled = rect;
  const PlaneCheck check = checkCallerPlane(map, stride, width, height, 1);
  if (check == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  // The seed must lie inside the plane before floodFillMap, whose assertion requires it.
  if (seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) return ZO_ERR_SEED_OUTSIDE;
  cv::Mat mat = wrapCallerPlane(map, stride, width, height, CV_8UC1);
  const zo::ops::FillResult result =
      zo::ops::floodFillMap(mat, cv::Point(seedX, seedY), code, rect);
  // On an allocation failure, *filled stays at the zero rectangle set above.
  if (result == zo::ops::FillResult::kNoBuffer) return ZO_ERR_TOO_LARGE;
  if (filled != nullptr) *filled = rect;
  return ZO_OK;
}

extern "C" int32_t zoMaskBBox(int32_t is16Bit, const void* plane, int32_t stride, int32_t width,
                              int32_t height, int32_t* x, int32_t* boxWidth, int32_t* y,
                              int32_t* boxHeight, int32_t* countA, int32_t* countB,
                              int32_t /*reserved*/, int32_t valueA, int32_t valueB)
{
  const int sampleBytes = is16Bit ? 2 : 1;
  const PlaneCheck check = checkCallerPlane(plane, stride, width, height, sampleBytes);
  if (check == PlaneCheck::kBad || !x || !boxWidth || !y || !boxHeight) return ZO_ERR_BAD_ARGUMENT;
  // Rows of 16-bit samples start on whole samples: an odd stride is no 16-bit plane.
  if (is16Bit && check == PlaneCheck::kOk && stride % 2 != 0) return ZO_ERR_BAD_ARGUMENT;
  zo::ops::MaskBox box;
  // Counts are computed and written only when both count pointers are given.
  const bool withCounts = countA != nullptr && countB != nullptr;
  int found = 1;
  if (check == PlaneCheck::kOk) {
    // No exception may reach the caller of this entry.
    try {
      const cv::Mat mat =
          wrapCallerPlane(plane, stride, width, height, is16Bit ? CV_16UC1 : CV_8UC1);
      found = is16Bit ? zo::ops::maskBox16u(mat, valueA, valueB, withCounts, box)
                      : zo::ops::maskBox8u(mat, valueA, valueB, withCounts, box);
    } catch (...) {
      return ZO_ERR_OUT_OF_MEMORY;
    }
  }
  // When the plane check found an empty plane, the scan is skipped and the default-constructed box
  // is written. When the scan returned 8, no output is written, yet the entry still returns ZO_OK.
  if (found == 1) {
    *x = box.x;
    *boxWidth = box.width;
    *y = box.y;
    *boxHeight = box.height;
    if (withCounts) {
      *countA = box.countA;
      *countB = box.countB;
    }
  }
  return ZO_OK;
}
