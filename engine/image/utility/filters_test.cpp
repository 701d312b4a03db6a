// The image filters against direct readings of their rules: kernel values, the separable
// Gaussian and its frame, the five-tap filter across planes, the separable filter's border
// table in every mode, the medians and the toggle sharpening.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/img.h"
#include "zoipellix40.h"

namespace {

// A w x h float image of values in [0, 1) from a fixed seed.
GIMG<float> randomImage(int w, int h, unsigned seed)
{
  GIMG<float> img(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // The pixels are drawn row by row through roiRow, so a given seed and size always produce the
  // same image within one build, and the reference and the filter start from identical data.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.roiRow(y)[x] = u(rng);
  return img;
}

std::vector<float> pixels(const GIMG<float>& img)
{
  std::vector<float> v;
  // Only the first roiW values of each ROI row are copied, so images are compared as dense
  // row-major vectors of roiW * roiH values.
  for (int y = 0; y < img.roiH; ++y) v.insert(v.end(), img.roiRow(y), img.roiRow(y) + img.roiW);
  return v;
}

void setPixels(GIMG<float>& img, const std::vector<float>& v)
{
  // This is the reverse of pixels: v is read as dense rows of roiW values and must hold at least
  // roiW * roiH of them.
  for (int y = 0; y < img.roiH; ++y)
    std::copy(v.begin() + y * img.roiW, v.begin() + (y + 1) * img.roiW, img.roiRow(y));
}

// Runs f once with one thread and once with the machine's threads.
template <class F>
void withThreads(int threads, const F& f)
{
  // The previous maximum is saved and put back after f, so later tests keep the thread count they
  // had before.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  f();
  omp_set_num_threads(saved);
}

// ---- Kernels -------------------------------------------------------------------------------

TEST(GaussKernels, WorkedValues)
{
  float k[4];
  // With an even length the peak sits at index n / 2 = 2 and tap 0 has no mirror. The taps sum to
  // 1: 0.0576288 + 2 · 0.2582744 + 0.4258225 ≈ 1.
  computeGaussFilter(k, 4, 1.0f);
  const float expected[4] = {0.0576288f, 0.2582744f, 0.4258225f, 0.2582744f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(k[i], expected[i], 1e-7) << i;

  short k16[5];
  // The 16-bit form scales the centre tap to the given 256 and returns the sum of all taps: 34 +
  // 155 + 256 + 155 + 34 = 634.
  EXPECT_EQ(computeGaussFilter(k16, 5, 1.0f, 256), 634);
  const short e16[5] = {34, 155, 256, 155, 34};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(k16[i], e16[i]) << i;
  // A zero length writes nothing and returns a sum of 0.
  EXPECT_EQ(computeGaussFilter(k16, 0, 1.0f, 256), 0);

  // The values fit 255 · exp(-r² / 2σ²) cut down to integers. Edges give 255 · e^-0.5 ≈ 154.7,
  // which becomes 154, and corners give 255 · e^-1 ≈ 93.8, which becomes 93.
  unsigned char* g3 = creatGaussian2D_8u(1.0f, 3);
  const unsigned char e3[9] = {93, 154, 93, 154, 255, 154, 93, 154, 93};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g3[i], e3[i]) << i;
  std::free(g3);
  // For an even size the centre falls between pixels, so each of the four lies half a step off in
  // both axes: 255 · e^-0.25 ≈ 198.6, which becomes 198.
  unsigned char* g2 = creatGaussian2D_8u(1.0f, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g2[i], 198) << i;
  std::free(g2);
  // A single-pixel kernel is 255 whatever the sigma.
  unsigned char* g1 = creatGaussian2D_8u(3.0f, 1);
  EXPECT_EQ(g1[0], 255);
  std::free(g1);

  // These are offsets below the centre, scaled by 100. Edges give 100 · (e^-0.5 − 1) ≈ −39.3,
  // which becomes −39, and corners give 100 · (e^-1 − 1) ≈ −63.2, which becomes −63. The centre is
  // 0.
  int* m3 = creatGaussianMorph_32s(1.0f, 3, 100);
  const int em[9] = {-63, -39, -63, -39, 0, -39, -63, -39, -63};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m3[i], em[i]) << i;
  std::free(m3);
}

TEST(GaussKernels, DegenerateArgumentsGiveImpulsesOrNothing)
{
  // Sigma 0 (and not a number) would make 0 / 0 taps: the unit impulse at the centre instead.
  float k[5] = {9, 9, 9, 9, 9};
  // The impulse lands at index n / 2, which is 2 for five taps and also 2 for the four-tap NaN
  // case below.
  computeGaussFilter(k, 5, 0.0f);
  EXPECT_EQ(std::vector<float>(k, k + 5), (std::vector<float>{0, 0, 1, 0, 0}));
  computeGaussFilter(k, 4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(std::vector<float>(k, k + 4), (std::vector<float>{0, 0, 1, 0}));
  short k16[3];
  // With sigma 0 the centre tap takes the whole scale, so the returned sum equals the scale, 100.
  EXPECT_EQ(computeGaussFilter(k16, 3, 0.0f, 100), 100);
  EXPECT_EQ(k16[1], 100);
  // Taps beyond 16 bits saturate instead of wrapping.
  EXPECT_EQ(computeGaussFilter(k16, 3, 1.0f, 100000), 32767 + 2 * 32767);
  // Before clipping, each side tap would be 100000 · e^-0.5 ≈ 60653, so all three taps clip and
  // the returned sum is the sum of the clipped taps.
  EXPECT_EQ(k16[0], 32767);
  // No kernel for n <= 0 or s not above 0.
  EXPECT_EQ(creatGaussian2D_8u(1.0f, 0), nullptr);
  EXPECT_EQ(creatGaussian2D_8u(1.0f, -3), nullptr);
  EXPECT_EQ(creatGaussian2D_8u(0.0f, 3), nullptr);
  // The morphological kernel refuses the same sigmas: a negative or NaN sigma gives no kernel.
  EXPECT_EQ(creatGaussianMorph_32s(-1.0f, 3, 10), nullptr);
  EXPECT_EQ(creatGaussianMorph_32s(std::numeric_limits<float>::quiet_NaN(), 3, 10), nullptr);
}

// ---- guassFilter -----------------------------------------------------------------------------

// The separable Gaussian read straight from its rule: column pass on rows hV..H-hV-1 with the
// frame rows copied, then row pass on columns hH..W-hH-1 with the frame columns copied; sums
// left to right.
std::vector<float> referenceGauss(const std::vector<float>& in, int w, int h, float sx, float sy)
{
  // work starts as a copy of the input, so the frame rows that the column pass skips keep their
  // original values.
  std::vector<float> work = in, out(in.size());
  auto kernelOf = [](int n, float s) {
    std::vector<float> k(n);
    computeGaussFilter(k.data(), n, s);
    return k;
  };
  // The threshold is the double 0.4. A NaN sigma fails the comparison, so its pass is skipped.
  if (sy > 0.4) {
    // The vertical length is always odd. Example: sy = 1.5 gives 4 · 1.5 = 6, then 6 & ~1 = 6,
    // then + 3 = 9 taps, so hV = 4. sy = 10 gives 43, which is clamped to 17.
    const int kV = std::clamp((static_cast<int>(4 * sy) & ~1) + 3, 5, 17), hV = kV / 2;
    const std::vector<float> k = kernelOf(kV, sy);
    // If h ≤ 2 · hV this loop never runs, and the image is passed on unchanged.
    for (int y = hV; y < h - hV; ++y)
      for (int x = 0; x < w; ++x) {
        float s = 0;
        // Neighbours are read from in, never from work, so every row is filtered from unfiltered
        // data.
        for (int i = 0; i < kV; ++i) s += k[i] * in[(y - hV + i) * w + x];
        work[y * w + x] = s;
      }
  }
  // out starts as the column result, so frame columns keep their vertically filtered values.
  out = work;
  if (sx > 0.4) {
    // The horizontal length is forced odd with | 1 rather than built from an even base. For sx =
    // 1.5, 6 | 1 gives 7 taps, so hH = 3. For sx = 0.5, 2 | 1 = 3 is raised to 5.
    const int kH = std::clamp(static_cast<int>(4 * sx) | 1, 5, 17), hH = kH / 2;
    const std::vector<float> k = kernelOf(kH, sx);
    for (int y = 0; y < h; ++y)
      for (int x = hH; x < w - hH; ++x) {
        float s = 0;
        // The row pass reads work, so it filters the output of the column pass.
        for (int i = 0; i < kH; ++i) s += k[i] * work[y * w + x - hH + i];
        out[y * w + x] = s;
      }
  }
  return out;
}

TEST(GuassFilter, ResultsAndPassesFollowTheSigmas)
{
  struct Case {
    float sx, sy;
    int result;
  };
  // In every case the expected result equals the larger half-width among the passes that run, and
  // 0 when none runs. For example, 1.5/1.5 gives hV = 4 and hH = 3, so the result is 4, and
  // NaN/1.0 gives a 7-tap vertical pass, so the result is 3.
  const Case cases[] = {
      {0.3f, 0.3f, 0},    // nothing
      {0.5f, 0.3f, 2},    // horizontal only, 5 taps
      {0.3f, 0.5f, 2},    // vertical only, 5 taps
      {0.4f, 0.4f, 2},    // single-precision 0.4 lies above the double threshold
      {1.5f, 1.5f, 4},    // 9 vertical, 7 horizontal taps
      {10.0f, 10.0f, 8},  // both clamped to 17
      {std::numeric_limits<float>::quiet_NaN(), 1.0f, 3},  // the NaN pass is skipped
  };
  for (const Case& c : cases) {
    GIMG<float> img = randomImage(40, 37, 3);
    const std::vector<float> before = pixels(img);
    EXPECT_EQ(guassFilter(img, c.sx, c.sy), c.result) << c.sx << " " << c.sy;
    const std::vector<float> expected = referenceGauss(before, 40, 37, c.sx, c.sy);
    const std::vector<float> got = pixels(img);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], 2e-7) << c.sx << " " << c.sy << " at " << i;
    // With no pass the image must match bit for bit, not only within the tolerance.
    if (c.result == 0) {
      EXPECT_EQ(got, before);
    }
  }
}

TEST(GuassFilter, FrameIsFilteredAlongItselfOnlyAndCornersNotAtAll)
{
  GIMG<float> img = randomImage(30, 30, 7);
  const std::vector<float> before = pixels(img);
  ASSERT_EQ(guassFilter(img, 1.5f, 1.5f), 4);  // hV = 4, hH = 3
  const std::vector<float> after = pixels(img);
  // These corners lie outside the column pass's rows and the row pass's columns, so neither pass
  // writes them and they stay exactly as they were.
  for (int y : {0, 1, 2, 3, 26, 27, 28, 29})
    for (int x : {0, 1, 2, 27, 28, 29}) EXPECT_EQ(after[y * 30 + x], before[y * 30 + x]);
  // Row 0 is a copied frame row for the column pass, but column 10 is inside the row pass, so it
  // changes.
  EXPECT_NE(after[0 * 30 + 10], before[0 * 30 + 10]);  // top rows: horizontal pass
  EXPECT_NE(after[10 * 30 + 0], before[10 * 30 + 0]);  // left columns: vertical pass
}

TEST(GuassFilter, ImagesTooSmallForAPassAreLeftAlone)
{
  // 17 taps need more than 16 rows or columns; a 16 x 16 image is left as it is.
  GIMG<float> img = randomImage(16, 16, 1);
  const std::vector<float> before = pixels(img);
  EXPECT_EQ(guassFilter(img, 10.0f, 10.0f), 0);
  EXPECT_EQ(pixels(img), before);
  // Wide but low: only the horizontal pass fits.
  GIMG<float> wide = randomImage(40, 4, 1);
  // Sigma 1 needs 7 vertical taps but there are only 4 rows. The 5-tap horizontal pass fits,
  // giving hH = 2.
  EXPECT_EQ(guassFilter(wide, 1.0f, 1.0f), 2);
  GIMG<float> empty(0, 0);
  EXPECT_EQ(guassFilter(empty, 1.0f, 1.0f), 0);
  // A huge sigma is clamped before it becomes a length.
  GIMG<float> big = randomImage(40, 40, 2);
  // Both the huge and the infinite sigma end at 17 taps, so the result is 8.
  EXPECT_EQ(guassFilter(big, 1e30f, std::numeric_limits<float>::infinity()), 8);
}

// ---- Five-tap filter across planes --------------------------------------------------------------

TEST(FilterGauss5, FiltersInnerPlanesFromUnfilteredNeighbours)
{
  float wt[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
  // With 4 planes no plane has two neighbours on each side, so nothing changes. With 5 planes only
  // plane 2 is filtered, and with 7 planes planes 2 to 4 are.
  for (int count : {4, 5, 7}) {
    std::vector<GIMG<float>> store;
    std::vector<std::vector<float>> before;
    for (int i = 0; i < count; ++i) {
      store.push_back(randomImage(9, 5, 10 + i));
      before.push_back(pixels(store.back()));
    }
    std::vector<GIMG<float>*> planes;
    for (auto& p : store) planes.push_back(&p);
    EXPECT_EQ(FilterGauss5f_inPlace(planes.data(), count, wt), 0);
    for (int i = 0; i < count; ++i) {
      std::vector<float> expected = before[i];
      // The outer two planes at each end keep their values.
      if (count >= 5 && i >= 2 && i <= count - 3) {
        for (size_t k = 0; k < expected.size(); ++k) {
          // The sum is built in this exact order (centre, then −2, −1, +1, +2) because the
          // comparison below is exact and float sums depend on order.
          float v = before[i][k] * wt[2];
          // Neighbours come from before, so a plane filtered earlier does not feed into the next
          // one.
          v = v + wt[0] * before[i - 2][k];
          v = v + wt[1] * before[i - 1][k];
          v = v + wt[3] * before[i + 1][k];
          v = v + wt[4] * before[i + 2][k];
          expected[k] = v;
        }
      }
      EXPECT_EQ(pixels(store[i]), expected) << count << " planes, plane " << i;
    }
  }
}

TEST(FilterGauss5, ThreeChannelImagesWeighEveryChannelAlike)
{
  float wt[5] = {1, 2, 3, 4, 5};
  std::vector<IMG3<float>> store;
  for (int i = 0; i < 5; ++i) {
    // The image is 3 wide and 2 high with three channels, so each row holds 9 floats, filled below
    // as one run per row.
    store.emplace_back(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) store[i].roiRow(y)[x] = static_cast<float>(i * 100 + y * 9 + x);
  }
  std::vector<IMG3<float>*> images;
  for (auto& p : store) images.push_back(&p);
  EXPECT_EQ(FilterGauss5f_inPlace(images.data(), 5, wt), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      const float b = static_cast<float>(y * 9 + x);
      // The weights are not normalised (they sum to 15), so the centre plane gets 15 · b + 100 ·
      // (2 + 6 + 12 + 20). For b = 0 that is 4000.
      const float expected = 1 * b + 2 * (100 + b) + 3 * (200 + b) + 4 * (300 + b) + 5 * (400 + b);
      EXPECT_EQ(store[2].roiRow(y)[x], expected);
      // Plane 1 has only one plane below it, so it is not filtered.
      EXPECT_EQ(store[1].roiRow(y)[x], 100 + b);
    }
}

// ---- Separable filter with border modes --------------------------------------------------------

// The border table read directly: pixel (x, y) of the data extended by the mode.
template <class T>
T extended(const std::vector<T>& in, int w, int h, int x, int y, int mode, T value)
{
  // Only one fold is applied, so positions must lie within n of the edge. Callers keep kernels no
  // longer than the image for modes 2 and 3.
  auto fold = [mode](int p, int n) {
    if (p >= 0 && p < n) return p;
    if (mode == 1) return p < 0 ? 0 : n - 1;
    // Mirror repeats the edge pixel: −1 maps to 0, −2 to 1, and n to n − 1.
    if (mode == 2) return p < 0 ? -p - 1 : 2 * n - 1 - p;
    // Mode 3 wraps: −1 maps to n − 1 and n maps to 0. Callers handle mode 0 before this point.
    return p < 0 ? p + n : p - n;
  };
  (void)value;
  return in[fold(y, h) * w + fold(x, w)];
}

// The separable filter straight from its steps, in double (float) or int64 with half-even
// division (16-bit).
std::vector<double> referenceSep(const std::vector<double>& in, int w, int h,
                                 const std::vector<double>& kv, const std::vector<double>& kh,
                                 int mode, double value, int divisor, bool integer)
{
  const int nV = static_cast<int>(kv.size()), nH = static_cast<int>(kh.size());
  // t is the intermediate row that holds data row 0, and so also the number of border rows above
  // it. An odd length centres the kernel (nV = 5 gives t = 2), and an even one puts the anchor
  // before the middle (nV = 4 gives t = 1).
  const int t = nV % 2 == 0 ? nV / 2 - 1 : nV / 2;
  const int aH = nH % 2 == 0 ? nH / 2 - 1 : nH / 2;
  // In float the sums pass through unchanged. In 16-bit each pass divides, rounds ties to even and
  // saturates to the short range. A negative divisor flips the sign.
  auto divide = [&](double s) {
    if (!integer) return s;
    const double q = s / divisor;
    double r = std::nearbyint(q);  // ties to even in the default rounding mode
    return std::clamp(r, -32768.0, 32767.0);
  };
  // The intermediate holds nV − 1 extra rows: t above the data and nV − 1 − t below it.
  std::vector<double> inter((h + nV - 1) * w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < nH; ++i) {
        // Tap i meets pixel x + aH − i, so the kernel is applied reversed. For nH = 3 and aH = 1,
        // tap 0 reads x + 1 and tap 2 reads x − 1.
        const int c = x - i + aH;
        s += kh[i] *
             ((c < 0 || c >= w) && mode == 0 ? value : extended(in, w, h, c, y, mode, value));
      }
      // The horizontal result is rounded before the vertical pass, so 16-bit outputs depend on
      // this intermediate rounding.
      inter[(t + y) * w + x] = divide(s);
    }
  // The border rows are filled after the data rows. Copies therefore take already filtered rows,
  // and mode 0 puts the raw border value in whole rows instead of a filtered one.
  for (int r = 0; r < h + nV - 1; ++r) {
    if (r >= t && r < t + h) continue;
    const int dataRow = r - t;  // outside 0..h-1
    for (int x = 0; x < w; ++x) {
      if (mode == 0) {
        inter[r * w + x] = value;
      } else {
        int fy;
        if (mode == 1)
          fy = dataRow < 0 ? 0 : h - 1;
        else if (mode == 2)
          fy = dataRow < 0 ? -dataRow - 1 : 2 * h - 1 - dataRow;
        else
          fy = dataRow < 0 ? dataRow + h : dataRow - h;
        // fy is a data row, and t + fy is where that row sits in the intermediate.
        inter[r * w + x] = inter[(t + fy) * w + x];
      }
    }
  }
  std::vector<double> out(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      // Vertical taps are also reversed. For nV = 3 (t = 1), tap 0 reads intermediate row y + 2,
      // which is data row y + 1.
      for (int i = 0; i < nV; ++i) s += kv[i] * inter[(y + nV - 1 - i) * w + x];
      out[y * w + x] = divide(s);
    }
  return out;
}

TEST(SepFilter, FloatMatchesTheBorderTableInEveryMode)
{
  // Kernels reach at most 6 taps, which is below both 9 and 7, so mirror and wrap are never
  // refused here.
  const int w = 9, h = 7;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> src(w * h);
  for (float& v : src) v = u(rng);
  const std::vector<double> srcD(src.begin(), src.end());
  // Mode 0 twice: with a border value and with 0 (which takes OpenCV's constant border).
  for (auto [mode, value] : {std::pair{0, 0.75f}, std::pair{0, 0.0f}, std::pair{1, 0.75f},
                             std::pair{2, 0.75f}, std::pair{3, 0.75f}})
    for (int nV = 1; nV <= 6; ++nV)
      for (int nH = 1; nH <= 6; ++nH) {
        std::vector<float> kv(nV), kh(nH);
        for (float& v : kv) v = u(rng);
        for (float& v : kh) v = u(rng);
        // The destination is filled with 99 so that any pixel the filter fails to write stands
        // out.
        std::vector<float> dst(w * h, 99.0f);
        const ZoSize size{w, h};
        // Steps are in bytes: 4 per float.
        ASSERT_EQ(ippSepFilter(src.data(), w * 4, dst.data(), w * 4, size, kv.data(), nV, kh.data(),
                               nH, mode, value),
                  0);
        const std::vector<double> expected =
            referenceSep(srcD, w, h, std::vector<double>(kv.begin(), kv.end()),
                         std::vector<double>(kh.begin(), kh.end()), mode, value, 1, false);
        for (int i = 0; i < w * h; ++i)
          ASSERT_NEAR(dst[i], expected[i], 5e-6)
              << "mode " << mode << " nV " << nV << " nH " << nH << " at " << i;
      }
}

TEST(SepFilter, SixteenBitMatchesTheBorderTableExactly)
{
  const int w = 8, h = 6;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> u(-3000, 3000), k(-9, 9);
  std::vector<short> src(w * h);
  for (short& v : src) v = static_cast<short>(u(rng));
  const std::vector<double> srcD(src.begin(), src.end());
  for (int mode = 0; mode <= 3; ++mode)
    for (int nV : {1, 2, 3, 4, 5})
      for (int nH : {1, 2, 3, 4, 5})
        for (short divisor : {short{1}, short{4}, short{-3}}) {
          std::vector<short> kv(nV), kh(nH);
          for (short& v : kv) v = static_cast<short>(k(rng));
          for (short& v : kh) v = static_cast<short>(k(rng));
          std::vector<short> dst(w * h, 7);
          // Steps are in bytes, 2 per short, and −40 is the constant border value.
          ASSERT_EQ(ippSepFilter(src.data(), w * 2, dst.data(), w * 2, ZoSize{w, h}, kv.data(), nV,
                                 kh.data(), nH, mode, short{-40}, divisor),
                    0);
          const std::vector<double> expected =
              referenceSep(srcD, w, h, std::vector<double>(kv.begin(), kv.end()),
                           std::vector<double>(kh.begin(), kh.end()), mode, -40, divisor, true);
          // Both passes round and saturate exactly as the reference does, so results must match
          // exactly.
          for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(dst[i], expected[i]) << "mode " << mode << " nV " << nV << " nH " << nH
                                           << " divisor " << divisor << " at " << i;
        }
}

TEST(SepFilter, RefusalsLeaveTheDestinationUntouched)
{
  std::vector<float> src(12, 1.0f), dst(12, 5.0f);
  const float k3[3] = {1, 2, 1};
  const float k5[5] = {1, 1, 1, 1, 1};
  struct Case {
    const char* name;
    int status;
    int result;
  };
  // All calls run while the array is built. dst is therefore checked after every refused call has
  // had its chance to write.
  const Case cases[] = {
      {"mode 4", ZO_SEP_ERR_BORDER,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k3, 3, k3, 3, 4, 0.0f)},
      {"mode -1", ZO_SEP_ERR_BORDER,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k3, 3, k3, 3, -1, 0.0f)},
      {"mirror, kernel longer than the height", ZO_SEP_ERR_SIZE,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k5, 5, k3, 3, 2, 0.0f)},
      {"wrap, kernel longer than the width", ZO_SEP_ERR_SIZE,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k3, 3, k5, 5, 3, 0.0f)},
      {"null source", ZO_SEP_ERR_NULL,
       ippSepFilter(nullptr, 16, dst.data(), 16, ZoSize{4, 3}, k3, 3, k3, 3, 1, 0.0f)},
      {"null kernel", ZO_SEP_ERR_NULL,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, nullptr, 3, k3, 3, 1, 0.0f)},
      {"zero width", ZO_SEP_ERR_SIZE,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{0, 3}, k3, 3, k3, 3, 1, 0.0f)},
      {"zero kernel length", ZO_SEP_ERR_SIZE,
       ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k3, 0, k3, 3, 1, 0.0f)},
      {"short step", ZO_SEP_ERR_STEP,
       ippSepFilter(src.data(), 15, dst.data(), 16, ZoSize{4, 3}, k3, 3, k3, 3, 1, 0.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.status) << c.name;
    // A refused call must not write even part of the destination.
    EXPECT_EQ(dst, std::vector<float>(12, 5.0f)) << c.name;
  }
  // Mode 1 takes any kernel length.
  EXPECT_EQ(ippSepFilter(src.data(), 16, dst.data(), 16, ZoSize{4, 3}, k5, 5, k5, 5, 1, 0.0f), 0);
  // Replicating a constant 1 keeps every neighbour at 1, so each pass sums five ones: 5 · 5 = 25.
  EXPECT_EQ(dst, std::vector<float>(12, 25.0f));
  std::vector<short> s16(12, 1), d16(12, 5);
  const short q3[3] = {1, 2, 1};
  // A zero divisor is refused as a bad argument.
  EXPECT_EQ(
      ippSepFilter(s16.data(), 8, d16.data(), 8, ZoSize{4, 3}, q3, 3, q3, 3, 1, short{0}, short{0}),
      ZO_SEP_ERR_BAD_ARG);
  EXPECT_EQ(d16, std::vector<short>(12, 5));
}

// ---- Medians ----------------------------------------------------------------------------------

GIMG<short> randomShorts(int w, int h, unsigned seed)
{
  GIMG<short> img(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(-30000, 30000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.roiRow(y)[x] = static_cast<short>(u(rng));
  return img;
}

// Median of the cross (arm > 0) or square (side) around (x, y) of `in`.
short referenceMedian(const std::vector<short>& in, int w, int x, int y, int arm, int side)
{
  std::vector<short> v;
  if (arm > 0) {
    // The cross holds 4 · arm + 1 values and the square side² values. Both counts are odd, so the
    // middle element is the exact median.
    v.push_back(in[y * w + x]);
    for (int d = 1; d <= arm; ++d) {
      v.push_back(in[y * w + x - d]);
      v.push_back(in[y * w + x + d]);
      v.push_back(in[(y - d) * w + x]);
      v.push_back(in[(y + d) * w + x]);
    }
  } else {
    for (int dy = -side / 2; dy <= side / 2; ++dy)
      for (int dx = -side / 2; dx <= side / 2; ++dx) v.push_back(in[(y + dy) * w + x + dx]);
  }
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

std::vector<short> shorts(const GIMG<short>& img)
{
  std::vector<short> v;
  for (int y = 0; y < img.roiH; ++y) v.insert(v.end(), img.roiRow(y), img.roiRow(y) + img.roiW);
  return v;
}

TEST(Median16, CrossesByRadiusWithTheFrameKept)
{
  struct Case {
    int radius, arm;
  };
  // Radii 0 and −2 change nothing. Radius 7 uses the same arm as radius 2, so arms above 2 are not
  // used.
  for (const Case c : {Case{0, 0}, Case{-2, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}}) {
    const int w = 13, h = 11;
    GIMG<short> img = randomShorts(w, h, 21 + c.radius);
    const std::vector<short> before = shorts(img);
    EXPECT_EQ(medianFilter(&img, c.radius), 1);
    const std::vector<short> after = shorts(img);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Pixels within arm of the edge keep their values, and arm 0 keeps every pixel.
        const bool inner = c.arm > 0 && x >= c.arm && x < w - c.arm && y >= c.arm && y < h - c.arm;
        const short expected =
            inner ? referenceMedian(before, w, x, y, c.arm, 0) : before[y * w + x];
        ASSERT_EQ(after[y * w + x], expected) << "radius " << c.radius << " at " << x << "," << y;
      }
  }
}

TEST(Median16, TooSmallImagesAndRegionsStayUnchanged)
{
  GIMG<short> img = randomShorts(4, 9, 3);  // the 5 x 5 cross needs 5 columns
  const std::vector<short> before = shorts(img);
  EXPECT_EQ(medianFilter(&img, 2), 1);
  EXPECT_EQ(shorts(img), before);
  // A region inside a larger image: filtered inside the region, which then becomes the whole.
  GIMG<short> big = randomShorts(10, 10, 4);
  const std::vector<short> all = shorts(big);
  // After this the region starts at (2, 2) inside the 10 × 10 data and is set to 6 × 6.
  big.border(2, 2);
  big.roiW = 6;
  big.roiH = 6;
  EXPECT_EQ(medianFilter(&big, 1), 1);
  // The call leaves the region widened to the full 10 columns, so the checks below use whole-image
  // coordinates.
  EXPECT_EQ(big.roiW, 10);
  const std::vector<short> out = shorts(big);
  EXPECT_EQ(out[0], all[0]);
  // (4, 4) lies inside the region and away from its frame, so it gets the median of the original
  // whole-image cross.
  EXPECT_EQ(out[4 * 10 + 4], referenceMedian(all, 10, 4, 4, 1, 0));
  EXPECT_EQ(out[2 * 10 + 2], all[2 * 10 + 2]);  // the region's frame
}

TEST(MedianFloat, QuantisedThroughSixteenBitsWithShapesByRadius)
{
  const int w = 25, h = 23;
  const float upper = 2.0f, lower = -1.0f;
  // With bounds 2 and −1, mid is 0.5 and scale is 65435 / 3 ≈ 21811.7 steps per unit.
  const float scale = 65435.0f / (upper - lower), mid = (upper + lower) * 0.5f;
  std::vector<GIMG<float>> store;
  for (int i = 0; i < 4; ++i) store.push_back(randomImage(w, h, 30 + i));
  // NaN quantises to 0, which reads back as mid.
  store[3].roiRow(5)[5] = std::numeric_limits<float>::quiet_NaN();
  store[3].roiRow(0)[0] = 100.0f;  // beyond the range: saturates
  std::vector<std::vector<float>> before;
  for (auto& p : store) before.push_back(pixels(p));
  GIMG<float>* planes[4] = {&store[0], &store[1], &store[2], &store[3]};
  // Radius 1 uses a cross, radius 3 a 7 × 7 square, and radius 9 an 11 × 11 square, as the shapes
  // below expect.
  int radius[4] = {0, 1, 9, 3};
  EXPECT_EQ(medianFilter(planes, 4, upper, lower, radius), 1);
  EXPECT_EQ(pixels(store[0]), before[0]);  // radius 0: exact values kept
  const int arms[4] = {0, 1, 0, 0}, sides[4] = {0, 0, 11, 7};
  for (int p = 1; p < 4; ++p) {
    std::vector<short> q(w * h);
    for (int i = 0; i < w * h; ++i) {
      // Each value is shifted by mid and scaled, then saturated to the short range and rounded
      // with lrintf. A NaN becomes 0.
      const float v = (before[p][i] + -mid) * scale;
      q[i] = v == v ? static_cast<short>(std::lrintf(std::clamp(v, -32768.0f, 32767.0f))) : 0;
    }
    const int t = arms[p] > 0 ? arms[p] : sides[p] / 2;
    const std::vector<float> got = pixels(store[p]);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inner = x >= t && x < w - t && y >= t && y < h - t;
        const short m = inner ? referenceMedian(q, w, x, y, arms[p], sides[p]) : q[y * w + x];
        // Every pixel of planes 1 to 3, frame included, comes back through quantisation. The frame
        // therefore holds dequantised values rather than the originals, and the check is exact.
        ASSERT_EQ(got[y * w + x], static_cast<float>(m) * (1.0f / scale) + mid)
            << "plane " << p << " at " << x << "," << y;
      }
  }
  // 100 gives (100 − 0.5) · 21811.7, which is far above 32767, and (0, 0) lies in plane 3's frame.
  // It therefore reads back as 0.5 + 32767 / 21811.7 ≈ 2.0023.
  EXPECT_NEAR(pixels(store[3])[0], mid + 32767.0f / scale, 1e-6);
}

TEST(MedianFloat, EqualOrNonFiniteBoundsAreRefused)
{
  GIMG<float> img = randomImage(8, 8, 2);
  const std::vector<float> before = pixels(img);
  GIMG<float>* planes[1] = {&img};
  int radius[1] = {1};
  const float inf = std::numeric_limits<float>::infinity();
  // The last pair is finite, but upper − lower = 6e38 overflows float to infinity, so it is
  // refused like the others.
  for (auto [u, l] :
       {std::pair{1.0f, 1.0f}, std::pair{inf, 0.0f},
        std::pair{1.0f, std::numeric_limits<float>::quiet_NaN()}, std::pair{3e38f, -3e38f}}) {
    EXPECT_EQ(medianFilter(planes, 1, u, l, radius), ZO_ERR_BAD_ARGUMENT) << u << " " << l;
    EXPECT_EQ(pixels(img), before);
  }
}

// ---- ExtremeSharpen -----------------------------------------------------------------------------

// n-fold 3 x 3 dilation (or erosion) with the frame replicated after each pass.
std::vector<float> referenceMorph(std::vector<float> v, int w, int h, int n, bool dilate)
{
  // Each pass reads only the previous pass's result, so n passes grow the window to (2n + 1) × (2n
  // + 1) inside the frame.
  for (int k = 0; k < n; ++k) {
    std::vector<float> out = v;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        float m = v[y * w + x];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            m = dilate ? std::max(m, v[(y + dy) * w + x + dx])
                       : std::min(m, v[(y + dy) * w + x + dx]);
        out[y * w + x] = m;
      }
    // Rows are replicated before columns. Each corner therefore ends with its diagonal inner
    // neighbour: out[0] takes out[1], which already took out[w + 1].
    for (int x = 0; x < w; ++x) {
      out[x] = out[w + x];
      out[(h - 1) * w + x] = out[(h - 2) * w + x];
    }
    for (int y = 0; y < h; ++y) {
      out[y * w] = out[y * w + 1];
      out[y * w + w - 1] = out[y * w + w - 2];
    }
    v = out;
  }
  return v;
}

TEST(ExtremeSharpen, MovesEachPixelToTheNearerOfDilationAndErosion)
{
  const int w = 14, h = 9;
  for (int iterations : {1, 2, 3}) {
    GIMG<float> img = randomImage(w, h, 40 + iterations);
    const std::vector<float> p = pixels(img);
    EXPECT_EQ(ExtremeSharpen(img, iterations), 1);
    const std::vector<float> d = referenceMorph(p, w, h, iterations, true);
    const std::vector<float> e = referenceMorph(p, w, h, iterations, false);
    std::vector<float> expected(p.size());
    // Erosion wins only when the dilation is strictly farther away, so ties go to the dilation.
    for (size_t i = 0; i < p.size(); ++i) expected[i] = (d[i] - p[i] > p[i] - e[i]) ? e[i] : d[i];
    EXPECT_EQ(pixels(img), expected) << iterations;
  }
}

TEST(ExtremeSharpen, CapsIterationsKeepsConstantsAndGivesTiesToTheDilation)
{
  GIMG<float> a = randomImage(40, 40, 8), b = randomImage(40, 40, 8);
  // Iterations above 32 act as 32, so 100 and 32 give identical images.
  ExtremeSharpen(a, 100);
  ExtremeSharpen(b, 32);
  EXPECT_EQ(pixels(a), pixels(b));

  GIMG<float> flat(6, 5);
  setPixels(flat, std::vector<float>(30, 0.25f));
  // For a constant image dilation, erosion and input all agree, so nothing moves.
  EXPECT_EQ(ExtremeSharpen(flat, 3), 1);
  EXPECT_EQ(pixels(flat), std::vector<float>(30, 0.25f));

  // Centre exactly halfway: 3 x 3 of 0 and 1 around 0.5 at (2, 2) of a 5 x 5 image.
  std::vector<float> v(25, 0.0f);
  v[2 * 5 + 1] = 1.0f;
  v[2 * 5 + 2] = 0.5f;
  GIMG<float> tie(5, 5);
  setPixels(tie, v);
  ExtremeSharpen(tie, 1);
  // At (2, 2) the dilation is 1 and the erosion is 0, each 0.5 away from 0.5. The tie goes to the
  // dilation, giving 1.
  EXPECT_EQ(tie.roiRow(2)[2], 1.0f);

  // A width of 2 leaves no inner column, so the image is unchanged.
  GIMG<float> thin = randomImage(2, 9, 1);
  const std::vector<float> before = pixels(thin);
  EXPECT_EQ(ExtremeSharpen(thin, 2), 1);
  EXPECT_EQ(pixels(thin), before);
}

// ---- Threads
// -------------------------------------------------------------------------------------

TEST(FilterThreads, OneAndManyThreadsGiveTheSameBytes)
{
  // Odd sizes keep rows and columns from dividing evenly among threads.
  const int w = 301, h = 211;
  std::vector<std::vector<float>> results[2];
  std::vector<std::vector<short>> results16[2];
  for (int run = 0; run < 2; ++run) {
    // At least two threads are used even on a single processor, so the second run is always
    // multi-threaded.
    withThreads(run == 0 ? 1 : std::max(2, omp_get_num_procs()), [&] {
      GIMG<float> g = randomImage(w, h, 1);
      guassFilter(g, 2.0f, 3.0f);
      results[run].push_back(pixels(g));
      GIMG<float> s = randomImage(w, h, 2);
      ExtremeSharpen(s, 3);
      results[run].push_back(pixels(s));
      GIMG<float> src = randomImage(w, h, 3), dst(w, h);
      const float k[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
      // The horizontal kernel reuses only the first four taps of k, giving an even length in wrap
      // mode.
      ippSepFilter(src.roiData, src.step, dst.roiData, dst.step, ZoSize{w, h}, k, 5, k, 4, 3, 0.0f);
      results[run].push_back(pixels(dst));
      GIMG<float> m = randomImage(w, h, 4);
      GIMG<float>* planes[1] = {&m};
      int radius[1] = {4};
      medianFilter(planes, 1, 1.0f, 0.0f, radius);
      results[run].push_back(pixels(m));
      GIMG<short> m16 = randomShorts(w, h, 5);
      medianFilter(&m16, 2);
      results16[run].push_back(shorts(m16));
    });
  }
  // Equality is exact, so every filter must give the same values whatever the thread count.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results16[0], results16[1]);
}

}  // namespace
