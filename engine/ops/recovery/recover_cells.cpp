#include "ops/recovery/recover_cells.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <opencv2/imgproc.hpp>

#include "ops/base/caller_plane.h"
#include "image/pixel_counts.h"
#include "solvers/fb_extraction.h"
#include "solvers/limits.h"
#include "solvers/progress.h"
#include "zoipellix40.h"

namespace zo::ops {

namespace {

// Scale of the ordinary recovery's reduced image and its cell side there.
constexpr float kCellScale = 0.18f;
constexpr int kCellSide = 100;
// Share of the image's own fine detail put back after an enlargement.
constexpr double kDetailGain = 0.618;

uint8_t truncateToByte(double v)
{
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

bool keepsSourceColour(uint8_t mapValue)
{
  return mapValue > 251 || mapValue < 5;
}

// Blends byte `fg` with the output's byte `o` by q, in single precision, saturated.
uint8_t blendByte(uint8_t fg, uint8_t o, float q)
{
  return truncateToByte(static_cast<float>(fg) * q + static_cast<float>(o) * (1.0f - q));
}

// Feathers one margin line of `fg` (CV_8UC3) into `out` (CV_8UC4): `column` picks a column (else
// a row) at `index`, blended by q.
void featherLine(cv::Mat& fg, const cv::Mat& out, bool column, int index, float q)
{
  if (column) {
    for (int y = 0; y < fg.rows; ++y) {
      uint8_t* f = fg.ptr<uint8_t>(y) + 3 * index;
      const uint8_t* o = out.ptr<uint8_t>(y) + 4 * index;
      for (int c = 0; c < 3; ++c) f[c] = blendByte(f[c], o[c], q);
    }
  } else {
    uint8_t* f = fg.ptr<uint8_t>(index);
    const uint8_t* o = out.ptr<uint8_t>(index);
    for (int x = 0; x < fg.cols; ++x)
      for (int c = 0; c < 3; ++c) f[3 * x + c] = blendByte(f[3 * x + c], o[4 * x + c], q);
  }
}

int interpolationFlag(int code)
{
  switch (code) {
    case 1:
      return cv::INTER_NEAREST;
    case 2:
      return cv::INTER_LINEAR;
    case 4:
      return cv::INTER_CUBIC;
    case 8:
      return cv::INTER_AREA;
    case 16:
      return cv::INTER_LANCZOS4;
    default:
      throw "ERROR - resizeNX - interpolation";
  }
}

// Checks the request's three planes. Returns ZO_OK, ZO_ERR_BAD_ARGUMENT, or 0 for an empty image.
int checkRecoveryRequest(const ZOPSStructMsk2* req)
{
  if (req == nullptr) return ZO_ERR_BAD_ARGUMENT;
  const PlaneCheck planes[3] = {
      checkCallerPlane(req->image, req->imageStride, req->width, req->height, 4),
      checkCallerPlane(req->map, req->mapStride, req->width, req->height, 1),
      checkCallerPlane(req->output, req->outputStride, req->width, req->height, 4),
  };
  bool empty = false;
  for (PlaneCheck p : planes) {
    if (p == PlaneCheck::kBad) return ZO_ERR_BAD_ARGUMENT;
    empty = empty || p == PlaneCheck::kEmpty;
  }
  return empty ? 0 : ZO_OK;
}

// The one exception guard of both entries.
template <class Work>
int32_t guarded(Work work)
{
  // The parallel loops of the recovery never create threads (see EngineThreadsScope).
  const EngineThreadsScope threads;
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return ZO_ERR_TOO_LARGE;
  } catch (int code) {
    return code;
  } catch (const cv::Exception& e) {
    // The image library reports memory it cannot get as its own error, not as std::bad_alloc:
    // memory that ran out still answers with the memory code.
    return e.code == cv::Error::StsNoMem ? ZO_ERR_TOO_LARGE : ZO_ERR_UNKNOWN;
  } catch (...) {
    return ZO_ERR_UNKNOWN;
  }
}

}  // namespace

void resizeNX(const cv::Mat& src, cv::Mat& dst, double, double, int interpolation)
{
  if (dst.data == nullptr || dst.empty()) throw "downSizeNX - out is not allocated";
  if (dst.type() != src.type()) throw "downSizeNX - out type does not match input type";
  if (src.dims == dst.dims && src.size == dst.size) {
    src.copyTo(dst);
    return;
  }
  switch (src.type()) {
    case CV_8UC1:
    case CV_16UC1:
    case CV_32FC1:
    case CV_8UC3:
    case CV_16UC3:
    case CV_32FC3: {
      cv::Mat scaled;
      cv::resize(src, scaled, dst.size(), 0, 0, interpolationFlag(interpolation));
      scaled.copyTo(dst);
      return;
    }
    case CV_8UC4: {
      cv::Mat scaled;
      cv::resize(src, scaled, dst.size(), 0, 0, interpolationFlag(interpolation));
      const int pairs[] = {0, 0, 1, 1, 2, 2};
      cv::mixChannels(&scaled, 1, &dst, 1, pairs, 3);
      return;
    }
    default:
      throw "ERROR - resizeNX - type";
  }
}

std::vector<cv::Vec2i> cellSpans(int length, int side)
{
  std::vector<cv::Vec2i> spans;
  for (int x = 0; x < length; x += side) {
    if (x + side + side / 4 > length) {
      spans.emplace_back(x, length - x);
      break;
    }
    spans.emplace_back(x, side);
  }
  return spans;
}

int duringComputeCellSide(int width, int height)
{
  return std::min(600, 100 * (std::max(width, height) / 1200) + 100);
}

cv::Rect extendedCell(const cv::Rect& cell, int width, int height)
{
  const int mx = static_cast<int>(0.2 * cell.width);
  const int my = static_cast<int>(0.2 * cell.height);
  const int x0 = std::max(0, cell.x - mx);
  const int y0 = std::max(0, cell.y - my);
  const int x1 = std::min(cell.x + cell.width + mx, width);
  const int y1 = std::min(cell.y + cell.height + my, height);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

CellReduction cellReduction(int w, int h)
{
  const int f = (std::max(w, h) + 79) / 80;
  return {f, cv::Size((w + f - 1) / f, (h + f - 1) / f)};
}

void recoverForegroundBPcell(cv::Rect& cell, cv::Mat& image, cv::Mat& map, cv::Mat& output)
{
  const cv::Rect ext = extendedCell(cell, image.cols, image.rows);
  const CellReduction red = cellReduction(ext.width, ext.height);
  const cv::Mat imageCell = image(ext);
  const cv::Mat mapCell = map(ext);
  cv::Mat outputCell = output(ext);

  // Solve at the reduced size.
  cv::Mat small = imageCell;
  cv::Mat alpha;
  if (red.factor >= 2) {
    small = cv::Mat(red.size, CV_8UC4, cv::Scalar::all(0));
    resizeNX(imageCell, small, 0, 0, 4);
    alpha = cv::Mat(red.size, CV_8UC1);
    resizeNX(mapCell, alpha, 0, 0, 4);
  } else {
    alpha = mapCell.clone();
  }
  std::vector<cv::Mat> planes(3);
  for (int c = 0; c < 3; ++c) cv::extractChannel(small, planes[c], c);
  compFBExtract(planes, false, alpha);
  cv::Mat fg;
  cv::merge(planes, fg);

  // Back to the extended cell's size, with each channel's own detail.
  if (red.factor >= 2) {
    cv::Mat big(ext.size(), CV_8UC3);
    resizeNX(fg, big, 0, 0, 4);
    cv::Mat back(ext.size(), CV_8UC4, cv::Scalar::all(0));
    resizeNX(small, back, 0, 0, 4);
    for (int y = 0; y < ext.height; ++y) {
      uint8_t* f = big.ptr<uint8_t>(y);
      const uint8_t* i = imageCell.ptr<uint8_t>(y);
      const uint8_t* ib = back.ptr<uint8_t>(y);
      for (int x = 0; x < ext.width; ++x)
        for (int c = 0; c < 3; ++c)
          f[3 * x + c] =
              truncateToByte(f[3 * x + c] + kDetailGain * (static_cast<int>(i[4 * x + c]) -
                                                           static_cast<int>(ib[4 * x + c])));
    }
    fg = big;
  }

  // Source colours where the alpha is nearly 0 or 255.
  for (int y = 0; y < ext.height; ++y) {
    uint8_t* f = fg.ptr<uint8_t>(y);
    const uint8_t* i = imageCell.ptr<uint8_t>(y);
    const uint8_t* mv = mapCell.ptr<uint8_t>(y);
    for (int x = 0; x < ext.width; ++x)
      if (keepsSourceColour(mv[x]))
        for (int c = 0; c < 3; ++c) f[3 * x + c] = i[4 * x + c];
  }

  // Feather across the enlargement: the line at distance d from the extended cell's outer
  // edge (d = 1 outermost) takes d / (margin + 1) of the new colour. Left, right, top, bottom
  // in turn, each over the whole extended cell, so the corners are blended twice.
  const int left = cell.x - ext.x;
  const int right = ext.x + ext.width - (cell.x + cell.width);
  const int top = cell.y - ext.y;
  const int bottom = ext.y + ext.height - (cell.y + cell.height);
  const auto ramp = [](int d, int margin) {
    return static_cast<float>(d) * (1.0f / static_cast<float>(margin + 1));
  };
  for (int d = 1; d <= left; ++d) featherLine(fg, outputCell, true, d - 1, ramp(d, left));
  for (int d = 1; d <= right; ++d) featherLine(fg, outputCell, true, ext.width - d, ramp(d, right));
  for (int d = 1; d <= top; ++d) featherLine(fg, outputCell, false, d - 1, ramp(d, top));
  for (int d = 1; d <= bottom; ++d)
    featherLine(fg, outputCell, false, ext.height - d, ramp(d, bottom));

  const int pairs[] = {0, 0, 1, 1, 2, 2};
  cv::mixChannels(&fg, 1, &outputCell, 1, pairs, 3);
}

}  // namespace zo::ops

using namespace zo::ops;

extern "C" ZO_API int32_t zoRecoverForegroundCell(ZOPSStructMsk2* req)
{
  // This entry reports no progress: the extraction's steps must not reach the callback of an
  // earlier request.
  gProgressObj.arm(nullptr, nullptr);
  const int check = checkRecoveryRequest(req);
  if (check == ZO_ERR_BAD_ARGUMENT) return check;
  return guarded([&]() -> int32_t {
    if (check == 0) throw "downSizeNX - out is not allocated";  // an empty image reduces to nothing
    const int w = req->width;
    const int h = req->height;
    cv::Mat image = wrapCallerPlane(req->image, req->imageStride, w, h, CV_8UC4);
    cv::Mat map = wrapCallerPlane(req->map, req->mapStride, w, h, CV_8UC1);
    cv::Mat output = wrapCallerPlane(req->output, req->outputStride, w, h, CV_8UC4);

    const int sw = static_cast<int>(static_cast<float>(w) * kCellScale);
    const int sh = static_cast<int>(static_cast<float>(h) * kCellScale);
    if (sw < 1 || sh < 1) throw "downSizeNX - out is not allocated";
    cv::Mat smallImage(sh, sw, CV_8UC4, cv::Scalar::all(0));
    resizeNX(image, smallImage, 0, 0, 4);
    cv::Mat smallMap(sh, sw, CV_8UC1);
    resizeNX(map, smallMap, 0, 0, 4);
    cv::Mat smallOutput(sh, sw, CV_8UC4, cv::Scalar::all(0));
    resizeNX(output, smallOutput, 0, 0, 4);

    const std::vector<cv::Vec2i> cols = cellSpans(sw, kCellSide);
    const std::vector<cv::Vec2i> rows = cellSpans(sh, kCellSide);
    for (const cv::Vec2i& r : rows) {
      for (const cv::Vec2i& c : cols) {
        cv::Rect cell(c[0], r[0], c[1], r[1]);
        cv::Mat cellMap = smallMap(cell);
        if (numCompPixelsRecoverComputeOnly(cellMap) > 0)
          recoverForegroundBPcell(cell, smallImage, smallMap, smallOutput);
      }
    }

    cv::Mat fg(h, w, CV_8UC4, cv::Scalar::all(0));
    resizeNX(smallOutput, fg, 0, 0, 4);
    smallOutput.release();
    cv::Mat green(h, w, CV_8UC1);
    cv::extractChannel(image, green, 1);
    cv::Mat smallGreen(sh, sw, CV_8UC1);
    resizeNX(green, smallGreen, 0, 0, 4);
    cv::Mat greenBack(h, w, CV_8UC1);
    resizeNX(smallGreen, greenBack, 0, 0, 4);
    const cv::Mat table(13, 13, CV_32FC1, const_cast<float*>(gaussianBlurTable));
    cv::Mat weight;
    cv::resize(table, weight, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);

    // Detail, source colours and the blend into the output. The Lanczos weight overshoots
    // [0, 1] slightly next to the table's zero frame; the blend saturates there.
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
      const uint8_t* mv = map.ptr<uint8_t>(y);
      const uint8_t* src = image.ptr<uint8_t>(y);
      const uint8_t* g = green.ptr<uint8_t>(y);
      const uint8_t* gb = greenBack.ptr<uint8_t>(y);
      const uint8_t* f = fg.ptr<uint8_t>(y);
      const float* wt = weight.ptr<float>(y);
      uint8_t* out = output.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const bool detail = mv[x] >= 11 && mv[x] <= 249;
        const bool source = keepsSourceColour(mv[x]);
        const int d = static_cast<int>(g[x]) - static_cast<int>(gb[x]);
        for (int c = 0; c < 3; ++c) {
          uint8_t v = f[4 * x + c];
          if (detail) v = truncateToByte(v + kDetailGain * d);
          if (source) v = src[4 * x + c];
          out[4 * x + c] = blendByte(v, out[4 * x + c], wt[x]);
        }
      }
    }
    return ZO_OK;
  });
}

extern "C" ZO_API int32_t zoRecoverDuringComputeOnly(ZOPSStructMsk2* req)
{
  if (req == nullptr) {
    gProgressObj.arm(nullptr, nullptr);
    return ZO_ERR_BAD_ARGUMENT;
  }
  gProgressObj.arm(req->progProc, req->progData);
  const int check = checkRecoveryRequest(req);
  if (check == ZO_ERR_BAD_ARGUMENT) return check;
  return guarded([&]() -> int32_t {
    if (check == 0) {
      gProgressObj.progComplete();
      return ZO_OK;
    }
    const int w = req->width;
    const int h = req->height;
    cv::Mat image = wrapCallerPlane(req->image, req->imageStride, w, h, CV_8UC4);
    cv::Mat map = wrapCallerPlane(req->map, req->mapStride, w, h, CV_8UC1);
    cv::Mat output = wrapCallerPlane(req->output, req->outputStride, w, h, CV_8UC4);

    const int side = duringComputeCellSide(w, h);
    const std::vector<cv::Vec2i> cols = cellSpans(w, side);
    const std::vector<cv::Vec2i> rows = cellSpans(h, side);
    // Each cell's share of the progress comes from the cells there are, so the shares add up to
    // the whole (not from the image's size in cells, which counts partial cells as fractions).
    const float share = 1.0f / static_cast<float>(cols.size() * rows.size());
    for (const cv::Vec2i& r : rows) {
      for (const cv::Vec2i& c : cols) {
        cv::Rect cell(c[0], r[0], c[1], r[1]);
        cv::Mat cellMap = map(cell);
        const int count = numCompPixelsRecoverComputeOnly(cellMap);
        gProgressObj.openLevel(share);
        if (count != 0) recoverForegroundBPcell(cell, image, map, output);
        gProgressObj.progDone();
      }
    }
    gProgressObj.progComplete();
    return ZO_OK;
  });
}
