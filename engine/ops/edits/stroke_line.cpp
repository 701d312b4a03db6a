#include "ops/edits/stroke_line.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace zo::ops {

namespace {

using Wide = __int128;

// A parameter t = num / den on the segment, den > 0.
struct Param {
  Wide num;
  Wide den;
};

bool less(const Param& a, const Param& b)
{
  return a.num * b.den < b.num * a.den;
}

// floor(a / b) for b > 0.
Wide floorDiv(Wide a, Wide b)
{
  const Wide q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Narrows [t0, t1] to the part of the segment where p + t d lies in [lo, hi]. False when empty.
bool clipAxis(int64_t p, int64_t d, int64_t lo, int64_t hi, Param& t0, Param& t1)
{
  if (d == 0) return p >= lo && p <= hi;
  Param enter{}, leave{};
  if (d > 0) {
    enter = {Wide{lo} - p, Wide{d}};
    leave = {Wide{hi} - p, Wide{d}};
  } else {
    enter = {Wide{p} - hi, -Wide{d}};
    leave = {Wide{p} - lo, -Wide{d}};
  }
  if (less(t0, enter)) t0 = enter;
  if (less(leave, t1)) t1 = leave;
  return !less(t1, t0);
}

// p + t d in fixed point with `shift` fractional bits, rounded to the nearest.
int fixedPoint(int64_t p, int64_t d, const Param& t, int shift)
{
  const Wide scaled = Wide{d} * t.num * (Wide{1} << shift);
  const Wide offset = floorDiv(2 * scaled + t.den, 2 * t.den);
  return static_cast<int>(Wide{p} * (Wide{1} << shift) + offset);
}

}  // namespace

void drawClippedStroke(cv::Mat& plane, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int radius,
                       uint8_t value)
{
  CV_Assert(plane.type() == CV_8UC1 && radius >= 0 && radius <= 16383);
  if (plane.empty()) return;
  const int thickness = 2 * radius + 1;
  // Beyond this margin round the plane no pixel of the stroke can reach into it.
  const int64_t reach = int64_t{radius} + 2;
  const int64_t xlo = -reach, ylo = -reach;
  const int64_t xhi = plane.cols - 1 + reach, yhi = plane.rows - 1 + reach;
  auto within = [&](int64_t x, int64_t y) { return x >= xlo && x <= xhi && y >= ylo && y <= yhi; };
  if (within(x0, y0) && within(x1, y1)) {
    cv::line(plane, cv::Point(static_cast<int>(x0), static_cast<int>(y0)),
             cv::Point(static_cast<int>(x1), static_cast<int>(y1)), cv::Scalar(value), thickness,
             cv::LINE_8, 0);
    return;
  }

  const int64_t dx = x1 - x0, dy = y1 - y0;
  Param t0{0, 1}, t1{1, 1};
  if (!clipAxis(x0, dx, xlo, xhi, t0, t1) || !clipAxis(y0, dy, ylo, yhi, t0, t1)) return;

  // As many fractional bits as the line drawing takes (16 at most) while the cut points stay
  // well inside int.
  const int64_t extent = std::max(xhi, yhi) + 1;
  int shift = 16;
  while (shift > 0 && (extent << shift) >= (int64_t{1} << 30)) --shift;
  if (thickness == 1) shift = 0;  // thin lines are drawn from whole pixels
  const cv::Point from(fixedPoint(x0, dx, t0, shift), fixedPoint(y0, dy, t0, shift));
  const cv::Point to(fixedPoint(x0, dx, t1, shift), fixedPoint(y0, dy, t1, shift));
  cv::line(plane, from, to, cv::Scalar(value), thickness, cv::LINE_8, shift);
}

}  // namespace zo::ops
