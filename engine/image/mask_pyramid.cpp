#include "image/mask_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/border.h"

namespace {

constexpr int kMaxPlanes = 4;
constexpr float kPyramidSigma = 9.0f;

template <class T>
inline T& at(const IMG<T, 1>& img, int x, int y)
{
  return img.roiRow(y)[x];
}

// 3x3 Gaussian 1-2-1 x 1-2-1 / 16 at (x, y), rounded to nearest; the caller keeps (x, y) inside
// the region's interior.
inline unsigned char gauss3x3(const IMG<unsigned char, 1>& src, int x, int y)
{
  const unsigned char* up = src.roiRow(y - 1) + x;
  const unsigned char* mid = src.roiRow(y) + x;
  const unsigned char* down = src.roiRow(y + 1) + x;
  const int sum = up[-1] + 2 * up[0] + up[1] + 2 * (mid[-1] + 2 * mid[0] + mid[1]) + down[-1] +
                  2 * down[0] + down[1];
  return static_cast<unsigned char>((sum + 8) >> 4);
}

// Source line of destination line i when a line of n samples is halved: 2i where the halving
// reaches, else the line before the last repeated (an odd n), and the one line of a 1-sample side.
inline int halfSource(int i, int n)
{
  if (n <= 1) return 0;
  if (i < n / 2) return 2 * i;
  return 2 * (i - 1);
}

// A level whose source has a side of one pixel: every destination pixel is the point sample of
// halfSource in both directions. All such samples lie on the source's frame, which the Gaussian
// leaves unsmoothed, so colour planes are sampled the same way.
void halveDegenerate(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst)
{
  const int W = src.roiW, H = src.roiH;
  for (int y = 0; y < dst.roiH; ++y)
    for (int x = 0; x < dst.roiW; ++x) at(dst, x, y) = at(src, halfSource(x, W), halfSource(y, H));
}

// One level of the pyramid from the level above: halving, then the odd last column and row.
void halveLevel(GIMG<unsigned char>& src, GIMG<unsigned char>& dst, bool filter)
{
  const int W = src.roiW, H = src.roiH;
  if (W < 2 || H < 2) {
    halveDegenerate(src, dst);
    return;
  }
  CDnsampleZO2X(src, dst, filter);
  imageExtendBorder(dst, 0, 0, W % 2, H % 2);
}

cv::Mat header(const IMG<unsigned char, 1>& img)
{
  return cv::Mat(img.roiH, img.roiW, CV_8UC1, img.roiData, static_cast<size_t>(img.step));
}

// ---- The guided doubling ----------------------------------------------------------------------

// 8-bit planes: saturated 8-bit difference sums, a 256-entry integer weight table, exact integer
// sums and a result rounded to 8 bits.
struct ByteTraits {
  using Pixel = unsigned char;
  using Distance = int;
  using Weight = int;

  int table[256];

  explicit ByteTraits(float sigma)
  {
    for (int i = 0; i < 256; ++i) {
      const double v = 255.0 * std::exp(-0.5 * static_cast<double>(i) / sigma);
      table[i] = v < 1.4 ? 1 : static_cast<int>(v);
    }
  }

  static Distance addDistance(Distance d, Pixel a, Pixel b)
  {
    const int sum = d + (a > b ? a - b : b - a);
    return sum > 255 ? 255 : sum;
  }
  Weight weight(Distance d) const { return table[d]; }

  // Weighted mean of four neighbours. The sums are integers below 2^24, exact in float; the
  // mean is A x (1 / S) in single precision, rounded half to even.
  static Pixel mean(const Weight w[4], const Pixel v[4])
  {
    int s = 0, a = 0;
    for (int k = 0; k < 4; ++k) {
      s += w[k];
      a += w[k] * v[k];
    }
    const float r = static_cast<float>(a) * (1.0f / static_cast<float>(s));
    const float n = std::nearbyint(r);
    return static_cast<Pixel>(n > 255.0f ? 255.0f : (n < 0.0f ? 0.0f : n));
  }
};

// Float planes: unsaturated float difference sums and the weight exp(-d / (2 sigma)) as a
// piecewise-linear table over 13 levels; results stay float.
struct FloatTraits {
  using Pixel = float;
  using Distance = float;
  using Weight = float;

  static constexpr int kLevels = 13;
  float level[kLevels];
  float value[kLevels];

  explicit FloatTraits(float sigma)
  {
    static const float lambda[kLevels - 1] = {0.0f,        0.201189354f, 0.676717579f, 1.37583756f,
                                              2.27619767f, 3.36358571f,  4.62774754f,  6.06075239f,
                                              7.65618563f, 9.40869427f,  11.3137083f,  13.3672533f};
    static const float values[kLevels] = {1.0f,
                                          0.817757547f,
                                          0.508282661f,
                                          0.252627909f,
                                          0.102673866f,
                                          0.0346109346f,
                                          0.0097767543f,
                                          0.00233264477f,
                                          0.000473108521f,
                                          8.20079222e-05f,
                                          1.22044676e-05f,
                                          1.5655811e-06f,
                                          1.73719177e-12f};
    for (int k = 0; k < kLevels - 1; ++k) level[k] = 2.0f * sigma * lambda[k];
    level[kLevels - 1] = 131072.0f;
    for (int k = 0; k < kLevels; ++k) value[k] = values[k];
  }

  static Distance addDistance(Distance d, Pixel a, Pixel b) { return d + std::fabs(a - b); }

  Weight weight(Distance d) const
  {
    if (!(d > level[0])) return value[0];
    for (int k = 1; k < kLevels; ++k) {
      if (d < level[k]) {
        const float t = (d - level[k - 1]) / (level[k] - level[k - 1]);
        return value[k - 1] + t * (value[k] - value[k - 1]);
      }
    }
    return value[kLevels - 1];
  }

  static Pixel mean(const Weight w[4], const Pixel v[4])
  {
    float s = 0.0f, a = 0.0f;
    for (int k = 0; k < 4; ++k) {
      s += w[k];
      a += w[k] * v[k];
    }
    return a * (1.0f / s);
  }
};

template <class Traits>
int upsampleGuided(GIMG<typename Traits::Pixel>** low, GIMG<typename Traits::Pixel>** high,
                   int count, GIMG<typename Traits::Pixel>** guide, int guideCount, float sigma)
{
  using Pixel = typename Traits::Pixel;
  using Distance = typename Traits::Distance;
  using Weight = typename Traits::Weight;
  if (count < 0 || count > kMaxPlanes || guideCount < 0 || guideCount > kMaxPlanes) return 0;
  if (count == 0) return 1;
  const int hw = std::min(high[0]->roiW / 2, low[0]->roiW);
  const int hh = std::min(high[0]->roiH / 2, low[0]->roiH);
  if (hw <= 0 || hh <= 0) return 1;

  const Traits traits(sigma);

  // Phase-1 results (the odd-odd fine pixels on the half grid), started from the coarse samples
  // so that the last row and column, which phase 1 does not compute, hold the nearest coarse
  // value instead of nothing. Taken before anything is written.
  std::unique_ptr<GIMG<Pixel>> odd[kMaxPlanes];
  for (int a = 0; a < count; ++a) {
    odd[a] = std::make_unique<GIMG<Pixel>>(hw, hh);
    for (int y = 0; y < hh; ++y)
      std::copy(low[a]->roiRow(y), low[a]->roiRow(y) + hw, odd[a]->roiRow(y));
  }

  // Coarse samples into the even-even fine pixels.
  for (int a = 0; a < count; ++a)
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x) at(*high[a], 2 * x, 2 * y) = at(*low[a], x, y);

  const auto distance = [&](int tx, int ty, int nx, int ny) {
    Distance d = Distance();
    for (int g = 0; g < guideCount; ++g)
      d = Traits::addDistance(d, at(*guide[g], tx, ty), at(*guide[g], nx, ny));
    return d;
  };

  // Phase 1: (2x + 1, 2y + 1) from the four surrounding coarse samples.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < hh - 1; ++y) {
    for (int x = 0; x < hw - 1; ++x) {
      const int tx = 2 * x + 1, ty = 2 * y + 1;
      const int nx[4] = {x, x, x + 1, x + 1};
      const int ny[4] = {y, y + 1, y, y + 1};
      Weight w[4];
      for (int k = 0; k < 4; ++k) w[k] = traits.weight(distance(tx, ty, 2 * nx[k], 2 * ny[k]));
      for (int a = 0; a < count; ++a) {
        Pixel v[4];
        for (int k = 0; k < 4; ++k) v[k] = at(*low[a], nx[k], ny[k]);
        const Pixel r = Traits::mean(w, v);
        at(*odd[a], x, y) = r;
        at(*high[a], tx, ty) = r;
      }
    }
  }

  // Phases 2 and 3: (2x + 1, 2y + 2) from its left and right coarse samples and the odd-odd
  // results above and below; (2x + 2, 2y + 1) from its upper and lower coarse samples and the
  // odd-odd results left and right.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < hh - 1; ++y) {
    for (int x = 0; x < hw - 1; ++x) {
      {
        const int tx = 2 * x + 1, ty = 2 * y + 2;
        Weight w[4];
        w[0] = traits.weight(distance(tx, ty, 2 * x, 2 * (y + 1)));
        w[1] = traits.weight(distance(tx, ty, 2 * (x + 1), 2 * (y + 1)));
        w[2] = traits.weight(distance(tx, ty, 2 * x + 1, 2 * y + 1));
        w[3] = traits.weight(distance(tx, ty, 2 * x + 1, 2 * (y + 1) + 1));
        for (int a = 0; a < count; ++a) {
          const Pixel v[4] = {at(*low[a], x, y + 1), at(*low[a], x + 1, y + 1), at(*odd[a], x, y),
                              at(*odd[a], x, y + 1)};
          at(*high[a], tx, ty) = Traits::mean(w, v);
        }
      }
      {
        const int tx = 2 * x + 2, ty = 2 * y + 1;
        Weight w[4];
        w[0] = traits.weight(distance(tx, ty, 2 * (x + 1), 2 * y));
        w[1] = traits.weight(distance(tx, ty, 2 * (x + 1), 2 * (y + 1)));
        w[2] = traits.weight(distance(tx, ty, 2 * x + 1, 2 * y + 1));
        w[3] = traits.weight(distance(tx, ty, 2 * (x + 1) + 1, 2 * y + 1));
        for (int a = 0; a < count; ++a) {
          const Pixel v[4] = {at(*low[a], x + 1, y), at(*low[a], x + 1, y + 1), at(*odd[a], x, y),
                              at(*odd[a], x + 1, y)};
          at(*high[a], tx, ty) = Traits::mean(w, v);
        }
      }
    }
  }
  return 1;
}

}  // namespace

template <>
int CDnsampleZO2X<unsigned char>(GIMG<unsigned char>& src, GIMG<unsigned char>& dst, bool filter)
{
  const int W = src.roiW, H = src.roiH;
  const int w = std::min(W / 2, dst.roiW);
  const int h = std::min(H / 2, dst.roiH);
  // Only the sampled pixels are smoothed: (2x, 2y) lies in the interior unless x or y is 0,
  // where the source's frame is taken as it is.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    unsigned char* out = dst.roiRow(y);
    for (int x = 0; x < w; ++x) {
      const bool frame = !filter || x == 0 || y == 0;
      out[x] = frame ? at(src, 2 * x, 2 * y) : gauss3x3(src, 2 * x, 2 * y);
    }
  }
  return 1;
}

int CUpSampleZO2X(GIMG<unsigned char>** low, GIMG<unsigned char>** high, int count,
                  GIMG<unsigned char>** guide, int guideCount, float sigma)
{
  return upsampleGuided<ByteTraits>(low, high, count, guide, guideCount, sigma);
}

int CUpSampleZO2X(GIMG<float>** low, GIMG<float>** high, int count, GIMG<float>** guide,
                  int guideCount, float sigma)
{
  return upsampleGuided<FloatTraits>(low, high, count, guide, guideCount, sigma);
}

template <>
int CDnsampleZO2XCombined<unsigned char>(GIMG<unsigned char>& src, GIMG<unsigned char>& dst,
                                         bool filter)
{
  const int hw = src.roiW / 2, hh = src.roiH / 2;
  if (dst.roiW == hw && dst.roiH == hh) return CDnsampleZO2X(src, dst, filter);
  GIMG<unsigned char> half(hw, hh);
  CDnsampleZO2X(src, half, filter);
  if (hw > 0 && hh > 0 && dst.roiW > 0 && dst.roiH > 0) {
    cv::Mat out = header(dst);
    cv::resize(header(half), out, out.size(), 0, 0, cv::INTER_CUBIC);
  }
  return 1;
}

template <>
int CUpSampleZO2XCombined<unsigned char>(GIMG<unsigned char>** low, GIMG<unsigned char>** high,
                                         int count, GIMG<unsigned char>** guide, int guideCount,
                                         float sigma)
{
  if (count < 1 || count > kMaxPlanes)
    return CUpSampleZO2X(low, high, count, guide, guideCount, sigma);
  const int hw = high[0]->roiW / 2, hh = high[0]->roiH / 2;
  if (low[0]->roiW == hw && low[0]->roiH == hh)
    return CUpSampleZO2X(low, high, count, guide, guideCount, sigma);
  if (guideCount < 0 || guideCount > kMaxPlanes) return 0;
  std::unique_ptr<GIMG<unsigned char>> resized[kMaxPlanes];
  GIMG<unsigned char>* lows[kMaxPlanes] = {};
  for (int a = 0; a < count; ++a) {
    resized[a] = std::make_unique<GIMG<unsigned char>>(hw, hh);
    lows[a] = resized[a].get();
    if (hw > 0 && hh > 0 && low[0]->roiW > 0 && low[0]->roiH > 0) {
      // Every plane is read over low[0]'s region size.
      cv::Mat source(low[0]->roiH, low[0]->roiW, CV_8UC1, low[a]->roiData,
                     static_cast<size_t>(low[a]->step));
      cv::Mat out = header(*resized[a]);
      cv::resize(source, out, out.size(), 0, 0, cv::INTER_CUBIC);
    }
  }
  return CUpSampleZO2X(lows, high, count, guide, guideCount, sigma);
}

CMaskPyr::~CMaskPyr()
{
  cleanUp();
}

void CMaskPyr::cleanUp()
{
  for (int k = 0; k < 3; ++k) planePyr[k][0] = nullptr;
  mapPyr[0] = nullptr;
  outPyr[0] = nullptr;
  for (int i = 1; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      delete planePyr[k][i];
      planePyr[k][i] = nullptr;
    }
    delete mapPyr[i];
    mapPyr[i] = nullptr;
    delete outPyr[i];
    outPyr[i] = nullptr;
  }
}

int CMaskPyr::build(GIMG<unsigned char>** planes, GIMG<unsigned char>* map,
                    GIMG<unsigned char>* out, int levelCount)
{
  if (levelCount < 0 || levelCount > 3) return 1;
  levels = levelCount;
  cleanUp();
  for (int k = 0; k < 3; ++k) planePyr[k][0] = planes[k];
  mapPyr[0] = map;
  outPyr[0] = out;

  for (int i = 1; i <= levels; ++i) {
    const int W = outPyr[i - 1]->roiW;
    const int H = outPyr[i - 1]->roiH;
    const int w = (W + 1) / 2;
    const int h = (H + 1) / 2;
    // Each image goes into its slot as soon as it exists, so a failure further on leaves it
    // owned by the pyramid.
    for (int k = 0; k < 3; ++k) {
      planePyr[k][i] = new GIMG<unsigned char>(w, h);
      halveLevel(*planePyr[k][i - 1], *planePyr[k][i], true);
    }
    mapPyr[i] = new GIMG<unsigned char>(w, h);
    halveLevel(*mapPyr[i - 1], *mapPyr[i], false);
    outPyr[i] = new GIMG<unsigned char>(w, h);
    halveLevel(*outPyr[i - 1], *outPyr[i], false);
  }
  return 0;
}

void CMaskPyr::upSamplingOneLevel(int level)
{
  if (level < 1) return;
  const int L = std::min(level, levels);
  if (L < 1) return;
  if (outPyr[L] == nullptr || outPyr[L - 1] == nullptr) return;
  GIMG<unsigned char>* guide[3];
  for (int k = 0; k < 3; ++k) {
    guide[k] = planePyr[k][L - 1];
    if (guide[k] == nullptr) return;
  }
  GIMG<unsigned char>* low[1] = {outPyr[L]};
  GIMG<unsigned char>* high[1] = {outPyr[L - 1]};
  CUpSampleZO2X(low, high, 1, guide, 3, kPyramidSigma);
}
