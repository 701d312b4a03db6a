#include "ops/strategies/tree_split_halfres.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "image/mask_pyramid.h"
#include "ops/strategies/strategy_planes.h"
#include "solvers/cf_matt.h"
#include "solvers/kd_tree.h"
#include "solvers/progress.h"

using zo::ops::countMarks;
using zo::ops::decodeMap;
using zo::ops::undoDecode;

namespace {

cv::Mat header(GIMG<unsigned char>& img)
{
  return cv::Mat(img.roiH, img.roiW, CV_8UC1, img.roiData, static_cast<size_t>(img.step));
}

}  // namespace

bool halfResUpsamplerReaches(int w, int h)
{
  // Below 4 pixels a side the up-sampler's phases have nothing to interpolate.
  return w >= 4 && h >= 4;
}

void fillUnreachedUpsampledPixels(cv::Mat& full, const cv::Mat& low)
{
  CV_Assert(full.type() == CV_8UC1 && low.type() == CV_8UC1 && !low.empty());
  const int W = full.cols, H = full.rows;
  if (!halfResUpsamplerReaches(W, H)) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        full.at<uint8_t>(y, x) =
            low.at<uint8_t>(std::min(y / 2, low.rows - 1), std::min(x / 2, low.cols - 1));
    return;
  }
  const int hw = std::min(W / 2, low.cols);
  const int hh = std::min(H / 2, low.rows);
  const int lastCol = 2 * hw - 2;  // last column and row the up-sampler writes
  const int lastRow = 2 * hh - 2;
  uint8_t* row0 = full.ptr<uint8_t>(0);
  for (int x = 1; x < lastCol; x += 2) row0[x] = row0[x - 1];
  for (int y = 1; y < lastRow; y += 2) full.at<uint8_t>(y, 0) = full.at<uint8_t>(y - 1, 0);
  for (int y = 0; y <= lastRow; ++y) {
    uint8_t* row = full.ptr<uint8_t>(y);
    std::fill(row + lastCol + 1, row + W, row[lastCol]);
  }
  for (int y = lastRow + 1; y < H; ++y)
    std::memcpy(full.ptr<uint8_t>(y), full.ptr<uint8_t>(lastRow), static_cast<size_t>(W));
}

void computeAlphaKDTreePyramid(ZOPSStructMsk2* req)
{
  const int W = req->roiWidth, H = req->roiHeight;
  if (W <= 0 || H <= 0) {
    // An empty region holds no marks and nothing to compute.
    if (req->flags == 0) throw -5;
    return;
  }
  cv::Mat map = zo::ops::mapRegion(*req);
  const cv::Mat image = zo::ops::imageRegion(*req);
  cv::Mat output = zo::ops::outputRegion(*req);

  // Colour planes B, G, R of the region (the fourth channel is never taken).
  GIMG<unsigned char> blue(W, H), green(W, H), red(W, H);
  zo::ops::splitColourPlanes(image, blue, green, red);

  const cv::Mat backup = map.clone();
  GIMG<unsigned char> constraint(W, H);
  cv::Mat constraintMat = header(constraint);
  decodeMap(map, constraintMat);

  GIMG<unsigned char> values(W, H, map.data, static_cast<int>(map.step));
  GIMG<unsigned char>* planes[3] = {&blue, &green, &red};
  CMaskPyr pyramid;
  pyramid.build(planes, &constraint, &values, 1);
  GIMG<unsigned char>& fixed1 = *pyramid.mapPyr[1];
  GIMG<unsigned char>& values1 = *pyramid.outPyr[1];
  const int w1 = values1.roiW, h1 = values1.roiH;
  cv::Mat fixed1Mat = header(fixed1);
  cv::Mat values1Mat = header(values1);

  if (req->flags != 0) {
    // The band along the region's edge keeps the alpha the map holds there.
    cv::rectangle(fixed1Mat, cv::Point(0, 0), cv::Point(w1 - 1, h1 - 1), cv::Scalar(255),
                  2 * zo::ops::localComputeBand(req->flags) + 1, cv::LINE_8, 0);
  } else if (!countMarks(fixed1Mat, values1Mat).enough()) {
    undoDecode(map, backup);
    throw -5;
  }

  {
    CFMatt solver;
    unsigned char* halfPlanes[3] = {pyramid.planePyr[0][1]->roiData,
                                    pyramid.planePyr[1][1]->roiData,
                                    pyramid.planePyr[2][1]->roiData};
    CV_Assert(pyramid.planePyr[1][1]->step == pyramid.planePyr[0][1]->step &&
              pyramid.planePyr[2][1]->step == pyramid.planePyr[0][1]->step);
    // The tree only carries the colour image; none is made.
    KDTree tree(fixed1.roiData, fixed1.step, halfPlanes, pyramid.planePyr[0][1]->step,
                values1.roiData, values1.step, nullptr, 0, w1, h1, &solver);
    tree.constructTree(tree.root.get());
    tree.checkMemoryUsage(tree.root.get());
    tree.traverseTree(tree.root.get(), kStopRuleLeaves);
    tree.traverseTree(tree.root.get(), kOneSidedLeaves);
  }

  // Back to full size. The up-sampler leaves a frame of pixels unwritten; they take the nearest
  // value it wrote, so no pixel keeps its undecoded band code.
  if (halfResUpsamplerReaches(W, H)) pyramid.upSamplingOneLevel(1);
  fillUnreachedUpsampledPixels(map, values1Mat);

  const bool haveOutput = !output.empty();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < H; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* b = backup.ptr<uint8_t>(y);
    const uint8_t* src = image.ptr<uint8_t>(y);
    uint8_t* dst = haveOutput ? output.ptr<uint8_t>(y) : nullptr;
    for (int x = 0; x < W; ++x) {
      if ((b[x] & 1) == 0) {
        m[x] = static_cast<uint8_t>(m[x] & 0xFE);
        continue;
      }
      m[x] = b[x];
      if (dst != nullptr && (b[x] == 255 || b[x] == 1)) std::memcpy(dst + 4 * x, src + 4 * x, 4);
    }
  }

  gProgressObj.progStep();
}
