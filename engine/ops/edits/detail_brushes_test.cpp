// Tests of the hair brush and the colour-range brush, through the exported entries, plus the
// hair brush's two-colour alpha model on its own.
#include "ops/edits/detail_brushes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zoipellix40.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A picture of w x h pixels: a 32-bit colour plane (blue, green, red, alpha) and a map, both
// allocated to exactly their size so that AddressSanitizer sees any access past their ends.
struct Picture {
  int w, h;
  std::vector<uint8_t> image;
  std::vector<uint8_t> map;

  Picture(int width, int height, Rgb fill, uint8_t mapValue)
      : w(width),
        h(height),
        image(size_t(width) * height * 4),
        map(size_t(width) * height, mapValue)
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) setColour(x, y, fill);
  }

  void setColour(int x, int y, Rgb c)
  {
    uint8_t* p = &image[(size_t(y) * w + x) * 4];
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 255;
  }
  Rgb colour(int x, int y) const
  {
    const uint8_t* p = &image[(size_t(y) * w + x) * 4];
    return {p[2], p[1], p[0]};
  }
  uint8_t& at(int x, int y) { return map[size_t(y) * w + x]; }

  // A request over the region at (rx, ry) of rw x rh pixels, planes at the region's origin;
  // the extent fields carry (ew, eh), which a caller may set to the region's or the picture's
  // size.
  ZOPSStructMsk2 request(int rx, int ry, int rw, int rh, int ew, int eh)
  {
    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = &image[(size_t(ry) * w + rx) * 4];
    req.imageStride = w * 4;
    req.map = &map[size_t(ry) * w + rx];
    req.mapStride = w;
    req.width = ew;
    req.height = eh;
    req.roiX = rx;
    req.roiY = ry;
    req.roiWidth = rw;
    req.roiHeight = rh;
    return req;
  }
  ZOPSStructMsk2 request() { return request(0, 0, w, h, w, h); }
};

Rgb mix(Rgb f, Rgb b, double a)
{
  auto m = [a](uint8_t fc, uint8_t bc) {
    return static_cast<uint8_t>(std::lround(a * fc + (1.0 - a) * bc));
  };
  return {m(f.r, b.r), m(f.g, b.g), m(f.b, b.b)};
}

// The two-colour alpha of colour p between background b and foreground f, in double, as bytes.
int referenceAlpha(Rgb p, Rgb f, Rgb b)
{
  const double ab[3] = {double(f.r) - b.r, double(f.g) - b.g, double(f.b) - b.b};
  const double pb[3] = {double(p.r) - b.r, double(p.g) - b.g, double(p.b) - b.b};
  const double a = (pb[0] * ab[0] + pb[1] * ab[1] + pb[2] * ab[2]) /
                   (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
  return static_cast<int>(std::lround(255.0 * std::clamp(a, 0.0, 1.0)));
}

// Stroke pixels as the line drawer paints them, limited to the rectangle the brush works in.
cv::Mat strokeMask(int w, int h, cv::Point p0, cv::Point p1, int r, cv::Rect box)
{
  cv::Mat full(h, w, CV_8UC1, cv::Scalar(0));
  cv::line(full, p0, p1, cv::Scalar(255), 2 * r + 1, cv::LINE_8, 0);
  cv::Mat limited(h, w, CV_8UC1, cv::Scalar(0));
  full(box).copyTo(limited(box));
  return limited;
}

// The brush's box: the segment's bounding box grown by r, clipped to w x h.
cv::Rect brushBox(int w, int h, cv::Point p0, cv::Point p1, int r)
{
  auto clip = [](int64_t v, int size) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, size - 1));
  };
  const int bx = clip(int64_t{std::min(p0.x, p1.x)} - r, w);
  const int by = clip(int64_t{std::min(p0.y, p1.y)} - r, h);
  const int ex = clip(int64_t{std::max(p0.x, p1.x)} + r, w);
  const int ey = clip(int64_t{std::max(p0.y, p1.y)} + r, h);
  return cv::Rect(bx, by, ex - bx + 1, ey - by + 1);
}

const Rgb kFore{200, 60, 30};
const Rgb kBack{20, 90, 160};

// ---- The two-colour alpha model --------------------------------------------------------------

TEST(CompAlphaMapHair, GivesBackTheMixOfComposedColoursAndClampsBeyondTheEnds)
{
  const Rgb fore{180, 120, 60};
  const Rgb back{60, 100, 140};
  // Row 0: aF + (1 - a)B for a = 0, 0.1, ..., 1; row 1: colours beyond either end of the line
  // and off it; row 2 lies outside the stroke.
  const int w = 11, h = 3, stride = 40, maskStride = 16, mapStride = 13;
  std::vector<uint8_t> bgr(size_t(stride) * h, 0);
  std::vector<uint8_t> mask(size_t(maskStride) * h, 0);
  std::vector<uint8_t> map(size_t(mapStride) * h, 126);
  auto put = [&](int x, int y, Rgb c) {
    uint8_t* p = &bgr[size_t(y) * stride + x * 3];
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  };
  for (int x = 0; x < w; ++x) put(x, 0, mix(fore, back, x / 10.0));
  const Rgb beyondFore = mix(fore, back, 1.5);   // (240, 130, 20)
  const Rgb beyondBack = mix(fore, back, -0.5);  // (0, 90, 180)
  const Rgb offLine{120, 200, 100};
  put(0, 1, beyondFore);
  put(1, 1, beyondBack);
  put(2, 1, offLine);
  for (int x = 0; x < w; ++x) put(x, 2, fore);
  for (int y = 0; y < 2; ++y) std::fill_n(&mask[size_t(y) * maskStride], w, 255);
  mask[size_t(1) * maskStride + 5] = 0;  // one pixel of row 1 off the stroke

  ASSERT_EQ(0, CompAlphaMapHair(bgr.data(), stride, w, h, mask.data(), maskStride, map.data(),
                                mapStride, &fore.r, &back.r));

  for (int x = 0; x < w; ++x) {
    const int got = map[size_t(x)];
    EXPECT_NEAR(got, 255.0 * x / 10.0, 2.0) << "a = " << x / 10.0;
    EXPECT_NEAR(got, referenceAlpha(mix(fore, back, x / 10.0), fore, back), 1.0) << x;
  }
  EXPECT_EQ(0, map[0]);     // the background colour itself
  EXPECT_EQ(255, map[10]);  // the foreground colour itself
  EXPECT_EQ(255, map[size_t(mapStride) + 0]);
  EXPECT_EQ(0, map[size_t(mapStride) + 1]);
  EXPECT_NEAR(map[size_t(mapStride) + 2], referenceAlpha(offLine, fore, back), 1.0);
  EXPECT_EQ(126, map[size_t(mapStride) + 5]);
  for (int x = 0; x < w; ++x) EXPECT_EQ(126, map[size_t(2) * mapStride + x]) << x;
  // Padding bytes past each row's width are not touched.
  for (int y = 0; y < h; ++y) EXPECT_EQ(126, map[size_t(y) * mapStride + w]) << y;
}

TEST(CompAlphaMapHair, EqualColoursLeaveTheMapAlone)
{
  std::vector<uint8_t> bgr(4 * 3, 50), mask(4, 255), map(4, 126);
  EXPECT_EQ(-1, CompAlphaMapHair(bgr.data(), 12, 4, 1, mask.data(), 4, map.data(), 4, &kFore.r,
                                 &kFore.r));
  EXPECT_EQ(std::vector<uint8_t>(4, 126), map);
}

// ---- Hair brush -------------------------------------------------------------------------------

// Foreground on the left, background on the right, and a thin strand in the background: a column
// composed at 0.6 with soft columns at 0.3 either side.
Picture hairPhoto()
{
  Picture pic(40, 16, kBack, ZO_MAP_COMPUTE);
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x <= 11; ++x) pic.setColour(x, y, kFore);
    pic.setColour(23, y, mix(kFore, kBack, 0.3));
    pic.setColour(24, y, mix(kFore, kBack, 0.6));
    pic.setColour(25, y, mix(kFore, kBack, 0.3));
  }
  return pic;
}

TEST(HairSelect, FixesFlatColoursAndTheStrandsPeakAndLeavesSlopesAndOtherPixels)
{
  Picture pic = hairPhoto();
  // User marks: two under the stroke on the strand's slopes, one far from the stroke.
  pic.at(23, 8) = ZO_MAP_CUT;
  pic.at(25, 7) = ZO_MAP_KEEP;
  pic.at(30, 0) = ZO_MAP_KEEP;
  const Picture before = pic;

  ZOPSStructMsk2 req = pic.request();
  req.colorA = &kFore.r;
  req.colorB = &kBack.r;
  const cv::Point p0(2, 8), p1(37, 8);
  const int r = 2;
  ASSERT_EQ(ZO_OK, zoHairSelect(&req, p0.x, p0.y, p1.x, p1.y, r));

  const cv::Mat stroke = strokeMask(pic.w, pic.h, p0, p1, r, brushBox(pic.w, pic.h, p0, p1, r));
  int fixedForeground = 0, fixedBackground = 0, strandFixed = 0;
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x < pic.w; ++x) {
      const int got = pic.map[size_t(y) * pic.w + x];
      const int old = before.map[size_t(y) * pic.w + x];
      if (stroke.at<uint8_t>(y, x) == 0) {
        EXPECT_EQ(old, got) << "off the stroke at " << x << "," << y;
      } else if (x <= 11) {
        EXPECT_EQ(255, got) << x << "," << y;
        ++fixedForeground;
      } else if (x == 23 || x == 25) {
        EXPECT_EQ(old, got) << "slope at " << x << "," << y;
      } else if (x == 24) {
        EXPECT_EQ(1, got & 1) << y;
        EXPECT_NEAR(referenceAlpha(pic.colour(x, y), kFore, kBack), got, 1.0) << y;
        ++strandFixed;
      } else {
        EXPECT_EQ(1, got) << x << "," << y;
        ++fixedBackground;
      }
    }
  }
  EXPECT_GT(fixedForeground, 0);
  EXPECT_GT(fixedBackground, 0);
  EXPECT_GT(strandFixed, 0);
}

TEST(HairSelect, MarksTheAntiDiagonalOfTheSegmentsBox)
{
  Picture pic(16, 16, kFore, ZO_MAP_COMPUTE);
  ZOPSStructMsk2 req = pic.request();
  req.colorA = &kFore.r;
  req.colorB = &kBack.r;
  ASSERT_EQ(ZO_OK, zoHairSelect(&req, 0, 10, 10, 0, 0));
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x)
      EXPECT_EQ(x + y == 10 && x <= 10 ? 255 : ZO_MAP_COMPUTE, pic.at(x, y)) << x << "," << y;
}

TEST(HairSelect, DegenerateRequestsChangeNothing)
{
  const Rgb other{1, 2, 3};
  struct Case {
    const char* what;
    int x0, y0, x1, y1, r;
    int width, height;  // extent fields; the region fields stay 0
    const Rgb* fore;
    const Rgb* back;
    int32_t result;
  };
  const Case cases[] = {
      {"negative x", -1, 3, 5, 3, 1, 12, 10, &kFore, &kBack, ZO_OK},
      {"negative y", 2, 3, 5, -1, 1, 12, 10, &kFore, &kBack, ZO_OK},
      {"x at the width", 2, 3, 12, 3, 1, 12, 10, &kFore, &kBack, ZO_OK},
      {"y at the height", 2, 10, 5, 3, 1, 12, 10, &kFore, &kBack, ZO_OK},
      {"equal colours", 2, 3, 5, 3, 1, 12, 10, &other, &other, ZO_OK},
      {"width 0", 0, 0, 0, 0, 1, 0, 10, &kFore, &kBack, ZO_OK},
      {"height 0", 0, 0, 0, 0, 1, 12, 0, &kFore, &kBack, ZO_OK},
      {"negative width", 0, 0, 0, 0, 1, -12, 10, &kFore, &kBack, ZO_ERR_BAD_ARGUMENT},
      {"negative radius", 2, 3, 5, 3, -1, 12, 10, &kFore, &kBack, ZO_ERR_BAD_ARGUMENT},
      {"radius too large", 2, 3, 5, 3, 16384, 12, 10, &kFore, &kBack, ZO_ERR_BAD_ARGUMENT},
      {"no foreground colour", 2, 3, 5, 3, 1, 12, 10, nullptr, &kBack, ZO_ERR_BAD_ARGUMENT},
      {"no background colour", 2, 3, 5, 3, 1, 12, 10, &kFore, nullptr, ZO_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    Picture pic(12, 10, kFore, ZO_MAP_COMPUTE);
    ZOPSStructMsk2 req = pic.request(0, 0, 0, 0, c.width, c.height);
    req.colorA = c.fore ? &c.fore->r : nullptr;
    req.colorB = c.back ? &c.back->r : nullptr;
    EXPECT_EQ(c.result, zoHairSelect(&req, c.x0, c.y0, c.x1, c.y1, c.r)) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(pic.map.size(), ZO_MAP_COMPUTE), pic.map) << c.what;
  }
}

TEST(HairSelect, TheLargestRadiusCoversTheWholeExtent)
{
  Picture pic(12, 10, kBack, ZO_MAP_COMPUTE);
  ZOPSStructMsk2 req = pic.request();
  req.colorA = &kFore.r;
  req.colorB = &kBack.r;
  ASSERT_EQ(ZO_OK, zoHairSelect(&req, 5, 5, 6, 5, zo::ops::kMaxBrushRadius));
  EXPECT_EQ(std::vector<uint8_t>(pic.map.size(), ZO_MAP_CUT), pic.map);
}

// ---- Colour-range brush -----------------------------------------------------------------------

TEST(ColorRangeSelect, MarksExactlyTheFreeStrokePixelsWithinTheTolerance)
{
  const Rgb anchor{100, 50, 200};
  Picture base(30, 12, anchor, ZO_MAP_COMPUTE);
  base.setColour(10, 6, {103, 54, 200});  // squared distance 25
  base.setColour(12, 6, {104, 50, 200});  // squared distance 16
  base.setColour(14, 6, {200, 50, 100});  // red and blue swapped: far away
  base.at(16, 6) = ZO_MAP_KEEP;
  base.at(17, 6) = ZO_MAP_CUT;
  base.at(18, 6) = 127;  // fixed by the user
  base.at(19, 6) = 0;    // computed alpha: free
  base.at(20, 6) = 200;  // computed alpha: free
  const cv::Point p0(3, 6), p1(26, 6);
  const int r = 1;
  const cv::Mat stroke = strokeMask(base.w, base.h, p0, p1, r, brushBox(base.w, base.h, p0, p1, r));

  struct Case {
    int tolerance;
    int32_t keep;
    int mark;  // the value written, or -1 when nothing may change
  };
  const Case cases[] = {
      {0, 1, -1},   {5, 1, 255},     {6, 0, 1},       {5, 256, 1},
      {-6, 1, 255}, {46341, 1, 255}, {INT_MAX, 0, 1}, {INT_MIN, 1, 255},
  };
  for (const Case& c : cases) {
    Picture pic = base;
    ZOPSStructMsk2 req = pic.request();
    ASSERT_EQ(ZO_OK,
              zoColorRangeSelect(&req, p0.x, p0.y, p1.x, p1.y, r, &anchor.r, c.tolerance, c.keep));
    const int64_t limit = int64_t{c.tolerance} * c.tolerance;
    int changed = 0;
    for (int y = 0; y < pic.h; ++y) {
      for (int x = 0; x < pic.w; ++x) {
        const Rgb p = pic.colour(x, y);
        const int64_t d2 = (p.r - anchor.r) * (p.r - anchor.r) +
                           (p.g - anchor.g) * (p.g - anchor.g) +
                           (p.b - anchor.b) * (p.b - anchor.b);
        const int old = base.at(x, y);
        const bool hit = stroke.at<uint8_t>(y, x) != 0 && (old & 1) == 0 && d2 < limit;
        EXPECT_EQ(hit ? c.mark : old, pic.at(x, y))
            << "tolerance " << c.tolerance << " at " << x << "," << y;
        changed += hit;
      }
    }
    EXPECT_EQ(c.mark < 0, changed == 0) << "tolerance " << c.tolerance;
  }

  // Spot checks of the boundary and of the channel order.
  Picture pic = base;
  ZOPSStructMsk2 req = pic.request();
  ASSERT_EQ(ZO_OK, zoColorRangeSelect(&req, p0.x, p0.y, p1.x, p1.y, r, &anchor.r, 5, 1));
  EXPECT_EQ(ZO_MAP_COMPUTE, pic.at(10, 6));  // exactly at the tolerance
  EXPECT_EQ(255, pic.at(12, 6));
  EXPECT_EQ(ZO_MAP_COMPUTE, pic.at(14, 6));
  EXPECT_EQ(127, pic.at(18, 6));
  EXPECT_EQ(255, pic.at(19, 6));
  EXPECT_EQ(255, pic.at(20, 6));
  EXPECT_EQ(ZO_MAP_COMPUTE, pic.at(15, 0));  // off the stroke
}

TEST(ColorRangeSelect, SegmentsReachingOutsideAreClippedToTheExtent)
{
  const Rgb anchor{100, 50, 200};
  struct Case {
    cv::Point p0, p1;  // the segment given to the brush
    cv::Point q0, q1;  // the same line, nearer: drawn as the expected stroke
  };
  const Case cases[] = {
      {{-5, 4}, {8, 4}, {-5, 4}, {8, 4}},
      {{10, -7}, {10, 30}, {10, -7}, {10, 30}},
      {{INT_MIN, 6}, {INT_MAX, 6}, {-100, 6}, {100, 6}},
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {-100, -100}, {100, 100}},
      {{INT_MAX, 3}, {INT_MAX - 10, 3}, {INT_MAX, 3}, {INT_MAX - 10, 3}},
  };
  for (const Case& c : cases) {
    for (int r : {0, 2}) {
      Picture pic(24, 14, anchor, ZO_MAP_COMPUTE);
      ZOPSStructMsk2 req = pic.request();
      ASSERT_EQ(ZO_OK,
                zoColorRangeSelect(&req, c.p0.x, c.p0.y, c.p1.x, c.p1.y, r, &anchor.r, 10, 1));
      const cv::Mat expected =
          strokeMask(pic.w, pic.h, c.q0, c.q1, r, brushBox(pic.w, pic.h, c.p0, c.p1, r));
      for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x)
          EXPECT_EQ(expected.at<uint8_t>(y, x) ? 255 : ZO_MAP_COMPUTE, pic.at(x, y))
              << c.p0 << "-" << c.p1 << " r " << r << " at " << x << "," << y;
    }
  }
}

TEST(ColorRangeSelect, BadArgumentsAndEmptyExtentsChangeNothing)
{
  const Rgb anchor{100, 50, 200};
  Picture pic(12, 10, anchor, ZO_MAP_COMPUTE);
  const std::vector<uint8_t> untouched = pic.map;

  ZOPSStructMsk2 req = pic.request();
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(nullptr, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&req, 0, 0, 5, 5, 1, nullptr, 10, 1));
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&req, 0, 0, 5, 5, -1, &anchor.r, 10, 1));
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&req, 0, 0, 5, 5, 16384, &anchor.r, 10, 1));

  ZOPSStructMsk2 bad = req;
  bad.map = nullptr;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  bad = req;
  bad.image = nullptr;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  bad = req;
  bad.mapStride = pic.w - 1;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  bad = req;
  bad.imageStride = pic.w * 4 - 1;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  bad = req;
  bad.height = -1;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));
  bad = req;
  bad.roiWidth = -1;
  EXPECT_EQ(ZO_ERR_BAD_ARGUMENT, zoColorRangeSelect(&bad, 0, 0, 5, 5, 1, &anchor.r, 10, 1));

  for (auto [w, h] : {std::pair{0, 10}, std::pair{12, 0}}) {
    ZOPSStructMsk2 empty = pic.request(0, 0, 0, 0, w, h);
    EXPECT_EQ(ZO_OK, zoColorRangeSelect(&empty, 0, 0, 5, 5, 3, &anchor.r, 10, 1));
    EXPECT_EQ(ZO_OK, zoColorRangeSelect(&empty, -4, -4, -1, -1, 3, &anchor.r, 10, 1));
  }
  EXPECT_EQ(untouched, pic.map);
}

// ---- Both brushes on a region away from the picture's origin ------------------------------------

// The application hands over planes at the region's origin with the whole picture's size; the
// brushes must stay inside the region. The planes are allocated to their exact size, so a stroke
// running past the last row is an out-of-bounds access under AddressSanitizer; strokes running
// past a row's end land in pixels outside the region, which must keep their values.
TEST(DetailBrushes, StrokesAtEveryEdgeOfARegionStayInsideIt)
{
  const Rgb anchor = kFore;
  const int pw = 48, ph = 32;
  struct Region {
    int x, y, w, h;
  };
  // Reaching the picture's far corner, and inside the picture on every side.
  const Region regions[] = {{5, 5, pw - 5, ph - 5}, {7, 4, 20, 15}};
  for (const Region& rg : regions) {
    const int rw = rg.w, rh = rg.h;
    // Segments near and across each edge and corner, in region coordinates.
    const cv::Point segments[][2] = {
        {{0, 0}, {0, rh - 1}},
        {{rw - 1, 0}, {rw - 1, rh - 1}},
        {{0, 0}, {rw - 1, 0}},
        {{0, rh - 1}, {rw - 1, rh - 1}},
        {{rw - 1, rh - 1}, {rw - 1, rh - 1}},
        {{rw - 2, rh / 2}, {rw + 6, rh / 2}},
        {{rw / 2, rh - 2}, {rw / 2, rh + 6}},
        {{rw + 3, rh + 3}, {rw + 9, rh + 2}},
        {{-3, -3}, {2, 2}},
    };
    for (const auto& s : segments) {
      for (int r : {0, 3, 40}) {
        for (bool hair : {true, false}) {
          // The picture and the region hold the anchor colour everywhere, so every stroke pixel
          // the brushes reach is changed.
          Picture pic(pw, ph, anchor, ZO_MAP_COMPUTE);
          const Picture before = pic;
          for (int extent : {0, 1}) {
            // extent 0: the whole picture's size (the application), 1: the region's size.
            ZOPSStructMsk2 req = extent == 0 ? pic.request(rg.x, rg.y, rw, rh, pw, ph)
                                             : pic.request(rg.x, rg.y, 0, 0, rw, rh);
            req.colorA = &kFore.r;
            req.colorB = &kBack.r;
            const int32_t result =
                hair ? zoHairSelect(&req, s[0].x, s[0].y, s[1].x, s[1].y, r)
                     : zoColorRangeSelect(&req, s[0].x, s[0].y, s[1].x, s[1].y, r, &anchor.r, 5, 1);
            ASSERT_EQ(ZO_OK, result);
          }
          const cv::Rect region(rg.x, rg.y, rw, rh);
          bool marked = false;
          for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
              if (!region.contains(cv::Point(x, y))) {
                ASSERT_EQ(before.map[size_t(y) * pw + x], pic.at(x, y))
                    << (hair ? "hair" : "range") << " r " << r << " " << s[0] << "-" << s[1]
                    << " wrote outside the region at " << x << "," << y;
              } else {
                marked |= pic.at(x, y) == 255;
              }
            }
          // A segment with a point inside the region marks something there, unless the hair
          // brush refuses it for a point outside.
          const bool inside0 = region.contains(s[0] + region.tl());
          const bool inside1 = region.contains(s[1] + region.tl());
          const bool expectMarks = hair ? inside0 && inside1 : inside0 || inside1;
          if (expectMarks) {
            EXPECT_TRUE(marked) << (hair ? "hair" : "range") << " r " << r << " " << s[0] << "-"
                                << s[1];
          }
          if (hair && !expectMarks) {
            EXPECT_FALSE(marked) << "hair accepted a point outside the region " << s[0] << "-"
                                 << s[1];
          }
        }
      }
    }
  }
}

}  // namespace
