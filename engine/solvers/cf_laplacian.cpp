// The matting Laplacian of closed-form matting over 3 x 3 windows (CFMatt::compMatLap).
//
// For a window with colours I_k (k = 0..8, raster order), mean mu and covariance
// Sigma = (1/9) sum I_k I_k^T - mu mu^T + (eps / 9) Id, the affinity of pixels k and l is
// G[k][l] = (1 + (I_k - mu)^T Sigma^-1 (I_l - mu)) / 9. W sums G over the windows, D holds the
// row sums of W and L = D - W.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "solvers/cf_matt.h"

namespace {

constexpr double kInv255 = 0.00392156862745098;

// Pixel rows of one band of the parallel accumulation (a band computes the windows of 18 centre
// rows for its 16 pixel rows), and the window centres from which the accumulation runs in parallel
// (4096 windows take about 2 ms on one thread: 0.45 us each on GT01 of the alphamatting set).
constexpr int kBandRows = 16;
constexpr int64_t kParallelCentres = 4096;

// Slot of the pair (k, l), k <= l, of a window: the offset of l from k in the upper stencil.
constexpr int slotOf(int dx, int dy)
{
  return dy == 0 ? dx : 3 + (dy - 1) * 5 + (dx + 2);
}

// slot[k][l] for the window pixels k <= l.
struct WindowSlots {
  int slot[9][9];
  constexpr WindowSlots() : slot()
  {
    for (int k = 0; k < 9; ++k) {
      for (int l = 0; l < 9; ++l) slot[k][l] = slotOf(l % 3 - k % 3, l / 3 - k / 3);
    }
  }
};
constexpr WindowSlots kWindowSlots;

// The 9 x 9 affinity block of one window from its colours I[c][k].
void windowAffinity(const double I[3][9], double eps, double G[9][9])
{
  double mu[3];
  for (int c = 0; c < 3; ++c) {
    double s = 0.0;
    for (int k = 0; k < 9; ++k) s += I[c][k];
    mu[c] = (1.0 / 9.0) * s;
  }
  double cov[3][3];
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) {
      double s = 0.0;
      for (int k = 0; k < 9; ++k) s += I[u][k] * I[v][k];
      cov[u][v] = s / 9.0 - mu[u] * mu[v];
    }
    cov[u][u] += eps / 9.0;
  }
  // Inverse by the adjugate; the regularisation keeps the determinant positive.
  const double a = cov[0][0], b = cov[0][1], c = cov[0][2];
  const double d = cov[1][0], e = cov[1][1], f = cov[1][2];
  const double g = cov[2][0], h = cov[2][1], i = cov[2][2];
  const double c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
  const double c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
  const double c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
  const double det = a * c00 + b * c10 + c * c20;
  const double r = 1.0 / det;
  const double inv[3][3] = {
      {c00 * r, c01 * r, c02 * r}, {c10 * r, c11 * r, c12 * r}, {c20 * r, c21 * r, c22 * r}};

  double X[3][9];
  for (int ch = 0; ch < 3; ++ch) {
    for (int k = 0; k < 9; ++k) X[ch][k] = I[ch][k] - mu[ch];
  }
  double T[9][3];  // X^T Sigma^-1
  for (int k = 0; k < 9; ++k) {
    for (int col = 0; col < 3; ++col) {
      double s = 0.0;
      for (int u = 0; u < 3; ++u) s += X[u][k] * inv[u][col];
      T[k][col] = s;
    }
  }
  for (int k = 0; k < 9; ++k) {
    for (int l = 0; l < 9; ++l) {
      double s = 0.0;
      for (int col = 0; col < 3; ++col) s += T[k][col] * X[col][l];
      G[k][l] = (s + 1.0) * (1.0 / 9.0);
    }
  }
}

// Colour sources: fill I[c][k] for the window whose top-left pixel is (x0, y0).
struct SeparatePlanes {
  unsigned char** planes;
  int stride;
  void operator()(int x0, int y0, double I[3][9]) const
  {
    for (int c = 0; c < 3; ++c) {
      const unsigned char* p = planes[c] + static_cast<ptrdiff_t>(y0) * stride + x0;
      for (int k = 0; k < 9; ++k) {
        I[c][k] = static_cast<double>(p[static_cast<ptrdiff_t>(k / 3) * stride + k % 3]) * kInv255;
      }
    }
  }
};

struct InterleavedImage {
  unsigned char* image;
  int stride;
  void operator()(int x0, int y0, double I[3][9]) const
  {
    double w[27];
    CFMatt::copy3x3C3(image + static_cast<ptrdiff_t>(y0) * stride + 3 * x0, stride - 9, w);
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 9; ++k) I[c][k] = w[c * 9 + k];
    }
  }
};

struct FloatPlanes {
  GIMG<float>** planes;
  // The window's first row through each plane's own region and line length; its next rows the
  // first plane's line length apart.
  void operator()(int x0, int y0, double I[3][9]) const
  {
    const ptrdiff_t windowStep = planes[0]->step;
    for (int c = 0; c < 3; ++c) {
      const unsigned char* top =
          reinterpret_cast<const unsigned char*>(planes[c]->roiPixel(x0, y0));
      for (int k = 0; k < 9; ++k) {
        const float* row = reinterpret_cast<const float*>(top + (k / 3) * windowStep);
        I[c][k] = static_cast<double>(row[k % 3]);
      }
    }
  }
};

}  // namespace

void CFMatt::releaseLaplacian()
{
  lapValues.reset();
  lapDegree.reset();
  lapPresent.reset();
  lapIndex.reset();
  lapWidth = lapHeight = 0;
}

template <class Colours>
int CFMatt::buildLaplacian(GIMG<unsigned char>& map, const Colours& colours, int64_t perCentre,
                           int& nnz)
{
  const int W = map.fullWidth;
  const int H = map.fullHeight;
  map.restoreRect();
  auto at = [&](int x, int y) { return map.roiRow(y)[x]; };

  // Estimate from the sum over the interior.
  double sum = 0.0;
  int64_t centres = 0;
  for (int y = 1; y < H - 1; ++y) {
    for (int x = 1; x < W - 1; ++x) {
      sum += at(x, y);
      if (at(x, y) == 0) ++centres;
    }
  }
  const int64_t interior = W > 2 && H > 2 ? static_cast<int64_t>(W - 2) * (H - 2) : 0;
  const int64_t estimate = perCentre * (interior - static_cast<int64_t>(sum / 255.0 + 0.4));
  nnz = static_cast<int>(estimate > INT32_MAX   ? INT32_MAX
                         : estimate < INT32_MIN ? INT32_MIN
                                                : estimate);
  if (estimate <= 0) return 4;
  if (estimate > kMaxEntries) throw -1;
  if (centres == 0) return 4;  // only possible with map values other than 0 and 255

  releaseLaplacian();
  const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
  lapIndex = zo::mem::makeLargeArray<int>(pixels);
  for (size_t p = 0; p < pixels; ++p) lapIndex[p] = -1;
  for (int y = 1; y < H - 1; ++y) {
    for (int x = 1; x < W - 1; ++x) {
      if (at(x, y) != 0) continue;
      for (int k = 0; k < 9; ++k) {
        lapIndex[static_cast<size_t>(y - 1 + k / 3) * W + (x - 1 + k % 3)] = -2;  // covered
      }
    }
  }
  int covered = 0;
  for (size_t p = 0; p < pixels; ++p) {
    if (lapIndex[p] == -2) lapIndex[p] = covered++;
  }
  lapValues = zo::mem::makeLargeArray<float>(static_cast<size_t>(covered) * kSlots, true);
  lapDegree = zo::mem::makeLargeArray<float>(static_cast<size_t>(covered), true);
  lapPresent = zo::mem::makeLargeArray<uint16_t>(static_cast<size_t>(covered), true);
  lapWidth = W;
  lapHeight = H;

  // Windows in raster order; within a window pixel k then l, as the sums are defined. The pixel
  // rows are cut into bands of kBandRows, each filled by one thread from every window that reaches
  // it, in raster order: every pixel receives the same single-precision sums in the same order as
  // in one pass over the windows, whatever the number of threads. A window reaching two bands is
  // computed by both. On the 8-core machine: GT04 of the alphamatting set (trimap1) in 23 ms
  // instead of 152 ms on one thread, GT01 in 6 ms instead of 17 ms.
  const int bands = (H + kBandRows - 1) / kBandRows;
  int64_t entries = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : entries) if (centres >= kParallelCentres)
  for (int band = 0; band < bands; ++band) {
    const int r0 = band * kBandRows;
    const int r1 = std::min(H, r0 + kBandRows);
    double I[3][9];
    double G[9][9];
    for (int y = std::max(1, r0 - 1); y <= std::min(H - 2, r1); ++y) {
      for (int x = 1; x < W - 1; ++x) {
        if (at(x, y) != 0) continue;
        colours(x - 1, y - 1, I);
        windowAffinity(I, eps, G);
        for (int k = 0; k < 9; ++k) {
          const int row = y - 1 + k / 3;
          if (row < r0 || row >= r1) continue;
          const int c = lapIndex[static_cast<size_t>(row) * W + (x - 1 + k % 3)];
          float* values = &lapValues[static_cast<size_t>(c) * kSlots];
          float& degree = lapDegree[c];
          uint16_t& present = lapPresent[c];
          for (int l = 0; l < 9; ++l) {
            const float v = static_cast<float>(G[k][l]);
            degree += v;
            if (l >= k) {
              const int s = kWindowSlots.slot[k][l];
              values[s] += v;
              present = static_cast<uint16_t>(present | (1u << s));
              ++entries;
            }
          }
        }
      }
    }
  }
  nnz = static_cast<int>(entries);
  return 0;
}

int CFMatt::compMatLap(GIMG<unsigned char>& map, unsigned char** planes, int stride, int& nnz)
{
  return buildLaplacian(map, SeparatePlanes{planes, stride}, kEntriesPerCentre, nnz);
}

int CFMatt::compMatLap(GIMG<unsigned char>& map, unsigned char* image, int stride, int& nnz)
{
  return buildLaplacian(map, InterleavedImage{image, stride}, kEntriesPerCentreOther, nnz);
}

int CFMatt::compMatLap(GIMG<unsigned char>& map, GIMG<float>** planes, int& nnz)
{
  return buildLaplacian(map, FloatPlanes{planes}, kEntriesPerCentreOther, nnz);
}

void CFMatt::copy3x3(float* src, int gap, float* out)
{
  for (int k = 0; k < 9; ++k) out[k] = src[(k / 3) * (gap + 3) + k % 3];
}

void CFMatt::copy3x3(float* src, int gap, double* out)
{
  for (int k = 0; k < 9; ++k) out[k] = static_cast<double>(src[(k / 3) * (gap + 3) + k % 3]);
}

void CFMatt::copy3x3(unsigned char* src, int gap, double* out)
{
  for (int k = 0; k < 9; ++k) {
    out[k] = static_cast<double>(src[(k / 3) * (gap + 3) + k % 3]) * kInv255;
  }
}

void CFMatt::copy3x3C3(unsigned char* src, int gap, double* out)
{
  for (int k = 0; k < 9; ++k) {
    const unsigned char* p = src + (k / 3) * (gap + 9) + 3 * (k % 3);
    for (int c = 0; c < 3; ++c) out[c * 9 + k] = static_cast<double>(p[c]) * kInv255;
  }
}

int CFMatt::winIdx(int x, int y, int width, int* out)
{
  for (int k = 0; k < 9; ++k) out[k] = (y - 1 + k / 3) * width + (x - 1 + k % 3);
  return y * width + x;
}
