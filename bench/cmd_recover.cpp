// matting_bench recover: the ordinary foreground recovery of the exported interface
// (zoRecoverForegroundCell) on every photo, with the ground-truth alpha as the map, the photo as
// the image and a copy of the photo as the output, as the application hands them over. The
// timing covers the exported call alone; the peak memory is the process's peak during it.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "zoipellix40.h"

namespace bench {

int runRecover(const std::vector<std::string>& args)
{
  Options o;
  if (!parseOptions(args, o)) {
    std::cerr << "usage: matting_bench recover DATA [--only NAME,NAME] [--scale K]\n";
    return 2;
  }
  return runOverPhotos(o, [&](Photo& p) -> std::optional<Measurement> {
    if (p.gt.empty()) {
      std::cerr << p.name << ": no ground truth to recover from\n";
      return std::nullopt;
    }
    enlarge(p, o.scale);
    cv::Mat image;
    cv::cvtColor(p.image, image, cv::COLOR_BGR2BGRA);
    cv::Mat output = image.clone();
    cv::Mat map = p.gt.clone();
    cv::Mat noAux;
    ZOPSStructMsk2 req = wholePhotoRequest(image, map, noAux, output);
    req.roiWidth = req.roiHeight = 0;  // the recovery request carries no region
    req.recoverAfter = 1;

    Measurement m;
    char label[64];
    std::snprintf(label, sizeof label, "size=%dx%d mpix=%.1f", image.cols, image.rows,
                  image.total() / 1e6);
    m.label = label;
    const int32_t rc = timed(m, [&] { return zoRecoverForegroundCell(&req); });
    if (rc != ZO_OK) {
      std::cerr << p.name << ": zoRecoverForegroundCell returned " << rc << "\n";
      return std::nullopt;
    }
    return m;
  });
}

}  // namespace bench
