// matting_bench strategy: one compute strategy over whole photos, the trimap painted as the
// keep/cut/compute map: tree-split matting at high resolution (hq), tree-split matting at half
// resolution (std) or quick mode (quick).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_planes.h"
#include "ops/strategies/tree_split_halfres.h"
#include "ops/strategies/tree_split_hires.h"
#include "solvers/progress.h"
#include "zoipellix40.h"

namespace bench {
namespace {

// Runs the strategy as the compute entry would, including its post-pass. Returns 1 or a code.
int runOne(const std::string& mode, ZOPSStructMsk2& req)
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
  std::string mode;
  const bool ok =
      parseOptions(args, o, stripFlags(o, [&](const std::vector<std::string>& a, size_t i) {
                     if (a[i] != "--mode" || i + 1 >= a.size()) return 0;
                     mode = a[i + 1];
                     return 2;
                   }));
  if (!ok || (mode != "hq" && mode != "std" && mode != "quick")) {
    std::cerr << "usage: matting_bench strategy DATA --mode hq|std|quick [--trimap 1|2] "
                 "[--only NAME,NAME] [--scale K] [--strips N,N] [--transpose]\n";
    return 2;
  }
  gProgressObj.arm(nullptr, nullptr);
  return runOverPhotos(o, [&](Photo& p) -> std::optional<Measurement> {
    enlarge(p, o.scale);
    cv::Mat image;
    cv::cvtColor(p.image, image, cv::COLOR_BGR2BGRA);
    cv::Mat map = trimapToMap(p.trimap);
    cv::Mat aux = map.clone();
    cv::Mat output(image.size(), CV_8UC4, cv::Scalar::all(0));
    ZOPSStructMsk2 req = wholePhotoRequest(image, map, aux, output);

    Measurement m;
    m.label = std::to_string(image.cols) + "x" + std::to_string(image.rows);
    const int result = timed(m, [&] { return runOne(mode, req); });
    if (result != 1) {
      std::cerr << p.name << ": strategy failed with code " << result << "\n";
      return std::nullopt;
    }
    // Marks read as alpha 0 and 255; only the band counts in the errors.
    if (!p.gt.empty()) m.errors = matteErrors(map, p.gt, p.trimap);
    return m;
  });
}

}  // namespace bench
