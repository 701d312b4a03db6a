// matting_bench strategy: one compute strategy over whole photos, the trimap painted as the
// keep/cut/compute map: tree-split matting at high resolution (hq), tree-split matting at half
// resolution (std) or quick mode (quick).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/engine_state.h"
#include "ops/strategy_planes.h"
#include "ops/tree_split_halfres.h"
#include "ops/tree_split_hires.h"
#include "solvers/progress.h"
#include "zoipellix40.h"

namespace bench {
namespace {

const char kUsage[] =
    "usage: matting_bench strategy DATA --mode hq|std|quick [--trimap 1|2] [--only NAME,NAME] "
    "[--scale K]\n";

struct Options {
  std::string data;
  std::string mode;
  int trimap = 1;
  int scale = 1;
  std::vector<std::string> only;
};

bool parse(const std::vector<std::string>& args, Options& o)
{
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--mode" && hasValue) {
      o.mode = args[++i];
      if (o.mode != "hq" && o.mode != "std" && o.mode != "quick") return false;
    } else if (a == "--trimap" && hasValue) {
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
  return !o.data.empty() && !o.mode.empty();
}

// The map code of a trimap: cut 1, keep 255, compute band 126.
cv::Mat trimapToMap(const cv::Mat& trimap)
{
  cv::Mat map(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y)
    for (int x = 0; x < trimap.cols; ++x) {
      const unsigned char t = trimap.at<unsigned char>(y, x);
      map.at<unsigned char>(y, x) = t == kCut ? 1 : t == kKeep ? 255 : 126;
    }
  return map;
}

// Runs the strategy as the compute entry would, including its post-pass. Returns 1 or a code.
int runStrategy(const std::string& mode, ZOPSStructMsk2& req)
{
  if (mode == "quick") return zoComputeAlphaInQuickMode(&req);
  maskv3Decimation = kDefaultDecimation;
  try {
    if (mode == "hq")
      computeAlphaKDTreeHiRes(&req, false, 0.0f);
    else
      computeAlphaKDTreePyramid(&req);
  } catch (int code) {
    return code;
  }
  cv::Mat map = zo::ops::mapRegion(req);
  zo::ops::restoreMarks(map, zo::ops::auxRegion(req));
  return 1;
}

}  // namespace

int runStrategy(const std::vector<std::string>& args)
{
  Options o;
  try {
    if (!parse(args, o)) throw std::invalid_argument("bad arguments");
  } catch (const std::exception&) {
    std::cerr << kUsage;
    return 2;
  }
  const std::vector<std::string> names = listPhotos(o.data, o.only);
  if (names.empty()) {
    std::cerr << "no photos in " << o.data << "/image\n";
    return 1;
  }
  gProgressObj.arm(nullptr, nullptr);

  double sumSad = 0, sumMse = 0, sumSeconds = 0, sumPeak = 0;
  int done = 0, measured = 0, failed = 0;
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
    cv::Mat image;
    cv::cvtColor(p.image, image, cv::COLOR_BGR2BGRA);
    cv::Mat map = trimapToMap(p.trimap);
    cv::Mat aux = map.clone();
    cv::Mat output(image.size(), CV_8UC4, cv::Scalar::all(0));

    ZOPSStructMsk2 req;
    std::memset(&req, 0, sizeof req);
    req.image = image.data;
    req.imageStride = static_cast<int32_t>(image.step);
    req.map = map.data;
    req.mapStride = static_cast<int32_t>(map.step);
    req.output = output.data;
    req.outputStride = static_cast<int32_t>(output.step);
    req.aux = aux.data;
    req.auxStride = static_cast<int32_t>(aux.step);
    req.width = req.roiWidth = image.cols;
    req.height = req.roiHeight = image.rows;

    resetPeakResident();
    const double start = nowSeconds();
    const int result = runStrategy(o.mode, req);
    const double seconds = nowSeconds() - start;
    const double peak = peakResidentMb();
    if (result != 1) {
      std::cerr << name << ": strategy failed with code " << result << "\n";
      ++failed;
      continue;
    }
    sumSeconds += seconds;
    sumPeak += peak;
    ++done;
    if (!p.gt.empty()) {
      // Marks read as alpha 0 and 255; only the band counts in the errors.
      const Errors e = matteErrors(map, p.gt, p.trimap);
      sumSad += e.sad;
      sumMse += e.mse;
      ++measured;
      std::printf("%s %dx%d seconds=%.3f peak_mb=%.0f sad=%.3f mse=%.5f\n", name.c_str(),
                  image.cols, image.rows, seconds, peak, e.sad, e.mse);
    } else {
      std::printf("%s %dx%d seconds=%.3f peak_mb=%.0f\n", name.c_str(), image.cols, image.rows,
                  seconds, peak);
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
