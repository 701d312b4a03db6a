#include "ops/views/alpha_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <omp.h>
#include <opencv2/imgproc.hpp>

#include "ops/base/caller_plane.h"
#include "solvers/limits.h"
#include "solvers/parallel_loop.h"
#include "zoipellix40.h"

namespace zo::ops {

namespace {

// x / 32 rounded to the nearest integer, exact halves to the even neighbour (x >= 0).
int roundedDiv32(int x)
{
  const int q = x >> 5;
  const int r = x & 31;
  if (r > 16 || (r == 16 && (q & 1))) return q + 1;
  return q;
}

// Square window side of the edge shift. A window that reaches past every border from every
// pixel already covers the whole plane, so wider windows are narrowed to that size with the
// same result.
int shiftWindowSide(int edgeShift, int width, int height)
{
  const int64_t side = std::llabs(static_cast<int64_t>(edgeShift));
  const int64_t covering = 2 * static_cast<int64_t>(std::max(width, height)) + 1;
  return static_cast<int>(std::min(side, covering));
}

}  // namespace

std::array<uint8_t, 256> stretchTable(int upper, int lower)
{
  std::array<uint8_t, 256> table{};
  const int band = upper - lower;
  for (int v = 0; v < 256; ++v) {
    if (band == 255) {
      table[v] = static_cast<uint8_t>(v);
    } else if (band > 0) {
      const int f = std::min(255, 8160 / band);
      const int shifted = std::max(0, v - lower);
      table[v] = static_cast<uint8_t>(std::min(255, roundedDiv32(shifted * f)));
    } else {
      table[v] = v > lower ? 255 : 0;
    }
  }
  return table;
}

int blurBoxSide(int width, int height, const AlphaShaping& shaping)
{
  if (!(shaping.blur > 0.0f)) return 0;
  int k;
  if (!shaping.final && shaping.upper - shaping.lower == 255) {
    const float radius = 20.0f * shaping.blur;
    k = radius >= static_cast<float>(kMaxUncappedBlurRadius) ? kMaxUncappedBlurRadius
                                                             : static_cast<int>(radius);
  } else {
    const float radius = static_cast<float>(std::min(width, height) / 20) * shaping.blur;
    // Not a number (0 x infinity) and anything above the cap give the cap.
    k = !(radius < 200.0f) ? 200 : static_cast<int>(radius);
  }
  return k > 1 ? 2 * k + 1 : 3;
}

namespace {

// The rounded box mean of side `side` (odd) with replicated borders, for any side: the sum over a
// window is the sum of the row (column) values inside the plane plus, for the part of the window
// beyond an edge, that many copies of the edge value, so the cost does not depend on the side.
// side^2 is odd, so a mean never lies exactly half-way between two levels.
void wideBoxMean(cv::Mat& plane, int side)
{
  const int w = plane.cols, h = plane.rows;
  const int64_t k = side / 2;
  // Window sums of the clamped positions x - k .. x + k over a line of n values from prefix sums.
  auto windowSum = [k](const std::vector<int64_t>& prefix, int n, int64_t first, int64_t last,
                       int x) {
    const int64_t lo = x - k, hi = x + k;
    const int64_t inLo = std::max<int64_t>(lo, 0), inHi = std::min<int64_t>(hi, n - 1);
    return prefix[inHi + 1] - prefix[inLo] + std::max<int64_t>(0, -lo) * first +
           std::max<int64_t>(0, hi - (n - 1)) * last;
  };
  std::vector<int64_t> rows(static_cast<size_t>(w) * h);
  auto at = [&rows, w](int y, int x) -> int64_t& { return rows[static_cast<size_t>(y) * w + x]; };
  std::vector<int64_t> prefix;
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = plane.ptr<uint8_t>(y);
    prefix.assign(static_cast<size_t>(w) + 1, 0);
    for (int x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + in[x];
    for (int x = 0; x < w; ++x) at(y, x) = windowSum(prefix, w, in[0], in[w - 1], x);
  }
  const int64_t area = static_cast<int64_t>(side) * side;
  for (int x = 0; x < w; ++x) {
    prefix.assign(static_cast<size_t>(h) + 1, 0);
    for (int y = 0; y < h; ++y) prefix[y + 1] = prefix[y] + at(y, x);
    for (int y = 0; y < h; ++y) {
      const int64_t sum = windowSum(prefix, h, at(0, x), at(h - 1, x), y);
      plane.at<uint8_t>(y, x) = static_cast<uint8_t>((2 * sum + area) / (2 * area));
    }
  }
}

// Planes at least this large split the shaping by rows over the OpenMP team of the calling
// thread; smaller ones (a stroke's area) stay on the calling thread, where starting the team
// would cost more than it saves. On a 5840 x 4110 map the stretch, a 21-pixel shift and the blur
// of a 401-pixel window took 8, 131 and 193 ms on one thread and 8, 8 and 44 ms on eight (8 cores
// shared with other builds). The stretch and the restoring of the marks are plain arithmetic on
// planes made before their loops and cannot throw; the filters, which can, go through parallelFor.
constexpr int64_t kParallelShapingPixels = int64_t{1} << 18;

bool splitShaping(const cv::Mat& plane)
{
  return static_cast<int64_t>(plane.rows) * plane.cols >= kParallelShapingPixels;
}

// Work plane `slot` of the calling thread, of `size`, in memory kept from one call to the next:
// a new plane of a 24 MP map costs its page faults again on every call (tens of milliseconds on
// a busy machine). The memory only grows: a view's plane between two shapings of the whole map
// lies in the front of the map's, so that neither makes its memory anew. Slot 0 is the source
// of the banded filters, slot 1 the input kept by the final pass.
cv::Mat reusedPlane(int slot, cv::Size size)
{
  thread_local cv::Mat memory[2];
  cv::Mat& kept = memory[slot];
  const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  if (kept.empty() || kept.total() < bytes) kept.create(size, CV_8UC1);
  return cv::Mat(size, CV_8UC1, kept.data);
}

// Runs `filter(source rows, plane rows)` on bands of rows over the team, each band reading from a
// copy of the whole plane: the library's filters take the rows around a band from the matrix the
// band lies in (no isolated border), so every band's bytes equal those of one whole-plane call
// whatever the number of bands. A filter that throws (its buffers cannot be had) makes the bands
// not yet started stop, and its exception leaves once the others have ended, as from the
// whole-plane call; the plane is then partly filtered.
template <typename Filter>
void filterByBands(cv::Mat& plane, const Filter& filter)
{
  if (!splitShaping(plane)) {
    filter(plane, plane);
    return;
  }
  cv::Mat source = reusedPlane(0, plane.size());
  plane.copyTo(source);
  // One band a thread: a band re-reads the window's height of rows around it, which for the
  // widest blurs is most of a thinner band's work.
  const int bandRows = std::max(64, (plane.rows + omp_get_max_threads() - 1) / omp_get_max_threads());
  const int bands = (plane.rows + bandRows - 1) / bandRows;
  zo::parallel::parallelFor(bands, [&](int b) {
    const int top = b * bandRows;
    const int bottom = std::min(plane.rows, top + bandRows);
    cv::Mat out = plane.rowRange(top, bottom);
    filter(source.rowRange(top, bottom), out);
  });
}

}  // namespace

void shapeAlpha(cv::Mat& plane, const AlphaShaping& shaping)
{
  CV_Assert(plane.type() == CV_8UC1);
  if (plane.empty()) return;

  cv::Mat input = splitShaping(plane) ? reusedPlane(1, plane.size()) : cv::Mat();
  if (shaping.final) plane.copyTo(input);

  if (shaping.upper - shaping.lower != 255) {
    const std::array<uint8_t, 256> table = stretchTable(shaping.upper, shaping.lower);
#pragma omp parallel for schedule(static) if (splitShaping(plane))
    for (int y = 0; y < plane.rows; ++y) {
      uint8_t* row = plane.ptr<uint8_t>(y);
      for (int x = 0; x < plane.cols; ++x) row[x] = table[row[x]];
    }
  }

  const int side = shiftWindowSide(shaping.edgeShift, plane.cols, plane.rows);
  if (side > 1) {
    const cv::Mat kernel = cv::Mat::ones(side, side, CV_8UC1);
    const bool grow = shaping.edgeShift > 0;
    // The default border value of the morphology makes pixels outside the plane take no part.
    filterByBands(plane, [&kernel, grow](const cv::Mat& in, cv::Mat& out) {
      if (grow)
        cv::dilate(in, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
      else
        cv::erode(in, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
    });
  }

  const int boxSide = blurBoxSide(plane.cols, plane.rows, shaping);
  if (boxSide > 2 * std::max(plane.cols, plane.rows)) {
    // A window wider than the plane: the library's filter would pad the plane by the whole radius
    // on every side, at a cost that grows with it.
    wideBoxMean(plane, boxSide);
  } else if (boxSide > 0) {
    filterByBands(plane, [boxSide](const cv::Mat& in, cv::Mat& out) {
      cv::boxFilter(in, out, -1, cv::Size(boxSide, boxSide), cv::Point(-1, -1), true,
                    cv::BORDER_REPLICATE);
    });
  }

  if (shaping.final) {
#pragma omp parallel for schedule(static) if (splitShaping(plane))
    for (int y = 0; y < plane.rows; ++y) {
      const uint8_t* in = input.ptr<uint8_t>(y);
      uint8_t* out = plane.ptr<uint8_t>(y);
      for (int x = 0; x < plane.cols; ++x)
        out[x] = (in[x] & ZO_MAP_FIXED_BIT) ? in[x] : static_cast<uint8_t>(out[x] & 0xFE);
    }
  }
}

}  // namespace zo::ops

extern "C" int32_t zoScaleAlpha(uint8_t* alpha, int32_t stride, int32_t width, int32_t height,
                                int32_t upper, int32_t lower, float blur, int32_t edgeShift,
                                int32_t final)
{
  using namespace zo::ops;
  switch (checkCallerPlane(alpha, stride, width, height, 1)) {
    case PlaneCheck::kBad:
      return ZO_ERR_BAD_ARGUMENT;
    case PlaneCheck::kEmpty:
      return ZO_OK;
    case PlaneCheck::kOk:
      break;
  }
  if (!std::isfinite(blur)) return ZO_ERR_BAD_ARGUMENT;
  cv::Mat plane = wrapCallerPlane(alpha, stride, width, height, CV_8UC1);
  // The row-parallel shaping of large planes never creates threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  AlphaShaping shaping;
  shaping.upper = upper & 0xFF;
  shaping.lower = lower & 0xFF;
  shaping.blur = blur;
  shaping.edgeShift = edgeShift;
  shaping.final = final != 0;
  shapeAlpha(plane, shaping);
  return ZO_OK;
}
