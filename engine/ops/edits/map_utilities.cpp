/*
 * Implements map and alpha utilities: a stroke whose value follows a gradient along the segment, a
 * feathered paste of one plane into another, a cross-median-then-Gaussian smoothing filter, and a
 * colour multiply by a mask. Each entry first validates its caller planes with checkCallerPlane,
 * then wraps them with wrapCallerPlane so OpenCV calls and the loops write straight into the
 * caller's memory. The smoothing filter runs crossMedian, which uses medianOf, into an engine work
 * image and blurs that image back into the caller's plane.
 */
#include "ops/edits/map_utilities.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "ops/base/caller_plane.h"
#include "ops/edits/map_editing.h"
#include "zoipellix40.h"

using zo::ops::checkCallerPlane;
using zo::ops::PlaneCheck;
using zo::ops::wrapCallerPlane;

namespace {

// Median of n values (n odd, at most 9).
uint8_t medianOf(uint8_t* values, int n)
{
  // nth_element reorders the given array and places only the middle element; for odd n, values[n /
  // 2] is the median, for example index 2 of five values.
  std::nth_element(values, values + n / 2, values + n);
  return values[n / 2];
}

// Cross median of `reach` 1 (five values) or 2 (nine values) over the plane inset by `reach`,
// written into the same positions of `out`.
void crossMedian(const cv::Mat& in, cv::Mat& out, int reach)
{
  // Skipping a border of width `reach` keeps every neighbour read in bounds. Positions of `out` in
  // that border are not written.
  for (int y = reach; y < in.rows - reach; ++y) {
    for (int x = reach; x < in.cols - reach; ++x) {
      uint8_t values[9];
      int n = 0;
      values[n++] = in.at<uint8_t>(y, x);
      // d = 1 adds four neighbours (five values) and d = 2 four more (nine), which is why values
      // holds 9.
      for (int d = 1; d <= reach; ++d) {
        values[n++] = in.at<uint8_t>(y, x - d);
        values[n++] = in.at<uint8_t>(y, x + d);
        values[n++] = in.at<uint8_t>(y - d, x);
        values[n++] = in.at<uint8_t>(y + d, x);
      }
      out.at<uint8_t>(y, x) = medianOf(values, n);
    }
  }
}

}  // namespace

void zoDrawGradientLine8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                          uint8_t* second, int32_t secondStride, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, int32_t radius, uint8_t startValue, uint8_t endValue)
{
  // An invalid or empty plane, or a radius outside 0..kMaxBrushRadius, returns without drawing,
  // because the function has no status to report.
  if (checkCallerPlane(plane, stride, width, height, 1) != PlaneCheck::kOk ||
      checkCallerPlane(second, secondStride, width, height, 1) != PlaneCheck::kOk || radius < 0 ||
      radius > zo::ops::kMaxBrushRadius)
    return;
  cv::Mat first = wrapCallerPlane(plane, stride, width, height, CV_8UC1);
  cv::Mat other = wrapCallerPlane(second, secondStride, width, height, CV_8UC1);
  // A zero-length stroke has no direction for a gradient, so it becomes a plain disc of startValue
  // without the fixed bit, and `second` is left alone.
  if (x0 == x1 && y0 == y1) {
    cv::circle(first, cv::Point(x0, y0), radius, cv::Scalar(startValue), cv::FILLED, cv::LINE_8);
    return;
  }

  // The mask marks exactly the pixels of the thick 8-connected line, so the gradient and cap
  // handling below touch only the stroke.
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  cv::line(mask, cv::Point(x0, y0), cv::Point(x1, y1), cv::Scalar(255), 2 * radius + 1, cv::LINE_8);
  const double dx = static_cast<double>(x1) - x0;
  const double dy = static_cast<double>(y1) - y0;
  const float length = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  const float length2 = length * length;
  for (int y = 0; y < height; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint8_t* p = first.ptr<uint8_t>(y);
    uint8_t* q = other.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      if (m[x] == 0) continue;
      const double ax = static_cast<double>(x) - x0, ay = static_cast<double>(y) - y0;
      const double bx = static_cast<double>(x) - x1, by = static_cast<double>(y) - y1;
      const float d0sq = static_cast<float>(ax * ax + ay * ay);
      const float d1sq = static_cast<float>(bx * bx + by * by);
      const float d0 = std::sqrt(d0sq);
      const float d1 = std::sqrt(d1sq);
      // By the law of cosines, t0 is the pixel's projection onto the segment measured from the
      // start, and t1 is the projection measured from the end. Their sum is `length` for any
      // pixel, and a pixel on an end gets 0 for that end.
      const float t0 = d0 == 0.0f ? 0.0f : (length2 + d0sq - d1sq) / (2.0f * d0 * length) * d0;
      const float t1 = d1 == 0.0f ? 0.0f : (length2 + d1sq - d0sq) / (2.0f * d1 * length) * d1;
      // Both projections at most `length` means the pixel projects between the two ends; otherwise
      // it lies in a round cap beyond one end.
      if (t0 <= length && t1 <= length) {
        const float sum = t1 + t0;
        // For example, with start 0, end 200 and length 10, a pixel projecting 5 from the start
        // has t0 = t1 = 5, so v = 100 and the stored value is 101.
        const float v =
            static_cast<float>(startValue) * t1 / sum + t0 * static_cast<float>(endValue) / sum;
        const int graded = v > 0.0f ? static_cast<int>(std::min(v, 255.0f)) : 0;
        p[x] = static_cast<uint8_t>(graded | ZO_MAP_FIXED_BIT);
      } else {
        p[x] = static_cast<uint8_t>(p[x] & 0xFE);
        q[x] = 0;
      }
    }
  }
}

int32_t zoMergeAlphaRect(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                         int32_t destinationStride, int32_t width, int32_t height, int32_t ramp)
{
  const PlaneCheck s = checkCallerPlane(source, sourceStride, width, height, 1);
  const PlaneCheck d = checkCallerPlane(destination, destinationStride, width, height, 1);
  if (s == PlaneCheck::kBad || d == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  if (s == PlaneCheck::kEmpty) return ZO_OK;

  // Weight plane: 255 inside, row ramps, then column ramps scaling each row's weight.
  cv::Mat weight(height, width, CV_8UC1, cv::Scalar(255));
  // 64-bit arithmetic keeps 2 * ramp from overflowing for ramps near INT32_MAX.
  const int64_t twiceRamp = 2 * static_cast<int64_t>(ramp);
  // When the top and bottom ramps would meet, each gets (height - 2) / 2 rows; for example height
  // 6 with ramp 3 gives 6 >= 4, so 2 rows.
  const int rows = twiceRamp >= height - 2 ? (height - 2) / 2 : ramp;
  for (int i = 0; i < rows; ++i) {
    // Row i from the edge weighs 255 (i + 1) / (rows + 1); with one ramp row that is 127.
    const uint8_t w = static_cast<uint8_t>(255 * (i + 1) / (rows + 1));
    weight.row(i).setTo(cv::Scalar(w));
    weight.row(height - 1 - i).setTo(cv::Scalar(w));
  }
  const int cols = twiceRamp >= width - 2 ? (width - 2) / 2 : ramp;
  for (int y = 0; y < height; ++y) {
    uint8_t* w = weight.ptr<uint8_t>(y);
    for (int j = 0; j < cols; ++j) {
      // The column factor 256 (j + 1) / (cols + 1) is in 1/256 units and multiplies the row weight
      // already stored, so corners get the product. For example, with one column the factor is
      // 128, which turns 255 into 127 and 127 into 63.
      const int scaled = (w[j] * (256 * (j + 1) / (cols + 1))) >> 8;
      w[j] = static_cast<uint8_t>(scaled);
      w[width - 1 - j] = static_cast<uint8_t>(scaled);
    }
  }

  const cv::Mat src = wrapCallerPlane(source, sourceStride, width, height, CV_8UC1);
  cv::Mat dst = wrapCallerPlane(destination, destinationStride, width, height, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    const uint8_t* w = weight.ptr<uint8_t>(y);
    const uint8_t* a = src.ptr<uint8_t>(y);
    uint8_t* b = dst.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      // Blends in float as w * source + (255 - w) * destination; multiplying by about 1/255 below
      // brings the sum back to the byte range.
      float acc = static_cast<float>(w[x]) * static_cast<float>(a[x]);
      acc += static_cast<float>(255 - w[x]) * static_cast<float>(b[x]);
      const float v = std::nearbyint(acc * 0.00392156886f);  // nearest, ties to even
      b[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return ZO_OK;
}

int32_t zofilterIm8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t mode)
{
  const PlaneCheck check = checkCallerPlane(plane, stride, width, height, 1);
  if (check == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  // An unknown mode returns ZO_OK and leaves the plane unchanged.
  if (check == PlaneCheck::kEmpty || (mode != 0 && mode != 1)) return ZO_OK;
  const int reach = mode == 0 ? 1 : 2;  // median inset
  const int gaussInset = reach + 2;     // the 5 x 5 Gaussian reads 2 pixels around
  // The plane needs an interior beyond the Gaussian inset on both sides; for example mode 1 has an
  // inset of 4, so a width of 8 or less is left unchanged.
  if (width <= 2 * gaussInset || height <= 2 * gaussInset) return ZO_OK;

  cv::Mat mat = wrapCallerPlane(plane, stride, width, height, CV_8UC1);
  GIMG<unsigned char> workImage(width, height);
  cv::Mat work = zo::ops::matOverRoi(workImage);
  // The median fills the work image inset by `reach`. The blur region starts at reach + 2 and
  // reads 2 pixels around it, so it reads only median output.
  crossMedian(mat, work, reach);
  const cv::Rect inner(gaussInset, gaussInset, width - 2 * gaussInset, height - 2 * gaussInset);
  cv::Mat target = mat(inner);
  // The source region lies inside the median's output, so the blur reads real neighbours.
  cv::GaussianBlur(work(inner), target, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
  return ZO_OK;
}

int32_t zoAlphaMerge(uint8_t* colour, int32_t stride, int32_t width, int32_t height, uint8_t* mask,
                     int32_t maskStride, float /*factor*/)
{
  const PlaneCheck c = checkCallerPlane(colour, stride, width, height, 4);
  const PlaneCheck m = checkCallerPlane(mask, maskStride, width, height, 1);
  if (c == PlaneCheck::kBad || m == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
  if (c == PlaneCheck::kEmpty) return ZO_OK;
  cv::Mat image = wrapCallerPlane(colour, stride, width, height, CV_8UC4);
  cv::Mat weights = wrapCallerPlane(mask, maskStride, width, height, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    uint8_t* px = image.ptr<uint8_t>(y);
    uint8_t* w = weights.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x, px += 4) {
      // The product keeps its low byte; for example 200 * 2 = 400 becomes 144.
      for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>((px[ch] * w[x]) & 0xFF);
      // Each mask byte becomes 255 once used; the fourth byte of each pixel is not touched.
      w[x] = 255;
    }
  }
  return ZO_OK;
}

void zoAlphaShift(const uint8_t* /*colour*/, int32_t /*stride*/, int32_t /*width*/,
                  int32_t /*height*/, const uint8_t* /*map*/, int32_t /*mapStride*/,
                  float /*factor*/)
{
}
