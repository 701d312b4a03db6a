// Drawing helpers of the utility interface: spans, discs and wide lines painted with one byte
// value into an 8-bit plane. Coordinates and radii may be anything an int holds: every sum is
// formed in 64 bits, the rows of a disc are clipped to the plane before the loop, and a line's
// walk is clipped to the plane grown by the radius, so extreme input draws the same pixels as
// the plain rule would, in time bounded by the plane.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/utility/utility_common.h"
#include "solvers/limits.h"
#include "zoipellix40.h"

namespace {

// A band of rows of the caller's plane: `data` is its first row, which is row `top` of the plane;
// the functions below take band-local rows.
struct Plane {
  unsigned char* data;
  int64_t step, width, height;
  unsigned char value;
  int64_t top = 0;
};

bool planeOk(const unsigned char* plane, int step, int width, int height)
{
  return zo::utility::rawPlaneOk(plane, step, width, height, 1);
}

// The span x0..x1 of row y, clipped; true when something was drawn.
bool span(const Plane& p, int64_t x0, int64_t x1, int64_t y)
{
  if (y < 0 || y >= p.height) return false;
  const int64_t left = std::max<int64_t>(std::min(x0, x1), 0);
  const int64_t right = std::min<int64_t>(std::max(x0, x1), p.width - 1);
  if (left > right) return false;
  std::memset(p.data + y * p.step + left, p.value, static_cast<size_t>(right - left + 1));
  return true;
}

// Half-width of the disc's row at offset i: trunc(sqrt(r^2 - i^2) + 0.49) in double.
inline int64_t halfWidth(int64_t r, int64_t i)
{
  const double rr = static_cast<double>(r) * static_cast<double>(r);
  const double ii = static_cast<double>(i) * static_cast<double>(i);
  return static_cast<int64_t>(std::sqrt(rr - ii) + 0.49);
}

// The disc of radius r >= 0 at (cx, cy); only the rows inside the plane are visited.
void disc(const Plane& p, int64_t cx, int64_t cy, int64_t r)
{
  if (r == 0) {
    if (cx >= 0 && cx < p.width && cy >= 0 && cy < p.height) p.data[cy * p.step + cx] = p.value;
    return;
  }
  const int64_t first = std::max(-r, -cy);
  const int64_t last = std::min(r, p.height - 1 - cy);
  for (int64_t i = first; i <= last; ++i) {
    const int64_t hw = halfWidth(r, i);
    span(p, cx - hw, cx + hw, cy + i);
  }
}

// True when the disc of radius r at (cx, cy) covers the whole plane (then every later disc of a
// line changes nothing). Half-widths shrink away from the centre row, so the farthest plane row
// decides.
bool coversPlane(const Plane& p, int64_t cx, int64_t cy, int64_t r)
{
  const int64_t far = std::max(std::abs(cy), std::abs(p.height - 1 - cy));
  if (far > r) return false;
  const int64_t hw = halfWidth(r, far);
  return cx - hw <= 0 && cx + hw >= p.width - 1;
}

// Walks the major axis from next-to-start to end; `minor` gives the other coordinate of a step
// and is monotone along the walk. Coordinates are the plane's; discs are drawn into the band p.
// Steps whose disc cannot touch the band (centre beyond the band grown by r on either axis) are
// skipped without changing the pixels drawn: the major range is clipped directly, the minor one by
// two binary searches.
template <class Minor>
void walk(const Plane& p, int64_t start, int64_t end, int64_t lo, int64_t hi, int64_t mlo,
          int64_t mhi, int64_t r, bool alongX, const Minor& minor)
{
  const int64_t dir = end > start ? 1 : -1;
  int64_t a = start + dir, b = end;
  if (dir > 0) {
    a = std::max(a, lo);
    b = std::min(b, hi);
    if (a > b) return;
  } else {
    a = std::min(a, hi);
    b = std::max(b, lo);
    if (a < b) return;
  }
  const int64_t steps = (b - a) * dir + 1;
  auto at = [&](int64_t t) { return minor(a + dir * t); };
  const bool rising = at(steps - 1) >= at(0);
  // First t in [from, steps) where pred turns false (pred holds on a prefix).
  auto firstFalse = [&](int64_t from, const auto& pred) {
    int64_t l = from, h = steps;
    while (l < h) {
      const int64_t m = l + (h - l) / 2;
      if (pred(at(m)))
        l = m + 1;
      else
        h = m;
    }
    return l;
  };
  const int64_t t0 = firstFalse(0, [&](int64_t n) { return rising ? n < mlo : n > mhi; });
  const int64_t t1 = firstFalse(t0, [&](int64_t n) { return rising ? n <= mhi : n >= mlo; });
  for (int64_t t = t0; t < t1; ++t) {
    const int64_t m = a + dir * t, n = at(t);
    const int64_t x = alongX ? m : n, y = (alongX ? n : m) - p.top;
    disc(p, x, y, r);
    if (coversPlane(p, x, y, r)) return;
  }
}

// Rows per band of a wide line; the bands are drawn in parallel.
constexpr int64_t kLineBandRows = 64;

}  // namespace

int drawHLine(unsigned char* plane, int step, int width, int height, int x0, int x1, int y,
              unsigned char value)
{
  if (!planeOk(plane, step, width, height)) return ZO_ERR_BAD_ARGUMENT;
  const Plane p{plane, step, width, height, value};
  return span(p, x0, x1, y) ? 1 : 0;
}

int drawCircle(unsigned char* plane, int step, int width, int height, int cx, int cy, int r,
               unsigned char value)
{
  if (!planeOk(plane, step, width, height)) return ZO_ERR_BAD_ARGUMENT;
  if (r < 0) return 0;
  const Plane p{plane, step, width, height, value};
  if (r == 0 && !(cx >= 0 && cx < width && cy >= 0 && cy < height)) return 0;
  disc(p, cx, cy, r);
  return 1;
}

int drawLineW(unsigned char* plane, int step, int width, int height, int x0, int y0, int x1, int y1,
              int r, unsigned char value)
{
  if (!planeOk(plane, step, width, height)) return ZO_ERR_BAD_ARGUMENT;
  if (r < 0 || width == 0 || height == 0) return 1;  // nothing can be drawn
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  const bool alongX = std::abs(dx) > std::abs(dy);
  const float slope = alongX ? static_cast<float>(dy) / static_cast<float>(dx)
                             : (dy != 0 ? static_cast<float>(dx) / static_cast<float>(dy) : 0.0f);
  const float intercept = alongX ? static_cast<float>(y0) - static_cast<float>(x0) * slope
                                 : static_cast<float>(x0) - static_cast<float>(y0) * slope;
  auto minor = [&](int64_t m) {
    const float v = static_cast<float>(m) * slope + intercept;
    return static_cast<int64_t>(static_cast<double>(v) + 0.49999);
  };
  // Each band of rows draws the whole trail clipped to itself: the same pixels, the work split.
  // The loop never creates threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  const int bands = static_cast<int>((height + kLineBandRows - 1) / kLineBandRows);
#pragma omp parallel for schedule(static)
  for (int k = 0; k < bands; ++k) {
    const int64_t top = k * kLineBandRows;
    const int64_t rows = std::min<int64_t>(kLineBandRows, height - top);
    const Plane p{plane + top * step, step, width, rows, value, top};
    disc(p, x0, y0 - top, r);
    if (coversPlane(p, x0, y0 - top, r) || (dx == 0 && dy == 0)) continue;
    const int64_t bandLo = top - r, bandHi = top + rows - 1 + r;
    if (alongX)
      walk(p, x0, x1, -int64_t{r}, width - 1 + int64_t{r}, bandLo, bandHi, r, true, minor);
    else
      walk(p, y0, y1, bandLo, bandHi, -int64_t{r}, width - 1 + int64_t{r}, r, false, minor);
  }
  return 1;
}
