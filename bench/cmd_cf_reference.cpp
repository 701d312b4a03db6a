// matting_bench cf-reference: the closed-form alpha solve of the reference photo, compared with
// the alpha of the reference implementation (DIR holds source.png, trimap.png, matlab_alpha.png).
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "commands.h"
#include "solvers/cf_matt.h"

namespace bench {

int runClosedFormReference(const std::vector<std::string>& args)
{
  if (args.size() != 1) {
    std::cerr << "usage: matting_bench cf-reference DIR\n";
    return 2;
  }
  const std::string dir = args[0];
  const cv::Mat photo = cv::imread(dir + "/source.png", cv::IMREAD_COLOR);
  const cv::Mat trimap = cv::imread(dir + "/trimap.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat reference = cv::imread(dir + "/matlab_alpha.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty() || trimap.empty() || reference.empty()) {
    std::cerr << "cannot read source.png, trimap.png and matlab_alpha.png in " << dir << "\n";
    return 1;
  }
  cv::Mat snapped(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y) {
    for (int x = 0; x < trimap.cols; ++x) {
      const unsigned char v = trimap.at<unsigned char>(y, x);
      snapped.at<unsigned char>(y, x) = v < 64 ? kCut : v > 192 ? kKeep : kCompute;
    }
  }
  cv::Mat map, alpha;
  trimapToConstraints(snapped, map, alpha);
  std::vector<cv::Mat> channels;
  cv::split(photo, channels);
  unsigned char* planes[3] = {channels[0].data, channels[1].data, channels[2].data};
  const double start = nowSeconds();
  try {
    CFMatt solver;
    solver.CompAlphaMap(planes, static_cast<int>(channels[0].step), map.cols, map.rows, map.data,
                        static_cast<int>(map.step), alpha.data, static_cast<int>(alpha.step));
  } catch (int code) {
    std::cerr << "solve failed with code " << code << "\n";
    return 1;
  }
  const double seconds = nowSeconds() - start;
  cv::Mat unknown = map == 0;
  std::printf("reference unknown=%d seconds=%.3f mean_abs_diff=%.3f (unknown pixels) "
              "mean_abs_diff_all=%.3f (levels)\n",
              cv::countNonZero(unknown), seconds, meanAbsDifference(alpha, reference, unknown),
              meanAbsDifference(alpha, reference, cv::Mat()));
  return 0;
}

}  // namespace bench
