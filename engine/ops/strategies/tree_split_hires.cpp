#include "ops/strategies/tree_split_hires.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ops/strategies/affine_upsample.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_planes.h"
#include "solvers/cf_matt.h"
#include "solvers/kd_tree.h"

using zo::ops::bilateralSmooth;
using zo::ops::smoothingKernelSide;

HiResDecimation hiResDecimation(int32_t w, int32_t h, int32_t maxFactor)
{
  float x = static_cast<float>(static_cast<int64_t>(w) * h) / 251001.0f;
  x = std::min(x, static_cast<float>(maxFactor));
  HiResDecimation d;
  d.factor = x >= 2.0f ? static_cast<int32_t>(x) : 2;
  d.lowWidth = w / d.factor;
  d.lowHeight = h / d.factor;
  if (d.lowWidth <= 500) {
    d.lowWidth = 501;
    d.lowHeight = static_cast<int32_t>(static_cast<float>(h) * (501.0f / static_cast<float>(w)));
  }
  const int64_t limit = std::min(kHiResMaxLowPixels, kHiResMaxEnlargement * w * h);
  if (d.lowWidth > w && int64_t{d.lowWidth} * d.lowHeight > limit) {
    // An enlargement beyond the bound (a thin region: a 40-pixel-wide strip of 800 rows would
    // become 501 x 10020 low pixels, all of them copies): the region is solved at its own size
    // instead, which follows the photo as well as the whole-region solve at a fraction of the
    // enlargement's cost.
    d.lowWidth = w;
    d.lowHeight = h;
  }
  // A very flat region would otherwise come out with no row at all.
  d.lowHeight = std::max(d.lowHeight, 1);
  return d;
}

void computeAlphaKDTreeHiRes(ZOPSStructMsk2* req, bool smooth, float strength)
{
  copyErrMsg(" computeAlphaKDTreeHiRes - location 1");
  const int w = req->roiWidth, h = req->roiHeight;
  if (w <= 0 || h <= 0) {
    // An empty region holds no marks and nothing to compute.
    if (req->flags == 0) throw -5;
    return;
  }
  cv::Mat map = zo::ops::mapRegion(*req);
  const cv::Mat image = zo::ops::imageRegion(*req);
  cv::Mat output = zo::ops::outputRegion(*req);
  cv::Mat fixed(h, w, CV_8UC1);
  zo::ops::decodeMap(map, fixed);

  if (req->flags == 0 && !zo::ops::countMarks(fixed, map).enough()) {
    zo::ops::restoreMarks(map, zo::ops::auxRegion(*req));
    throw -5;
  }
  copyErrMsg(" computeAlphaKDTreeHiRes - location 2");
  CFMatt solver;

  const HiResDecimation d = hiResDecimation(w, h, maskv3Decimation);
  maskv3Decimation = d.factor;
  const int dw = d.lowWidth, dh = d.lowHeight;
  const bool native = dw == w && dh == h;

  cv::Mat lowFixed = zo::ops::resizeNearest(fixed, dw, dh);
  fixed.release();
  cv::Mat lowMap = zo::ops::resizeNearest(map, dw, dh);
  cv::Mat lowImage = zo::ops::resizeNearest(image, dw, dh);
  cv::Mat lowPlanes[3];
  {
    const int toPlanes[] = {0, 0, 1, 1, 2, 2};
    for (cv::Mat& p : lowPlanes) p.create(dh, dw, CV_8UC1);
    cv::mixChannels(&lowImage, 1, lowPlanes, 3, toPlanes, 3);
  }
  copyErrMsg(" computeAlphaKDTreeHiRes - location 3");

  if (req->flags != 0) {
    // The region's outer band keeps the map's current values, except along the image's edges.
    cv::rectangle(lowFixed, cv::Point(0, 0), cv::Point(dw - 1, dh - 1), cv::Scalar(255), 7,
                  cv::LINE_8, 0);
    if (req->roiX <= 9)
      cv::line(lowFixed, cv::Point(0, 0), cv::Point(0, dh - 1), cv::Scalar(0), 7, cv::LINE_8, 0);
    if (req->roiY <= 9)
      cv::line(lowFixed, cv::Point(0, 0), cv::Point(dw - 1, 0), cv::Scalar(0), 7, cv::LINE_8, 0);
    if (req->roiX + w > req->width - 10)
      cv::line(lowFixed, cv::Point(dw - 1, 0), cv::Point(dw - 1, dh - 1), cv::Scalar(0), 7,
               cv::LINE_8, 0);
    if (req->roiY + h > req->height - 10)
      cv::line(lowFixed, cv::Point(0, dh - 1), cv::Point(dw - 1, dh - 1), cv::Scalar(0), 7,
               cv::LINE_8, 0);
  }

  copyErrMsg(" computeAlphaKDTreeHiRes - location 4a");
  {
    unsigned char* planes[3] = {lowPlanes[0].data, lowPlanes[1].data, lowPlanes[2].data};
    KDTree tree(lowFixed.data, static_cast<int>(lowFixed.step), planes,
                static_cast<int>(lowPlanes[0].step), lowMap.data, static_cast<int>(lowMap.step),
                output.empty() ? nullptr : output.data,
                output.empty() ? 0 : static_cast<int>(output.step), dw, dh, &solver);
    // A region solved at its own size is solved whole, the root as its one leaf, while that leaf
    // stays within the tree's limit: split, a thin region's pieces lose the context of their
    // neighbours across their few rows or columns (on 120-pixel-wide portrait strips of the
    // alphamatting photos the split solve's error was a tenth above the whole one's).
    if (!native || static_cast<int64_t>(cv::countNonZero(lowFixed == 0)) > kMaxLeafUnknowns)
      tree.constructTree(tree.root.get());
    tree.checkMemoryUsage(tree.root.get());
    copyErrMsg(" computeAlphaKDTreeHiRes - location 4d");
    copyErrMsg(" computeAlphaKDTreeHiRes - location 4n");
    tree.traverseTree(tree.root.get(), kStopRuleLeaves);
    copyErrMsg(" computeAlphaKDTreeHiRes - location 4");
    tree.traverseTree(tree.root.get(), kOneSidedLeaves);
  }
  for (cv::Mat& p : lowPlanes) p.release();
  lowFixed.release();
  copyErrMsg(" computeAlphaKDTreeHiRes - location 5");

  const double valueSigma2 = 255.0 * static_cast<double>(strength);
  if (smooth) {
    const int k = smoothingKernelSide(dw, dh);
    bilateralSmooth(lowMap, k, 1, valueSigma2, static_cast<double>(k));
  }

  if (native)
    lowMap.copyTo(map);  // already at full resolution: the colour model would only smooth it
  else
    computeUpsampled_a1a2a3b_memorySave(lowMap, lowImage, image, map);
  lowMap.release();
  lowImage.release();

  if (smooth) {
    const int k = smoothingKernelSide(w, h);
    const double stepInKernel = k / 9.0;
    const int step = stepInKernel >= 1.0 ? static_cast<int>(stepInKernel) : 1;
    bilateralSmooth(map, k, step, valueSigma2, static_cast<double>(k));
  }
  copyErrMsg(" computeAlphaKDTreeHiRes - done");
}
