/*
 * Prepares and restores the planes the compute strategies work on. It splits a BGRA image into
 * three colour planes and gives OpenCV headers over a request's regions that point into the
 * request's own buffers. It decodes the user's map into a fixed-mark mask and values, counts the
 * marks, and gives the map's low bits back afterwards. It also smooths a plane with a bilateral
 * filter blended through a weight table. Bit 0 of the map carries the user mark: decodeMap moves
 * it into `fixed`, and restoreMarks or undoDecode bring it back from a reference that still holds
 * the undecoded map.
 */
#include "ops/strategies/strategy_planes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace zo::ops {

// Source bytes are taken as B, G, R, A per pixel and the fourth byte is dropped; each plane needs
// at least bgra's rows and columns.
void splitColourPlanes(const cv::Mat& bgra, GIMG<unsigned char>& blue, GIMG<unsigned char>& green,
                       GIMG<unsigned char>& red)
{
  const int w = bgra.cols, h = bgra.rows;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bgra.ptr<uint8_t>(y);
    uint8_t* b = blue.roiRow(y);
    uint8_t* g = green.roiRow(y);
    uint8_t* r = red.roiRow(y);
    for (int x = 0; x < w; ++x) {
      b[x] = src[4 * x];
      g[x] = src[4 * x + 1];
      r[x] = src[4 * x + 2];
    }
  }
}

namespace {

// Gives an empty Mat for a missing plane or an empty region; the row offset is computed in 64 bits
// so that a large roiY times stride cannot overflow an int.
cv::Mat regionHeader(uint8_t* plane, int32_t stride, const ZOPSStructMsk2& req, int type,
                     int bytesPerPixel)
{
  if (plane == nullptr || req.roiWidth <= 0 || req.roiHeight <= 0) return cv::Mat();
  uint8_t* origin = plane + static_cast<int64_t>(req.roiY) * stride +
                    static_cast<int64_t>(req.roiX) * bytesPerPixel;
  return cv::Mat(req.roiHeight, req.roiWidth, type, origin, static_cast<size_t>(stride));
}

}  // namespace

cv::Mat mapRegion(const ZOPSStructMsk2& req)
{
  return regionHeader(req.map, req.mapStride, req, CV_8UC1, 1);
}

cv::Mat auxRegion(const ZOPSStructMsk2& req)
{
  return regionHeader(req.aux, req.auxStride, req, CV_8UC1, 1);
}

cv::Mat imageRegion(const ZOPSStructMsk2& req)
{
  return regionHeader(req.image, req.imageStride, req, CV_8UC4, 4);
}

cv::Mat outputRegion(const ZOPSStructMsk2& req)
{
  return regionHeader(req.output, req.outputStride, req, CV_8UC4, 4);
}

void decodeMap(cv::Mat& map, cv::Mat& fixed)
{
  CV_Assert(map.type() == CV_8UC1 && fixed.type() == CV_8UC1 && map.size() == fixed.size());
  const int w = map.cols;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < map.rows; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    uint8_t* f = fixed.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t v = m[x];
      f[x] = (v & 1) ? 255 : 0;
      // Odd values become 255 in fixed; the value keeps its upper bits and takes bit 1 as bit 0:
      // keep 255 -> 255, cut 1 -> 0, band 126 -> 127, an even 100 -> 100.
      m[x] = static_cast<uint8_t>((v & 0xFE) | ((v >> 1) & 1));
    }
  }
}

MarkCounts countMarks(const cv::Mat& fixed, const cv::Mat& values)
{
  CV_Assert(fixed.size() == values.size());
  int64_t unmarked = 0, cut = 0, keep = 0;
  const int w = fixed.cols;
#pragma omp parallel for schedule(static) reduction(+ : unmarked, cut, keep)
  for (int y = 0; y < fixed.rows; ++y) {
    const uint8_t* f = fixed.ptr<uint8_t>(y);
    const uint8_t* v = values.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      // Keep and cut are counted only among fixed pixels; a fixed pixel holding any other value
      // falls into none of the three counts.
      if (f[x] == 0)
        ++unmarked;
      else if (v[x] == 0)
        ++cut;
      else if (v[x] == 255)
        ++keep;
    }
  }
  MarkCounts c;
  c.unmarked = unmarked;
  c.cut = cut;
  c.keep = keep;
  return c;
}

void restoreMarks(cv::Mat& map, const cv::Mat& reference)
{
  CV_Assert(map.size() == reference.size());
  const int w = map.cols;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < map.rows; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* r = reference.ptr<uint8_t>(y);
    // Reference marks come back exactly; every other pixel is made even by clearing bit 0, so a
    // band value left at 127 becomes 126.
    for (int x = 0; x < w; ++x) m[x] = (r[x] & 1) ? r[x] : static_cast<uint8_t>(m[x] & 0xFE);
  }
}

void undoDecode(cv::Mat& map, const cv::Mat& backup)
{
  CV_Assert(map.size() == backup.size());
  const int w = map.cols;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < map.rows; ++y) {
    uint8_t* m = map.ptr<uint8_t>(y);
    const uint8_t* b = backup.ptr<uint8_t>(y);
    // Puts back only bit 0 from the backup, so applied to values untouched since decodeMap it
    // gives the original map: 127 with backup 126 -> 126, 0 with backup 1 -> 1, 4 with backup 5 ->
    // 5.
    for (int x = 0; x < w; ++x) m[x] = static_cast<uint8_t>((m[x] & 0xFE) | (b[x] & 1));
  }
}

cv::Mat resizeNearest(const cv::Mat& src, int dstWidth, int dstHeight)
{
  cv::Mat dst;
  cv::resize(src, dst, cv::Size(dstWidth, dstHeight), 0, 0, cv::INTER_NEAREST);
  return dst;
}

int smoothingKernelSide(int w, int h)
{
  // A tenth of the smaller side, truncated, at least 3, then made odd: 80 x 50 gives 5, 200 x 100
  // gives 11.
  const float s = std::min(static_cast<float>(w) * 0.1f, static_cast<float>(h) * 0.1f);
  const int k = s >= 3.0f ? static_cast<int>(s) : 3;
  return k | 1;
}

void bilateralSmooth(cv::Mat& plane, int k, int step, double valueSigma2, double positionSigma2)
{
  CV_Assert(plane.type() == CV_8UC1);
  // The negated comparisons also skip NaN sigmas.
  if (!(valueSigma2 > 0.01) || !(positionSigma2 > 0.01) || plane.empty()) return;
  k = std::max(k | 1, 1);
  step = std::max(step, 1);
  const int r = k / 2;
  const int w = plane.cols, h = plane.rows;

  // Kernel offsets on the step grid through the centre, with their position weights.
  std::vector<int> offsets;
  // The grid passes through the centre and stays within the radius: k = 11, step 2 gives r = 5 and
  // offsets -4, -2, 0, 2, 4.
  for (int d = -(r / step) * step; d <= r; d += step) offsets.push_back(d);
  const int n = static_cast<int>(offsets.size());
  std::vector<double> positionWeight(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double d2 = static_cast<double>(offsets[i]) * offsets[i] +
                        static_cast<double>(offsets[j]) * offsets[j];
      positionWeight[static_cast<size_t>(i) * n + j] = std::exp(-d2 / (2.0 * positionSigma2));
    }
  double valueWeight[256];
  for (int d = 0; d < 256; ++d)
    valueWeight[d] = std::exp(-static_cast<double>(d) * d / (2.0 * valueSigma2));

  // Clamped coordinates stand for the replicated border.
  std::vector<int> colIndex(static_cast<size_t>(w) * n);
  for (int x = 0; x < w; ++x)
    for (int j = 0; j < n; ++j)
      colIndex[static_cast<size_t>(x) * n + j] = std::clamp(x + offsets[j], 0, w - 1);

  // Reads go to this copy so that every output pixel sees unfiltered neighbours while rows are
  // written in parallel.
  const cv::Mat src = plane.clone();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    uint8_t* out = plane.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const int centre = src.at<uint8_t>(y, x);
      double sum = 0.0, weightSum = 0.0;
      for (int i = 0; i < n; ++i) {
        const uint8_t* row = src.ptr<uint8_t>(std::clamp(y + offsets[i], 0, h - 1));
        const double* pw = &positionWeight[static_cast<size_t>(i) * n];
        const int* cols = &colIndex[static_cast<size_t>(x) * n];
        for (int j = 0; j < n; ++j) {
          const int v = row[cols[j]];
          const double wgt = pw[j] * valueWeight[std::abs(v - centre)];
          sum += wgt * v;
          weightSum += wgt;
        }
      }
      // weightSum is never zero, since the centre tap always has weight 1 (distance 0, value
      // difference 0).
      out[x] = cv::saturate_cast<uint8_t>(sum / weightSum);
    }
  }
}

void smoothBlendedByTable(cv::Mat& plane, double valueSigma2)
{
  if (!(valueSigma2 > 0.01)) return;
  const int w = plane.cols, h = plane.rows;
  const int k = smoothingKernelSide(w, h);
  // Thins the taps on larger kernels: k = 19 gives step 2 and 9 taps per axis; below k = 18 the
  // step stays 1.
  const int step = std::max(1, static_cast<int>(k / 9.0));
  const cv::Mat table(13, 13, CV_32FC1, const_cast<float*>(gaussianBlurTable));
  cv::Mat weights;
  // The 13 x 13 table is stretched bicubically to the plane's size, giving each pixel its own
  // share of the filtered value; the position sigma squared passed below is the kernel side
  // itself.
  cv::resize(table, weights, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  cv::Mat filtered = plane.clone();
  bilateralSmooth(filtered, k, step, valueSigma2, static_cast<double>(k));
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    const float* g = weights.ptr<float>(y);
    const uint8_t* f = filtered.ptr<uint8_t>(y);
    uint8_t* m = plane.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const float v = g[x] * static_cast<float>(f[x]) + (1.0f - g[x]) * static_cast<float>(m[x]);
      // Result is clamped to 0..255 and truncated toward zero.
      m[x] = static_cast<uint8_t>(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
    }
  }
}

}  // namespace zo::ops
