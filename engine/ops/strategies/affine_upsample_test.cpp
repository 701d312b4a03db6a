/*
 * Checks computeUpsampled_a1a2a3b_memorySave and the hole-filling helpers with GoogleTest. Each
 * upsampling test reduces a full colour image by nearest-neighbour sampling, passes the reduced
 * colours and an alpha to the function, and compares the full-size result. Between them they check
 * that constants come back, a guide edge is kept, values clamp, results repeat across thread
 * counts, tiny and enlarged low sizes work, only the full-size area is written, and bad input
 * throws with the output left untouched. The pyramid tests trace reduction, expansion, scatter and
 * point subsampling on small planes with hand-computed values.
 */
#include "ops/strategies/affine_upsample.h"

#include <omp.h>

#include <cstdint>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Fills all four channels with uniform bytes 0 to 255, since the upper bound 256 is exclusive; the
// seed makes each image repeatable.
cv::Mat randomColour(int w, int h, unsigned seed)
{
  cv::Mat m(h, w, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Point-samples a full-size image down to w x h, like the strategies' nearest-neighbour reduction.
cv::Mat reduce(const cv::Mat& full, int w, int h)
{
  cv::Mat low;
  cv::resize(full, low, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  return low;
}

int maxDifference(const cv::Mat& a, const cv::Mat& b)
{
  cv::Mat d;
  cv::absdiff(a, b, d);
  double maxValue = 0;
  // reshape(1) lets minMaxLoc, which takes one channel, see a four-channel difference, so the
  // result is the largest difference over all channels.
  cv::minMaxLoc(d.reshape(1), nullptr, &maxValue);
  return static_cast<int>(maxValue);
}

// The output starts at 77, and no case's constant is within 1 of 77, so any pixel left unwritten
// fails the check.
TEST(AffineUpsample, ConstantAlphaComesBackWithinOneLevel)
{
  struct Case {
    const char* colours;
    int value;
  };
  const Case cases[] = {{"random", 0},  {"random", 37},   {"random", 128}, {"random", 255},
                        {"uniform", 0}, {"uniform", 200}, {"uniform", 255}};
  for (const Case& c : cases) {
    cv::Mat full = std::string(c.colours) == "random"
                       ? randomColour(96, 72, 4)
                       : cv::Mat(72, 96, CV_8UC4, cv::Scalar(30, 160, 90, 255));
    cv::Mat low = reduce(full, 24, 18);
    cv::Mat lowAlpha(18, 24, CV_8UC1, cv::Scalar(c.value));
    cv::Mat out(72, 96, CV_8UC1, cv::Scalar(77));
    computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, out);
    EXPECT_LE(maxDifference(out, cv::Mat(72, 96, CV_8UC1, cv::Scalar(c.value))), 1)
        << c.colours << " " << c.value;
  }
}

// An alpha that is an affine function of the colours is reproduced at full resolution, edges
// included: here alpha is the green channel, whose edge lies between two samples of the low grid.
TEST(AffineUpsample, EdgeStaysWhereTheGuidesEdgeIs)
{
  const int w = 120, h = 64, factor = 4;
  cv::Mat full(h, w, CV_8UC4);
  cv::RNG rng(8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      cv::Vec4b& p = full.at<cv::Vec4b>(y, x);
      p[0] = static_cast<uint8_t>(rng.uniform(60, 120));  // blue: noise
      p[1] = x < 37 ? 40 : 220;                           // green: the edge
      p[2] = static_cast<uint8_t>(x * 2);                 // red: a ramp
      p[3] = 255;
    }
  }
  cv::Mat low = reduce(full, w / factor, h / factor);
  cv::Mat lowAlpha;
  // The low alpha is the low green channel itself, so the exact model is alpha equal to green with
  // the other coefficients 0.
  cv::extractChannel(low, lowAlpha, 1);
  cv::Mat out(h, w, CV_8UC1, cv::Scalar(0));
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, out);
  cv::Mat green;
  cv::extractChannel(full, green, 1);
  // The low grid samples columns 36 and 40, so a blocky result would put the edge near 38; the
  // model puts it at 37. Only the first column past the edge mixes the two sides' models.
  for (int y = 0; y < h; ++y) {
    EXPECT_NEAR(out.at<uint8_t>(y, 36), 40, 2) << y;
    // Column 37 is the first green-220 column; it need only land on the bright side.
    EXPECT_GE(out.at<uint8_t>(y, 37), 180) << y;
  }
  cv::Mat rest = out.clone(), restGreen = green.clone();
  // Column 37 is blanked in both images so that every other column is held to green within 2.
  rest.col(37).setTo(0);
  restGreen.col(37).setTo(0);
  EXPECT_LE(maxDifference(rest, restGreen), 2);
}

TEST(AffineUpsample, ResultsOutsideZeroToOneAreClamped)
{
  // Low colours have green 100 to 150 and alpha = 5 (green - 100): a steep model that gives
  // far below 0 at green 0 and far above 1 at green 255.
  cv::Mat low(8, 8, CV_8UC4), lowAlpha(8, 8, CV_8UC1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // g = 100 + (7x + 3y) mod 51 spans 100 to 150, so alpha spans 0 to 250; for example x = 1, y
      // = 2 gives g = 113 and alpha 65.
      const int g = 100 + ((x * 7 + y * 3) % 51);
      low.at<cv::Vec4b>(y, x) = cv::Vec4b(50, static_cast<uint8_t>(g), 50, 255);
      lowAlpha.at<uint8_t>(y, x) = static_cast<uint8_t>(5 * (g - 100));
    }
  }
  // In alpha levels the model gives 5 (0 - 100) = -500 on the green-0 left half and 5 (255 - 100)
  // = 775 on the green-255 right half, which must clamp to 0 and 255.
  cv::Mat full(32, 32, CV_8UC4, cv::Scalar(50, 0, 50, 255));
  full(cv::Rect(16, 0, 16, 32)).setTo(cv::Scalar(50, 255, 50, 255));
  cv::Mat out(32, 32, CV_8UC1, cv::Scalar(99));
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, out);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 16, 32))), 0);
  // The comparison marks every pixel other than 255, so a zero count means the right half is all
  // 255.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(16, 0, 16, 32)) != 255), 0);
}

TEST(AffineUpsample, RepeatsExactlyWhateverTheThreadCount)
{
  cv::Mat full = randomColour(203, 151, 12);
  cv::Mat low = reduce(full, 51, 38);
  cv::Mat lowAlpha(38, 51, CV_8UC1);
  cv::RNG(13).fill(lowAlpha, cv::RNG::UNIFORM, 0, 256);
  cv::Mat first(151, 203, CV_8UC1), second(151, 203, CV_8UC1), single(151, 203, CV_8UC1);
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, first);
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, second);
  // The thread count is restored so that later tests run unaffected.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, single);
  omp_set_num_threads(saved);
  EXPECT_EQ(cv::countNonZero(first != second), 0);
  EXPECT_EQ(cv::countNonZero(first != single), 0);
}

// Reduced images under 3 rows or columns fit over what there is. With so few samples the fit is
// exact on the low colours, so a full image made of those colours gets the constant back. A low
// image larger than the full one (the tree strategy enlarges narrow regions) works the same way.
TEST(AffineUpsample, TinyAndEnlargedLowSizesKeepAConstant)
{
  // cv::Size is width by height: {1, 5} is one column of five rows, and {40, 30} exceeds the 20 x
  // 16 full image.
  const cv::Size lows[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {2, 7}, {3, 3}, {40, 30}};
  for (const cv::Size& s : lows) {
    cv::Mat low = randomColour(s.width, s.height, 3);
    cv::Mat full;
    cv::resize(low, full, cv::Size(20, 16), 0, 0, cv::INTER_NEAREST);
    cv::Mat lowAlpha(s, CV_8UC1, cv::Scalar(150));
    cv::Mat out(16, 20, CV_8UC1, cv::Scalar(0));
    computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, out);
    EXPECT_LE(maxDifference(out, cv::Mat(16, 20, CV_8UC1, cv::Scalar(150))), 1) << s;
  }
}

TEST(AffineUpsample, WritesExactlyTheFullSizeAreaOfALargerPlane)
{
  cv::Mat full = randomColour(30, 20, 5);
  cv::Mat low = reduce(full, 15, 10);
  cv::Mat lowAlpha(10, 15, CV_8UC1, cv::Scalar(90));
  cv::Mat plane(26, 40, CV_8UC1, cv::Scalar(7));
  // The header is 34 x 22 while the colours are 30 x 20, so only its top-left 30 x 20 may change
  // and everything else in plane must stay 7.
  cv::Mat area = plane(cv::Rect(3, 2, 34, 22));  // a region header larger than the colours
  computeUpsampled_a1a2a3b_memorySave(lowAlpha, low, full, area);
  const cv::Mat expected(20, 30, CV_8UC1, cv::Scalar(90));
  EXPECT_LE(maxDifference(plane(cv::Rect(3, 2, 30, 20)), expected), 1);
  cv::Mat untouched = plane.clone();
  untouched(cv::Rect(3, 2, 30, 20)).setTo(7);
  EXPECT_EQ(cv::countNonZero(untouched != 7), 0);
}

TEST(AffineUpsample, RefusesBadInputWithoutWriting)
{
  const cv::Mat full = randomColour(16, 12, 1);
  const cv::Mat low = reduce(full, 8, 6);
  const cv::Mat lowAlpha(6, 8, CV_8UC1, cv::Scalar(10));
  struct Case {
    const char* what;
    cv::Mat lowAlpha, lowColour, fullColour, fullAlpha;
  };
  const Case cases[] = {
      {"empty low", cv::Mat(), low, full, cv::Mat(12, 16, CV_8UC1)},
      {"three-channel colours", lowAlpha, cv::Mat(6, 8, CV_8UC3), full, cv::Mat(12, 16, CV_8UC1)},
      {"low sizes differ", cv::Mat(5, 8, CV_8UC1), low, full, cv::Mat(12, 16, CV_8UC1)},
      {"full alpha too small", lowAlpha, low, full, cv::Mat(11, 16, CV_8UC1)},
      {"float full alpha", lowAlpha, low, full, cv::Mat(12, 16, CV_32FC1)},
  };
  // A copied case shares its Mats' buffers, so setTo writes the case's own fullAlpha, and the
  // clone records it before the call.
  for (Case c : cases) {
    c.fullAlpha.setTo(3);
    const cv::Mat before = c.fullAlpha.clone();
    EXPECT_THROW(
        computeUpsampled_a1a2a3b_memorySave(c.lowAlpha, c.lowColour, c.fullColour, c.fullAlpha),
        std::invalid_argument)
        << c.what;
    EXPECT_EQ(cv::countNonZero(c.fullAlpha.reshape(1) != before.reshape(1)), 0) << c.what;
  }
}

// ---- The hole-filling pyramid -----------------------------------------------------------------

cv::Mat emptyPlane(int rows, int cols)
{
  return cv::Mat(rows, cols, CV_32FC1, cv::Scalar(kEmptySample));
}

TEST(PyramidFill, OneValueFillsTheWholePlane)
{
  cv::Mat p = emptyPlane(5, 5);
  // 5 x 5 reduces to 3 x 3, since int(2.5 + 0.51) = 3, where only the centre is set; it then
  // reduces to 2 x 2, where every block holds that centre, so the expansions carry 0.75
  // everywhere.
  p.at<float>(2, 2) = 0.75f;
  EXPECT_EQ(countEmptyPixels_32f(p), 24);
  pyramidFill_32f(p);
  EXPECT_EQ(countEmptyPixels_32f(p), 0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(p.at<float>(i, j), 0.75f);
}

TEST(PyramidFill, ReductionAveragesTheNonEmptySamplesOfEachBlock)
{
  cv::Mat fine(5, 4, CV_32FC1);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) fine.at<float>(i, j) = static_cast<float>(10 * i + j);
  fine.at<float>(4, 1) = kEmptySample;
  cv::Mat coarse;
  pyramidFillD_32f(fine, coarse);
  // int(5 x 0.5 + 0.51) = 3 rows and int(4 x 0.5 + 0.51) = 2 columns.
  ASSERT_EQ(coarse.rows, 3);
  ASSERT_EQ(coarse.cols, 2);
  EXPECT_FLOAT_EQ(coarse.at<float>(0, 0), (0 + 1 + 10 + 11) / 4.0f);
  // The last coarse row averages fine rows 3 and 4; (4, 1) is empty and left out.
  EXPECT_FLOAT_EQ(coarse.at<float>(2, 0), (30 + 31 + 40) / 3.0f);
  EXPECT_FLOAT_EQ(coarse.at<float>(2, 1), (32 + 33 + 42 + 43) / 4.0f);

  cv::Mat allEmpty = emptyPlane(2, 2);
  pyramidFillD_32f(allEmpty, coarse);
  // 2 x 2 reduces to 1 x 1, since int(1.51) = 1, and that sample stays empty when all four fine
  // samples are.
  EXPECT_EQ(countEmptyPixels_32f(coarse), 1);
}

TEST(PyramidFill, ExpansionFillsOnlyEmptySamples)
{
  // Coarse row and column 1 start at 1 because 3 is past the last fine index 2, so the coarse
  // plane covers all of fine.
  cv::Mat fine = emptyPlane(3, 3);
  fine.at<float>(0, 0) = 5.0f;
  cv::Mat coarse(2, 2, CV_32FC1, cv::Scalar(9.0f));
  pyramidFillU_32f(coarse, fine);
  EXPECT_FLOAT_EQ(fine.at<float>(0, 0), 5.0f);
  EXPECT_FLOAT_EQ(fine.at<float>(1, 1), 9.0f);
  EXPECT_EQ(countEmptyPixels_32f(fine), 0);
}

TEST(PyramidFill, DegeneratePlanesEndAndStayInBounds)
{
  cv::Mat empty = emptyPlane(6, 7);
  pyramidFill_32f(empty);  // no value anywhere: ends and stays empty
  EXPECT_EQ(countEmptyPixels_32f(empty), 42);

  // The value at column 8 must reach column 0 through levels of 9, 5, 3, 2 and 1 samples.
  cv::Mat row = emptyPlane(1, 9);
  row.at<float>(0, 8) = 2.0f;
  pyramidFill_32f(row);
  EXPECT_EQ(countEmptyPixels_32f(row), 0);
  EXPECT_FLOAT_EQ(row.at<float>(0, 0), 2.0f);

  cv::Mat column = emptyPlane(7, 1);
  column.at<float>(0, 0) = 4.0f;
  pyramidFill_32f(column);
  EXPECT_EQ(countEmptyPixels_32f(column), 0);
}

TEST(PyramidFill, ScatterPlacesSamplesWithTheirOffsetsAndFillsTheRest)
{
  cv::Mat low(2, 2, CV_32FC1);
  low.at<float>(0, 0) = 1.0f;
  low.at<float>(0, 1) = 2.0f;
  low.at<float>(1, 0) = 3.0f;
  low.at<float>(1, 1) = 4.0f;
  cv::Mat dx(2, 2, CV_32SC1, cv::Scalar(0)), dy(2, 2, CV_32SC1, cv::Scalar(0));
  dx.at<int32_t>(0, 1) = 1;
  dy.at<int32_t>(1, 1) = 100;  // lands outside: skipped
  cv::Mat full(8, 8, CV_32FC1);
  // With step 4, (i, j) lands at row 2 + 4i + dy and column 2 + 4j + dx: (0, 0) at (2, 2), (0, 1)
  // at (2, 7) and (1, 0) at (6, 2).
  upsampleRecover_a1a2a3bPyramidMemorySave(low, dx, dy, full, 4);
  EXPECT_FLOAT_EQ(full.at<float>(2, 2), 1.0f);
  EXPECT_FLOAT_EQ(full.at<float>(2, 7), 2.0f);
  EXPECT_FLOAT_EQ(full.at<float>(6, 2), 3.0f);
  EXPECT_EQ(countEmptyPixels_32f(full), 0);
  // Every filled sample is a mean of 1, 2 and 3, so a 4 anywhere would mean the skipped sample was
  // written.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_NE(full.at<float>(i, j), 4.0f);
}

TEST(PyramidFill, PointSubsamplingTakesEveryStepthPixel)
{
  cv::Mat colour(7, 7, CV_8UC4), a(7, 7, CV_8UC1), b(7, 7, CV_32FC1);
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      colour.at<cv::Vec4b>(i, j) = cv::Vec4b(static_cast<uint8_t>(i), static_cast<uint8_t>(j),
                                             static_cast<uint8_t>(i + j), 200);
      a.at<uint8_t>(i, j) = static_cast<uint8_t>(10 * i + j);
      b.at<float>(i, j) = static_cast<float>(100 * i + j);
    }
  }
  cv::Mat lowColour(3, 3, CV_8UC4, cv::Scalar(0, 0, 0, 9)), lowA(3, 3, CV_8UC1),
      lowB(3, 3, CV_32FC1);
  downSampleAIC(colour, a, b, lowColour, lowA, lowB, 3);
  // lowA(2, 1) = a(6, 3) = 63 and lowB(1, 2) = b(3, 6) = 306, while lowColour(2, 2) takes
  // colour(6, 6) = (6, 6, 12) in channels 0 to 2.
  EXPECT_EQ(lowA.at<uint8_t>(2, 1), 63);
  EXPECT_FLOAT_EQ(lowB.at<float>(1, 2), 306.0f);
  EXPECT_EQ(lowColour.at<cv::Vec4b>(2, 2), cv::Vec4b(6, 6, 12, 9));  // channel 3 untouched
  // Four rows at step 3 need source row 9, which is past colour's 7 rows.
  cv::Mat tooLarge(4, 3, CV_8UC4);
  EXPECT_THROW(downSampleAIC(colour, a, b, tooLarge, lowA, lowB, 3), std::invalid_argument);
}

}  // namespace
