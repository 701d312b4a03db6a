// Test fixture of the compute strategies: a photo composed as a F + (1 - a) B from two flat colours
// with a horizontal alpha ramp, its keep/cut/compute map, the aux copy and an output image, and a
// request over them. The colours of a noiseless photo lie on the line between B and F, which leaves
// the closed-form system nearly degenerate, so how well the ramp comes back depends on its
// steepness at the solved resolution: a ramp over 10 to 20 solved columns (colour steps of 10 to
// 20 levels) is recovered within a few levels, while much gentler ramps, or spans that round the
// colours off the line (spans not dividing 100), can come out bent by tens of levels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ops/base/engine_state.h"
#include "solvers/last_error.h"
#include "solvers/progress.h"
#include "zoipellix40.h"

namespace zo::test {

constexpr uint8_t kKeep = 255;
constexpr uint8_t kCut = 1;
constexpr uint8_t kBand = 126;
constexpr uint8_t kOutputFill = 0x5A;  // what the output image holds before a call

struct RampPhoto {
  int w, h;
  cv::Mat image;   // CV_8UC4, B G R A
  cv::Mat map;     // CV_8UC1
  cv::Mat aux;     // CV_8UC1
  cv::Mat output;  // CV_8UC4
  cv::Mat truth;   // CV_32SC1, alpha 0..255

  // Ramp over columns [rampStart, rampEnd]; cut marks left of cutEnd (exclusive), keep marks from
  // keepStart on, the compute band between.
  RampPhoto(int width, int height, int rampStart, int rampEnd, int cutEnd, int keepStart)
      : w(width), h(height)
  {
    // Padded planes, so a stride mix-up shows.
    image = cv::Mat(h, w + 3, CV_8UC4, cv::Scalar(0, 0, 0, 0))(cv::Rect(0, 0, w, h));
    map = cv::Mat(h, w + 5, CV_8UC1, cv::Scalar(0))(cv::Rect(0, 0, w, h));
    output = cv::Mat(h, w + 1, CV_8UC4, cv::Scalar::all(kOutputFill))(cv::Rect(0, 0, w, h));
    truth = cv::Mat(h, w, CV_32SC1);
    const int fg[3] = {220, 160, 0}, bg[3] = {20, 60, 200};
    const int span = rampEnd - rampStart;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int step = std::clamp(x - rampStart, 0, span);  // alpha = step / span
        truth.at<int>(y, x) = (255 * step + span / 2) / span;
        cv::Vec4b& px = image.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c)
          px[c] = static_cast<uint8_t>(bg[c] + (fg[c] - bg[c]) * step / span);
        px[3] = 255;
        map.at<uint8_t>(y, x) = x < cutEnd ? kCut : x >= keepStart ? kKeep : kBand;
      }
    aux = cv::Mat(h, w + 2, CV_8UC1, cv::Scalar(0))(cv::Rect(0, 0, w, h));
    map.copyTo(aux);
  }

  // A request over the whole photo (or the given region) with flags 0.
  ZOPSStructMsk2 request(int rx = 0, int ry = 0, int rw = -1, int rh = -1)
  {
    ZOPSStructMsk2 r;
    std::memset(&r, 0, sizeof r);
    r.image = image.data;
    r.imageStride = static_cast<int32_t>(image.step);
    r.map = map.data;
    r.mapStride = static_cast<int32_t>(map.step);
    r.output = output.data;
    r.outputStride = static_cast<int32_t>(output.step);
    r.aux = aux.data;
    r.auxStride = static_cast<int32_t>(aux.step);
    r.width = w;
    r.height = h;
    r.roiX = rx;
    r.roiY = ry;
    r.roiWidth = rw < 0 ? w : rw;
    r.roiHeight = rh < 0 ? h : rh;
    return r;
  }

  // Mean absolute difference between the map and the truth over the band pixels of `entry`.
  double bandError(const cv::Mat& entry) const
  {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((entry.at<uint8_t>(y, x) & 1) == 0) {
          sum += std::abs(int(map.at<uint8_t>(y, x)) - truth.at<int>(y, x));
          ++n;
        }
    return n ? sum / n : 0.0;
  }

  // True when every odd value of `entry` is unchanged in the map and every other value is even.
  bool marksKeptOthersEven(const cv::Mat& entry) const
  {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t e = entry.at<uint8_t>(y, x), m = map.at<uint8_t>(y, x);
        if ((e & 1) ? m != e : (m & 1) != 0) return false;
      }
    return true;
  }
};

// Fixture of the strategy tests: each test starts with an empty last-error ring, a disarmed
// progress object and the default decimation, and leaves the default decimation behind.
class StrategyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    clearErrMsg();
    gProgressObj.arm(nullptr, nullptr);
    maskv3Decimation = kDefaultDecimation;
  }
  void TearDown() override { maskv3Decimation = kDefaultDecimation; }
};

}  // namespace zo::test
