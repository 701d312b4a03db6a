// A program linked only to the shared library (not to the engine's static core) makes engine
// images through the exported storage functions and gets the worked values of the image
// utilities and of the background loader.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "image/img.h"
#include "zoipellix40.h"

namespace {

TEST(SharedLibraryUtilities, WorkedValuesThroughTheSharedLibrary)
{
  unsigned char* g = creatGaussian2D_8u(1.0f, 3);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g[0], 93);
  EXPECT_EQ(g[1], 154);
  EXPECT_EQ(g[4], 255);
  std::free(g);
  short k[5];
  EXPECT_EQ(computeGaussFilter(k, 5, 1.0f, 256), 634);

  GIMG<float> img(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) img.roiRow(y)[x] = static_cast<float>((x * 7 + y * 3) % 11);
  EXPECT_EQ(guassFilter(img, 10.0f, 10.0f), 8);

  GIMG<short> p0(1, 1), p1(1, 1), p2(1, 1);
  GIMG<short>* planes[3] = {&p0, &p1, &p2};
  unsigned char blue[3] = {0, 0, 255};
  EXPECT_EQ(zoRGBToYUV(blue, 3, 1, 1, planes), 1);
  EXPECT_EQ(p0.roiRow(0)[0], 3720);
  EXPECT_EQ(p1.roiRow(0)[0], 14228);
  EXPECT_EQ(p2.roiRow(0)[0], -3263);
  unsigned char white[3] = {255, 255, 255};
  EXPECT_EQ(zoRGBPSToP3(0, white, 3, 1, 1, planes), 1);
  EXPECT_EQ(p1.roiRow(0)[0], 32640);

  GIMG<float> h0(1, 1), h1(1, 1), h2(1, 1);
  GIMG<float>* hls[3] = {&h0, &h1, &h2};
  h0.roiRow(0)[0] = h1.roiRow(0)[0] = 1.0f;
  h2.roiRow(0)[0] = 0.0f;
  EXPECT_EQ(RGB2HLS(hls), 1);
  EXPECT_EQ(h0.roiRow(0)[0], 1.0f / 6.0f);
  EXPECT_EQ(__rgb2ycbcr_wist[1][3], 0.61176f);

  std::vector<unsigned char> plane(12 * 5, 0);
  EXPECT_EQ(drawLineW(plane.data(), 12, 12, 5, 0, 0, 10, 3, 0, 1), 1);
  EXPECT_EQ(plane[1 * 12 + 5], 1);  // the exact half at x = 5 rounds down to row 1

  // The loader: 200 x 100 behind 100 x 100 lands in rows 25 to 74.
  std::vector<uint8_t> out(100 * 100 * 4, 0), map(100 * 100, 0), bg(200 * 100 * 4, 9);
  EXPECT_EQ(zoLoadBackground(out.data(), 400, 100, 100, map.data(), 100, 255, 0, bg.data(), 800,
                             200, 100),
            ZO_OK_LOADED);
  EXPECT_EQ(out[(24 * 100 + 50) * 4], 0);
  EXPECT_EQ(out[(25 * 100 + 50) * 4], 9);
  EXPECT_EQ(out[(74 * 100 + 50) * 4], 9);
  EXPECT_EQ(out[(75 * 100 + 50) * 4], 0);
}

}  // namespace
