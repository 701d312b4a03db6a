// The zoom arithmetic from tables: fit, ladder steps, texts, toggle, wheel notches, checkerboard.
#include "zoom_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace zoom_math;

namespace {

struct FitCase {
  int cw, ch, iw, ih;
  double fit;
};

TEST(ZoomMathFit, UnitFractionsOfTheCanvas)
{
  const FitCase cases[] = {
      {600, 500, 1000, 800, 1.0 / 2},  // r = 0.6
      {600, 500, 200, 100, 1.0},       // r > 1: never enlarged
      {450, 1000, 1000, 800, 1.0 / 3},  // r = 0.45: 1/r + 0.9 = 3.12
      {480, 1000, 1000, 800, 1.0 / 2},  // r = 0.48: 2.98, overflows slightly
      {500, 400, 1000, 800, 1.0 / 2},  // r = 0.5 exactly
      {1000, 800, 1000, 800, 1.0},     // r = 1
      {600, 400, 6000, 4000, 1.0 / 10},
      {0, 500, 1000, 800, 1.0 / 1000},  // zero width: as if 1 pixel
      {600, 0, 1000, 800, 1.0 / 800},   // zero height
      {0, 0, 1, 1, 1.0},
      {-3, 100, 10, 10, 1.0 / 10},
      {600, 500, 0, 0, 1.0},  // no image: counts as 1 x 1
  };
  for (const FitCase& c : cases) {
    const double f = fitZoom(c.cw, c.ch, c.iw, c.ih);
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_DOUBLE_EQ(f, c.fit) << c.cw << " x " << c.ch << " for " << c.iw << " x " << c.ih;
  }
}

struct StepCase {
  double z;
  std::optional<double> in;
  std::optional<double> out;  // with fit zoom 1/10
};

TEST(ZoomMathLadder, InAndOutFromEachLevelAndBetween)
{
  const StepCase cases[] = {
      {1.0 / 10, 1.0 / 6, std::nullopt},  // at fit: no step out; in reaches the lowest level
      {1.0 / 7, 1.0 / 6, 1.0 / 7},        // off the ladder: out stays
      {1.0 / 6, 1.0 / 5, 1.0 / 6},        // out never goes below 1/6
      {1.0 / 5, 1.0 / 4, 1.0 / 6},
      {1.0 / 4, 1.0 / 3, 1.0 / 5},
      {1.0 / 3, 1.0 / 2, 1.0 / 4},
      {0.3335, 1.0 / 2, 1.0 / 4},  // within 0.001 of 1/3
      {1.0 / 2, 1.0, 1.0 / 3},
      {0.7, 1.0, 0.5},  // between levels (the wheel's): to the levels either side
      {0.45, 0.5, 1.0 / 3},
      {0.12, 1.0 / 6, 0.12},  // below 1/6: out stays
      {1.0, 2.0, 0.5},
      {1.0009, 2.0, 0.5},
      {1.2345, 2.0, 1.0},
      {1.9985, 2.0, 1.0},  // just outside the window of 2
      {2.0, 3.0, 1.0},
      {3.0, 4.0, 2.0},
      {3.5, 4.0, 3.0},
      {3.9995, std::nullopt, 3.0},  // at 4
      {4.0, std::nullopt, 3.0},
      {4.2, std::nullopt, 4.0},
  };
  for (const StepCase& c : cases) {
    const std::optional<double> in = zoomInTarget(c.z);
    const std::optional<double> out = zoomOutTarget(c.z, 1.0 / 10);
    ASSERT_EQ(in.has_value(), c.in.has_value()) << c.z;
    ASSERT_EQ(out.has_value(), c.out.has_value()) << c.z;
    if (in) {
      EXPECT_DOUBLE_EQ(*in, *c.in) << c.z;
    }
    if (out) {
      EXPECT_DOUBLE_EQ(*out, *c.out) << c.z;
    }
  }
  // At or below the lowest zoom there is no step out, on the ladder or off it.
  EXPECT_FALSE(zoomOutTarget(0.5, 0.5));
  EXPECT_FALSE(zoomOutTarget(1.0 / 7, 1.0 / 7));
  // The lowest zoom: the fit zoom, but a picture smaller than the view still goes to 1/2.
  EXPECT_DOUBLE_EQ(lowestZoom(1.0 / 3), 1.0 / 3);
  EXPECT_DOUBLE_EQ(lowestZoom(0.5), 0.5);
  EXPECT_DOUBLE_EQ(lowestZoom(1.0), 0.5);
  EXPECT_DOUBLE_EQ(*zoomOutTarget(1.0, lowestZoom(1.0)), 0.5);
}

TEST(ZoomMathLadder, LevelWindows)
{
  EXPECT_TRUE(atLevel(0.999, 1.0));
  EXPECT_TRUE(atLevel(1.001, 1.0));
  EXPECT_FALSE(atLevel(1.0011, 1.0));
  EXPECT_FALSE(atLevel(0.9989, 1.0));
  EXPECT_TRUE(atLevel(0.33, 0.33));
  EXPECT_FALSE(atLevel(1.0 / 3, 0.33));
}

TEST(ZoomMathText, StepsNameTheirLevelOrKeepTheText)
{
  const QString keep = QStringLiteral("200%");
  const struct {
    double n;
    const char* text;
  } cases[] = {{1.0, "100%"}, {2.0, "200%"}, {3.0, "300%"}, {4.0, "400%"}, {0.5, "50%"},
               {1.0005, "100%"}, {1.0 / 3, "200%"}, {0.25, "200%"}, {1.0 / 6, "200%"},
               {1.2345, "200%"}};
  for (const auto& c : cases) EXPECT_EQ(stepText(c.n, keep), QLatin1String(c.text)) << c.n;

  EXPECT_EQ(percentText(1.0), QStringLiteral("100%"));
  EXPECT_EQ(percentText(1.0 / 0.9 / 0.9), QStringLiteral("123%"));
  EXPECT_EQ(percentText(4.0), QStringLiteral("400%"));
  EXPECT_EQ(percentText(1.0 / 6), QStringLiteral("17%"));

  // The zoom button names the level itself, whatever text the toggle remembers.
  const struct {
    double z;
    bool followsFit;
    const char* text;
  } shown[] = {{0.2, true, "Fit"},   {0.2, false, "20%"}, {0.25, false, "25%"},
               {1.0 / 3, false, "33%"}, {0.5, false, "50%"}, {1.0, true, "Fit"},
               {1.0, false, "100%"}, {1.0 / 7, true, "Fit"}, {1.0 / 6, false, "17%"}};
  for (const auto& c : shown)
    EXPECT_EQ(zoomBoxText(c.z, c.followsFit), QLatin1String(c.text)) << c.z;
}

TEST(ZoomMathToggle, AtFitToTheRememberedLevelElseToFit)
{
  const double fit = 0.5;
  const struct {
    double z;
    const char* text;
    Toggle expected;
  } cases[] = {
      {fit, "Fit", Toggle::Zoom100},      // the first text
      {fit, "200%", Toggle::Zoom200},     // chosen from the menu, then Fit
      {fit, "300%", Toggle::Zoom300},
      {fit, "400%", Toggle::Zoom400},
      {fit, "50%", Toggle::Zoom50},
      {fit, "100%", Toggle::Zoom100},
      {fit, "33", Toggle::Zoom100},
      {fit + 0.0009, "200%", Toggle::Zoom200},
      {2.0, "200%", Toggle::Fit},
      {1.0, "Fit", Toggle::Fit},
      {1.2345, "200%", Toggle::Fit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toggleTarget(c.z, fit, QString::fromLatin1(c.text)), c.expected)
        << c.z << " " << c.text;
  }
}

TEST(ZoomMathWheel, WholeNotchesOfTheGatheredDelta)
{
  const struct {
    const char* name;
    std::vector<int> deltas;
    std::vector<int> notches;
  } cases[] = {
      {"one notch away", {120}, {1}},
      {"one notch towards", {-120}, {-1}},
      {"two notches in one event", {240}, {2}},
      {"eight fifteens", {15, 15, 15, 15, 15, 15, 15, 15}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"back and forth", {-30, 30}, {0, 0}},
      {"horizontal only", {0, 0}, {0, 0}},
      {"rest kept", {100, 100, 40}, {0, 1, 1}},
      {"turn cancels", {-60, -40, 90, 130}, {0, 0, 0, 1}},
      {"small towards", {-60, -60}, {0, -1}},
  };
  for (const auto& c : cases) {
    WheelNotches wheel;
    std::vector<int> got;
    for (int d : c.deltas) got.push_back(wheel.add(d));
    EXPECT_EQ(got, c.notches) << c.name;
  }
}

TEST(ZoomMathWheel, NotchesMultiplyByTheFactor)
{
  EXPECT_DOUBLE_EQ(wheelZoom(1.0, 0), 1.0);
  EXPECT_DOUBLE_EQ(wheelZoom(1.0, 1), 1.0 / 0.9);
  EXPECT_DOUBLE_EQ(wheelZoom(1.0, 2), 1.0 / 0.9 / 0.9);
  EXPECT_NEAR(wheelZoom(1.0, 2), 1.2345679, 1e-7);
  EXPECT_DOUBLE_EQ(wheelZoom(1.0, -1), 0.9);
  EXPECT_DOUBLE_EQ(wheelZoom(2.0, -2), 2.0 * 0.9 * 0.9);
}

TEST(ZoomMathChecker, SquareSideFollowsTheZoom)
{
  const struct {
    float zoom;
    int side;
  } cases[] = {{4.0f, 3}, {3.0f, 3}, {2.0f, 4}, {1.0f, 8}, {0.5f, 16}, {1.0f / 3, 24},
               {1.0f / 6, 48}, {2.5f, 3}, {2.6f, 3}, {1.2345679f, 6}};
  for (const auto& c : cases) EXPECT_EQ(checkerSquareSide(c.zoom), c.side) << c.zoom;
}

}  // namespace
