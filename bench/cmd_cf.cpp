// matting_bench cf: the closed-form alpha solve over whole photos, constrained by their trimaps.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.h"
#include "commands.h"
#include "solvers/cf_matt.h"

namespace bench {
namespace {

struct Options {
  std::string data;
  int trimap = 1;
  int scale = 1;
  std::vector<std::string> only;
};

bool parse(const std::vector<std::string>& args, Options& o)
{
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--trimap" && hasValue) {
      o.trimap = std::stoi(args[++i]);
      if (o.trimap != 1 && o.trimap != 2) return false;
    } else if (a == "--only" && hasValue) {
      o.only = splitList(args[++i]);
    } else if (a == "--scale" && hasValue) {
      o.scale = std::stoi(args[++i]);
      if (o.scale < 1) return false;
    } else if (!a.empty() && a[0] != '-' && o.data.empty()) {
      o.data = a;
    } else {
      return false;
    }
  }
  return !o.data.empty();
}

}  // namespace

int runClosedForm(const std::vector<std::string>& args)
{
  Options o;
  try {
    if (!parse(args, o)) throw std::invalid_argument("bad arguments");
  } catch (const std::exception&) {
    std::cerr << "usage: matting_bench cf DATA [--trimap 1|2] [--only NAME,NAME] [--scale K]\n";
    return 2;
  }
  const std::vector<std::string> names = listPhotos(o.data, o.only);
  if (names.empty()) {
    std::cerr << "no photos in " << o.data << "/image\n";
    return 1;
  }
  const bool quality = o.scale == 1;

  double sumSad = 0, sumMse = 0, sumSeconds = 0, sumPeak = 0;
  int done = 0;
  int measured = 0;  // photos with ground truth
  int failed = 0;
  for (const std::string& name : names) {
    Photo p;
    try {
      p = loadPhoto(o.data, name, o.trimap);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      ++failed;
      continue;
    }
    enlarge(p, o.scale);
    cv::Mat map, alpha;
    trimapToConstraints(p.trimap, map, alpha);
    std::vector<cv::Mat> channels;
    cv::split(p.image, channels);
    unsigned char* planes[3] = {channels[0].data, channels[1].data, channels[2].data};
    const int stride = static_cast<int>(channels[0].step);
    long unknown = 0;
    for (int y = 0; y < map.rows; ++y) {
      for (int x = 0; x < map.cols; ++x) unknown += map.at<unsigned char>(y, x) == 0;
    }

    resetPeakResident();
    const double start = nowSeconds();
    int result = 0;
    try {
      CFMatt solver;
      result = solver.CompAlphaMap(planes, stride, map.cols, map.rows, map.data,
                                   static_cast<int>(map.step), alpha.data,
                                   static_cast<int>(alpha.step));
    } catch (int code) {
      std::cerr << name << ": solve failed with code " << code << "\n";
      ++failed;
      continue;
    }
    const double seconds = nowSeconds() - start;
    const double peak = peakResidentMb();
    if (result != 0) std::cerr << name << ": nothing to compute (" << result << ")\n";

    sumSeconds += seconds;
    sumPeak += peak;
    ++done;
    if (quality && !p.gt.empty()) {
      const Errors e = matteErrors(alpha, p.gt, p.trimap);
      sumSad += e.sad;
      sumMse += e.mse;
      ++measured;
      std::printf("%s unknown=%ld seconds=%.3f peak_mb=%.0f sad=%.3f mse=%.5f\n", name.c_str(),
                  unknown, seconds, peak, e.sad, e.mse);
    } else {
      std::printf("%s unknown=%ld seconds=%.3f peak_mb=%.0f\n", name.c_str(), unknown, seconds,
                  peak);
    }
    std::fflush(stdout);
  }
  if (done > 0) {
    if (measured > 0) {
      std::printf("mean: sad=%.3f mse=%.5f seconds=%.3f peak_mb=%.0f\n", sumSad / measured,
                  sumMse / measured, sumSeconds / done, sumPeak / done);
    } else {
      std::printf("mean: seconds=%.3f peak_mb=%.0f\n", sumSeconds / done, sumPeak / done);
    }
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace bench
