// Background composition: the geometry helpers, the loader's scaling and placement, the rotated
// preview against the loader, and the guarded edge cases (cleared rotation targets, degenerate
// scales, far offsets, extreme background shapes).
#include <omp.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ops/views/background.h"
#include "ops/base/engine_state.h"
#include "zoipellix40.h"

namespace {

using zo::ops::rotatedImageBB;
using zo::ops::rotateImage;

// An output image of w x h pixels with a position-dependent colour, and its map.
struct Scene {
  // The BGRA output plane and the 8-bit map whose value weighs the output against the background:
  // 0 shows the background fully, 255 keeps the output.
  cv::Mat output, map;
  Scene(int w, int h, uint8_t mapValue)
      : output(h, w, CV_8UC4), map(h, w, CV_8UC1, cv::Scalar(mapValue))
  {
    // Blue is x, green is y and red is x + y, each cut to a byte, with alpha 200, so every blended
    // colour byte can be checked against its position and the alpha byte shows it was left alone.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        output.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                               static_cast<uint8_t>(x + y), 200);
  }
  int load(const cv::Mat& bg)
  {
    // Thresholds 255 and 0 leave the map unchanged, so the blend weight is the map value itself.
    return zoLoadBackground(output.data, static_cast<int>(output.step), output.cols, output.rows,
                            map.data, static_cast<int>(map.step), 255, 0, bg.data,
                            static_cast<int>(bg.step), bg.cols, bg.rows);
  }
  void show(const cv::Mat& bg, double angle, double scale, int dx = 0, int dy = 0)
  {
    // The copy is placed around the centre stored by the most recent load, so tests that check
    // placement load first.
    zoShowImageComposition(output.data, static_cast<int>(output.step), output.cols, output.rows,
                           map.data, static_cast<int>(map.step), angle, scale, 255, 0, bg.data,
                           static_cast<int>(bg.step), bg.cols, bg.rows, dx, dy);
  }
};

bool same(const cv::Mat& a, const cv::Mat& b)
{
  // Size and type are compared first because cv::norm needs matching planes; a largest difference
  // of 0 means every byte is equal.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(BackgroundGeometry, BoxesOfRotatedRectangles)
{
  cv::Size s;
  rotatedImageBB(s, cv::getRotationMatrix2D(cv::Point2f(320, 240), 0, 1), cv::Rect(0, 0, 640, 480));
  EXPECT_EQ(s, cv::Size(640, 480));
  rotatedImageBB(s, cv::getRotationMatrix2D(cv::Point2f(320, 240), 90, 1),
                 cv::Rect(0, 0, 640, 480));
  // A quarter turn swaps the sides of the box.
  EXPECT_EQ(s, cv::Size(480, 640));
  cv::Mat target;
  // The rotated box is 480 x 640, but each side is clamped to the source's, giving 480 x 480.
  rotateImage(target, cv::Mat(480, 640, CV_8UC4, cv::Scalar::all(9)), 90, 1);
  EXPECT_EQ(target.size(), cv::Size(480, 480));
  cv::Point2f p;
  // About the origin at 90 degrees and scale 2 the matrix rows are (0, 2, 0) and (-2, 0, 0), so
  // (1, 0) maps to (0, -2).
  zo::ops::rotPoint(p, cv::getRotationMatrix2D(cv::Point2f(0, 0), 90, 2), cv::Point2f(1, 0));
  EXPECT_NEAR(p.x, 0.0f, 1e-6);
  EXPECT_NEAR(p.y, -2.0f, 1e-6);
}

TEST(BackgroundGeometry, RecreatedRotationTargetStartsCleared)
{
  // A target of another size is re-created; pixels no source pixel reaches must be 0, not what
  // the new storage held.
  cv::Mat target(10, 10, CV_8UC4, cv::Scalar::all(77));
  const cv::Mat src(40, 40, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  // 45 degrees gives a box of about 56.6, clamped to 40; the corner lies about 28.3 from the
  // centre along an axis of the source, outside its half side of 20.
  rotateImage(target, src, 45, 1);
  ASSERT_EQ(target.size(), cv::Size(40, 40));
  EXPECT_EQ(target.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(target.at<cv::Vec4b>(20, 20), cv::Vec4b(10, 20, 30, 255));
  // A target of the right size keeps what the warp does not reach.
  rotateImage(target, src, 0, 1);
  cv::Mat kept(40, 40, CV_8UC4, cv::Scalar::all(77));
  rotateImage(kept, src, 45, 1);
  EXPECT_EQ(kept.at<cv::Vec4b>(0, 0), cv::Vec4b(77, 77, 77, 77));
}

// Same-size background: the scale factor is 1 and the layer starts at (0, 0).
TEST(LoadBackground, SameSizeShowsTheBackgroundByAlpha)
{
  const cv::Mat bg(30, 40, CV_8UC4, cv::Scalar(50, 60, 70, 5));
  Scene clear(40, 30, 0), opaque(40, 30, 255), half(40, 30, 128);
  const cv::Mat image = opaque.output.clone();
  EXPECT_EQ(clear.load(bg), ZO_OK_LOADED);
  EXPECT_EQ(opaque.load(bg), ZO_OK_LOADED);
  EXPECT_EQ(half.load(bg), ZO_OK_LOADED);
  // (40 - 1) / 2 = 19 and (30 - 1) / 2 = 14.
  EXPECT_EQ(global_bgCenterX, 19);
  EXPECT_EQ(global_bgCenterY, 14);
  EXPECT_TRUE(same(opaque.output, image));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const cv::Vec4b o = image.at<cv::Vec4b>(y, x);
      ASSERT_EQ(clear.output.at<cv::Vec4b>(y, x), cv::Vec4b(50, 60, 70, 200));  // alpha bytes stay
      const float a = 128.0f / 255.0f;
      const cv::Vec4b h = half.output.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(h[k], static_cast<uint8_t>(o[k] * a + (50 + 10 * k) * (1.0f - a)));
    }
}

TEST(LoadBackground, ScalesDownToFitAndCentres)
{
  // 200 x 100 behind 100 x 100: 100 x 50 at rows 25 to 74.
  Scene s(100, 100, 0);
  const cv::Mat image = s.output.clone();
  EXPECT_EQ(s.load(cv::Mat(100, 200, CV_8UC4, cv::Scalar(1, 2, 3, 4))), ZO_OK_LOADED);
  for (int y = 0; y < 100; ++y) {
    const bool covered = y >= 25 && y <= 74;
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(s.output.at<cv::Vec4b>(y, x),
                covered ? cv::Vec4b(1, 2, 3, 200) : image.at<cv::Vec4b>(y, x))
          << x << "," << y;
  }
  // A smaller background is not enlarged: 40 x 30 at columns 30..69, rows 35..64.
  Scene t(100, 100, 0);
  t.load(cv::Mat(30, 40, CV_8UC4, cv::Scalar(9, 9, 9, 9)));
  EXPECT_EQ(t.output.at<cv::Vec4b>(35, 30), cv::Vec4b(9, 9, 9, 200));
  EXPECT_EQ(t.output.at<cv::Vec4b>(64, 69), cv::Vec4b(9, 9, 9, 200));
  EXPECT_EQ(t.output.at<cv::Vec4b>(34, 30), image.at<cv::Vec4b>(34, 30));
  EXPECT_EQ(t.output.at<cv::Vec4b>(64, 70), image.at<cv::Vec4b>(64, 70));
}

TEST(LoadBackground, BackgroundFarWiderThanHighScalesToAtLeastOnePixel)
{
  // Scaled by 0.001, the height rounds to 0: kept at one row instead of failing in the resize.
  Scene s(100, 100, 0);
  const cv::Mat bg(10, 100000, CV_8UC4, cv::Scalar(7, 7, 7, 7));
  EXPECT_EQ(s.load(bg), ZO_OK_LOADED);
  EXPECT_EQ(s.output.at<cv::Vec4b>(49, 50), cv::Vec4b(7, 7, 7, 200));
  EXPECT_NE(s.output.at<cv::Vec4b>(50, 50), cv::Vec4b(7, 7, 7, 200));
}

TEST(ShowComposition, AngleZeroScaleOneEqualsTheLoader)
{
  cv::Mat bg(60, 80, CV_8UC4);
  cv::randu(bg, 0, 256);
  // Every background alpha byte is made odd, so none is 0: the preview skips pixels with layer
  // alpha 0 and the loader does not, and the two must cover the same pixels here.
  bg.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = static_cast<uint8_t>(p[3] | 1); });
  Scene a(80, 60, 0), b(80, 60, 0);
  for (Scene* s : {&a, &b}) cv::randu(s->map, 0, 256);
  // Both scenes must blend with the same weights.
  b.map = a.map.clone();
  a.load(bg);
  b.show(bg, 0.0, 1.0);
  EXPECT_TRUE(same(a.output, b.output));
}

TEST(ShowComposition, RotatedAndScaledCopyChangesNothingOutsideIt)
{
  const cv::Mat bg(40, 60, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  Scene s(100, 80, 0);
  // The load sets the centre (49, 39) that every show in the loop places around.
  s.load(cv::Mat(80, 100, CV_8UC4, cv::Scalar::all(1)));  // centre (49, 39)
  for (auto [angle, scale] :
       {std::pair{90.0, 1.0}, std::pair{0.0, 0.5}, std::pair{90.0, 0.5}, std::pair{45.0, 1.0}}) {
    Scene t(100, 80, 0);
    const cv::Mat image = t.output.clone();
    t.show(bg, angle, scale);
    cv::Mat rotated;
    // An empty target is re-created cleared, like the zeroed plane inside show, so positions the
    // warp does not reach have alpha 0 in both.
    rotateImage(rotated, bg, angle, scale);
    // The same placement formula as show with offset 0.
    const int left = 49 - (rotated.cols - 1) / 2, top = 39 - (rotated.rows - 1) / 2;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        const int rx = x - left, ry = y - top;
        const bool inside = rx >= 0 && ry >= 0 && rx < rotated.cols && ry < rotated.rows;
        const bool covered = inside && rotated.at<cv::Vec4b>(ry, rx)[3] != 0;
        const cv::Vec4b want =
            covered ? cv::Vec4b(rotated.at<cv::Vec4b>(ry, rx)[0], rotated.at<cv::Vec4b>(ry, rx)[1],
                                rotated.at<cv::Vec4b>(ry, rx)[2], 200)
                    : image.at<cv::Vec4b>(y, x);
        ASSERT_EQ(t.output.at<cv::Vec4b>(y, x), want)
            << angle << " " << scale << " " << x << "," << y;
      }
  }
}

TEST(ShowComposition, DegenerateScalesAnglesAndOffsetsChangeNothing)
{
  const cv::Mat bg(40, 60, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double angle, scale;
    int dx, dy;
  };
  // Cases with a scale not above 0 or a non-finite angle or scale return before any work; the far
  // offsets push the copy past the output, and the 64-bit position sums keep INT_MAX and INT_MIN
  // from wrapping, so clipping leaves nothing to blend.
  for (const Case c : {Case{0, 0, 0, 0}, Case{0, -1, 0, 0}, Case{0, nan, 0, 0}, Case{nan, 1, 0, 0},
                       Case{0, inf, 0, 0}, Case{inf, 1, 0, 0}, Case{0, 1, 500, 0},
                       Case{0, 1, INT_MAX, INT_MAX}, Case{0, 1, INT_MIN, 0}}) {
    Scene s(50, 50, 0);
    const cv::Mat image = s.output.clone();
    s.show(bg, c.angle, c.scale, c.dx, c.dy);
    EXPECT_TRUE(same(s.output, image)) << c.angle << " " << c.scale << " " << c.dx;
  }
  // A tiny scale still places a one-pixel copy.
  Scene tiny(50, 50, 0);
  // The rotated size is clamped to at least 1, so a tiny scale must still finish; no pixel is
  // checked.
  tiny.show(bg, 30, 1e-9);
}

TEST(ShowComposition, OneAndManyThreadsGiveTheSameBytes)
{
  cv::Mat bg(300, 400, CV_8UC4);
  cv::randu(bg, 0, 256);
  cv::Mat results[2];
  for (int run = 0; run < 2; ++run) {
    const int saved = omp_get_max_threads();
    // One thread against at least two: the warp and the blend split rows in ways that must not
    // change any byte.
    omp_set_num_threads(run == 0 ? 1 : std::max(2, omp_get_num_procs()));
    Scene s(350, 280, 0);
    // Same seed, so both runs draw the same map.
    cv::setRNGSeed(1);
    cv::randu(s.map, 0, 256);
    s.load(bg);
    s.show(bg, 33.0, 0.7, 5, -3);
    // The Mat header shares the bytes, which outlive the scene through the reference count.
    results[run] = s.output;
    // Restored so later tests run with the usual thread count.
    omp_set_num_threads(saved);
  }
  EXPECT_TRUE(same(results[0], results[1]));
}

}  // namespace
