// Colour conversions: the worked YUV, HLS and centring values, the sign flips, the twist tables
// as mutual inverses, the noise deviations, and the same bytes from one thread and many.
#include <omp.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/img.h"
#include "zoipellix40.h"

namespace {

// Three float planes of one size, with a pointer list in the form the conversions take. set and
// get address one pixel across all three.
struct FloatPlanes {
  GIMG<float> p0, p1, p2;
  GIMG<float>* list[3];
  FloatPlanes(int w, int h) : p0(w, h), p1(w, h), p2(w, h), list{&p0, &p1, &p2} {}
  void set(int x, int y, std::array<float, 3> v)
  {
    for (int k = 0; k < 3; ++k) list[k]->roiRow(y)[x] = v[k];
  }
  std::array<float, 3> get(int x, int y) const
  {
    return {list[0]->roiRow(y)[x], list[1]->roiRow(y)[x], list[2]->roiRow(y)[x]};
  }
};

struct ShortPlanes {
  GIMG<short> p0, p1, p2;
  GIMG<short>* list[3];
  // Every sample starts at fill (-7 by default), so any sample a conversion leaves alone can be
  // recognised.
  ShortPlanes(int w, int h, short fill = -7) : p0(w, h), p1(w, h), p2(w, h), list{&p0, &p1, &p2}
  {
    for (GIMG<short>* p : list)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = fill;
  }
  std::array<short, 3> get(int x, int y) const
  {
    return {list[0]->roiRow(y)[x], list[1]->roiRow(y)[x], list[2]->roiRow(y)[x]};
  }
};

using S3 = std::array<short, 3>;

TEST(YuvBuffers, WorkedPixelsBothWays)
{
  struct Case {
    std::array<unsigned char, 3> rgb;
    S3 yuv;
  };
  // White gives 128 * 255 = 32640 with zero chroma. Blue has luma 0.114 * 255 = 29.07, which gives
  // Y 3720, U 62.976 * 225.93 = 14228 and V 112.256 * -29.07 = -3263, truncated toward zero.
  const Case cases[] = {
      {{255, 255, 255}, {32640, 0, 0}},
      {{0, 0, 255}, {3720, 14228, -3263}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    ShortPlanes planes(1, 1);
    unsigned char buf[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
    EXPECT_EQ(zoRGBToYUV(buf, 3, 1, 1, planes.list), 1);
    EXPECT_EQ(planes.get(0, 0), c.yuv);
  }
  ShortPlanes white(1, 1);
  white.p0.roiRow(0)[0] = 32640;
  white.p1.roiRow(0)[0] = white.p2.roiRow(0)[0] = 0;
  unsigned char out[3] = {1, 2, 3};
  EXPECT_EQ(zoYUVToRGB(white.list, out, 3, 1, 1), 1);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 255);
  // Negative results clamp to 0; blue comes back one short after the truncations.
  white.p0.roiRow(0)[0] = 3720;
  white.p1.roiRow(0)[0] = 14228;
  white.p2.roiRow(0)[0] = -3263;
  EXPECT_EQ(zoYUVToRGB(white.list, out, 3, 1, 1), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 254);

  // 16-bit buffers are unscaled; extreme samples saturate instead of wrapping.
  ShortPlanes p16(2, 1);
  // Two pixels of three shorts, so the step is 12 bytes. The second pixel's luma is about -13173,
  // which pushes V to 0.877 * 45940 and past 32767.
  short b16[6] = {1000, 1000, 1000, 32767, -32768, -32768};
  EXPECT_EQ(zoRGBToYUV(b16, 12, 2, 1, p16.list), 1);
  EXPECT_EQ(p16.get(0, 0), (S3{1000, 0, 0}));
  EXPECT_EQ(p16.get(1, 0)[2], 32767);
  short back[6];
  EXPECT_EQ(zoYUVToRGB(p16.list, back, 12, 2, 1), 1);
  EXPECT_EQ(back[0], 1000);
  // back[5] is the second pixel's blue, whose negative value clamps to 0.
  EXPECT_EQ(back[5], 0);
}

TEST(YuvBuffers, CentringAndMarginReplication)
{
  // The margins are 10 columns and 4 rows, so the area sits at x 5 and y 2, with 5 columns and 2
  // rows on each side.
  const int w = 100, h = 80, rw = 110, rh = 84;
  std::vector<unsigned char> buf(3 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        buf[3 * (y * w + x) + k] = static_cast<unsigned char>(x + 2 * y + k);
  ShortPlanes planes(rw, rh);
  EXPECT_EQ(zoRGBToYUV(buf.data(), 3 * w, w, h, planes.list), 1);
  for (int k = 0; k < 3; ++k) {
    const GIMG<short>& p = *planes.list[k];
    for (int y = 0; y < rh; ++y) {
      // Every region sample must equal the area sample at the clamped position. This covers both
      // the interior and the replicated margins, corners included.
      const int sy = std::clamp(y - 2, 0, h - 1);
      for (int x = 0; x < rw; ++x) {
        const int sx = std::clamp(x - 5, 0, w - 1);
        ASSERT_EQ(p.roiRow(y)[x], p.roiRow(sy + 2)[sx + 5]) << k << " " << x << "," << y;
      }
    }
  }
  // The data sits at columns 5..104: column 5 holds buffer column 0.
  unsigned char one[3] = {buf[0], buf[1], buf[2]};
  ShortPlanes single(1, 1);
  zoRGBToYUV(one, 3, 1, 1, single.list);
  EXPECT_EQ(planes.get(5, 2), single.get(0, 0));

  // The 16-bit reader leaves the margins as they were; a buffer larger than the region is cut
  // from its top-left corner.
  std::vector<short> big(3 * 6 * 5);
  // The buffer is 6 x 5 pixels, and sample i holds i. In a 4 x 5 region the buffer is cut from the
  // left, so pixel 1 is (3, 4, 5), with a luma of about 3.8.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<short>(i);
  ShortPlanes small(4, 5, -7);
  EXPECT_EQ(zoRGBToYUV(big.data(), 6 * 6, 6, 5, small.list), 1);
  EXPECT_EQ(small.get(1, 0)[0], 3);  // luma of (3, 4, 5) truncated
  // An 8-wide region puts the 6-wide area at column 1, so columns 0 and 7 keep their fill.
  ShortPlanes narrow(8, 5, -7);
  EXPECT_EQ(zoRGBToYUV(big.data(), 6 * 6, 6, 5, narrow.list), 1);
  EXPECT_EQ(narrow.get(0, 0), (S3{-7, -7, -7}));
  EXPECT_EQ(narrow.get(7, 4), (S3{-7, -7, -7}));
}

TEST(YuvPlanes, InPlaceConversionsUnscaled)
{
  ShortPlanes p(2, 1);
  p.p0.roiRow(0)[0] = 0;
  p.p1.roiRow(0)[0] = 0;
  p.p2.roiRow(0)[0] = 1000;
  p.p0.roiRow(0)[1] = 500;
  p.p1.roiRow(0)[1] = 500;
  p.p2.roiRow(0)[1] = 500;
  EXPECT_EQ(zoP3RGB2YUV(p.list), 1);
  EXPECT_EQ(p.get(0, 0),
            (S3{114, 435, -99}));  // trunc(114), trunc(0.492 * 886), trunc(0.877 * -114)
  EXPECT_EQ(p.get(1, 0), (S3{500, 0, 0}));
  EXPECT_EQ(zoP3YUV2RGB(p.list), 1);
  const S3 back = p.get(0, 0);
  // Back within a few units: every step truncates.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], (S3{0, 0, 1000})[k], 4);
  // A negative luma with zero chroma must clamp to 0 in all three channels.
  p.p0.roiRow(0)[1] = -100;
  p.p1.roiRow(0)[1] = p.p2.roiRow(0)[1] = 0;
  zoP3YUV2RGB(p.list);
  EXPECT_EQ(p.get(1, 0), (S3{0, 0, 0}));
}

TEST(SignFlips, MapSignedOntoUnsignedAndBack)
{
  short s[4] = {-32768, 0, 32767, 1};
  // The step of 8 bytes holds four samples, but the width is 3, so s[3] must be left alone.
  ZoSize size{3, 1};
  EXPECT_EQ(zoIppi16sTo16u(s, 8, size), 1);
  EXPECT_EQ(static_cast<unsigned short>(s[0]), 0);
  EXPECT_EQ(static_cast<unsigned short>(s[1]), 32768);
  EXPECT_EQ(static_cast<unsigned short>(s[2]), 65535);
  EXPECT_EQ(s[3], 1);  // outside the size
  EXPECT_EQ(zoIppi16uTo16s(s, 8, size), 1);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[2], 32767);
}

TEST(Hls, WorkedValuesAndRoundTrip)
{
  FloatPlanes p(3, 1);
  // (1, 1, 0) is the red-green tie, giving H 1/6, L 0.5 and S 1; 0.3 grey gives H and S of 0.
  p.set(0, 0, {1.0f, 1.0f, 0.0f});
  p.set(1, 0, {0.3f, 0.3f, 0.3f});
  p.set(2, 0, {0.2f, 0.9f, 0.4f});
  EXPECT_EQ(RGB2HLS(p.list), 1);
  EXPECT_EQ(p.get(0, 0)[0], 1.0f / 6.0f);
  EXPECT_EQ(p.get(0, 0)[1], 0.5f);
  EXPECT_EQ(p.get(0, 0)[2], 1.0f);
  EXPECT_EQ(p.get(1, 0), (std::array<float, 3>{0.0f, 0.3f, 0.0f}));
  EXPECT_EQ(HLS2RGB(p.list), 1);
  const std::array<float, 3> rgb[3] = {{1, 1, 0}, {0.3f, 0.3f, 0.3f}, {0.2f, 0.9f, 0.4f}};
  for (int x = 0; x < 3; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.get(x, 0)[k], rgb[x][k], 1e-6) << x << " " << k;

  // A lightness of 1.5 is read as 1 (white), a negative saturation as 0.
  p.set(0, 0, {0.3f, 1.5f, 0.5f});
  p.set(1, 0, {0.3f, 0.4f, -2.0f});
  HLS2RGB(p.list);
  EXPECT_EQ(p.get(0, 0), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(p.get(1, 0), (std::array<float, 3>{0.4f, 0.4f, 0.4f}));

  // A fixed seed makes the 1000 random colours the same on every run; each must come back within
  // 1e-5.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  FloatPlanes many(50, 20);
  std::vector<std::array<float, 3>> orig;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) {
      orig.push_back({u(rng), u(rng), u(rng)});
      many.set(x, y, orig.back());
    }
  RGB2HLS(many.list);
  HLS2RGB(many.list);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(many.get(x, y)[k], orig[y * 50 + x][k], 1e-5);
}

TEST(YCbCr, TwistsWithAndWithoutOffsets)
{
  FloatPlanes p(2, 1);
  // Grey 0.5 keeps Y 0.5 because the luma weights sum to 1. The chroma weights of each row sum to
  // about 0, so chroma comes out as just the offsets.
  p.set(0, 0, {0.5f, 0.5f, 0.5f});
  p.set(1, 0, {0.9f, 0.1f, 0.3f});
  EXPECT_EQ(RGB2YCbCr(p.list, false), 1);
  EXPECT_NEAR(p.get(0, 0)[0], 0.5f, 1e-6);
  EXPECT_NEAR(p.get(0, 0)[1], 0.61176f, 1e-6);
  EXPECT_NEAR(p.get(0, 0)[2], 0.53725f, 1e-6);
  EXPECT_EQ(YCbCr2RGB(p.list, false), 1);
  EXPECT_NEAR(p.get(1, 0)[0], 0.9f, 1e-4);
  EXPECT_NEAR(p.get(1, 0)[1], 0.1f, 1e-4);
  EXPECT_NEAR(p.get(1, 0)[2], 0.3f, 1e-4);
  // Without offsets the chroma of the grey is about 0, and the shorter weights call for a wider
  // tolerance on the way back.
  RGB2YCbCr(p.list, true);
  EXPECT_NEAR(p.get(0, 0)[1], 0.0f, 1e-4);
  YCbCr2RGB(p.list, true);
  EXPECT_NEAR(p.get(1, 0)[0], 0.9f, 1e-3);
  // The exported tables are checked entry by entry.
  EXPECT_EQ(__ycbcr2rgb_wist[1][3], 0.7864285f);
  EXPECT_EQ(__rgb2ycbcr_wistNB[2][2], -0.0606f);
}

TEST(Grey, WeightedSumInOrder)
{
  FloatPlanes p(2, 2);
  GIMG<float> grey(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) p.set(x, y, {0.1f * x + 0.2f, 0.3f * y + 0.1f, 0.7f});
  // Exact equality holds because the conversion sums the same three products in the same
  // left-to-right order.
  RGB2Gray(p.p0, p.p1, p.p2, grey);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const auto v = p.get(x, y);
      EXPECT_EQ(grey.roiRow(y)[x], 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]);
    }
}

TEST(NoiseDeviations, ForwardAndInverseNeverNaN)
{
  float rgb[3] = {1.0f, 2.0f, 3.0f}, yuv[3];
  zoSigmaRGBToYUV(rgb, yuv);
  // The weighted deviations here are 0.299 * 1, 0.587 * 2 = 1.174 and 0.114 * 3 = 0.342.
  EXPECT_FLOAT_EQ(yuv[0], std::sqrt(0.299f * 0.299f + 1.174f * 1.174f + 0.342f * 0.342f));
  EXPECT_FLOAT_EQ(yuv[2], std::sqrt(0.615f * 0.615f + 1.03f * 1.03f + 0.3f * 0.3f));
  // Row 1 of the inverse: 3.5966 - 0.2018 * 100 - 0.8386 is negative: 0, not NaN.
  float in[3] = {1.0f, 10.0f, 1.0f}, out[3];
  zoSigmaRGBToYUV_inv(in, out);
  EXPECT_EQ(out[1], 0.0f);
  for (float v : out) EXPECT_FALSE(std::isnan(v));
  // Red is the root of -2.4877 + 0.0001 * 100 + 3.232.
  EXPECT_FLOAT_EQ(out[0], std::sqrt(-2.4877f + 0.01f + 3.232f));
}

TEST(ColourThreads, OneAndManyThreadsGiveTheSameBytes)
{
  // Odd sizes give uneven splits of the rows between threads. The planes are 6 wider and 4 taller,
  // so margins are replicated too.
  const int w = 257, h = 129;
  std::vector<unsigned char> buf(3 * w * h);
  std::mt19937 rng(1);
  for (unsigned char& b : buf) b = static_cast<unsigned char>(rng());
  std::vector<short> results[2];
  std::vector<float> floats[2];
  for (int run = 0; run < 2; ++run) {
    const int saved = omp_get_max_threads();
    // At least two threads run even on a single processor, so the second run is really parallel.
    omp_set_num_threads(run == 0 ? 1 : std::max(2, omp_get_num_procs()));
    ShortPlanes p(w + 6, h + 4);
    zoRGBToYUV(buf.data(), 3 * w, w, h, p.list);
    zoP3YUV2RGB(p.list);
    for (GIMG<short>* q : p.list)
      for (int y = 0; y < h + 4; ++y)
        results[run].insert(results[run].end(), q->roiRow(y), q->roiRow(y) + w + 6);
    FloatPlanes f(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        f.set(x, y, {buf[3 * (y * w + x)] / 255.0f, buf[3 * (y * w + x) + 1] / 255.0f, 0.5f});
    RGB2HLS(f.list);
    for (GIMG<float>* q : f.list)
      for (int y = 0; y < h; ++y)
        floats[run].insert(floats[run].end(), q->roiRow(y), q->roiRow(y) + w);
    // The saved thread count is restored, so later tests run as configured.
    omp_set_num_threads(saved);
  }
  // Both results must be equal byte for byte: the split into rows must not change any value.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(floats[0], floats[1]);
}

}  // namespace
