// matting_bench upsample: the affine colour-model upsampling of a reduced alpha. Every photo is
// solved at half its size by the closed-form solve with its trimap as constraints, and the alpha is
// carried to full size (the photo enlarged K times with --scale K, so 2K times the solved size) by
// computeUpsampled_a1a2a3b_memorySave; the timing covers that call alone. Errors are measured
// against the ground truth enlarged the same way, over the trimap's unknown pixels.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/strategies/affine_upsample.h"

namespace bench {
namespace {

// Closed-form alpha of a photo at half its size (area-averaged colours, nearest trimap), with the
// half-size colours as 32-bit BGRA. Throws the solver's integer codes.
void solveHalf(const Photo& p, cv::Mat& halfColour, cv::Mat& halfAlpha)
{
  const cv::Size half(std::max(1, p.image.cols / 2), std::max(1, p.image.rows / 2));
  cv::Mat image, trimap, map;
  cv::resize(p.image, image, half, 0, 0, cv::INTER_AREA);
  cv::resize(p.trimap, trimap, half, 0, 0, cv::INTER_NEAREST);
  trimapToConstraints(trimap, map, halfAlpha);
  solveClosedForm(image, map, halfAlpha);
  cv::cvtColor(image, halfColour, cv::COLOR_BGR2BGRA);
}

}  // namespace

int runUpsample(const std::vector<std::string>& args)
{
  Options o;
  if (!parseOptions(args, o)) {
    std::cerr << "usage: matting_bench upsample DATA [--trimap 1|2] [--only NAME,NAME] "
                 "[--scale K]\n";
    return 2;
  }
  return runOverPhotos(o, [&](Photo& p) -> std::optional<Measurement> {
    cv::Mat halfColour, halfAlpha;
    try {
      solveHalf(p, halfColour, halfAlpha);
    } catch (int code) {
      std::cerr << p.name << ": half-size solve failed with code " << code << "\n";
      return std::nullopt;
    }
    enlarge(p, o.scale);
    cv::Mat fullColour;
    cv::cvtColor(p.image, fullColour, cv::COLOR_BGR2BGRA);
    cv::Mat fullAlpha(fullColour.size(), CV_8UC1);

    Measurement m;
    char label[64];
    std::snprintf(label, sizeof label, "size=%dx%d mpix=%.1f", fullColour.cols, fullColour.rows,
                  fullColour.total() / 1e6);
    m.label = label;
    const double start = nowSeconds();
    computeUpsampled_a1a2a3b_memorySave(halfAlpha, halfColour, fullColour, fullAlpha);
    m.seconds = nowSeconds() - start;
    if (!p.gt.empty()) m.errors = matteErrors(fullAlpha, p.gt, p.trimap);
    return m;
  });
}

}  // namespace bench
