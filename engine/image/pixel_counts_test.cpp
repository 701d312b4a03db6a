#include "image/pixel_counts.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts of one w x h fill value by the three counters (the engine image over its whole area).
struct Counts {
  int region, pointer, recover;
};

Counts countFill(uint8_t value, int w = 7, int h = 5)
{
  GIMG<unsigned char> image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.roiPixel(x, y)[0] = value;
  cv::Mat mat(h, w, CV_8UC1, image.data, static_cast<size_t>(image.step));
  return {numCompPixels(image), numCompPixels(image.data, image.step, w, h),
          numCompPixelsRecoverComputeOnly(mat)};
}

TEST(PixelCounts, FillValuesByCounter)
{
  struct Case {
    uint8_t value;
    Counts expected;
  };
  const Case cases[] = {
      {126, {35, 35, 35}}, {127, {0, 0, 35}}, {255, {0, 0, 0}},  {1, {0, 0, 0}},
      {0, {35, 0, 0}},     {4, {35, 0, 0}},   {6, {35, 35, 35}}, {248, {35, 35, 35}},
      {249, {0, 0, 35}},   {250, {35, 0, 0}}, {254, {35, 0, 0}}, {5, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Counts got = countFill(c.value);
    EXPECT_EQ(got.region, c.expected.region) << int(c.value);
    EXPECT_EQ(got.pointer, c.expected.pointer) << int(c.value);
    EXPECT_EQ(got.recover, c.expected.recover) << int(c.value);
  }
}

TEST(PixelCounts, CountOnlyTheRegionOfInterest)
{
  // 10 x 8 of keep marks with a 6 x 4 block of 126; the region is the block plus one
  // column of marks, so it counts 6 x 4.
  GIMG<unsigned char> image(10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x)
      image.roiPixel(x, y)[0] = (x >= 2 && x < 8 && y >= 2 && y < 6) ? 126 : 255;
  image.roiRect(2, 2, -1, -2);  // columns 2..8, rows 2..5: 7 x 4
  ASSERT_EQ(image.roiW, 7);
  ASSERT_EQ(image.roiH, 4);
  EXPECT_EQ(numCompPixels(image), 24);

  // A strided matrix (part of a larger one) counts only its own elements.
  cv::Mat big(6, 9, CV_8UC1, cv::Scalar(100));
  cv::Mat part = big(cv::Rect(2, 1, 3, 4));
  part.setTo(cv::Scalar(3));
  part.at<uint8_t>(0, 0) = 7;
  EXPECT_EQ(numCompPixelsRecoverComputeOnly(part), 1);
  EXPECT_EQ(numCompPixels(big.data, static_cast<int>(big.step), 9, 6), 9 * 6 - 12);
}

TEST(PixelCounts, NullOrEmptyPlanesCountNothing)
{
  EXPECT_EQ(numCompPixels(nullptr, 8, 8, 8), 0);
  const std::vector<uint8_t> plane(64, 126);
  EXPECT_EQ(numCompPixels(plane.data(), 8, 0, 8), 0);
  EXPECT_EQ(numCompPixels(plane.data(), 8, 8, -1), 0);
}

}  // namespace
