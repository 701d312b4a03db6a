// Shared-sample foreground separation: the ray geometry, the estimate on a composed photo, the
// edge cases as one table, and the failures.
#include "solvers/fb_shared_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "solvers/test_hooks.h"

namespace {

// A three-channel image, a mask (0: solve) and a map (255 foreground, 1 background sample).
struct Scene {
  int w, h, stride;
  std::vector<uint8_t> image, mask, map;
  Scene(int width, int height)
      : w(width),
        h(height),
        stride(3 * width + 2),
        image(static_cast<size_t>(stride) * height, 0),
        mask(static_cast<size_t>(width) * height, 1),
        map(static_cast<size_t>(width) * height, 0)
  {
  }
  uint8_t* px(int x, int y) { return &image[static_cast<size_t>(y) * stride + 3 * x]; }
  void set(int x, int y, const uint8_t c[3], uint8_t maskValue, uint8_t mapValue)
  {
    std::memcpy(px(x, y), c, 3);
    mask[y * w + x] = maskValue;
    map[y * w + x] = mapValue;
  }
  int run(FBSeperationSharedSample& f)
  {
    return f.extractF_SharedSample(image.data(), stride, w, h, mask.data(), w, map.data(), w);
  }
  int run()
  {
    FBSeperationSharedSample f;
    return run(f);
  }
};

constexpr uint8_t kF[3] = {220, 60, 40};
constexpr uint8_t kB[3] = {30, 90, 200};
constexpr uint8_t kBlack[3] = {0, 0, 0};

TEST(SharedSample, SlopeTableFollowsTheAngles)
{
  uint8_t dummy = 0;
  GIMG<unsigned char> m(1, 1, &dummy, 1);
  LineSet lines(m, m, 10, 10);
  EXPECT_EQ(lines.slope[0][0][0], 0.0f);
  const float pi = static_cast<float>(4.0 * std::atan(1.0));
  EXPECT_FLOAT_EQ(lines.slope[0][0][3], std::tan(3 * pi / 18.0f));
  EXPECT_FLOAT_EQ(lines.slope[2][1][4], std::tan(pi + pi / 6.0f + 4 * pi / 18.0f));
  EXPECT_FLOAT_EQ(lines.slope[1][2][8], std::tan(pi / 2 + 2 * pi / 6.0f + 8 * pi / 18.0f));
  EXPECT_EQ(lines.width, 10);
  EXPECT_EQ(lines.height, 10);
}

TEST(SharedSample, FourRaysLieNinetyDegreesApartForEveryPixelClass)
{
  // Every pixel at least 15 away from p is a foreground sample; the first sample of each ray then
  // shows the ray's direction.
  const int W = 61, H = 61;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 9; ++j) {
      const int px = 27 + j, py = 27 + k;
      std::vector<uint8_t> mask(W * H), map(W * H, 255);
      std::vector<float> colours(3 * W * H, 0.5f);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) mask[y * W + x] = std::hypot(x - px, y - py) >= 15 ? 1 : 0;
      GIMG<unsigned char> maskImage(W, H, mask.data(), W), mapImage(W, H, map.data(), W);
      IMG3<float> image(W, H, colours.data(), 3 * W * static_cast<int>(sizeof(float)));
      LineSet lines(maskImage, mapImage, W, H);
      PixelInfo fg[4], bg[4];
      unsigned char nF = 9, nB = 9;
      lines.searchLine(image, maskImage, mapImage, px, py, fg, bg, &nF, &nB, 0);
      ASSERT_EQ(nF, 4) << k << "," << j;
      ASSERT_EQ(nB, 0);
      double angles[4];
      for (int q = 0; q < 4; ++q) angles[q] = std::atan2(fg[q].y - py, fg[q].x - px) * 180 / M_PI;
      std::sort(angles, angles + 4);
      for (int q = 0; q < 4; ++q) {
        const double gap = q < 3 ? angles[q + 1] - angles[q] : angles[0] + 360 - angles[3];
        EXPECT_NEAR(gap, 90.0, 7.0) << "class " << k << "," << j;
      }
      // Ray 0 of class (0, 0) runs along the row to the right.
      if (k == 0 && j == 0) {
        EXPECT_EQ(fg[0].y, py);
        EXPECT_GT(fg[0].x, px);
      }
    }
}

// Keep left of the band, background right of it, the band composed as a F + (1 - a) B.
Scene composedScene(uint8_t alphaInBand = 128)
{
  Scene s(24, 20);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      if (x < 9) {
        s.set(x, y, kF, 1, 255);
      } else if (x >= 15) {
        s.set(x, y, kB, 1, 1);
      } else {
        const float a = alphaInBand / 255.0f;
        uint8_t c[3];
        for (int i = 0; i < 3; ++i)
          c[i] = static_cast<uint8_t>(std::lround(a * kF[i] + (1 - a) * kB[i]));
        s.set(x, y, c, 0, alphaInBand);
      }
    }
  return s;
}

TEST(SharedSample, BandOfAComposedPhotoGetsTheForegroundColour)
{
  for (const uint8_t a : {40, 128, 220}) {
    Scene s = composedScene(a);
    const std::vector<uint8_t> before = s.image;
    ASSERT_EQ(s.run(), 0);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const uint8_t* p = s.px(x, y);
        const uint8_t* b = &before[static_cast<size_t>(y) * s.stride + 3 * x];
        for (int c = 0; c < 3; ++c) {
          if (x >= 9 && x < 15) {
            ASSERT_EQ(p[c], kF[c]) << "alpha " << int(a) << " at " << x << "," << y;
          } else {
            ASSERT_EQ(p[c], b[c]) << x << "," << y;  // known pixels keep their colours
          }
        }
      }
    // Bytes between the rows are never written.
    for (int y = 0; y < s.h; ++y)
      for (int k = 3 * s.w; k < s.stride; ++k) ASSERT_EQ(s.image[y * s.stride + k], 0);
  }
}

TEST(SharedSample, EdgeCasesByTable)
{
  struct Row {
    const char* name;
    std::function<Scene()> make;
    std::function<void(Scene&, const std::vector<uint8_t>&)> check;
  };
  const Row rows[] = {
      {"nothing to solve",
       [] {
         Scene s = composedScene();
         std::fill(s.mask.begin(), s.mask.end(), 3);
         return s;
       },
       [](Scene& s, const std::vector<uint8_t>& before) { EXPECT_EQ(s.image, before); }},
      {"only foreground samples: black",
       [] {
         Scene s(12, 12);
         for (int y = 0; y < 12; ++y)
           for (int x = 0; x < 12; ++x) s.set(x, y, kF, 1, 255);
         const uint8_t grey[3] = {90, 90, 90};
         s.set(6, 6, grey, 0, 128);
         return s;
       },
       [](Scene& s, const std::vector<uint8_t>&) {
         EXPECT_EQ(std::memcmp(s.px(6, 6), kBlack, 3), 0);
         EXPECT_EQ(std::memcmp(s.px(5, 6), kF, 3), 0);
       }},
      {"only background samples, own colour black",
       [] {
         Scene s(12, 12);
         for (int y = 0; y < 12; ++y)
           for (int x = 0; x < 12; ++x) s.set(x, y, kB, 1, 1);
         s.set(3, 9, kBlack, 0, 0);
         return s;
       },
       [](Scene& s, const std::vector<uint8_t>&) {
         EXPECT_EQ(std::memcmp(s.px(3, 9), kBlack, 3), 0);
       }},
      {"own colour within the spread of the best foregrounds",
       [] {
         // A noisy foreground: the spread of its samples covers a band pixel whose colour is close
         // to the foreground's, so that pixel keeps its own colour.
         Scene s = composedScene(230);
         std::mt19937 rng(3);
         for (int y = 0; y < s.h; ++y)
           for (int x = 0; x < 9; ++x) {
             uint8_t c[3];
             for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(kF[i] - 30 + rng() % 61);
             s.set(x, y, c, 1, 255);
           }
         return s;
       },
       [](Scene& s, const std::vector<uint8_t>& before) {
         int own = 0;
         for (int y = 0; y < s.h; ++y)
           for (int x = 9; x < 15; ++x)
             own += std::memcmp(s.px(x, y), &before[static_cast<size_t>(y) * s.stride + 3 * x],
                                3) == 0;
         EXPECT_GT(own, 0);
       }},
  };
  for (const Row& r : rows) {
    Scene s = r.make();
    const std::vector<uint8_t> before = s.image;
    ASSERT_EQ(s.run(), 0) << r.name;
    SCOPED_TRACE(r.name);
    r.check(s, before);
  }
}

TEST(SharedSample, PixelWithoutAPairKeepsItsColourAndSpreadZero)
{
  // Only foreground samples around: the gathering leaves both colour copies and spreads alone.
  const int W = 9, H = 9;
  std::vector<uint8_t> mask(W * H, 1), map(W * H, 255);
  mask[4 * W + 4] = 0;
  std::vector<float> img(3 * W * H, 0.25f), F(img), B(img), sF(W * H, 0.0f), sB(W * H, 0.0f),
      alpha(W * H, 1.0f);
  const int fs = 3 * W * sizeof(float), gs = W * sizeof(float);
  IMG3<float> image(W, H, img.data(), fs), fImg(W, H, F.data(), fs), bImg(W, H, B.data(), fs);
  GIMG<float> sfImg(W, H, sF.data(), gs), sbImg(W, H, sB.data(), gs), aImg(W, H, alpha.data(), gs);
  GIMG<unsigned char> maskImg(W, H, mask.data(), W), mapImg(W, H, map.data(), W),
      marks(W, H, mask.data(), W);
  zo::prim::Point list[1] = {{4, 4}};
  FBSeperationSharedSample f;
  EXPECT_EQ(f.sampleGathering(fImg, bImg, sfImg, sbImg, W, H, list, 1, marks, image, maskImg,
                              mapImg, aImg),
            0);
  EXPECT_EQ(F, img);
  EXPECT_EQ(B, img);
  EXPECT_EQ(sF, std::vector<float>(W * H, 0.0f));

  // A failed allocation inside the gathering is caught there: -1.
  zo::test_hooks::ScopedTestHooks hooks;
  zo::test_hooks::failNextImageAllocations(1);
  EXPECT_EQ(f.sampleGathering(fImg, bImg, sfImg, sbImg, W, H, list, 1, marks, image, maskImg,
                              mapImg, aImg),
            -1);
}

TEST(SharedSample, PathEnergyGrowsWithTheColourVariationCrossed)
{
  const int W = 20, H = 5;
  std::vector<float> zero(3 * W * H, 0.0f), dx(zero), dy(zero);
  const int fs = 3 * W * sizeof(float);
  IMG3<float> none(W, H, zero.data(), fs), dX(W, H, dx.data(), fs), dY(W, H, dy.data(), fs);
  FBSeperationSharedSample f;
  EXPECT_EQ(f.Eps(none, dX, dY, {2, 2}, {2, 2}), 0.0f);
  EXPECT_EQ(f.Eps(none, dX, dY, {2, 2}, {17, 2}), 0.0f);  // flat: no variation
  dx[3 * (2 * W + 10)] = 0.5f;                            // an edge at column 10 of row 2
  const float across = f.Eps(none, dX, dY, {2, 2}, {18, 2});
  const float before = f.Eps(none, dX, dY, {2, 2}, {8, 2});
  EXPECT_GT(across, 0.0f);
  EXPECT_EQ(before, 0.0f);
  dx[3 * (2 * W + 12)] = 0.5f;
  EXPECT_GT(f.Eps(none, dX, dY, {2, 2}, {18, 2}), across);
}

// A gathering that reports a failure after doing its work, or after doing nothing at all.
struct FailingGathering : FBSeperationSharedSample {
  bool gatherFirst = false;
  int sampleGathering(IMG3<float>& F, IMG3<float>& B, GIMG<float>& sF, GIMG<float>& sB, int W,
                      int H, zo::prim::Point* list, int n, GIMG<unsigned char>& marks,
                      IMG3<float>& image, GIMG<unsigned char>& mask, GIMG<unsigned char>& map,
                      GIMG<float>& alpha) override
  {
    if (gatherFirst)
      FBSeperationSharedSample::sampleGathering(F, B, sF, sB, W, H, list, n, marks, image, mask,
                                                map, alpha);
    return -1;
  }
};

// A failed gathering does not end the run: the refinement goes on with the colours it left.
TEST(SharedSample, FailedGatheringStillRefinesWhatItLeft)
{
  Scene normal = composedScene();
  ASSERT_EQ(normal.run(), 0);
  {
    Scene s = composedScene();
    FailingGathering f;
    f.gatherFirst = true;
    EXPECT_EQ(s.run(f), 0);
    EXPECT_EQ(s.image, normal.image);
  }
  {
    // Nothing gathered: no pixel offers a pair, so every pixel to be solved is written black and
    // the known pixels keep their colours.
    Scene s = composedScene();
    const std::vector<uint8_t> before = s.image;
    FailingGathering f;
    EXPECT_EQ(s.run(f), 0);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const size_t at = static_cast<size_t>(y) * s.stride + 3 * x;
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(s.image[at + c], s.mask[y * s.w + x] == 0 ? 0 : before[at + c])
              << x << "," << y;
      }
  }
}

TEST(SharedSample, FailuresReturnMinusOneWithTheImageUnchanged)
{
  {
    zo::test_hooks::ScopedTestHooks hooks;
    Scene s = composedScene();
    const std::vector<uint8_t> before = s.image;
    zo::test_hooks::failNextImageAllocations(1, zo::test_hooks::AllocFailure::kBadAlloc);
    EXPECT_EQ(s.run(), -1);
    EXPECT_EQ(s.image, before);
  }
  {
    // Positions are 16-bit: sides above 65535 are refused before anything is read.
    uint8_t pixel[3] = {1, 2, 3}, m = 0, v = 0;
    FBSeperationSharedSample f;
    EXPECT_EQ(f.extractF_SharedSample(pixel, 3 * 65536, 65536, 1, &m, 65536, &v, 65536), -1);
    EXPECT_EQ(f.extractF_SharedSample(pixel, 3, 1, 65536, &m, 1, &v, 1), -1);
    EXPECT_EQ(f.extractF_SharedSample(nullptr, 3, 1, 1, &m, 1, &v, 1), -1);
    EXPECT_EQ(f.extractF_SharedSample(pixel, 2, 1, 1, &m, 1, &v, 1), -1);
    EXPECT_EQ(f.extractF_SharedSample(pixel, 3, 0, 1, &m, 1, &v, 1), 0);
    EXPECT_EQ(pixel[0], 1);
  }
}

}  // namespace
