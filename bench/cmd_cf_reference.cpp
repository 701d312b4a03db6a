// matting_bench cf-reference: the closed-form alpha solve of the reference photo, compared with
// the alpha of the reference implementation (DIR holds source.png, trimap.png, matlab_alpha.png).
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "commands.h"

namespace bench {

// Solves the reference photo once and prints how far its alpha is from the reference alpha;
// returns 2 on a usage error, 1 when a file cannot be read or the solve throws, and 0 otherwise.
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
  cv::Mat map, alpha;
  // Snapping comes first so that stray trimap levels fall into the three codes: 30 becomes cut,
  // 100 becomes compute and 200 becomes keep.
  trimapToConstraints(snapTrimap(trimap), map, alpha);
  // Only the solve is timed, not reading or building the constraints; no peak memory is taken
  // here.
  const double start = nowSeconds();
  try {
    solveClosedForm(photo, map, alpha);
  } catch (int code) {
    std::cerr << "solve failed with code " << code << "\n";
    return 1;
  }
  const double seconds = nowSeconds() - start;
  // The unknown pixels are those the map leaves at 0. The first difference covers only them; the
  // second covers every pixel, known ones included.
  const cv::Mat unknown = map == 0;
  std::printf(
      "reference unknown=%d seconds=%.3f mean_abs_diff=%.3f (unknown pixels) "
      "mean_abs_diff_all=%.3f (levels)\n",
      cv::countNonZero(unknown), seconds, meanAbsDifference(alpha, reference, unknown),
      meanAbsDifference(alpha, reference, cv::Mat()));
  return 0;
}

}  // namespace bench
