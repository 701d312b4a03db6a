/*
 * Turns a map of keep and cut marks into alpha for an image region. It runs the CFMatt solver on a
 * coarse level of a CMaskPyr pyramid and brings the result back up, optionally re-solving in
 * overlapping tiles with refineAlphaMW. zoKeepCutToAlphaOriginal and zoKeepCutToAlphaPyramid
 * decode the map into a fixed plane, split the colours into three planes, call zoMapAlphaProc and
 * restore the marks. computeAlphaOriginalPyramid instead point-reduces the region, solves the
 * small copy through zoKeepCutToAlphaOriginal and upsamples it with the affine model, keeping its
 * decimation factor between calls in maskv3Decimation.
 */
#include "ops/strategies/cf_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/bilateral.h"
#include "image/mask_pyramid.h"
#include "ops/strategies/affine_upsample.h"
#include "ops/base/engine_state.h"
#include "ops/strategies/strategy_planes.h"
#include "solvers/cf_matt.h"
#include "solvers/limits.h"
#include "solvers/progress.h"

namespace zo::ops {

// With a negative strength the factor is pixels / 40000, truncated and kept in 1 to 8, so 300 x
// 200 gives 1.5 and thus 1. Otherwise it is pixels / 62500, capped at cap, truncated and at least
// 2, so 500 x 500 gives 4 when cap is at least 4; a cap below 2 still gives 2.
int pyramidDecimationFactor(int w, int h, float strength, int cap)
{
  const int64_t pixels = static_cast<int64_t>(w) * static_cast<int64_t>(h);
  if (strength < 0.0f) {
    const float x = static_cast<float>(pixels) / 40000.0f;
    int f = x < 8.0f ? static_cast<int>(x) : 8;
    if (f < 1.1) f = 1;
    return f;
  }
  double x = static_cast<double>(pixels) / 62500.0;
  x = std::min(x, static_cast<double>(cap));
  return x >= 2.0 ? static_cast<int>(x) : 2;
}

int pyramidDepth(int64_t pixels, int64_t unmarked, int budgetMB)
{
  const double need =
      std::max(static_cast<double>(unmarked) * 24.0 * 81.0, static_cast<double>(pixels) * 1200.0);
  const double ratio = need / (static_cast<double>(budgetMB) * 1000.0);
  if (ratio <= 1.0) return 0;
  if (ratio <= 4.0) return 1;
  if (ratio <= 8.0) return 2;
  return 3;
}

// Tiles overlap by about a tenth: the counts use a step of side / 1.1, each tile is 1.1 times its
// share, and the step is the share less a tenth of the tile over the count. W = 2000, H = 1000 and
// side 768 give nx = 3, ny = 2, tw = 733, dx = 642, th = 550 and dy = 473.
TileLayout refineTileLayout(int W, int H, int budgetMB)
{
  const int side =
      std::min(768, static_cast<int>(std::sqrt(static_cast<double>(budgetMB) * 1000.0 / 1940.0)));
  const double s = side / 1.1;
  const int nx = std::max(1, static_cast<int>(W / s + 0.75));
  const int ny = std::max(1, static_cast<int>(H / s + 0.75));
  TileLayout t{};
  t.th = static_cast<int>(H * 1.1 / ny);
  t.dy = H / ny - static_cast<int>(t.th * 0.1 / ny);
  if (W > side) {
    t.tw = static_cast<int>(W * 1.1 / nx);
    t.dx = W / nx - static_cast<int>(t.tw * 0.1 / nx);
    if (t.tw >= W) t.tw = t.dx = W;
  } else {
    t.tw = t.dx = W;
  }
  if (!(H > side && t.th < H)) t.th = t.dy = H;
  // The steps are positive for every budget the engine can report (side >= 454); kept so that
  // the tile walk always advances.
  t.dx = std::max(1, t.dx);
  t.dy = std::max(1, t.dy);
  return t;
}

}  // namespace zo::ops

namespace {

using Plane = GIMG<unsigned char>;

// Arguments of the cross bilateral smoothing of a solved alpha plane.
constexpr int kSmoothRadius = 1;
constexpr float kSmoothSigmaRange = 15.0f;
constexpr float kSmoothSigmaSpatial = 0.825f;
constexpr float kSmoothCentreWeight = 0.000001f;
// Width of the band held fixed along a refinement tile's sides that border another tile.
constexpr int kTileBand = 4;
// Tiles with fewer unmarked pixels are left as they are.
constexpr int64_t kMinTileUnknowns = 6;

// Builds a cv::Mat over the image's ROI bytes and stride, so writes reach the image and the Mat
// must not outlive it.
cv::Mat header(const IMG<unsigned char, 1>& img)
{
  return cv::Mat(img.roiH, img.roiW, CV_8UC1, img.roiData, static_cast<size_t>(img.step));
}

Plane wrapMat(cv::Mat& m)
{
  return Plane(m.cols, m.rows, m.ptr<unsigned char>(), static_cast<int>(m.step));
}

// A clear bit 0 means unmarked, so in a 0/255 plane a 0 counts and a 255 does not.
int64_t countUnmarked(const cv::Mat& fixed)
{
  int64_t n = 0;
  for (int y = 0; y < fixed.rows; ++y) {
    const unsigned char* p = fixed.ptr<unsigned char>(y);
    for (int x = 0; x < fixed.cols; ++x) n += (p[x] & 1) == 0;
  }
  return n;
}

// All three guides are read with guide[0]'s step, so they must share it.
void smoothAlpha(Plane& values, Plane** guide)
{
  unsigned char* planes[1] = {values.roiData};
  unsigned char* guides[3] = {guide[0]->roiData, guide[1]->roiData, guide[2]->roiData};
  CBLFRGB(values.roiW, values.roiH, planes, values.step, 1, guides, guide[0]->step, 3,
          kSmoothRadius, kSmoothSigmaRange, kSmoothSigmaSpatial, kSmoothCentreWeight);
}

// Splits channels of a four-channel region into three owned planes in the given channel order.
void splitChannels(const cv::Mat& colour, const int order[3], std::unique_ptr<Plane> planes[3])
{
  const int w = colour.cols, h = colour.rows;
  for (int k = 0; k < 3; ++k) planes[k] = std::make_unique<Plane>(w, h);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = colour.ptr<unsigned char>(y);
    for (int k = 0; k < 3; ++k) {
      unsigned char* dst = planes[k]->roiRow(y);
      const int c = order[k];
      for (int x = 0; x < w; ++x) dst[x] = src[4 * x + c];
    }
  }
}

}  // namespace

// Widths are clamped to the image; top and bottom set whole rows, and left and right set columns
// of the rows in between. With h = 10, top 4 and bottom 4, rows 0 to 3 and 6 to 9 are set; a width
// of 0 sets nothing.
void setConstsBorder(GIMG<unsigned char>& img, int left, int right, int top, int bottom)
{
  const int w = img.roiW, h = img.roiH;
  left = std::min(left, w);
  right = std::min(right, w);
  top = std::min(top, h);
  bottom = std::min(bottom, h);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = img.roiRow(y);
    if (y < top || y >= h - bottom) {
      if ((y < top && top > 0) || (y >= h - bottom && bottom > 0))
        std::memset(row, 255, static_cast<size_t>(w));
      continue;
    }
    if (left > 0) std::memset(row, 255, static_cast<size_t>(left));
    if (right > 0) std::memset(row + (w - right), 255, static_cast<size_t>(right));
  }
}

// A side that meets another tile gets a kTileBand-wide band marked fixed in the tile's copy, so
// the solver receives those pixels as fixed with their current values. The same two tile buffers
// serve every tile.
void refineAlphaMW(GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                   GIMG<unsigned char>* values, bool smooth)
{
  const int W = values->roiW, H = values->roiH;
  if (W <= 0 || H <= 0) return;
  const zo::ops::TileLayout t = zo::ops::refineTileLayout(W, H, usableMemInMB());
  Plane valueTile(t.tw, t.th);
  Plane fixedTile(t.tw, t.th);
  const cv::Mat fixedAll = header(*fixed);
  cv::Mat valuesAll = header(*values);

  for (int rowY = 0;; rowY += t.dy) {
    const bool bottom = rowY + t.th < H;
    // Clamping to H - th makes the last row of tiles end at the bottom edge, and bottom, taken
    // from the unclamped start, ends the walk when no row lies below; columns work alike.
    const int ty = std::min(rowY, H - t.th);
    for (int colX = 0;; colX += t.dx) {
      const bool left = colX != 0;
      const bool top = rowY != 0;
      const bool right = colX + t.tw < W;
      const int tx = std::min(colX, W - t.tw);
      const cv::Rect tile(tx, ty, t.tw, t.th);

      if (countUnmarked(fixedAll(tile)) >= kMinTileUnknowns) {
        cv::Mat valueTileMat = header(valueTile);
        cv::Mat fixedTileMat = header(fixedTile);
        valuesAll(tile).copyTo(valueTileMat);
        fixedAll(tile).copyTo(fixedTileMat);
        setConstsBorder(fixedTile, left ? kTileBand : 0, right ? kTileBand : 0, top ? kTileBand : 0,
                        bottom ? kTileBand : 0);
        unsigned char* tilePlanes[3];
        Plane* guide[3];
        std::unique_ptr<Plane> guideHeaders[3];
        for (int k = 0; k < 3; ++k) {
          // The solver reads colour through pointers into the full planes at the tile corner, all
          // with planes[0]'s step.
          tilePlanes[k] = planes[k]->roiPixel(tx, ty);
          guideHeaders[k] = std::make_unique<Plane>(t.tw, t.th, tilePlanes[k], planes[k]->step);
          guide[k] = guideHeaders[k].get();
        }
        CFMatt solver;
        solver.CompAlphaMap(tilePlanes, planes[0]->step, t.tw, t.th, fixedTile.roiData,
                            fixedTile.step, valueTile.roiData, valueTile.step);
        if (smooth) smoothAlpha(valueTile, guide);
        gProgressObj.progStep();
        // Pixels fixed in the whole plane keep their values.
        valuesAll(tile).copyTo(valueTileMat, fixedAll(tile));
        valueTileMat.copyTo(valuesAll(tile));
      }
      if (!right) break;
    }
    if (!bottom) break;
  }
}

int zoMapAlphaProc(GIMG<unsigned char>** planes, GIMG<unsigned char>* fixed,
                   GIMG<unsigned char>* values, int refine, bool smooth)
{
  const int64_t pixels = static_cast<int64_t>(planes[0]->roiW) * planes[0]->roiH;
  const int64_t unmarked = countUnmarked(header(*fixed));
  const int L = zo::ops::pyramidDepth(pixels, unmarked, usableMemInMB());

  gProgressObj.progStep();

  CMaskPyr pyr;
  pyr.build(planes, fixed, values, L);

  Plane* levelPlanes[3] = {pyr.planePyr[0][L], pyr.planePyr[1][L], pyr.planePyr[2][L]};
  Plane* levelFixed = pyr.mapPyr[L];
  Plane* levelValues = pyr.outPyr[L];
  const int64_t levelUnmarked = countUnmarked(header(*levelFixed));
  const int64_t levelPixels = static_cast<int64_t>(levelFixed->roiW) * levelFixed->roiH;
  // Fewer than 3 unknowns leave nothing to solve and count as success; when no pixel is fixed
  // there is nothing to solve from.
  if (levelUnmarked < 3) return 1;
  if (levelUnmarked == levelPixels) return ZO_ERR_NO_MARKS;

  {
    unsigned char* solvePlanes[3] = {levelPlanes[0]->roiData, levelPlanes[1]->roiData,
                                     levelPlanes[2]->roiData};
    CFMatt solver;
    solver.CompAlphaMap(solvePlanes, levelPlanes[0]->step, levelValues->roiW, levelValues->roiH,
                        levelFixed->roiData, levelFixed->step, levelValues->roiData,
                        levelValues->step);
  }
  if (smooth) smoothAlpha(*levelValues, levelPlanes);

  // With refine 0 the result is upsampled level by level to 0. Otherwise L = 1 upsamples and
  // refines at full size, and L >= 2 refines at level 1 before the last step; at L = 0 nothing
  // follows the solve.
  if (refine == 0) {
    for (int k = L; k >= 1; --k) pyr.upSamplingOneLevel(k);
  } else if (L == 1) {
    pyr.upSamplingOneLevel(1);
    refineAlphaMW(planes, fixed, values, smooth);
  } else if (L >= 2) {
    for (int k = L; k >= 2; --k) pyr.upSamplingOneLevel(k);
    Plane* levelOne[3] = {pyr.planePyr[0][1], pyr.planePyr[1][1], pyr.planePyr[2][1]};
    refineAlphaMW(levelOne, pyr.mapPyr[1], pyr.outPyr[1], smooth);
    pyr.upSamplingOneLevel(1);
  }
  return 1;
}

int zoKeepCutToAlphaOriginal(ZOPSStructMsk2* req, int refine)
{
  // Working on a copy keeps the caller's region unchanged when it is cropped to the bounding box
  // of the marks.
  ZOPSStructMsk2 region = *req;
  if (region.flags == 0) {
    cv::Mat map = zo::ops::mapRegion(region);
    int32_t x = 0, bw = 0, y = 0, bh = 0, keep = 0, cut = 0;
    zoMaskBBox(0, map.data, static_cast<int32_t>(map.step), map.cols, map.rows, &x, &bw, &y, &bh,
               &keep, &cut, 0, 255, 1);
    // An empty box means there are no marks, fewer than 3 free pixels means the work is done, and
    // both keep and cut marks are needed.
    if (bw <= 0 || bh <= 0) return ZO_ERR_NO_MARKS;
    const int64_t free = static_cast<int64_t>(bw) * bh - keep - cut;
    if (free < 3) return ZO_OK;
    if (cut <= 0 || keep <= 0) return ZO_ERR_NO_MARKS;
    region.roiX += x;
    region.roiY += y;
    region.roiWidth = bw;
    region.roiHeight = bh;
  }

  cv::Mat map = zo::ops::mapRegion(region);
  const cv::Mat colour = zo::ops::imageRegion(region);
  // The clone lets an exception restore the map and gives restoreMarks the map as it was before
  // decoding.
  const cv::Mat backup = map.clone();
  cv::Mat fixed(map.size(), CV_8UC1);
  zo::ops::decodeMap(map, fixed);
  try {
    std::unique_ptr<Plane> planes[3];
    const int order[3] = {2, 1, 0};  // R, G, B
    splitChannels(colour, order, planes);
    Plane mapPlane = wrapMat(map);
    Plane fixedPlane = wrapMat(fixed);
    Plane* planePointers[3] = {planes[0].get(), planes[1].get(), planes[2].get()};
    zoMapAlphaProc(planePointers, &fixedPlane, &mapPlane, refine, true);
  } catch (...) {
    backup.copyTo(map);
    throw;
  }
  zo::ops::restoreMarks(map, backup);
  return ZO_OK;
}

// Marks and colours are reduced by the decimation factor, solved at that size, optionally
// smoothed, and carried back by the affine upsampling, which overwrites every pixel of map.
void computeAlphaOriginalPyramid(ZOPSStructMsk2* req, bool smooth, float strength)
{
  cv::Mat map = zo::ops::mapRegion(*req);
  const cv::Mat colour = zo::ops::imageRegion(*req);
  const int w = map.cols, h = map.rows;
  if (w <= 0 || h <= 0) return;

  cv::Mat fixed(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = map.ptr<unsigned char>(y);
    unsigned char* f = fixed.ptr<unsigned char>(y);
    for (int x = 0; x < w; ++x) f[x] = (m[x] & 1) ? 255 : 0;
  }

  const int factor = zo::ops::pyramidDecimationFactor(w, h, strength, maskv3Decimation);
  // The factor is stored as the next call's cap, so with a non-negative strength each call's
  // factor is at most the stored one, or 2 when that is below 2.
  maskv3Decimation = factor;
  // A region thinner than the factor still keeps one line.
  const int dw = std::max(1, w / factor);
  const int dh = std::max(1, h / factor);

  cv::Mat lowFixed = zo::ops::resizeNearest(fixed, dw, dh);
  cv::Mat lowMap = zo::ops::resizeNearest(map, dw, dh);
  cv::Mat lowColour = zo::ops::resizeNearest(colour, dw, dh);
  fixed.release();

  // With flags set, a 7-thick rectangle fixes the low region's border, and each side within 10
  // pixels of the image edge is cleared again, so only sides inside the image stay fixed.
  if (req->flags != 0) {
    const int thickness = 7;
    cv::rectangle(lowFixed, cv::Point(0, 0), cv::Point(dw - 1, dh - 1), cv::Scalar(255), thickness,
                  cv::LINE_8);
    if (req->roiX <= 9)
      cv::line(lowFixed, cv::Point(0, 0), cv::Point(0, dh - 1), cv::Scalar(0), thickness,
               cv::LINE_8);
    if (req->roiY <= 9)
      cv::line(lowFixed, cv::Point(0, 0), cv::Point(dw - 1, 0), cv::Scalar(0), thickness,
               cv::LINE_8);
    if (req->roiX + w > req->width - 10)
      cv::line(lowFixed, cv::Point(dw - 1, 0), cv::Point(dw - 1, dh - 1), cv::Scalar(0), thickness,
               cv::LINE_8);
    if (req->roiY + h > req->height - 10)
      cv::line(lowFixed, cv::Point(0, dh - 1), cv::Point(dw - 1, dh - 1), cv::Scalar(0), thickness,
               cv::LINE_8);
    for (int y = 0; y < dh; ++y) {
      const unsigned char* f = lowFixed.ptr<unsigned char>(y);
      unsigned char* m = lowMap.ptr<unsigned char>(y);
      for (int x = 0; x < dw; ++x)
        if (f[x] != 0) m[x] |= 1;
    }
  }
  lowFixed.release();

  ZOPSStructMsk2 sub;
  // Zeroing clears every field not set below, roiX and roiY included, and the pointers aim at the
  // low buffers so that the solve writes into lowMap.
  std::memset(&sub, 0, sizeof(sub));
  sub.image = lowColour.ptr<uint8_t>();
  sub.imageStride = static_cast<int32_t>(lowColour.step);
  sub.map = lowMap.ptr<uint8_t>();
  sub.mapStride = static_cast<int32_t>(lowMap.step);
  sub.width = sub.roiWidth = dw;
  sub.height = sub.roiHeight = dh;
  sub.flags = req->flags;
  zoKeepCutToAlphaOriginal(&sub, 1);

  if (smooth) {
    const int k = zo::ops::smoothingKernelSide(dw, dh);
    // Strength is passed scaled to alpha levels, so a strength of 0.2 gives 51.
    zo::ops::bilateralSmooth(lowMap, k, 1, 255.0 * static_cast<double>(strength),
                             static_cast<float>(k));
  }

  computeUpsampled_a1a2a3b_memorySave(lowMap, lowColour, colour, map);
  lowMap.release();
  lowColour.release();

  if (smooth) zo::ops::smoothBlendedByTable(map, 255.0 * static_cast<double>(strength));
}

// Solves the region at its own size through zoMapAlphaProc; an exception is caught, and the map is
// restored when a backup exists.
void zoKeepCutToAlphaPyramid(ZOPSStructMsk2* req, int refine)
{
  cv::Mat map;
  cv::Mat backup;
  try {
    map = zo::ops::mapRegion(*req);
    const cv::Mat colour = zo::ops::imageRegion(*req);
    const int w = map.cols, h = map.rows;
    if (w <= 0 || h <= 0) return;
    backup = map.clone();
    cv::Mat fixed(h, w, CV_8UC1);
    zo::ops::decodeMap(map, fixed);
    // A non-zero band fixes every pixel within band of an edge unless its map value is 127, and
    // the mark-count check is then skipped.
    const int band = zo::ops::localComputeBand(req->flags);
    if (band != 0) {
      for (int y = 0; y < h; ++y) {
        const unsigned char* m = map.ptr<unsigned char>(y);
        unsigned char* f = fixed.ptr<unsigned char>(y);
        const bool rowBand = y < band || y > h - 1 - band;
        for (int x = 0; x < w; ++x)
          if ((rowBand || x < band || x > w - 1 - band) && m[x] != 127) f[x] = 255;
      }
    } else if (!zo::ops::countMarks(fixed, map).enough()) {
      zo::ops::undoDecode(map, backup);
      return;
    }
    std::unique_ptr<Plane> planes[3];
    const int order[3] = {0, 1, 2};  // B, G, R
    splitChannels(colour, order, planes);
    Plane mapPlane = wrapMat(map);
    Plane fixedPlane = wrapMat(fixed);
    Plane* planePointers[3] = {planes[0].get(), planes[1].get(), planes[2].get()};
    zoMapAlphaProc(planePointers, &fixedPlane, &mapPlane, refine, true);
    zo::ops::restoreMarks(map, backup);
  } catch (...) {
    // An exception before the clone comes before any write to map, so an empty backup needs no
    // restore.
    if (!backup.empty()) backup.copyTo(map);
  }
}
