#include "ops/views/view_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/prim/hls.h"
#include "solvers/test_hooks.h"
#include "zoipellix40.h"

namespace zo::ops {
namespace {

using Pixel = std::array<uint8_t, 4>;  // blue, green, red, alpha

// A view region of w x h 32-bit pixels and its map, both with row padding.
struct Scene {
  int width, height, viewStride, mapStride;
  std::vector<uint8_t> view, map;
  Scene(int w, int h, Pixel fill = {200, 200, 200, 77}, uint8_t mapFill = 126)
      : width(w),
        height(h),
        viewStride(4 * w + 8),
        mapStride(w + 5),
        view(static_cast<size_t>(viewStride) * h, 0xEE),
        map(static_cast<size_t>(mapStride) * h, 0xDD)
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        setPixel(x, y, fill);
        mapAt(x, y) = mapFill;
      }
  }
  uint8_t* px(int x, int y) { return &view[static_cast<size_t>(y) * viewStride + 4 * x]; }
  Pixel pixel(int x, int y) { return {px(x, y)[0], px(x, y)[1], px(x, y)[2], px(x, y)[3]}; }
  void setPixel(int x, int y, Pixel p) { std::copy(p.begin(), p.end(), px(x, y)); }
  uint8_t& mapAt(int x, int y) { return map[static_cast<size_t>(y) * mapStride + x]; }

  int show(int mode, const uint8_t* bg = nullptr, bool checker = false, float zoom = 1.0f,
           int left = 0, int top = 0, int upper = 255, int lower = 0, float blur = 0.0f,
           int shift = 0)
  {
    return zoShowImageAlpha(view.data(), viewStride, width, height, left, top, blur, zoom,
                            map.data(), mapStride, upper, lower, shift, mode, bg, checker);
  }
};

const uint8_t kGreyBackground[3] = {100, 100, 100};

TEST(ShowImageAlpha, ModesOutsideOneToSixDrawNothingAndNoModeChangesTheMap)
{
  for (int mode : {0, 7, -1, 1000}) {
    Scene s(5, 4);
    const auto before = s.view;
    EXPECT_EQ(s.show(mode, kGreyBackground), ZO_OK);
    EXPECT_EQ(s.view, before) << "mode " << mode;
  }
  for (int mode = 0; mode <= 6; ++mode) {
    for (bool checker : {false, true}) {
      Scene s(6, 5);
      std::mt19937 rng(mode);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) s.mapAt(x, y) = static_cast<uint8_t>(rng());
      const auto map = s.map;
      EXPECT_EQ(s.show(mode, kGreyBackground, checker, 1.0f, 0, 0, 200, 50, 1.0f, 3), ZO_OK);
      EXPECT_EQ(s.map, map) << "mode " << mode;
      // Padding bytes past each view row stay as they were.
      for (int y = 0; y < 5; ++y)
        for (int i = 24; i < s.viewStride; ++i)
          ASSERT_EQ(s.view[static_cast<size_t>(y) * s.viewStride + i], 0xEE);
    }
  }
}

TEST(ShowImageAlpha, TrimapViewsColourEachMapClass)
{
  struct Case {
    uint8_t m;
    Pixel tinted;
    Pixel flat;
  };
  const Case cases[] = {
      {255, {175, 255, 175, 77}, {0, 255, 0, 255}},
      {126, {255, 175, 175, 77}, {255, 0, 0, 255}},
      {3, {175, 255, 255, 77}, {255, 0, 0, 255}},
      {1, {175, 175, 255, 77}, {255, 0, 0, 255}},  // the flat view shows a cut mark as blue
      {0, {255, 175, 175, 77}, {0, 0, 255, 255}},  // a computed 0 as red
  };
  for (const Case& c : cases) {
    Scene tinted(2, 2, {200, 200, 200, 77}, c.m);
    tinted.show(ZO_VIEW_TRIMAP);
    EXPECT_EQ(tinted.pixel(1, 1), c.tinted) << int(c.m);
    Scene flat(2, 2, {200, 200, 200, 77}, c.m);
    flat.show(ZO_VIEW_FLAT_TRIMAP);
    EXPECT_EQ(flat.pixel(1, 1), c.flat) << int(c.m);
  }
  // The darkening is round(7 x / 8): 8 gives 7, 9 gives 8 (7.875), 10 gives 9 (8.75).
  Scene dark(3, 1, {8, 9, 10, 0}, 255);
  dark.show(ZO_VIEW_TRIMAP);
  EXPECT_EQ(dark.pixel(0, 0), (Pixel{7, 93, 9, 0}));
}

TEST(ShowImageAlpha, KeepViewOverSolidColour)
{
  Scene opaque(2, 1, {255, 255, 255, 3}, 255);
  opaque.show(ZO_VIEW_KEEP, kGreyBackground);
  EXPECT_EQ(opaque.pixel(0, 0), (Pixel{254, 254, 254, 255}));

  Scene clear(2, 1, {255, 255, 255, 3}, 0);
  const uint8_t rgb[3] = {100, 30, 250};  // red, green, blue
  clear.show(ZO_VIEW_KEEP, rgb);
  // round(b 255 / 256): 100 -> 100, 30 -> 30, 250 -> 249 (249.02).
  EXPECT_EQ(clear.pixel(1, 0), (Pixel{249, 30, 100, 255}));
}

TEST(ShowImageAlpha, CutViewIsTheKeepViewOfTheInvertedMask)
{
  std::mt19937 rng(9);
  Scene keep(16, 8), cut(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const Pixel p{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      keep.setPixel(x, y, p);
      cut.setPixel(x, y, p);
      const uint8_t a = static_cast<uint8_t>(rng());
      keep.mapAt(x, y) = a;
      cut.mapAt(x, y) = static_cast<uint8_t>(255 - a);
    }
  for (bool checker : {false, true}) {
    Scene k = keep, c = cut;
    k.show(ZO_VIEW_KEEP, kGreyBackground, checker, 2.0f, 3, 5);
    c.show(ZO_VIEW_CUT, kGreyBackground, checker, 2.0f, 3, 5);
    // The solid composition is integer arithmetic and matches exactly; over the
    // checkerboard 1 - a and a are formed in single precision, so truncation may differ
    // by one level.
    for (size_t i = 0; i < k.view.size(); ++i)
      ASSERT_NEAR(k.view[i], c.view[i], checker ? 1 : 0) << "checker " << checker;
    Scene alt = keep;
    alt.show(ZO_VIEW_KEEP_ALT, kGreyBackground, checker, 2.0f, 3, 5);
    EXPECT_EQ(alt.view, k.view);
  }
}

TEST(ShowImageAlpha, CheckerboardSquaresFollowTheZoomAndJoinAcrossRegions)
{
  struct Case {
    float zoom;
    int side;
  };
  for (const Case c :
       {Case{1.0f, 8}, Case{4.0f, 3}, Case{16.0f, 3}, Case{0.25f, 32}, Case{2.0f, 4}}) {
    Scene s(70, 70, {10, 20, 30, 40}, 0);
    s.show(ZO_VIEW_KEEP, nullptr, true, c.zoom);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 70; ++x) {
        const uint8_t v = ((x / c.side) % 2 == (y / c.side) % 2) ? 255 : 160;
        ASSERT_EQ(s.pixel(x, y), (Pixel{v, v, v, 40})) << c.zoom << " " << x << "," << y;
      }
  }
  // The same image drawn as one region or as two regions gives the same pixels.
  Scene whole(20, 12, {10, 20, 30, 40}, 90);
  whole.show(ZO_VIEW_KEEP, nullptr, true, 0.5f, 7, 3);
  Scene partA(9, 12, {10, 20, 30, 40}, 90), partB(11, 12, {10, 20, 30, 40}, 90);
  partA.show(ZO_VIEW_KEEP, nullptr, true, 0.5f, 7, 3);
  partB.show(ZO_VIEW_KEEP, nullptr, true, 0.5f, 16, 3);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(whole.pixel(x, y), x < 9 ? partA.pixel(x, y) : partB.pixel(x - 9, y));
  // An opaque alpha leaves the image exactly as it was.
  Scene opaque(5, 5, {10, 20, 30, 40}, 255);
  opaque.show(ZO_VIEW_KEEP, nullptr, true);
  EXPECT_EQ(opaque.pixel(2, 2), (Pixel{10, 20, 30, 40}));
}

TEST(ShowImageAlpha, CheckerSideForDegenerateZooms)
{
  EXPECT_EQ(checkerSquareSide(1.0f), 8);
  EXPECT_EQ(checkerSquareSide(2.0f), 4);
  EXPECT_EQ(checkerSquareSide(2.5f), 3);  // 3.2 -> 3
  EXPECT_EQ(checkerSquareSide(2.7f), 3);  // 2.96 is not above 3
  EXPECT_EQ(checkerSquareSide(-1.0f), 3);
  EXPECT_EQ(checkerSquareSide(std::numeric_limits<float>::quiet_NaN()), 3);
  EXPECT_EQ(checkerSquareSide(0.0f), kMaxCheckerSquare);
  EXPECT_EQ(checkerSquareSide(1e-30f), kMaxCheckerSquare);
  Scene s(4, 4, {1, 2, 3, 4}, 0);
  EXPECT_EQ(s.show(ZO_VIEW_KEEP, nullptr, true, 0.0f), ZO_OK);
  EXPECT_EQ(s.pixel(3, 3), (Pixel{255, 255, 255, 4}));
}

TEST(ShowImageAlpha, MaskViewShowsTheShapedAlphaAsGrey)
{
  Scene s(4, 1);
  const uint8_t values[4] = {1, 126, 255, 60};
  for (int x = 0; x < 4; ++x) s.mapAt(x, 0) = values[x];
  Scene raw = s;
  raw.show(ZO_VIEW_MASK);
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(raw.pixel(x, 0), (Pixel{values[x], values[x], values[x], 255}));
  s.show(ZO_VIEW_MASK, nullptr, false, 1.0f, 0, 0, 200, 50);
  // Stretched by f = 54: round((v - 50) 54 / 32), saturated.
  const uint8_t stretched[4] = {0, 128, 255, 17};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(s.pixel(x, 0), (Pixel{stretched[x], stretched[x], stretched[x], 255}));
}

TEST(ShowImageAlpha, WorkPlaneThatCannotBeAllocatedPassesTheIntegerAndKeepsTheView)
{
  zo::test_hooks::ScopedTestHooks hooks;
  Scene s(6, 4, {1, 2, 3, 4}, 90);
  const auto view = s.view;
  zo::test_hooks::failNextImageAllocations(1);
  int thrown = 0;
  try {
    s.show(ZO_VIEW_KEEP, kGreyBackground);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, ZO_ERR_IMAGE_ALLOC);
  EXPECT_EQ(s.view, view);
}

TEST(ShowKeepBlend, BlendsColourBytesAndKeepsAlpha)
{
  Scene view(3, 2, {10, 200, 60, 9});
  Scene colours(3, 2, {250, 0, 60, 99});
  auto blend = [&](Scene& v, float r) {
    zoShowKeepBlend(v.view.data(), v.viewStride, 3, 2, colours.view.data(), colours.viewStride, r,
                    nullptr, 0);
  };
  Scene zero = view;
  blend(zero, 0.0f);
  EXPECT_EQ(zero.view, view.view);
  Scene one = view;
  blend(one, 1.0f);
  EXPECT_EQ(one.pixel(2, 1), (Pixel{250, 0, 60, 9}));
  Scene part = view;
  blend(part, 0.25f);
  const Pixel p = part.pixel(0, 0);
  EXPECT_EQ(p[0], 70);   // 10 * 0.75 + 250 * 0.25
  EXPECT_EQ(p[1], 150);  // 200 * 0.75
  EXPECT_GE(p[2], 59);   // equal values may lose one level to truncation
  EXPECT_LE(p[2], 60);
  EXPECT_EQ(p[3], 9);
}

// Saturation byte of the 8-bit HLS model of a pixel (bytes 0 to 2).
int saturationOf(const Pixel& p)
{
  uint8_t hls[3];
  zo::prim::rgbToHlsPixel(p.data(), hls);
  return hls[2];
}

TEST(Desaturation, LowersSaturationByAlphaAndKeepsMarks)
{
  const Pixel colour{40, 90, 220, 123};
  Scene s(4, 1, colour);
  s.mapAt(0, 0) = 0;    // transparent: fully desaturated at amount 1
  s.mapAt(1, 0) = 255;  // keep mark
  s.mapAt(2, 0) = 1;    // cut mark
  s.mapAt(3, 0) = 254;  // nearly opaque: (254 / 255)^4 of the saturation stays
  const auto map = s.map;
  ASSERT_EQ(zoDesaturation(s.view.data(), s.viewStride, 4, 1, s.map.data(), s.mapStride, 1.0f),
            ZO_OK);
  const Pixel grey = s.pixel(0, 0);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_NEAR(grey[0], (40 + 220) / 2, 1);
  // The marks keep their bytes exactly: no colour-space round trip where nothing changes.
  EXPECT_EQ(s.pixel(1, 0), colour);
  EXPECT_EQ(s.pixel(2, 0), colour);
  const Pixel nearlyOpaque = s.pixel(3, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(nearlyOpaque[c], colour[c], 4);
  EXPECT_EQ(nearlyOpaque[3], 123);
  EXPECT_NEAR(saturationOf(s.pixel(3, 0)), saturationOf(colour) * 0.984, 2);
  EXPECT_EQ(s.map, map);

  // Half the amount over transparent alpha keeps about half the saturation.
  Scene half(1, 1, colour, 0);
  zoDesaturation(half.view.data(), half.viewStride, 1, 1, half.map.data(), half.mapStride, 0.5f);
  EXPECT_NEAR(saturationOf(half.pixel(0, 0)), saturationOf(colour) / 2, 2);
}

// Pixels whose saturation cannot change keep their exact bytes at every amount: the user's
// marks (odd map values) and greys. The 8-bit round trip through the colour space would move
// colours such as these by a level or more.
TEST(Desaturation, PixelsWhoseSaturationStaysKeepTheirBytes)
{
  const Pixel colours[] = {{13, 201, 77, 255}, {250, 3, 129, 0}, {90, 90, 90, 17},
                           {101, 100, 100, 255}, {1, 2, 254, 200}, {37, 180, 181, 255}};
  const int n = static_cast<int>(std::size(colours));
  for (const float amount : {0.01f, 1.0f}) {
    for (const uint8_t m : {uint8_t(255), uint8_t(1), uint8_t(3), uint8_t(0), uint8_t(128)}) {
      Scene s(n, 1, colours[0], m);
      for (int x = 0; x < n; ++x) s.setPixel(x, 0, colours[x]);
      ASSERT_EQ(zoDesaturation(s.view.data(), s.viewStride, n, 1, s.map.data(), s.mapStride,
                               amount),
                ZO_OK);
      int changed = 0;
      for (int x = 0; x < n; ++x) {
        const bool grey = colours[x][0] == colours[x][1] && colours[x][1] == colours[x][2];
        if ((m & 1) != 0 || grey) {
          EXPECT_EQ(s.pixel(x, 0), colours[x]) << "amount " << amount << " map " << int(m)
                                               << " pixel " << x;
        }
        changed += s.pixel(x, 0) != colours[x];
        EXPECT_EQ(s.pixel(x, 0)[3], colours[x][3]);
      }
      if (amount == 1.0f && m == 0) {
        EXPECT_EQ(changed, n - 1);
      }
    }
  }
}

// The saturation kept at amount 1 follows the fourth power of the alpha, across the alpha range:
// (m / 255)^4 of it for an even map value m (a square would keep 0.25 at 128, not 0.06).
TEST(Desaturation, KeptSaturationIsTheFourthPowerOfTheAlpha)
{
  const Pixel colour{40, 90, 220, 123};
  const int values[] = {64, 128, 160, 200, 230};
  Scene s(5, 1, colour);
  for (int x = 0; x < 5; ++x) s.mapAt(x, 0) = static_cast<uint8_t>(values[x]);
  ASSERT_EQ(zoDesaturation(s.view.data(), s.viewStride, 5, 1, s.map.data(), s.mapStride, 1.0f),
            ZO_OK);
  const int full = saturationOf(colour);
  for (int x = 0; x < 5; ++x) {
    const double a = values[x] / 255.0;
    EXPECT_NEAR(saturationOf(s.pixel(x, 0)), full * a * a * a * a, 3) << "map " << values[x];
  }
}

// A large image, desaturated by bands of rows over the team, gets the bytes of one row at a time.
TEST(Desaturation, LargeImagesGiveTheBytesOfRowByRowCalls)
{
  const int w = 613, h = 517;
  cv::Mat image(h, w, CV_8UC4), map(h, w, CV_8UC1);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng()), 255);
      map.at<uint8_t>(y, x) = static_cast<uint8_t>(rng());
    }
  cv::Mat rows = image.clone();
  ASSERT_EQ(zoDesaturation(image.data, static_cast<int>(image.step), w, h, map.data,
                           static_cast<int>(map.step), 0.7f),
            ZO_OK);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(zoDesaturation(rows.ptr<uint8_t>(y), static_cast<int>(rows.step), w, 1,
                             map.ptr<uint8_t>(y), static_cast<int>(map.step), 0.7f),
              ZO_OK);
  EXPECT_EQ(cv::norm(image, rows, cv::NORM_INF), 0.0);
}

TEST(ShowImageAlpha, KeepAndCutViewsComposeAPhotoByItsAlpha)
{
  const std::string dir = ZO_TEST_DATA_DIR "/alphamatting/";
  const cv::Mat photo = cv::imread(dir + "image/GT04.png", cv::IMREAD_COLOR);
  const cv::Mat gt = cv::imread(dir + "gt/GT04.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty() || gt.empty()) GTEST_SKIP() << "no photo under " << dir;
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  const uint8_t rgb[3] = {30, 200, 90};
  const int background[3] = {90, 200, 30};  // blue, green, red
  for (int mode : {ZO_VIEW_KEEP, ZO_VIEW_CUT}) {
    cv::Mat view = bgra.clone();
    cv::Mat map = gt.clone();
    ASSERT_EQ(
        zoShowImageAlpha(view.data, static_cast<int>(view.step), view.cols, view.rows, 0, 0, 0.0f,
                         1.0f, map.data, static_cast<int>(map.step), 255, 0, 0, mode, rgb, 0),
        ZO_OK);
    // The view is the photo composed over the colour, a F + (1 - a) B, to within the
    // rounding of the two 8-bit products (scaled by 1/256 rather than 1/255).
    int worst = 0;
    for (int y = 0; y < view.rows; ++y)
      for (int x = 0; x < view.cols; ++x) {
        const int a = mode == ZO_VIEW_KEEP ? gt.at<uint8_t>(y, x) : 255 - gt.at<uint8_t>(y, x);
        for (int c = 0; c < 3; ++c) {
          const double ideal =
              (bgra.at<cv::Vec4b>(y, x)[c] * a + background[c] * (255 - a)) / 255.0;
          worst = std::max(
              worst, static_cast<int>(std::ceil(std::abs(view.at<cv::Vec4b>(y, x)[c] - ideal))));
        }
        ASSERT_EQ(view.at<cv::Vec4b>(y, x)[3], 255);
      }
    EXPECT_LE(worst, 2) << "mode " << mode;
    EXPECT_EQ(cv::countNonZero(map != gt), 0);
  }
}

// Large views split their loops by rows over the thread team: one thread and several give the same
// bytes in every mode that composes or shows the alpha, and in the keep blend.
TEST(ShowImageAlpha, OneAndSeveralThreadsGiveTheSameBytes)
{
  const int w = 700, h = 450;  // above the size that splits the rows
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> byte(0, 255);
  Scene scene(w, h);
  Scene colours(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      scene.setPixel(x, y, {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 255});
      colours.setPixel(x, y, {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 7});
      // A disc of keep with a soft rim over a cut background.
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      scene.mapAt(x, y) = d < 150 ? 255 : d < 190 ? uint8_t(2 * int((190 - d) * 3.1)) : 0;
    }
  struct Case {
    int mode;
    bool checker;
    const char* name;
  };
  const Case cases[] = {{ZO_VIEW_KEEP, false, "keep"}, {ZO_VIEW_KEEP, true, "keep checker"},
                        {ZO_VIEW_CUT, false, "cut"},   {ZO_VIEW_CUT, true, "cut checker"},
                        {ZO_VIEW_MASK, false, "mask"}, {ZO_VIEW_KEEP_ALT, true, "keep alt"}};
  const int saved = omp_get_max_threads();
  const int several = std::max(saved, 4);
  auto render = [&](int threads, const Case& c) {
    omp_set_num_threads(threads);
    Scene s = scene;
    EXPECT_EQ(s.show(c.mode, kGreyBackground, c.checker, 0.7f, 13, 5, 230, 20, 2.5f, 1), ZO_OK);
    zoShowKeepBlend(s.view.data(), s.viewStride, w, h, colours.view.data(), colours.viewStride,
                    0.35f, nullptr, 0);
    omp_set_num_threads(saved);
    return s.view;
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> one = render(1, c);
    EXPECT_NE(one, scene.view) << c.name;
    EXPECT_EQ(render(several, c), one) << c.name;
    EXPECT_EQ(render(3, c), one) << c.name;
  }
}

}  // namespace
}  // namespace zo::ops
