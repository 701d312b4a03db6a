// matting_bench compute: the exported compute (zoKeepCutToAlpha) on whole photos, with the request
// built as the application builds it: the whole photo as the region, flags 0, a 32-bit BGRA image,
// the map painted from the trimap (255 keep, 1 cut, 126 compute), aux a copy of the map, the output
// a copy of the photo, and a progress callback. With --recover the request asks for the foreground
// recovery after the compute; the recovery step is then also timed alone, run once more on the
// computed map with a fresh output, since the exported call does not report its parts. With
// --save DIR the exported call's output is written to DIR/NAME.png and the computed map to
// DIR/NAME.map.png, for `matting_bench recover-compare`.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/recovery/recover_after_compute.h"
#include "zoipellix40.h"

namespace bench {
namespace {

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
  std::string mode;
  std::string saveDir;
  bool recover = false;
  const bool ok =
      parseOptions(args, o, stripFlags(o, [&](const std::vector<std::string>& a, size_t i) {
                     if (a[i] == "--recover") {
                       recover = true;
                       return 1;
                     }
                     if (i + 1 >= a.size()) return 0;
                     if (a[i] == "--save") {
                       saveDir = a[i + 1];
                       return 2;
                     }
                     if (a[i] != "--mode") return 0;
                     mode = a[i + 1];
                     return 2;
                   }));
  if (!ok || (mode != "hq" && mode != "std")) {
    std::cerr << "usage: matting_bench compute DATA --mode hq|std [--trimap 1|2] "
                 "[--only NAME,NAME] [--scale K] [--recover] [--save DIR] [--strips N,N] "
                 "[--transpose]\n";
    return 2;
  }
  if (!saveDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(saveDir, ec);
  }
  const int32_t quality = mode == "hq" ? 1 : 0;
  return runOverPhotos(o, [&](Photo& p) -> std::optional<Measurement> {
    enlarge(p, o.scale);
    cv::Mat image;
    cv::cvtColor(p.image, image, cv::COLOR_BGR2BGRA);
    cv::Mat map = trimapToMap(p.trimap);
    cv::Mat aux = map.clone();
    cv::Mat output = image.clone();
    long progressCalls = 0;
    ZOPSStructMsk2 req = wholePhotoRequest(image, map, aux, output);
    req.recoverAfter = recover ? 1 : 0;
    req.progProc = &countProgress;
    req.progData = &progressCalls;

    Measurement m;
    m.label = std::to_string(image.cols) + "x" + std::to_string(image.rows);
    const int32_t result = timed(m, [&] { return zoKeepCutToAlpha(&req, quality); });
    if (result != ZO_OK) {
      std::cerr << p.name << ": zoKeepCutToAlpha returned " << result << "\n";
      return std::nullopt;
    }
    if (!saveDir.empty()) {
      const std::string base = (std::filesystem::path(saveDir) / p.name).string();
      if (!cv::imwrite(base + ".png", output) || !cv::imwrite(base + ".map.png", map)) {
        std::cerr << p.name << ": cannot write to " << saveDir << "\n";
        return std::nullopt;
      }
    }
    if (recover) {
      image.copyTo(output);
      const double start = nowSeconds();
      const int recovered = zo::ops::zoRecoverForeground(&req, false);
      m.extra.emplace_back("recover_seconds", nowSeconds() - start);
      if (recovered != 0) std::cerr << p.name << ": recovery returned " << recovered << "\n";
    }
    // Marks read as alpha 0 and 255; only the band counts in the errors.
    if (!p.gt.empty()) m.errors = matteErrors(map, p.gt, p.trimap);
    return m;
  });
}

}  // namespace bench
