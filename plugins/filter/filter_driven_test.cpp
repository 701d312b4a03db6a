// Round trips with the real desktop application, driven by its scripted driver (run_driver,
// laid out as "quarnpellix4" in build/plugins/filter/driven/): ZO_TEST_SCRIPT=compute-ok computes
// the whole picture and presses OK (after the controls of ZO_TEST_SET), ZO_TEST_SCRIPT=cancel
// cancels. The application runs offscreen, with the first-start guide hidden through its own
// settings under XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_test_env.h"
#include "test_host.h"

using zo::host::Layer;
using zo::host::TestHost;

namespace {

class FilterDriven : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override
  {
    zo::plugintest::usePluginTestEnvironment();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/QuarnLabs";
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/quarnpellix4.conf") << "[General]\nZO_SHOW_FIRST_TIME_UI=true\n";
  }
  void TearDown() override
  {
    unsetenv("ZO_TEST_SCRIPT");
    unsetenv("ZO_TEST_SET");
  }

  int depth() const { return GetParam(); }
};

// The band comes back near the ramp it was composed with; keep, cut and colours stay.
TEST_P(FilterDriven, ComputeOkBringsTheBandBackNearTheRamp)
{
  setenv("ZO_TEST_SCRIPT", "compute-ok", 1);
  TestHost host;
  host.loadPlugin(ZO_DRIVEN_PLUGIN);
  host.setLayer(zo::host::makeSyntheticLayer(depth()));
  const Layer before = host.layer();
  testing::internal::CaptureStderr();
  ASSERT_EQ(host.runFilter(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Cannot Proceed"), std::string::npos);
  const Layer& after = host.layer();
  const double full = after.fullValue();
  double sum = 0;
  double worst = 0;
  long count = 0;
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(after.at(c, x, y), before.at(c, x, y)) << x << "," << y;
      const double a = after.at(3, x, y) / full;
      if (x < zo::host::kSyntheticBandLeft) {
        ASSERT_EQ(after.at(3, x, y), after.fullValue()) << x << "," << y;
      } else if (x >= zo::host::kSyntheticBandRight) {
        ASSERT_EQ(after.at(3, x, y), 0) << x << "," << y;
      } else {
        const double error = std::abs(a - zo::host::syntheticAlpha(x));
        sum += error;
        worst = std::max(worst, error);
        ++count;
      }
    }
  }
  // Tolerance: mean error under 5% of the full value, no pixel off by more than 15%.
  EXPECT_LT(sum / count, 0.05);
  EXPECT_LT(worst, 0.15);
  EXPECT_GT(zo::host::countMaskChanges(before, after), 0);
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

// Recovery set in the window: the application hands its colours back (colorsApplied 1) and the
// filter merges them into the band's colours; outside the band the colours stay.
TEST_P(FilterDriven, RecoveryReachesTheLayersColours)
{
  setenv("ZO_TEST_SCRIPT", "compute-ok", 1);
  setenv("ZO_TEST_SET", "recovery=40", 1);
  TestHost host;
  host.loadPlugin(ZO_DRIVEN_PLUGIN);
  host.setLayer(zo::host::makeSyntheticLayer(depth()));
  const Layer before = host.layer();
  testing::internal::CaptureStderr();
  ASSERT_EQ(host.runFilter(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Cannot Proceed"), std::string::npos);
  const Layer& after = host.layer();
  EXPECT_GT(zo::host::countColourChanges(before, after), 0);
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      if (x >= zo::host::kSyntheticBandLeft && x < zo::host::kSyntheticBandRight) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(after.at(c, x, y), before.at(c, x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

// A binary PPM (P6) or PGM (P5) file as written by Qt: its width, height and samples.
struct Netpbm {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> samples;
};

Netpbm readNetpbm(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  Netpbm image;
  std::string magic;
  int maximum = 0;
  in >> magic >> image.width >> image.height >> maximum;
  in.get();
  image.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (!in || image.channels == 0 || maximum != 255) return Netpbm();
  image.samples.resize(std::size_t(image.width) * image.height * image.channels);
  in.read(reinterpret_cast<char*>(image.samples.data()), std::streamsize(image.samples.size()));
  return in ? image : Netpbm();
}

// What the Keep view shows just before OK is what the layer receives: the layer's colours
// composed by the mask the view showed over the view's checkerboard (trunc(c a + g (1 - a)),
// a = mask / 255, g 255 or 160 by squares of trunc(8 / zoom) pixels, at least 3) give the view's
// pixels exactly, over the shaping and colour controls (8-bit layers, whose colours the view
// shows without rounding).
TEST(FilterDrivenColours, KeepViewShowsWhatTheLayerReceives)
{
  zo::plugintest::usePluginTestEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  mkdir((config + "/QuarnLabs").c_str(), 0700);
  std::ofstream(config + "/QuarnLabs/quarnpellix4.conf") << "[General]\nZO_SHOW_FIRST_TIME_UI=true\n";
  const std::string view = config + "/keep.ppm";
  const char* const settingsTable[] = {
      "recovery=60",
      "desaturation=100",
      "hardness=100,strength=50,recovery=60,desaturation=100",
      "hardness=-50,recovery=40,desaturation=50",
      "shift=2,recovery=100,desaturation=30",
  };
  setenv("ZO_TEST_SCRIPT", "compute-ok", 1);
  setenv("ZO_TEST_KEEP_VIEW", view.c_str(), 1);
  for (const char* settings : settingsTable) {
    SCOPED_TRACE(settings);
    setenv("ZO_TEST_SET", settings, 1);
    std::remove(view.c_str());
    TestHost host;
    host.loadPlugin(ZO_DRIVEN_PLUGIN);
    host.setLayer(zo::host::makeSyntheticLayer(8));
    testing::internal::CaptureStderr();
    ASSERT_EQ(host.runFilter(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Cannot Proceed"), std::string::npos);
    const Layer& after = host.layer();
    const Netpbm shown = readNetpbm(view);
    const Netpbm mask = readNetpbm(view + ".mask.pgm");
    float zoom = 0.0f;
    std::ifstream(view + ".zoom") >> zoom;
    ASSERT_GT(zoom, 0.0f);
    ASSERT_EQ(shown.channels, 3);
    ASSERT_EQ(mask.channels, 1);
    ASSERT_EQ(shown.width, after.width);
    ASSERT_EQ(shown.height, after.height);
    ASSERT_EQ(mask.width, after.width);
    const float q = 8.0f / zoom;
    const int side = q > 3.0f ? int(q) : 3;
    int soft = 0;
    for (int y = 0; y < after.height; ++y) {
      for (int x = 0; x < after.width; ++x) {
        const std::size_t i = std::size_t(y) * after.width + x;
        const int k = mask.samples[i];
        soft += k >= 5 && k <= 250;
        const float a = float(k) / 255.0f;
        const float g = ((x / side) % 2 == (y / side) % 2) ? 255.0f : 160.0f;
        for (int c = 0; c < 3; ++c) {
          const int composed = int(float(after.at(c, x, y)) * a + g * (1.0f - a));
          ASSERT_EQ(composed, shown.samples[3 * i + c]) << x << "," << y << " channel " << c;
        }
      }
    }
    EXPECT_GT(soft, 0);
  }
  unsetenv("ZO_TEST_SCRIPT");
  unsetenv("ZO_TEST_SET");
  unsetenv("ZO_TEST_KEEP_VIEW");
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
}

TEST_P(FilterDriven, CancelLeavesTheLayerAsItWas)
{
  setenv("ZO_TEST_SCRIPT", "cancel", 1);
  TestHost host;
  host.loadPlugin(ZO_DRIVEN_PLUGIN);
  host.setLayer(zo::host::makeSyntheticLayer(depth()));
  const Layer before = host.layer();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host.runFilter(), -128);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Cannot Proceed"), std::string::npos);
  EXPECT_EQ(host.layer().planes, before.planes);
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

// The shipped executable beside the built module, killed once it holds the channels' locks.
TEST_P(FilterDriven, ShippedApplicationKilledHoldingTheLocks)
{
#ifndef ZO_SHIPPED_PLUGIN
  GTEST_SKIP() << "the application's executable is not built";
#else
  TestHost host;
  host.loadPlugin(ZO_SHIPPED_PLUGIN);
  host.setLayer(zo::host::makeSyntheticLayer(depth()));
  const Layer before = host.layer();
  int result = 0;
  {
    zo::plugintest::KillWhenLocked killer;
    testing::internal::CaptureStderr();
    result = host.runFilter();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(killer.killed());
  }
  EXPECT_EQ(result, -128);
  EXPECT_EQ(host.layer().planes, before.planes);
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
#endif
}

INSTANTIATE_TEST_SUITE_P(Depths, FilterDriven, ::testing::Values(8, 16),
                         [](const auto& info) { return "bits" + std::to_string(info.param); });

}  // namespace
