#include "ops/recover_after_compute.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include <omp.h>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "ops/caller_plane.h"
#include "solvers/fb_extraction.h"
#include "solvers/limits.h"
#include "solvers/progress.h"

namespace zo::ops {

namespace {

// Positions of tiles of `tile` pixels stepping by `step` over `length` pixels: 0, step, 2 step, ...
// while the rest is longer than a tile, then the flush position length - tile.
std::vector<int> tilePositions(int length, int tile, int step)
{
  if (tile >= length) return {0};
  std::vector<int> positions;
  for (int p = 0; length - p > tile; p += step) positions.push_back(p);
  positions.push_back(length - tile);
  return positions;
}

// Tile size and step along one axis of `length` quarter-size pixels split into `count` tiles.
void tileAxis(int length, int side, int count, int* tile, int* step)
{
  if (length > side) {
    const int k = static_cast<int>(1.5 * length / count);
    if (k < length) {
      *tile = k;
      *step = length / count - static_cast<int>(0.5 * k / count);
      return;
    }
  }
  *tile = length;
  *step = length;
}

// True when a tile of the quarter-size map holds a value from 11 to 249, a partly transparent
// pixel worth solving.
bool tileNeedsSolve(const cv::Mat& mapTile)
{
  for (int y = 0; y < mapTile.rows; ++y) {
    const uint8_t* row = mapTile.ptr<uint8_t>(y);
    for (int x = 0; x < mapTile.cols; ++x)
      if (row[x] >= 11 && row[x] <= 249) return true;
  }
  return false;
}

uint8_t truncateToByte(double v)
{
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// Feather weight of column (or row) x of a region `length` pixels long: rises from 0 at the
// edge to 1 at 64 pixels in. Measured from the nearer edge, so that a region shorter than 128
// pixels gets a continuous ramp rather than a jump in its middle.
float featherRamp(int x, int length)
{
  const int d = std::min(x, length - x);
  return d < 64 ? static_cast<float>(d) / 64.0f : 1.0f;
}

// One tile's foreground colours, or the exception its extraction raised.
struct SolvedTile {
  cv::Mat planes[3];
  std::exception_ptr error;
};

// Copies the tile at `at` out of the quarter-size planes and solves it (no progress reporting:
// this runs on worker threads). Never throws: a failure is kept in `out.error`.
void solveTile(const cv::Mat (&quarterPlanes)[3], const cv::Mat& quarterMap, cv::Point at,
               int tileW, int tileH, SolvedTile& out)
{
  try {
    const cv::Rect tile(at.x, at.y, tileW, tileH);
    GIMG<unsigned char> tb(tileW, tileH), tg(tileW, tileH), tr(tileW, tileH);
    GIMG<unsigned char>* const planes[3] = {&tb, &tg, &tr};
    for (int c = 0; c < 3; ++c) {
      cv::Mat dst = matOverRoi(*planes[c]);
      quarterPlanes[c](tile).copyTo(dst);
    }
    cv::Mat mapTile = quarterMap(tile);
    GIMG<unsigned char> alpha(tileW, tileH, mapTile.ptr<uint8_t>(0),
                              static_cast<int>(mapTile.step[0]));
    compFBExtract(planes, false, alpha, {});
    for (int c = 0; c < 3; ++c) out.planes[c] = matOverRoi(*planes[c]).clone();
  } catch (...) {
    out.error = std::current_exception();
  }
}

}  // namespace

AfterComputeTilePlan planAfterComputeTiles(int n, int m, int usableMem)
{
  AfterComputeTilePlan plan;
  plan.side = std::min(384, static_cast<int>(std::sqrt(usableMem * 1000.0 / 1940.0)));
  const double reach = plan.side / 1.5;
  plan.countX = std::max(1, static_cast<int>(n / reach + 0.75));
  plan.countY = std::max(1, static_cast<int>(m / reach + 0.75));
  tileAxis(n, plan.side, plan.countX, &plan.tileW, &plan.stepX);
  tileAxis(m, plan.side, plan.countY, &plan.tileH, &plan.stepY);
  plan.marginX = (plan.tileW - plan.stepX) / 4;
  plan.marginY = (plan.tileH - plan.stepY) / 4;
  plan.cols = tilePositions(n, plan.tileW, plan.stepX);
  plan.rows = tilePositions(m, plan.tileH, plan.stepY);
  const long long area = static_cast<long long>(n) * m;
  const long long tileArea = static_cast<long long>(plan.tileW) * plan.tileH;
  const double share = static_cast<double>(area) / (tileArea * 1.5 * 1.5);
  plan.progressInc = std::max(0, static_cast<int>(10000 / share));
  return plan;
}

TileWindow afterComputeTileWindow(const AfterComputeTilePlan& plan, int n, int m, int col, int row)
{
  const bool left = col == 0;
  const bool right = col == n - plan.tileW;
  const bool top = row == 0;
  const bool bottom = row == m - plan.tileH;
  TileWindow w;
  w.x0 = col + (left ? 0 : plan.marginX);
  w.x1 = col + plan.tileW - (right ? 0 : plan.marginX);
  w.y0 = row + (top ? 0 : plan.marginY);
  w.y1 = row + plan.tileH - (bottom ? 0 : plan.marginY);
  return w;
}

int zoRecoverForeground(ZOPSStructMsk2* req, bool featherEdges)
{
  const int w = req->roiWidth;
  const int h = req->roiHeight;
  const int n = static_cast<int>(static_cast<float>(w) * 0.25f);
  const int m = static_cast<int>(static_cast<float>(h) * 0.25f);
  if (n < 1 || m < 1) return 0;

  try {
    const cv::Rect region(req->roiX, req->roiY, w, h);
    const cv::Mat image =
        wrapCallerPlane(req->image, req->imageStride, req->width, req->height, CV_8UC4)(region);
    const cv::Mat map =
        wrapCallerPlane(req->map, req->mapStride, req->width, req->height, CV_8UC1)(region);
    cv::Mat output =
        wrapCallerPlane(req->output, req->outputStride, req->width, req->height, CV_8UC4)(region);

    // Quarter-size colours and map.
    cv::Mat colours;
    cv::cvtColor(image, colours, cv::COLOR_BGRA2BGR);
    cv::Mat quarter;
    cv::resize(colours, quarter, cv::Size(n, m), 0, 0, cv::INTER_CUBIC);
    colours.release();
    cv::Mat quarterMap;
    cv::resize(map, quarterMap, cv::Size(n, m), 0, 0, cv::INTER_CUBIC);
    GIMG<unsigned char> qb(n, m), qg(n, m), qr(n, m);
    cv::Mat quarterPlanes[3] = {matOverRoi(qb), matOverRoi(qg), matOverRoi(qr)};
    cv::split(quarter, quarterPlanes);

    // Where every tile over a pixel is skipped it keeps its reduced source colour.
    cv::Mat result = quarter.clone();

    const AfterComputeTilePlan plan = planAfterComputeTiles(n, m, usableMemInMB());
    setProgRange(20000, plan.progressInc);
    std::vector<cv::Point> pending;  // tiles with partly transparent pixels, in visiting order
    for (int row : plan.rows) {
      for (int col : plan.cols) {
        progressKick();
        if (tileNeedsSolve(quarterMap(cv::Rect(col, row, plan.tileW, plan.tileH))))
          pending.emplace_back(col, row);
      }
    }

    // Tiles are solved in waves of one tile per thread and written back in visiting order,
    // so the result and the first failure are those of solving them one after another. The
    // extraction's progress steps are made here, on the caller's thread, after each wave.
    // A 3200 x 2252 photo of hair (15 tiles) took 3.9 s one tile after another and 2.9 s in
    // waves, on 8 cores shared with other work (load 28), peak 650 MB.
    try {
      const size_t wave = static_cast<size_t>(std::max(1, omp_get_max_threads()));
      for (size_t first = 0; first < pending.size(); first += wave) {
        const int count = static_cast<int>(std::min(wave, pending.size() - first));
        std::vector<SolvedTile> solved(static_cast<size_t>(count));
#pragma omp parallel for schedule(dynamic, 1)
        for (int k = 0; k < count; ++k) {
          solveTile(quarterPlanes, quarterMap, pending[first + k], plan.tileW, plan.tileH,
                    solved[k]);
        }
        for (int k = 0; k < count; ++k) {
          const SolvedTile& t = solved[k];
          if (t.error) std::rethrow_exception(t.error);
          for (int step = 0; step < 15; ++step) gProgressObj.progStep();
          const cv::Point at = pending[first + k];
          const TileWindow win = afterComputeTileWindow(plan, n, m, at.x, at.y);
          for (int y = win.y0; y < win.y1; ++y) {
            uint8_t* out = result.ptr<uint8_t>(y);
            for (int c = 0; c < 3; ++c) {
              const uint8_t* src = t.planes[c].ptr<uint8_t>(y - at.y) - at.x;
              for (int x = win.x0; x < win.x1; ++x) out[3 * x + c] = src[x];
            }
          }
        }
      }
    } catch (int code) {
      return code;
    } catch (...) {
      return -1;
    }

    // Enlarge by exactly 4; the at most 3 columns and rows beyond 4n x 4m lie in the frame
    // that is never written.
    const cv::Rect enlarged(0, 0, 4 * n, 4 * m);
    cv::Mat full(h, w, CV_8UC3, cv::Scalar::all(0));
    cv::Mat fullPart = full(enlarged);
    cv::resize(result, fullPart, enlarged.size(), 0, 0, cv::INTER_CUBIC);

    // Green detail: the green plane less its reduced-and-enlarged copy, taken through the
    // same pair of resizes as the colours.
    cv::Mat green(h, w, CV_8UC1);
    cv::extractChannel(image, green, 1);
    cv::Mat greenQuarter;
    cv::extractChannel(quarter, greenQuarter, 1);
    cv::Mat greenBack = green.clone();
    cv::Mat greenBackPart = greenBack(enlarged);
    cv::resize(greenQuarter, greenBackPart, enlarged.size(), 0, 0, cv::INTER_CUBIC);

    // Detail, source colours, feathering and the copy into the output, pixel by pixel over
    // the region less its 3-pixel frame.
    const int x0 = 3, x1 = w - 4, y0 = 3, y1 = h - 4;
#pragma omp parallel for schedule(static)
    for (int y = y0; y <= y1; ++y) {
      const uint8_t* mrow = map.ptr<uint8_t>(y);
      const uint8_t* srow = image.ptr<uint8_t>(y);
      const uint8_t* grow = green.ptr<uint8_t>(y);
      const uint8_t* gbrow = greenBack.ptr<uint8_t>(y);
      const uint8_t* frow = full.ptr<uint8_t>(y);
      uint8_t* orow = output.ptr<uint8_t>(y);
      const float fy = featherRamp(y, h);
      for (int x = x0; x <= x1; ++x) {
        const uint8_t mv = mrow[x];
        const bool source = mv >= 251 || mv <= 4;
        const bool detail = mv >= 11 && mv <= 249;
        const int d = static_cast<int>(grow[x]) - static_cast<int>(gbrow[x]);
        const float wt = featherEdges ? featherRamp(x, w) * fy : 1.0f;
        for (int c = 0; c < 3; ++c) {
          uint8_t v = frow[3 * x + c];
          if (detail) v = truncateToByte(v + 0.618 * d);
          if (source) v = srow[4 * x + c];
          if (featherEdges) {
            const float o = orow[4 * x + c];
            v = truncateToByte(static_cast<float>(v) * wt + o * (1.0f - wt));
          }
          orow[4 * x + c] = v;
        }
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (...) {
    return -1000;
  }
}

}  // namespace zo::ops
