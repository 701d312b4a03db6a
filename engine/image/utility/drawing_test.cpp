// Drawing helpers: the worked spans, discs and lines, clipping inside a guard band, and extreme
// coordinates and radii that must end quickly with the pixels the plain rule gives.
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zoipellix40.h"

namespace {

// A w x h plane inside a guard band of 16 bytes around every row and above and below.
struct Canvas {
  int w, h, step;
  std::vector<uint8_t> bytes;
  Canvas(int width, int height)
      : w(width), h(height), step(width + 32), bytes(static_cast<size_t>(step) * (height + 2), 0)
  {
  }
  uint8_t* plane() { return bytes.data() + step + 16; }
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(step) * (y + 1) + 16 + x]; }
  bool guardClean() const
  {
    for (int y = -1; y <= h; ++y)
      for (int x = -16; x < w + 16; ++x) {
        const bool inside = x >= 0 && x < w && y >= 0 && y < h;
        if (!inside && bytes[static_cast<size_t>(step) * (y + 1) + 16 + x] != 0) return false;
      }
    return true;
  }
  // Rows of set columns, as text: "x0-x1" per row, "." for an empty row.
  std::vector<std::string> rows() const
  {
    std::vector<std::string> out;
    for (int y = 0; y < h; ++y) {
      int lo = -1, hi = -1;
      for (int x = 0; x < w; ++x)
        if (at(x, y)) {
          if (lo < 0) lo = x;
          hi = x;
        }
      out.push_back(lo < 0 ? "." : std::to_string(lo) + "-" + std::to_string(hi));
    }
    return out;
  }
};

TEST(Drawing, SpansAreClippedAndOrdered)
{
  Canvas c(30, 3);
  EXPECT_EQ(drawHLine(c.plane(), c.step, c.w, c.h, 20, 5, 1, 7), 1);
  EXPECT_EQ(c.rows(), (std::vector<std::string>{".", "5-20", "."}));
  EXPECT_EQ(c.at(5, 1), 7);
  EXPECT_EQ(drawHLine(c.plane(), c.step, c.w, c.h, 0, 9, -1, 7), 0);
  EXPECT_EQ(drawHLine(c.plane(), c.step, c.w, c.h, -10, -3, 0, 7), 0);
  EXPECT_EQ(drawHLine(c.plane(), c.step, c.w, c.h, INT_MIN, INT_MAX, 2, 7), 1);
  EXPECT_EQ(c.rows()[2], "0-29");
  EXPECT_TRUE(c.guardClean());
}

TEST(Drawing, DiscsFollowTheHalfWidthRule)
{
  Canvas c(9, 9);
  EXPECT_EQ(drawCircle(c.plane(), c.step, c.w, c.h, 4, 4, 1, 1), 1);
  EXPECT_EQ(c.rows(),
            (std::vector<std::string>{".", ".", ".", "4-4", "3-5", "4-4", ".", ".", "."}));
  Canvas d(9, 9);
  EXPECT_EQ(drawCircle(d.plane(), d.step, d.w, d.h, 4, 4, 2, 1), 1);
  EXPECT_EQ(d.rows(),
            (std::vector<std::string>{".", ".", "4-4", "2-6", "2-6", "2-6", "4-4", ".", "."}));
  Canvas e(9, 9);
  EXPECT_EQ(drawCircle(e.plane(), e.step, e.w, e.h, 0, 0, 0, 1), 1);
  EXPECT_EQ(drawCircle(e.plane(), e.step, e.w, e.h, -1, 0, 0, 1), 0);
  EXPECT_EQ(drawCircle(e.plane(), e.step, e.w, e.h, 4, 4, -1, 1), 0);
  EXPECT_EQ(drawCircle(e.plane(), e.step, e.w, e.h, -3, 8, 4, 1), 1);  // clipped at the corner
  EXPECT_EQ(e.at(0, 0), 1);
  EXPECT_TRUE(e.guardClean());
}

TEST(Drawing, LinesWalkTheLongerAxisWithTheStatedRounding)
{
  Canvas c(12, 5);
  EXPECT_EQ(drawLineW(c.plane(), c.step, c.w, c.h, 0, 0, 10, 3, 0, 1), 1);
  const int rowOf[11] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3};
  for (int x = 0; x <= 10; ++x)
    for (int y = 0; y < 5; ++y) EXPECT_EQ(c.at(x, y), y == rowOf[x] ? 1 : 0) << x << "," << y;
  // Equal end points draw exactly the disc.
  Canvas a(9, 9), b(9, 9);
  drawLineW(a.plane(), a.step, a.w, a.h, 4, 4, 4, 4, 2, 1);
  drawCircle(b.plane(), b.step, b.w, b.h, 4, 4, 2, 1);
  EXPECT_EQ(a.bytes, b.bytes);
  // Steep lines walk rows; a negative radius draws nothing.
  Canvas s(5, 8);
  drawLineW(s.plane(), s.step, s.w, s.h, 1, 0, 2, 7, 0, 1);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(s.at(std::lround(1.0 + y / 7.0 - 0.00001), y), 1) << y;
  Canvas n(5, 5);
  EXPECT_EQ(drawLineW(n.plane(), n.step, n.w, n.h, 0, 0, 4, 4, -1, 1), 1);
  EXPECT_EQ(n.rows(), std::vector<std::string>(5, "."));
}

TEST(Drawing, ExtremeCoordinatesAndRadiiEndWithTheSamePixels)
{
  // Guards the walk and the disc rows against endless loops and overflow: the plane grown by
  // the radius bounds the work.
  Canvas c(20, 10);
  EXPECT_EQ(drawLineW(c.plane(), c.step, c.w, c.h, INT_MIN, 5, INT_MAX, 5, 0, 1), 1);
  EXPECT_EQ(c.rows()[5], "0-19");
  EXPECT_TRUE(c.guardClean());
  Canvas big(20, 10);
  EXPECT_EQ(drawCircle(big.plane(), big.step, big.w, big.h, 3, 3, INT_MAX, 1), 1);
  EXPECT_EQ(big.rows(), std::vector<std::string>(10, "0-19"));
  EXPECT_TRUE(big.guardClean());
  Canvas line(20, 10);
  EXPECT_EQ(drawLineW(line.plane(), line.step, line.w, line.h, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
                      INT_MAX, 1),
            1);
  EXPECT_EQ(line.rows(), std::vector<std::string>(10, "0-19"));
  Canvas far(20, 10);
  EXPECT_EQ(
      drawLineW(far.plane(), far.step, far.w, far.h, INT_MAX, INT_MIN, INT_MAX - 5, INT_MAX, 3, 1),
      1);
  EXPECT_EQ(far.rows(), std::vector<std::string>(10, "."));
  EXPECT_TRUE(far.guardClean());

  // Clipping the walk draws what the unclipped walk draws: a short line partly outside.
  Canvas clipped(10, 10), plain(30, 30);
  drawLineW(clipped.plane(), clipped.step, clipped.w, clipped.h, -8, 2, 14, 7, 2, 1);
  drawLineW(plain.plane(), plain.step, plain.w, plain.h, 2, 12, 24, 17, 2, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(clipped.at(x, y), plain.at(x + 10, y + 10)) << x << "," << y;
}

TEST(Drawing, WideLinesEqualTheirTrailOfDiscsAcrossRowBands)
{
  // Lines over a plane of several row bands against the rule drawn disc by disc.
  struct Case {
    int x0, y0, x1, y1, r;
  };
  for (const Case c :
       {Case{-20, 10, 230, 290, 6}, Case{5, 299, 190, -7, 3}, Case{100, -40, 103, 340, 9},
        Case{0, 150, 199, 151, 0}, Case{180, 20, 20, 280, 2}}) {
    Canvas line(200, 300), discs(200, 300);
    drawLineW(line.plane(), line.step, line.w, line.h, c.x0, c.y0, c.x1, c.y1, c.r, 1);
    drawCircle(discs.plane(), discs.step, discs.w, discs.h, c.x0, c.y0, c.r, 1);
    const int dx = c.x1 - c.x0, dy = c.y1 - c.y0;
    const bool alongX = std::abs(dx) > std::abs(dy);
    const float slope = alongX ? float(dy) / float(dx) : float(dx) / float(dy);
    const float intercept =
        alongX ? float(c.y0) - float(c.x0) * slope : float(c.x0) - float(c.y0) * slope;
    const int from = alongX ? c.x0 : c.y0, to = alongX ? c.x1 : c.y1, dir = to > from ? 1 : -1;
    for (int m = from + dir;; m += dir) {
      const int n = static_cast<int>(static_cast<double>(float(m) * slope + intercept) + 0.49999);
      drawCircle(discs.plane(), discs.step, discs.w, discs.h, alongX ? m : n, alongX ? n : m, c.r,
                 1);
      if (m == to) break;
    }
    EXPECT_EQ(line.bytes, discs.bytes) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
}

TEST(Drawing, OneAndManyThreadsGiveTheSameBytes)
{
  std::vector<uint8_t> bytes[2];
  for (int run = 0; run < 2; ++run) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(run == 0 ? 1 : std::max(2, omp_get_num_procs()));
    Canvas c(300, 500);
    drawLineW(c.plane(), c.step, c.w, c.h, -30, 20, 320, 470, 7, 3);
    drawLineW(c.plane(), c.step, c.w, c.h, 250, -10, 40, 520, 2, 5);
    bytes[run] = c.bytes;
    omp_set_num_threads(saved);
  }
  EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
