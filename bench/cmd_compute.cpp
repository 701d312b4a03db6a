// matting_bench compute: the exported compute (zoKeepCutToAlpha) on whole photos, with the request
// built as the application builds it: the whole photo as the region, flags 0, a 32-bit BGRA image,
// the map painted from the trimap (255 keep, 1 cut, 126 compute), aux a copy of the map, the output
// a copy of the photo, and a progress callback. With --recover the request asks for the foreground
// recovery after the compute; the recovery step is then also timed alone, run once more on the
// computed map with a fresh output, since the exported call does not report its parts.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/recover_after_compute.h"
#include "zoipellix40.h"

namespace bench {
namespace {

const char kUsage[] =
    "usage: matting_bench compute DATA --mode hq|std [--trimap 1|2] [--only NAME,NAME] "
    "[--scale K] [--recover]\n";

struct Options {
  std::string data;
  std::string mode;
  int trimap = 1;
  int scale = 1;
  bool recover = false;
  std::vector<std::string> only;
};

bool parse(const std::vector<std::string>& args, Options& o)
{
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--mode" && hasValue) {
      o.mode = args[++i];
      if (o.mode != "hq" && o.mode != "std") return false;
    } else if (a == "--trimap" && hasValue) {
      o.trimap = std::stoi(args[++i]);
      if (o.trimap != 1 && o.trimap != 2) return false;
    } else if (a == "--only" && hasValue) {
      o.only = splitList(args[++i]);
    } else if (a == "--scale" && hasValue) {
      o.scale = std::stoi(args[++i]);
      if (o.scale < 1) return false;
    } else if (a == "--recover") {
      o.recover = true;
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
  for (int y = 0; y < trimap.rows; ++y) {
    const unsigned char* t = trimap.ptr<unsigned char>(y);
    unsigned char* m = map.ptr<unsigned char>(y);
    for (int x = 0; x < trimap.cols; ++x)
      m[x] = t[x] == kCut ? ZO_MAP_CUT : t[x] == kKeep ? ZO_MAP_KEEP : ZO_MAP_COMPUTE;
  }
  return map;
}

// The application's callback moves a progress bar; this one only counts.
int countProgress(int32_t, int32_t, void* data)
{
  ++*static_cast<long*>(data);
  return 1;
}

}  // namespace

int runCompute(const std::vector<std::string>& args)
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
  const int32_t mode = o.mode == "hq" ? 1 : 0;

  double sumSad = 0, sumMse = 0, sumSeconds = 0, sumPeak = 0, sumRecover = 0;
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
    cv::Mat output = image.clone();
    long progressCalls = 0;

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
    req.flags = 0;
    req.recoverAfter = o.recover ? 1 : 0;
    req.progProc = &countProgress;
    req.progData = &progressCalls;
    req.mergeRule = 0;

    resetPeakResident();
    const double start = nowSeconds();
    const int32_t result = zoKeepCutToAlpha(&req, mode);
    const double seconds = nowSeconds() - start;
    const double peak = peakResidentMb();
    if (result != ZO_OK) {
      std::cerr << name << ": zoKeepCutToAlpha returned " << result << "\n";
      ++failed;
      continue;
    }

    double recoverSeconds = 0;
    if (o.recover) {
      image.copyTo(output);
      const double recoverStart = nowSeconds();
      const int recovered = zo::ops::zoRecoverForeground(&req, false);
      recoverSeconds = nowSeconds() - recoverStart;
      if (recovered != 0) std::cerr << name << ": recovery returned " << recovered << "\n";
      sumRecover += recoverSeconds;
    }
    sumSeconds += seconds;
    sumPeak += peak;
    ++done;

    std::printf("%s %dx%d seconds=%.3f peak_mb=%.0f", name.c_str(), image.cols, image.rows,
                seconds, peak);
    if (!p.gt.empty()) {
      // Marks read as alpha 0 and 255; only the band counts in the errors.
      const Errors e = matteErrors(map, p.gt, p.trimap);
      sumSad += e.sad;
      sumMse += e.mse;
      ++measured;
      std::printf(" sad=%.3f mse=%.5f", e.sad, e.mse);
    }
    if (o.recover) std::printf(" recover_seconds=%.3f", recoverSeconds);
    std::printf("\n");
    std::fflush(stdout);
  }
  if (done > 0) {
    std::printf("mean: seconds=%.3f peak_mb=%.0f", sumSeconds / done, sumPeak / done);
    if (measured > 0) std::printf(" sad=%.3f mse=%.5f", sumSad / measured, sumMse / measured);
    if (o.recover) std::printf(" recover_seconds=%.3f", sumRecover / done);
    std::printf("\n");
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace bench
