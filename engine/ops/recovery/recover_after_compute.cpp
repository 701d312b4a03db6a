#include "ops/recovery/recover_after_compute.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <omp.h>

#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "ops/base/caller_plane.h"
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

// The share of a tile's solve time that grows with its partly transparent pixels: their count
// (map 3 to 252, the pixels whose pairs enter the coupled system).
long long tileWork(const cv::Mat& mapTile)
{
  long long count = 0;
  for (int y = 0; y < mapTile.rows; ++y) {
    const uint8_t* row = mapTile.ptr<uint8_t>(y);
    for (int x = 0; x < mapTile.cols; ++x) count += row[x] >= 3 && row[x] <= 252;
  }
  return count;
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

// The order in which the threads take the tiles from the queue; identity unless a test set one.
std::function<std::vector<size_t>(size_t)>& tileOrderForTesting()
{
  static std::function<std::vector<size_t>(size_t)> order;
  return order;
}

// Solves the tiles `pending` into `solved` (same size) on every thread of the team, each thread
// taking the next tile of the queue as it becomes free. The queue holds the tiles by `work`,
// largest first (visiting order among equals), so that no large tile starts last and keeps the
// others waiting. The calling thread also makes the 15 progress steps of every tile solved, in
// visiting order, as far as the tiles are done; it stops at the first tile that failed. After
// the first failure no tile after it in visiting order is started. Throws, once every thread has stopped, the first failure in visiting order, or the
// progress callback's exception.
void solveTilesInOrder(const cv::Mat (&quarterPlanes)[3], const cv::Mat& quarterMap,
                       const AfterComputeTilePlan& plan, const std::vector<cv::Point>& pending,
                       const std::vector<long long>& work, std::vector<SolvedTile>& solved)
{
  const size_t count = pending.size();
  if (count == 0) return;
  std::vector<size_t> order(count);
  for (size_t k = 0; k < count; ++k) order[k] = k;
  if (tileOrderForTesting()) {
    std::vector<size_t> chosen = tileOrderForTesting()(count);
    std::vector<size_t> sorted = chosen;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == order) order = std::move(chosen);  // only a permutation is taken
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return work[a] > work[b]; });
  }

  std::atomic<size_t> next{0};
  // Visiting index of the first failed tile so far (count when none): tiles after it are not
  // started, since their result would never be used.
  std::atomic<size_t> firstFailure{count};
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
  for (size_t k = 0; k < count; ++k) done[k].store(false);
  size_t reported = 0;  // tiles whose progress steps were made (caller's thread only)
  std::exception_ptr progressError;

  // Makes the steps of the tiles done so far in visiting order; caller's thread only.
  auto report = [&] {
    while (!progressError && reported < count && done[reported].load(std::memory_order_acquire) &&
           !solved[reported].error) {
      try {
        for (int step = 0; step < 15; ++step) gProgressObj.progStep();
      } catch (...) {
        progressError = std::current_exception();
        firstFailure.store(0);  // start nothing more
        return;
      }
      ++reported;
    }
  };

  // The whole team, even for fewer tiles than threads: a smaller team would end the team's
  // other threads, and the next full-size loop would have to create them again, which an
  // address-space cap can make impossible (the OpenMP runtime then ends the process).
#pragma omp parallel
  {
    const bool caller = omp_get_thread_num() == 0;
    for (;;) {
      const size_t slot = next.fetch_add(1);
      if (slot >= count) break;
      const size_t k = order[slot];
      if (k > firstFailure.load()) {
        done[k].store(true, std::memory_order_release);
        continue;
      }
      solveTile(quarterPlanes, quarterMap, pending[k], plan.tileW, plan.tileH, solved[k]);
      if (solved[k].error) {
        size_t seen = firstFailure.load();
        while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
        }
      }
      done[k].store(true, std::memory_order_release);
      if (caller) report();
    }
  }
  report();
  if (progressError) std::rethrow_exception(progressError);
  for (size_t k = 0; k < count; ++k)
    if (solved[k].error) std::rethrow_exception(solved[k].error);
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

void setAfterComputeTileOrderForTesting(std::function<std::vector<size_t>(size_t)> order)
{
  tileOrderForTesting() = std::move(order);
}

int zoRecoverForeground(ZOPSStructMsk2* req, bool featherEdges)
{
  const int w = req->roiWidth;
  const int h = req->roiHeight;
  const int n = static_cast<int>(static_cast<float>(w) * 0.25f);
  const int m = static_cast<int>(static_cast<float>(h) * 0.25f);
  if (n < 1 || m < 1) return 0;

  // The tile queue's team and the parallel loops never create threads when their stacks cannot
  // be had (see EngineThreadsScope); within a compute the compute's own scope already holds.
  const EngineThreadsScope threads;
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
    std::vector<long long> work;     // their partly transparent pixels
    for (int row : plan.rows) {
      for (int col : plan.cols) {
        progressKick();
        const cv::Mat mapTile = quarterMap(cv::Rect(col, row, plan.tileW, plan.tileH));
        if (tileNeedsSolve(mapTile)) {
          pending.emplace_back(col, row);
          work.push_back(tileWork(mapTile));
        }
      }
    }
    std::vector<SolvedTile> solved(pending.size());

    // Tiles are taken from one queue by every thread, largest first, and written back in
    // visiting order once all are solved, so the result and the first failure are those of
    // solving them one after another (each tile's solve runs on one thread and does not depend
    // on the others). The extraction's progress steps are made on the caller's thread (OpenMP's
    // thread 0) for the tiles solved so far, in visiting order.
    try {
      solveTilesInOrder(quarterPlanes, quarterMap, plan, pending, work, solved);
    } catch (int code) {
      return code;
    } catch (...) {
      return -1;
    }
    for (size_t k = 0; k < pending.size(); ++k) {
      const SolvedTile& t = solved[k];
      const cv::Point at = pending[k];
      const TileWindow win = afterComputeTileWindow(plan, n, m, at.x, at.y);
      for (int y = win.y0; y < win.y1; ++y) {
        uint8_t* out = result.ptr<uint8_t>(y);
        for (int c = 0; c < 3; ++c) {
          const uint8_t* src = t.planes[c].ptr<uint8_t>(y - at.y) - at.x;
          for (int x = win.x0; x < win.x1; ++x) out[3 * x + c] = src[x];
        }
      }
    }
    solved.clear();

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
