/*
 * Tests the exported map entries zoDrawLine8u, zoFloodFillAlpha and zoMaskBBox on byte planes that
 * carry padding after each row, so every test can also check that nothing past a row's width is
 * written. The Map helper builds a plane from rows of characters and compares it with an expected
 * drawing, and Box wraps the bounding-box dispatcher. Strokes are checked against cv::line and
 * fills against hand-drawn results. Photo trimaps, when they are present, are checked against
 * cv::boundingRect and cv::connectedComponents.
 */
#include "ops/edits/map_editing.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "solvers/test_hooks.h"
#include "zoipellix40.h"

namespace zo::ops {
namespace {

// A map of w x h bytes with 4 padding bytes per row, drawn from rows of characters:
// '#' keep (255), '.' cut (1), 'o' band (126), digits d: the computed value 20 * d.
struct Map {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  // Padding bytes start as 0xAB and only the w x h area gets `fill`, so paddingIntact can detect
  // any write beyond a row's width.
  Map(int w, int h, uint8_t fill)
      : width(w), height(h), stride(w + 4), bytes(static_cast<size_t>(stride) * h, 0xAB)
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  // Every row string must be at least as long as row 0, because the width comes from row 0 and
  // each row is read up to that width.
  explicit Map(const std::vector<std::string>& rows)
      : Map(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 0)
  {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) at(x, y) = decode(rows[y][x]);
  }
  static uint8_t decode(char c)
  {
    if (c == '#') return 255;
    if (c == '.') return 1;
    if (c == 'o') return 126;
    // A digit d gives 20 * d, for example '3' gives 60 and '5' gives 100, so these values stand
    // for computed alpha that is neither a mark nor the band.
    return static_cast<uint8_t>(20 * (c - '0'));
  }
  uint8_t& at(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
  // Compares only the w x h area; the padding is checked separately by paddingIntact.
  bool sameAs(const std::vector<std::string>& rows)
  {
    Map expected(rows);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (at(x, y) != expected.at(x, y)) return false;
    return true;
  }
  bool paddingIntact() const
  {
    for (int y = 0; y < height; ++y)
      for (int x = width; x < stride; ++x)
        if (bytes[static_cast<size_t>(y) * stride + x] != 0xAB) return false;
    return true;
  }
  // Seeds the fill at (sx, sy) with `code` and passes the same fixed further arguments in every
  // test. It returns the entry's status and writes the changed rectangle when `rect` is not null.
  int fill(int sx, int sy, uint8_t code, ZoRect* rect)
  {
    return zoFloodFillAlpha(bytes.data(), stride, width, height, sx, sy, 200, 50, code, 0, rect);
  }
};

// Each case draws a zero-length, zero-radius stroke at (2, 3), so exactly one pixel takes
// paintValue(code, value). For example code 3 with value 100 gives 101 (bit 0 set), value 7 stays
// 7 because it is already odd, and codes 7 and 255 paint 0.
TEST(DrawLine, CodeChoosesTheValue)
{
  struct Case {
    uint8_t code, value, painted;
  };
  for (const Case c : {Case{0, 0, 1}, Case{1, 0, 255}, Case{2, 0, 126}, Case{3, 100, 101},
                       Case{3, 7, 7}, Case{7, 100, 0}, Case{255, 9, 0}}) {
    Map m(5, 5, 60);
    ASSERT_EQ(zoDrawLine8u(m.bytes.data(), m.stride, 5, 5, 2, 3, 2, 3, 0, c.code, c.value), ZO_OK);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(m.at(x, y), (x == 2 && y == 3) ? c.painted : 60) << int(c.code);
  }
}

TEST(DrawLine, StrokeIsAThickLineClippedToThePlane)
{
  // The stroke must be exactly what the 8-connected thick line gives on a plane of the same
  // size, also where it leaves the plane, and never touch the bytes past a row's width.
  struct Case {
    int x0, y0, x1, y1, r;
  };
  // The cases cover a line inside the plane, one leaving it on both sides, one along the last
  // column, endpoints a hundred thousand pixels outside, and a single point with radius 4.
  for (const Case c : {Case{2, 3, 25, 14, 2}, Case{-5, 8, 40, -3, 1}, Case{29, 0, 29, 17, 3},
                       Case{-100000, -7, 100000, 12, 0}, Case{14, 9, 14, 9, 4}}) {
    Map m(30, 18, 126);
    ASSERT_EQ(zoDrawLine8u(m.bytes.data(), m.stride, 30, 18, c.x0, c.y0, c.x1, c.y1, c.r, 1, 0),
              ZO_OK);
    cv::Mat oracle(18, 30, CV_8UC1, cv::Scalar(126));
    // The oracle uses the same thickness 2 r + 1 and 8-connectivity that drawStroke promises, so
    // any pixel difference is a shape difference.
    cv::line(oracle, {c.x0, c.y0}, {c.x1, c.y1}, cv::Scalar(255), 2 * c.r + 1, cv::LINE_8);
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(m.at(x, y), oracle.at<uint8_t>(y, x));
    EXPECT_TRUE(m.paddingIntact());
  }
}

TEST(FloodFill, CutFillTurnsTheConnectedKeepAreaIntoCutMarks)
{
  Map m({
      "oooooooo",
      "o##ooooo",
      "oo#oo##o",
      "ooo#o##o",
      "oooooooo",
      "#ooooooo",
  });
  // Starting the rectangle at -1 shows that the fill writes every field.
  ZoRect rect{-1, -1, -1, -1};
  ASSERT_EQ(m.fill(1, 1, ZO_PAINT_CUT, &rect), ZO_OK);
  // The diagonal link joins (2,2) and (3,3); the other keep areas stay.
  EXPECT_TRUE(m.sameAs({
      "oooooooo",
      "o..ooooo",
      "oo.oo##o",
      "ooo.o##o",
      "oooooooo",
      "#ooooooo",
  }));
  // The changed keep pixels span (1,1) to (3,3), a 3 x 3 rectangle. The separate keep areas at
  // (5..6, 2..3) and (0, 5) lie outside it.
  EXPECT_EQ(rect.x, 1);
  EXPECT_EQ(rect.y, 1);
  EXPECT_EQ(rect.width, 3);
  EXPECT_EQ(rect.height, 3);
  EXPECT_TRUE(m.paddingIntact());
}

TEST(FloodFill, SeedAlreadyHoldingTheValueChangesNothing)
{
  Map m({"..##", "..##"});
  const auto before = m.bytes;
  // A non-zero starting rectangle makes the expected all-zero sum show that the rectangle was
  // cleared.
  ZoRect rect{5, 5, 5, 5};
  EXPECT_EQ(m.fill(0, 1, ZO_PAINT_CUT, &rect), ZO_OK);
  EXPECT_EQ(m.bytes, before);
  EXPECT_EQ(rect.x + rect.y + rect.width + rect.height, 0);
}

TEST(FloodFill, OtherClassFillsAcrossComputedValues)
{
  // Band and computed alpha are one class: the keep fill covers all of it up to the marks.
  Map m({
      "o3#.",
      "o5#o",
      "##2o",
  });
  ZoRect rect{};
  // The seed is band, so the fill takes the "other" class: band and the digits 60, 100 and 40 are
  // linked diagonally through (1,1) to (2,2) to (3,1). It stops only at the cut mark (3,0).
  ASSERT_EQ(m.fill(0, 0, ZO_PAINT_KEEP, &rect), ZO_OK);
  EXPECT_TRUE(m.sameAs({
      "###.",
      "####",
      "####",
  }));
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.width, 4);
  EXPECT_EQ(rect.height, 3);
}

TEST(FloodFill, BandFillMarksTheWholeMapAsChanged)
{
  Map m({
      "..##",
      "#..#",
      "##.#",
  });
  ZoRect rect{};
  // Code 2 seeded on a cut mark turns the 8-connected cut area (0,0), (1,0), (1,1), (2,1), (2,2)
  // into band. The rectangle is the whole 4 x 3 map, as it always is for this code.
  ASSERT_EQ(m.fill(1, 1, ZO_PAINT_COMPUTE, &rect), ZO_OK);
  EXPECT_TRUE(m.sameAs({
      "oo##",
      "#oo#",
      "##o#",
  }));
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 0);
  EXPECT_EQ(rect.width, 4);
  EXPECT_EQ(rect.height, 3);
}

TEST(FloodFill, CodesThatPaintNothingLeaveMapAndRectangleEmpty)
{
  // Codes above 2 paint nothing in a fill, yet the status is still ZO_OK and the rectangle reads
  // as empty.
  for (uint8_t code : {3, 4, 200}) {
    Map m({"..##", "#oo#"});
    const auto before = m.bytes;
    ZoRect rect{1, 1, 1, 1};
    EXPECT_EQ(m.fill(1, 1, code, &rect), ZO_OK);
    EXPECT_EQ(m.bytes, before);
    EXPECT_EQ(rect.width, 0);
    EXPECT_EQ(rect.height, 0);
  }
}

TEST(FloodFill, NullRectangleIsSkipped)
{
  Map m({"o#", "#o"});
  ASSERT_EQ(m.fill(0, 0, ZO_PAINT_CUT, nullptr), ZO_OK);
  EXPECT_TRUE(m.sameAs({".#", "#."}));
}

TEST(FloodFill, SeedOutsideThePlane)
{
  // Each seed lies one step outside: left, above, at x equal to the width 4, and at y equal to the
  // height 2.
  for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{4, 0}, std::pair{0, 2}}) {
    Map m({"o#o#", "#o#o"});
    const auto before = m.bytes;
    ZoRect rect{3, 3, 3, 3};
    EXPECT_EQ(m.fill(x, y, ZO_PAINT_CUT, &rect), ZO_ERR_SEED_OUTSIDE);
    EXPECT_EQ(m.bytes, before);
    EXPECT_EQ(rect.x + rect.y + rect.width + rect.height, 0);
  }
}

TEST(FloodFill, ClassImageThatCannotBeAllocatedPassesTheIntegerAndKeepsTheMap)
{
  zo::test_hooks::ScopedTestHooks hooks;
  Map m({"o#", "#o"});
  const auto before = m.bytes;
  ZoRect rect{4, 4, 4, 4};
  // The test hooks make the fill's first work-image allocation fail. The fill must then throw
  // ZO_ERR_IMAGE_ALLOC as an int, leave the map intact, and have already cleared the rectangle.
  zo::test_hooks::failNextImageAllocations(1);
  int thrown = 0;
  try {
    m.fill(0, 0, ZO_PAINT_CUT, &rect);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, ZO_ERR_IMAGE_ALLOC);
  EXPECT_EQ(m.bytes, before);
  EXPECT_EQ(rect.width, 0);
}

// Bounding box through the exported dispatcher.
struct Box {
  // Every output starts at -7, so an output that the dispatcher leaves alone stays recognisable.
  int x = -7, w = -7, y = -7, h = -7, a = -7, b = -7;
  int run(int is16, const void* plane, int stride, int width, int height, bool counts = true)
  {
    // The last two values are the background values: 255 (keep) is counted in `a` and 1 (cut) in
    // `b`. Passing null count pointers asks for no counts.
    return zoMaskBBox(is16, plane, stride, width, height, &x, &w, &y, &h, counts ? &a : nullptr,
                      counts ? &b : nullptr, 0, 255, 1);
  }
};

TEST(MaskBBox, MarksOnlyGiveAnEmptyBox)
{
  // The plane holds only keep and cut marks, so no pixel is foreground: the box is zeroed and both
  // counts are -1.
  Map m(40, 30, 255);
  for (int x = 0; x < 40; x += 3) m.at(x, 7) = 1;
  Box box;
  EXPECT_EQ(box.run(0, m.bytes.data(), m.stride, 40, 30), ZO_OK);
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.w, 0);
  EXPECT_EQ(box.y, 0);
  EXPECT_EQ(box.h, 0);
  EXPECT_EQ(box.a, -1);
  EXPECT_EQ(box.b, -1);
  // Without count pointers the box is still written and nothing else is touched.
  Box noCounts;
  EXPECT_EQ(noCounts.run(0, m.bytes.data(), m.stride, 40, 30, false), ZO_OK);
  EXPECT_EQ(noCounts.h, 0);
  EXPECT_EQ(noCounts.a, -7);
}

TEST(MaskBBox, EnclosesFreePixelsWithAMarginAndCountsMarks)
{
  Map m(200, 200, 255);
  // The lone band pixel at (50,50) gives a box from 50 - 12 = 38 to 50 + 12 = 62, which is 25 wide
  // and 25 high (at least 24, so not empty). The five cut marks at (40..44, 45) lie inside it, so
  // keep = 625 - 1 - 5.
  m.at(50, 50) = 126;
  for (int x = 40; x < 45; ++x) m.at(x, 45) = 1;
  Box box;
  ASSERT_EQ(box.run(0, m.bytes.data(), m.stride, 200, 200), ZO_OK);
  EXPECT_EQ(box.x, 38);
  EXPECT_EQ(box.w, 25);
  EXPECT_EQ(box.y, 38);
  EXPECT_EQ(box.h, 25);
  EXPECT_EQ(box.a, 25 * 25 - 1 - 5);
  EXPECT_EQ(box.b, 5);

  // The 16-bit form compares with the values times 128 and finds the same box.
  std::vector<uint16_t> wide(200 * 201, 255 * 128);
  wide[50 * 201 + 50] = 126 * 128;
  Box box16;
  ASSERT_EQ(box16.run(1, wide.data(), 201 * 2, 200, 200), ZO_OK);
  EXPECT_EQ(box16.x, 38);
  EXPECT_EQ(box16.w, 25);
  EXPECT_EQ(box16.y, 38);
  EXPECT_EQ(box16.h, 25);
  EXPECT_EQ(box16.a, 25 * 25 - 1);
  EXPECT_EQ(box16.b, 0);

  // Background values beyond any sample make every sample foreground.
  int32_t x, w, y, h, a, b;
  // INT_MAX and INT_MIN match no sample, so every pixel is foreground: the box is the whole plane
  // and no pixel is counted as background.
  ASSERT_EQ(
      zoMaskBBox(1, wide.data(), 201 * 2, 200, 200, &x, &w, &y, &h, &a, &b, 0, INT_MAX, INT_MIN),
      ZO_OK);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(a, 0);
}

TEST(MaskBBox, FreeColumnAtTheLeftEdgeKeepsItsMargin)
{
  Map m(100, 100, 1);
  // A band pixel in column 0 cannot get its left margin, so the box clips to columns 0..12 (width
  // 13). Moving it to column 1 gives 0..13 (width 14).
  m.at(0, 50) = 126;
  Box box;
  ASSERT_EQ(box.run(0, m.bytes.data(), m.stride, 100, 100), ZO_OK);
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.w, 13);  // columns 0 to 12, as for any other column near the edge
  EXPECT_EQ(box.y, 38);
  EXPECT_EQ(box.h, 25);
  m.at(0, 50) = 1;
  m.at(1, 50) = 126;
  ASSERT_EQ(box.run(0, m.bytes.data(), m.stride, 100, 100), ZO_OK);
  EXPECT_EQ(box.w, 14);
}

// A real trimap as a map: 255 keep, 0 cut (1), anything else the band (126).
cv::Mat mapFromTrimap(const std::string& path)
{
  const cv::Mat trimap = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (trimap.empty()) return {};
  cv::Mat map(trimap.size(), CV_8UC1);
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) {
      const uint8_t t = trimap.at<uint8_t>(y, x);
      map.at<uint8_t>(y, x) = t == 255 ? 255 : t == 0 ? 1 : 126;
    }
  return map;
}

TEST(MapEditingOnPhotos, BoxEnclosesTheBandAndBandFillFollowsConnectivity)
{
  const std::string dir = ZO_TEST_DATA_DIR "/alphamatting/trimap1/";
  int tried = 0;
  for (const char* name : {"GT01.png", "GT05.png", "GT13.png"}) {
    cv::Mat map = mapFromTrimap(dir + name);
    if (map.empty()) continue;
    ++tried;
    // The box holds every pixel of the band, 12 pixels beyond its extremes where the plane
    // allows.
    int32_t x, w, y, h, keep, cut;
    // map.step serves as the stride; the Mat owns its rows, and cv::imread plus the copy give one
    // byte per pixel.
    ASSERT_EQ(zoMaskBBox(0, map.data, static_cast<int32_t>(map.step), map.cols, map.rows, &x, &w,
                         &y, &h, &keep, &cut, 0, 255, 1),
              ZO_OK);
    const cv::Rect band = cv::boundingRect(map == 126);
    EXPECT_EQ(x, std::max(0, band.x - 12)) << name;
    EXPECT_EQ(y, std::max(0, band.y - 12)) << name;
    // The right and bottom edges are checked as exclusive ends clipped to the plane, the same way
    // as the left and top are clipped at 0.
    EXPECT_EQ(x + w, std::min(map.cols, band.x + band.width + 12)) << name;
    EXPECT_EQ(y + h, std::min(map.rows, band.y + band.height + 12)) << name;
    const cv::Mat inBox = map(cv::Rect(x, y, w, h));
    EXPECT_EQ(keep, cv::countNonZero(inBox == 255)) << name;
    EXPECT_EQ(cut, cv::countNonZero(inBox == 1)) << name;

    // A band fill seeded on a cut mark turns exactly its 8-connected cut area into band.
    cv::Point seed(-1, -1);
    // Finds the first cut pixel in row order. The inner break ends only the row, so the outer
    // condition seed.x < 0 stops the scan.
    for (int yy = 0; yy < map.rows && seed.x < 0; ++yy)
      for (int xx = 0; xx < map.cols; ++xx)
        if (map.at<uint8_t>(yy, xx) == 1) {
          seed = {xx, yy};
          break;
        }
    ASSERT_GE(seed.x, 0);
    cv::Mat labels;
    // The oracle is the 8-connected component of cut marks that contains the seed; only that
    // component turns into band.
    cv::connectedComponents(map == 1, labels, 8, CV_32S);
    const int area = labels.at<int>(seed);
    cv::Mat expected = map.clone();
    expected.setTo(126, labels == area);
    ZoRect rect{};
    ASSERT_EQ(zoFloodFillAlpha(map.data, static_cast<int32_t>(map.step), map.cols, map.rows, seed.x,
                               seed.y, 0, 0, ZO_PAINT_COMPUTE, 0, &rect),
              ZO_OK);
    EXPECT_EQ(cv::countNonZero(map != expected), 0) << name;
    EXPECT_EQ(rect.width, map.cols);
    EXPECT_EQ(rect.height, map.rows);
  }
  // Skips rather than passes when none of the trimap files exist under the data directory.
  if (tried == 0) GTEST_SKIP() << "no trimaps under " << dir;
}

}  // namespace
}  // namespace zo::ops
