#include "ops/strategies/affine_upsample.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Regularisation of the fit: these rows add 0.00031623^2 times the squared colour coefficients
// and 0.0016^2 times the squared offset to the sum of squared residuals.
constexpr float kColourRegulariser = 0.00031623f;
constexpr float kOffsetRegulariser = 0.0016f;
constexpr double kNoiseDeviation = 0.0004;
constexpr uint64_t kNoiseSeed = 1;

constexpr int kFitRows = 13;
constexpr int kFitCols = 4;

// Least-squares solution of the 13 x 4 system a x = y by Householder QR and back-substitution,
// in single precision, on the stack. a and y are overwritten. The regularisation rows keep R's
// diagonal away from zero.
void solveLeastSquares(float a[kFitRows][kFitCols], float y[kFitRows], float x[kFitCols])
{
  for (int k = 0; k < kFitCols; ++k) {
    float norm2 = 0.0f;
    for (int r = k; r < kFitRows; ++r) norm2 += a[r][k] * a[r][k];
    const float norm = std::sqrt(norm2);
    if (norm == 0.0f) continue;
    const float alpha = a[k][k] > 0.0f ? -norm : norm;
    // Householder vector v = column - alpha e_k, kept in column k of a below the diagonal.
    float v[kFitRows];
    for (int r = k; r < kFitRows; ++r) v[r] = a[r][k];
    v[k] -= alpha;
    float v2 = 0.0f;
    for (int r = k; r < kFitRows; ++r) v2 += v[r] * v[r];
    if (v2 == 0.0f) continue;
    const float scale = 2.0f / v2;
    a[k][k] = alpha;
    for (int r = k + 1; r < kFitRows; ++r) a[r][k] = 0.0f;
    for (int c = k + 1; c < kFitCols; ++c) {
      float dot = 0.0f;
      for (int r = k; r < kFitRows; ++r) dot += v[r] * a[r][c];
      dot *= scale;
      for (int r = k; r < kFitRows; ++r) a[r][c] -= dot * v[r];
    }
    float dot = 0.0f;
    for (int r = k; r < kFitRows; ++r) dot += v[r] * y[r];
    dot *= scale;
    for (int r = k; r < kFitRows; ++r) y[r] -= dot * v[r];
  }
  for (int k = kFitCols - 1; k >= 0; --k) {
    float s = y[k];
    for (int c = k + 1; c < kFitCols; ++c) s -= a[k][c] * x[c];
    x[k] = a[k][k] != 0.0f ? s / a[k][k] : 0.0f;
  }
}

// Gaussian noise from a counter-based generator: sample k of a call is a pure function of the
// seed and k (two SplitMix64 outputs through the Box-Muller transform), so the samples can be drawn
// by any number of threads in any order and still repeat exactly.
class GaussianNoise {
 public:
  explicit GaussianNoise(uint64_t seed) : seed_(seed) {}

  float at(uint64_t k) const
  {
    const double u1 = unit(mix(seed_ + 2 * k + 1));
    const double u2 = unit(mix(seed_ + 2 * k + 2));
    const double radius = std::sqrt(-2.0 * std::log(u1));
    return static_cast<float>(radius * std::cos(6.283185307179586 * u2) * kNoiseDeviation);
  }

 private:
  static uint64_t mix(uint64_t z)
  {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A uniform value in (0, 1]: never 0, so the logarithm stays finite.
  static double unit(uint64_t z) { return (static_cast<double>(z >> 11) + 1.0) * 0x1.0p-53; }

  uint64_t seed_;
};

// The first row (or column) of the fit window of pixel i in a line of n samples, and the window's
// extent: 3 samples centred on i, shifted inward at the ends; all n samples when n is below 3.
inline int windowStart(int i, int n, int extent)
{
  return std::clamp(i - 1, 0, n - extent);
}

inline float byteToUnit(int v)
{
  return static_cast<float>(v) / 255.0f;
}

inline uint8_t unitToByte(float v)
{
  // v is already clamped to 0..1; nearbyint rounds halves to even.
  return static_cast<uint8_t>(std::nearbyint(v * 255.0f));
}

// Linear interpolation taps of one axis with the pixel-centre mapping
// src = (dst + 0.5) * (lowSize / fullSize) - 0.5, clamped to the low line's ends.
struct Taps {
  std::vector<int> first;
  std::vector<float> weight;  // weight of first + 1; 1 - weight goes to first
};

Taps makeTaps(int fullSize, int lowSize)
{
  Taps taps;
  taps.first.resize(static_cast<size_t>(fullSize));
  taps.weight.resize(static_cast<size_t>(fullSize));
  const double scale = static_cast<double>(lowSize) / static_cast<double>(fullSize);
  for (int d = 0; d < fullSize; ++d) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    int s = static_cast<int>(std::floor(f));
    f -= static_cast<float>(s);
    if (s < 0) {
      s = 0;
      f = 0.0f;
    }
    if (s >= lowSize - 1) {
      s = lowSize - 1;
      f = 0.0f;
    }
    taps.first[static_cast<size_t>(d)] = s;
    taps.weight[static_cast<size_t>(d)] = f;
  }
  return taps;
}

void requireType(const cv::Mat& m, int type, const char* what)
{
  if (m.empty() || m.type() != type) throw std::invalid_argument(what);
}

// Fits the four coefficients of every low pixel; coefficients are stored interleaved
// (a1, a2, a3, b) per pixel.
void fitCoefficients(const cv::Mat& lowAlpha, const cv::Mat& lowColour, std::vector<float>& coef)
{
  const int w = lowAlpha.cols;
  const int h = lowAlpha.rows;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);

  // Low colours (channels 0..2) and alpha scaled to 0..1 with noise: sample numbers run over the
  // three colour channels of every pixel in raster order, then over the alpha of every pixel.
  std::vector<float> colour(count * 3);
  std::vector<float> alpha(count);
  const GaussianNoise noise(kNoiseSeed);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < h; ++i) {
    const uint8_t* src = lowColour.ptr<uint8_t>(i);
    const size_t first = static_cast<size_t>(i) * static_cast<size_t>(w);
    float* dst = &colour[first * 3];
    for (int j = 0; j < w; ++j)
      for (int c = 0; c < 3; ++c) {
        const size_t k = (first + static_cast<size_t>(j)) * 3 + static_cast<size_t>(c);
        dst[j * 3 + c] = byteToUnit(src[j * 4 + c]) + noise.at(k);
      }
  }
#pragma omp parallel for schedule(static)
  for (int i = 0; i < h; ++i) {
    const uint8_t* src = lowAlpha.ptr<uint8_t>(i);
    const size_t first = static_cast<size_t>(i) * static_cast<size_t>(w);
    float* dst = &alpha[first];
    for (int j = 0; j < w; ++j)
      dst[j] = byteToUnit(src[j]) + noise.at(count * 3 + first + static_cast<size_t>(j));
  }

  coef.assign(count * 4, 0.0f);
  const int rowsUsed = std::min(3, h);
  const int colsUsed = std::min(3, w);

#pragma omp parallel for schedule(static)
  for (int i = 0; i < h; ++i) {
    float a[kFitRows][kFitCols];
    float y[kFitRows];
    float x[kFitCols];
    const int r0 = windowStart(i, h, rowsUsed);
    for (int j = 0; j < w; ++j) {
      const int c0 = windowStart(j, w, colsUsed);
      for (int r = 0; r < kFitRows; ++r) {
        y[r] = 0.0f;
        for (int c = 0; c < kFitCols; ++c) a[r][c] = 0.0f;
      }
      // Window pixels row by row; a window cut short by a tiny image leaves zero rows,
      // which do not change the least-squares solution.
      int row = 0;
      for (int r = r0; r < r0 + rowsUsed; ++r) {
        for (int c = c0; c < c0 + colsUsed; ++c) {
          const size_t p = static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c);
          a[row][0] = colour[p * 3 + 0];
          a[row][1] = colour[p * 3 + 1];
          a[row][2] = colour[p * 3 + 2];
          a[row][3] = 1.0f;
          y[row] = alpha[p];
          ++row;
        }
      }
      a[9][0] = kColourRegulariser;
      a[10][1] = kColourRegulariser;
      a[11][2] = kColourRegulariser;
      a[12][3] = kOffsetRegulariser;
      solveLeastSquares(a, y, x);
      float* out =
          &coef[(static_cast<size_t>(i) * static_cast<size_t>(w) + static_cast<size_t>(j)) * 4];
      for (int k = 0; k < 4; ++k) out[k] = x[k];
    }
  }
}

}  // namespace

void computeUpsampled_a1a2a3b_memorySave(const cv::Mat& lowAlpha, const cv::Mat& lowColour,
                                         const cv::Mat& fullColour, cv::Mat& fullAlpha)
{
  requireType(lowAlpha, CV_8UC1, "affine upsampling: low alpha must be 8-bit, one channel");
  requireType(lowColour, CV_8UC4, "affine upsampling: low colours must be 8-bit, four channels");
  requireType(fullColour, CV_8UC4, "affine upsampling: full colours must be 8-bit, four channels");
  requireType(fullAlpha, CV_8UC1, "affine upsampling: full alpha must be 8-bit, one channel");
  if (lowColour.size() != lowAlpha.size())
    throw std::invalid_argument("affine upsampling: low colours and low alpha differ in size");
  if (fullAlpha.cols < fullColour.cols || fullAlpha.rows < fullColour.rows)
    throw std::invalid_argument("affine upsampling: full alpha is smaller than the colours");

  const int w = lowAlpha.cols;
  const int h = lowAlpha.rows;
  const int fullW = fullColour.cols;
  const int fullH = fullColour.rows;

  std::vector<float> coef;
  fitCoefficients(lowAlpha, lowColour, coef);

  const Taps colTaps = makeTaps(fullW, w);
  const Taps rowTaps = makeTaps(fullH, h);
  float unit[256];
  for (int v = 0; v < 256; ++v) unit[v] = byteToUnit(v);

  // One row of vertically interpolated coefficients per thread, taken before the parallel
  // region so that no allocation can fail inside it.
  const size_t lineFloats = static_cast<size_t>(w) * 4;
  std::vector<float> lines(lineFloats * static_cast<size_t>(omp_get_max_threads()));

  // One pass over the full resolution, no full-size work plane. Measured on the 8-core build
  // machine: a 12-megapixel result from a 0.75-megapixel model takes 0.31 s on one thread, fits
  // included (with the machine saturated by other jobs, eight threads gave no further gain).
#pragma omp parallel
  {
    float* line = &lines[lineFloats * static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
    for (int y = 0; y < fullH; ++y) {
      const size_t ry = static_cast<size_t>(y);
      const int r0 = rowTaps.first[ry];
      const int r1 = std::min(r0 + 1, h - 1);
      const float fy = rowTaps.weight[ry];
      const float* top = &coef[static_cast<size_t>(r0) * lineFloats];
      const float* bottom = &coef[static_cast<size_t>(r1) * lineFloats];
      for (size_t k = 0; k < lineFloats; ++k) line[k] = top[k] * (1.0f - fy) + bottom[k] * fy;

      const uint8_t* colour = fullColour.ptr<uint8_t>(y);
      uint8_t* out = fullAlpha.ptr<uint8_t>(y);
      for (int x = 0; x < fullW; ++x) {
        const size_t rx = static_cast<size_t>(x);
        const int c0 = colTaps.first[rx];
        const int c1 = std::min(c0 + 1, w - 1);
        const float fx = colTaps.weight[rx];
        const float* left = &line[static_cast<size_t>(c0) * 4];
        const float* right = &line[static_cast<size_t>(c1) * 4];
        const float a1 = left[0] * (1.0f - fx) + right[0] * fx;
        const float a2 = left[1] * (1.0f - fx) + right[1] * fx;
        const float a3 = left[2] * (1.0f - fx) + right[2] * fx;
        const float b = left[3] * (1.0f - fx) + right[3] * fx;
        const uint8_t* px = colour + rx * 4;
        float acc = a1 * unit[px[0]];
        acc = acc + a2 * unit[px[1]];
        acc = acc + a3 * unit[px[2]];
        acc = acc + b;
        // Clamp to 0..1; a NaN (never expected) would become 0.
        if (!(acc > 0.0f))
          acc = 0.0f;
        else if (acc > 1.0f)
          acc = 1.0f;
        out[x] = unitToByte(acc);
      }
    }
  }
}

void downSampleAIC(const cv::Mat& colour, const cv::Mat& planeA, const cv::Mat& planeB,
                   cv::Mat& lowColour, cv::Mat& lowPlaneA, cv::Mat& lowPlaneB, int step)
{
  if (step < 1) throw std::invalid_argument("downSampleAIC: step below 1");
  if (colour.type() != CV_8UC4 || lowColour.type() != CV_8UC4 ||
      planeA.type() != lowPlaneA.type() || planeB.type() != lowPlaneB.type() ||
      planeA.channels() != 1 || planeB.channels() != 1)
    throw std::invalid_argument("downSampleAIC: unexpected image types");
  const int rows = lowColour.rows;
  const int cols = lowColour.cols;
  if (rows == 0 || cols == 0) return;
  const int lastRow = (rows - 1) * step;
  const int lastCol = (cols - 1) * step;
  const auto covers = [&](const cv::Mat& m) { return m.rows > lastRow && m.cols > lastCol; };
  const auto fits = [&](const cv::Mat& m) { return m.rows >= rows && m.cols >= cols; };
  if (!covers(colour) || !covers(planeA) || !covers(planeB) || !fits(lowPlaneA) || !fits(lowPlaneB))
    throw std::invalid_argument("downSampleAIC: images too small for the low size");

  const size_t sizeA = planeA.elemSize();
  const size_t sizeB = planeB.elemSize();
  for (int i = 0; i < rows; ++i) {
    const int si = i * step;
    for (int j = 0; j < cols; ++j) {
      const int sj = j * step;
      std::memcpy(lowPlaneA.ptr(i, j), planeA.ptr(si, sj), sizeA);
      std::memcpy(lowPlaneB.ptr(i, j), planeB.ptr(si, sj), sizeB);
      const uint8_t* src = colour.ptr<uint8_t>(si) + static_cast<size_t>(sj) * 4;
      uint8_t* dst = lowColour.ptr<uint8_t>(i) + static_cast<size_t>(j) * 4;
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
}

namespace {

inline bool isEmpty(float v)
{
  return v <= kEmptyThreshold;
}

// First index of the 2-sample block of coarse index i in a line of n fine samples, and its length.
inline void blockOf(int i, int n, int& first, int& length)
{
  first = 2 * i;
  if (first + 1 >= n) first = std::max(0, n - 2);
  length = std::min(2, n - first);
}

void requireFloatPlane(const cv::Mat& m, const char* what)
{
  if (m.type() != CV_32FC1) throw std::invalid_argument(what);
}

}  // namespace

void upsampleRecover_a1a2a3bPyramidMemorySave(const cv::Mat& lowCoefficient,
                                              const cv::Mat& columnOffset, const cv::Mat& rowOffset,
                                              cv::Mat& fullCoefficient, int step)
{
  requireFloatPlane(lowCoefficient, "upsampleRecover: low coefficients must be single precision");
  requireFloatPlane(fullCoefficient, "upsampleRecover: full coefficients must be single precision");
  if (columnOffset.type() != CV_32SC1 || rowOffset.type() != CV_32SC1 ||
      columnOffset.size() != lowCoefficient.size() || rowOffset.size() != lowCoefficient.size())
    throw std::invalid_argument("upsampleRecover: offsets must be 32-bit planes of the low size");
  fullCoefficient.setTo(kEmptySample);
  const int half = step / 2;
  for (int i = 0; i < lowCoefficient.rows; ++i) {
    const float* value = lowCoefficient.ptr<float>(i);
    const int32_t* dx = columnOffset.ptr<int32_t>(i);
    const int32_t* dy = rowOffset.ptr<int32_t>(i);
    for (int j = 0; j < lowCoefficient.cols; ++j) {
      const int64_t r = static_cast<int64_t>(half) + static_cast<int64_t>(i) * step + dy[j];
      const int64_t c = static_cast<int64_t>(half) + static_cast<int64_t>(j) * step + dx[j];
      if (r < 0 || c < 0 || r >= fullCoefficient.rows || c >= fullCoefficient.cols) continue;
      fullCoefficient.at<float>(static_cast<int>(r), static_cast<int>(c)) = value[j];
    }
  }
  pyramidFill_32f(fullCoefficient);
}

void pyramidFillD_32f(const cv::Mat& fine, cv::Mat& coarse)
{
  requireFloatPlane(fine, "pyramidFillD_32f: fine plane must be single precision");
  if (fine.empty()) throw std::invalid_argument("pyramidFillD_32f: empty plane");
  const int rows = static_cast<int>(fine.rows * 0.5 + 0.51);
  const int cols = static_cast<int>(fine.cols * 0.5 + 0.51);
  coarse.create(rows, cols, CV_32FC1);
  for (int i = 0; i < rows; ++i) {
    int r0, nr;
    blockOf(i, fine.rows, r0, nr);
    float* out = coarse.ptr<float>(i);
    for (int j = 0; j < cols; ++j) {
      int c0, nc;
      blockOf(j, fine.cols, c0, nc);
      float sum = 0.0f;
      int n = 0;
      for (int r = r0; r < r0 + nr; ++r) {
        const float* in = fine.ptr<float>(r);
        for (int c = c0; c < c0 + nc; ++c) {
          if (!isEmpty(in[c])) {
            sum += in[c];
            ++n;
          }
        }
      }
      out[j] = n > 0 ? sum / static_cast<float>(n) : kEmptySample;
    }
  }
}

void pyramidFillU_32f(const cv::Mat& coarse, cv::Mat& fine)
{
  requireFloatPlane(coarse, "pyramidFillU_32f: coarse plane must be single precision");
  requireFloatPlane(fine, "pyramidFillU_32f: fine plane must be single precision");
  for (int i = 0; i < coarse.rows; ++i) {
    int r0, nr;
    blockOf(i, fine.rows, r0, nr);
    const float* in = coarse.ptr<float>(i);
    for (int j = 0; j < coarse.cols; ++j) {
      int c0, nc;
      blockOf(j, fine.cols, c0, nc);
      for (int r = r0; r < r0 + nr; ++r) {
        float* out = fine.ptr<float>(r);
        for (int c = c0; c < c0 + nc; ++c)
          if (isEmpty(out[c])) out[c] = in[j];
      }
    }
  }
}

int64_t countEmptyPixels_32f(const cv::Mat& plane)
{
  requireFloatPlane(plane, "countEmptyPixels_32f: plane must be single precision");
  int64_t count = 0;
  for (int i = 0; i < plane.rows; ++i) {
    const float* p = plane.ptr<float>(i);
    for (int j = 0; j < plane.cols; ++j)
      if (isEmpty(p[j])) ++count;
  }
  return count;
}

void pyramidFill_32f(cv::Mat& plane)
{
  requireFloatPlane(plane, "pyramidFill_32f: plane must be single precision");
  if (plane.empty()) return;
  std::vector<cv::Mat> levels;
  levels.push_back(plane);  // shares the plane's memory
  // Each reduction shrinks the plane, so the chain ends at 1x1 at the latest; a 1x1 level that
  // is still empty means the plane holds no value at all and stays empty.
  while (countEmptyPixels_32f(levels.back()) > 0 &&
         (levels.back().rows > 1 || levels.back().cols > 1)) {
    cv::Mat coarse;
    pyramidFillD_32f(levels.back(), coarse);
    levels.push_back(coarse);
  }
  for (size_t k = levels.size() - 1; k >= 1; --k) {
    pyramidFillU_32f(levels[k], levels[k - 1]);
    levels.pop_back();
  }
}
