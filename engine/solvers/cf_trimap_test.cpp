// The solver's trimap interface: the stretch of [bgValue, fgValue], the solve on a composed photo,
// the refusals, and the sharpening against an independent integer reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "solvers/cf_matt.h"
#include "solvers/progress.h"

namespace {

// A photo composed as a F + (1 - a) B with a horizontal ramp of alpha over columns [15, 25) (colour
// steps of 10 to 20 levels, which the closed form recovers almost exactly; gentler ramps of a
// noiseless photo come back bent), and a trimap: `bg` left of column 6, `fg` from column 34 on,
// `band` between.
struct RampTrimap {
  // The band between trimap columns 6 and 33 holds 28 x 24 = 672 unknown pixels, the sample the
  // solve test averages its error over.
  static constexpr int kW = 40, kH = 24;
  std::vector<unsigned char> planes[3];
  std::vector<unsigned char> trimap;
  // The alpha each pixel was composed with, in 0..255, compared with the solved trimap.
  std::vector<int> truth;

  // bg, fg and band are the values painted into the trimap, so each test can paint them in the
  // scale its bgValue and fgValue expect.
  RampTrimap(unsigned char bg, unsigned char fg, unsigned char band)
  {
    const int F[3] = {220, 60, 40}, B[3] = {30, 90, 200};
    for (auto& p : planes) p.resize(kW * kH);
    trimap.resize(kW * kH);
    truth.resize(kW * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // step is 0 up to column 15 and 10 from column 25 on, so alpha climbs in ten steps over
        // columns 16 to 25.
        const int step = std::clamp(x - 15, 0, 10);
        const int i = y * kW + x;
        // Integer division: step 5 gives 255 * 5 / 10 = 127, step 1 gives 25.
        truth[i] = 255 * step / 10;
        for (int c = 0; c < 3; ++c)
          planes[c][i] = static_cast<unsigned char>(B[c] + (F[c] - B[c]) * step / 10);
        trimap[i] = x < 6 ? bg : x >= 34 ? fg : band;
      }
  }
  // Solves through the engine-image overload with planes and trimap sharing stride kW; the solve
  // overwrites trimap in place and its return code is passed back.
  int solve(CFMatt& m)
  {
    unsigned char* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    GIMG<unsigned char> t(kW, kH, trimap.data(), kW);
    return m.CompAlpha(p, kW, kW, kH, t);
  }
};

class TrimapTest : public ::testing::Test {
 protected:
  // Each test re-arms the global progress object with null arguments before it runs.
  void SetUp() override { gProgressObj.arm(nullptr, nullptr); }
};

TEST_F(TrimapTest, StretchMapsBackgroundAndForegroundValuesByTable)
{
  struct Row {
    unsigned char bg, fg;
    unsigned char in, out;
  };
  // The rows fit a stretch of (in - bg) * c / 64, rounded, with c = 64 * 255 / (fg - bg)
  // truncated: for 10/200, c is 85, 200 gives 190 * 85 / 64 = 252.3, so 252, and 202 gives exactly
  // 255.
  const Row rows[] = {
      {10, 200, 0, 0},     {10, 200, 10, 0},    {10, 200, 11, 1},    {10, 200, 200, 252},
      {10, 200, 201, 254}, {10, 200, 202, 255}, {10, 200, 255, 255}, {0, 255, 0, 0},
      {0, 255, 1, 1},      {0, 255, 254, 254},  {0, 255, 255, 255},  {100, 101, 100, 0},
      {100, 101, 101, 4},  // c is capped at 255: a span of 1 stretches only by 255 / 64
  };
  for (const Row& r : rows) {
    CFMatt m;
    m.bgValue = r.bg;
    m.fgValue = r.fg;
    // Both masks start at 9 so the checks see whether compMap wrote them.
    unsigned char t = r.in, known = 9, fore = 9;
    GIMG<unsigned char> trimap(1, 1, &t, 1), k(1, 1, &known, 1), f(1, 1, &fore, 1);
    m.compMap(true, trimap, k, f);
    EXPECT_EQ(t, r.out) << int(r.bg) << "/" << int(r.fg) << " " << int(r.in);
    // Known only where the stretched value is 0 or 255, foreground only at 255; fgValue 200
    // stretched to 252 stays unknown.
    EXPECT_EQ(known, (r.out == 0 || r.out == 255) ? 255 : 0);
    EXPECT_EQ(fore, r.out == 255 ? 255 : 0);
  }
}

TEST_F(TrimapTest, KnownMapsWithoutStretchCompareWithTheValues)
{
  CFMatt m;
  m.bgValue = 10;
  m.fgValue = 200;
  unsigned char t[5] = {0, 10, 11, 199, 200}, known[5], fore[5];
  GIMG<unsigned char> trimap(5, 1, t, 5), k(5, 1, known, 5), f(5, 1, fore, 5);
  // Without the stretch the values stay, and the masks compare with the bounds themselves: 0 and
  // 10 are known background, only 200 is foreground, and 11 and 199 are unknown.
  m.compMap(false, trimap, k, f);
  const unsigned char expectKnown[5] = {255, 255, 0, 0, 255}, expectFore[5] = {0, 0, 0, 0, 255};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(known[i], expectKnown[i]) << i;
    EXPECT_EQ(fore[i], expectFore[i]) << i;
    EXPECT_EQ(t[i], i == 0 ? 0 : i == 1 ? 10 : i == 2 ? 11 : i == 3 ? 199 : 200);
  }
}

TEST_F(TrimapTest, SolveRecoversTheComposedAlphaAndKeepsKnownPixels)
{
  // With bg 10 and fg 200 the foreground is painted 255: fgValue itself stretches to 252 and is
  // computed, only 202 and above stay known.
  for (const auto& [bg, fg] : {std::pair<int, int>{0, 255}, {10, 200}}) {
    // The trimap is painted bg on the left, 255 on the right and 128 in the band for both pairs;
    // with 10/200 the bg columns stretch to 0.
    RampTrimap photo(static_cast<unsigned char>(bg), 255, 128);
    CFMatt m;
    m.bgValue = static_cast<unsigned char>(bg);
    m.fgValue = static_cast<unsigned char>(fg);
    ASSERT_EQ(photo.solve(m), 0);
    double err = 0;
    int n = 0;
    for (int y = 0; y < RampTrimap::kH; ++y)
      for (int x = 0; x < RampTrimap::kW; ++x) {
        const int i = y * RampTrimap::kW + x;
        // Known columns must come back exactly as the stretch left them.
        if (x < 6) {
          EXPECT_EQ(photo.trimap[i], 0);
        } else if (x >= 34) {
          EXPECT_EQ(photo.trimap[i], 255);
        } else {
          err += std::abs(photo.trimap[i] - photo.truth[i]);
          ++n;
        }
      }
    // Mean absolute error over the 672 band pixels must stay below two levels.
    EXPECT_LT(err / n, 2.0) << bg << "/" << fg;
  }
}

TEST_F(TrimapTest, RefusedSolvesLeaveTheTrimapUntouched)
{
  struct Row {
    const char* name;
    int w, h;
    unsigned char bg, fg;
  };
  // Two planes too small to solve and two bound pairs with no room between them; each must return
  // code 2.
  const Row rows[] = {
      {"3 x 3", 3, 3, 0, 255},
      {"9 x 1", 9, 1, 0, 255},
      {"fg equal to bg", 8, 8, 50, 50},
      {"fg below bg", 8, 8, 200, 10},
  };
  for (const Row& r : rows) {
    std::vector<unsigned char> colour(r.w * r.h, 77), t(r.w * r.h);
    // i * 37 wraps modulo 256, so neighbouring pixels differ and any write, a stretch included,
    // would show.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i * 37);
    const std::vector<unsigned char> before = t;
    unsigned char* p[3] = {colour.data(), colour.data(), colour.data()};
    GIMG<unsigned char> trimap(r.w, r.h, t.data(), r.w);
    CFMatt m;
    m.bgValue = r.bg;
    m.fgValue = r.fg;
    EXPECT_EQ(m.CompAlpha(p, r.w, r.w, r.h, trimap), 2) << r.name;
    EXPECT_EQ(t, before) << r.name;
  }
}

TEST_F(TrimapTest, NothingToComputeReturns4WithTheTrimapStretched)
{
  // Every pixel is known: 200 lies above fgValue 190 and pixel 0 sits at bgValue 10, so nothing is
  // left to compute.
  std::vector<unsigned char> colour(16, 90), t(16, 200);
  t[0] = 10;
  unsigned char* p[3] = {colour.data(), colour.data(), colour.data()};
  GIMG<unsigned char> trimap(4, 4, t.data(), 4);
  CFMatt m;
  m.bgValue = 10;
  m.fgValue = 190;
  // Code 4 still comes after the stretch: pixel 0 becomes 0 and 200 saturates to 255.
  EXPECT_EQ(m.CompAlpha(p, 4, 4, 4, trimap), 4);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 255);
}

TEST_F(TrimapTest, CallerPlaneSolveMatchesTheTrimapSolveAndSharpensAboveTheThreshold)
{
  // Identical photos: a goes through the engine-image overload with default settings, b through
  // the caller-plane overload.
  RampTrimap a(0, 255, 128), b(0, 255, 128);
  CFMatt plain;
  ASSERT_EQ(a.solve(plain), 0);

  // Sharpness at the threshold: the caller-plane solve gives the trimap solve's result.
  unsigned char* p[3] = {b.planes[0].data(), b.planes[1].data(), b.planes[2].data()};
  CFMatt m;
  m.sharpness = 0.2f;
  EXPECT_EQ(m.CompAlpha(p, RampTrimap::kW, RampTrimap::kW, RampTrimap::kH, b.trimap.data(),
                        RampTrimap::kW),
            0);
  EXPECT_EQ(a.trimap, b.trimap);

  // With sharpening the result is the solve's result sharpened.
  RampTrimap c(0, 255, 128);
  CFMatt sharp;
  sharp.sharpness = 3.0f;
  unsigned char* pc[3] = {c.planes[0].data(), c.planes[1].data(), c.planes[2].data()};
  EXPECT_EQ(sharp.CompAlpha(pc, RampTrimap::kW, RampTrimap::kW, RampTrimap::kH, c.trimap.data(),
                            RampTrimap::kW),
            0);
  // The view wraps a's trimap, so SharpenAlpha sharpens the unsharpened solve in place and
  // a.trimap becomes the expected result.
  GIMG<unsigned char> expected(RampTrimap::kW, RampTrimap::kH, a.trimap.data(), RampTrimap::kW);
  sharp.SharpenAlpha(expected);
  EXPECT_EQ(a.trimap, c.trimap);
}

// The sharpening in plain integer arithmetic.
int roundHalfEven(int num, int den)
{
  // Rounds to nearest with ties to the even quotient: 5 / 2 gives 2, 7 / 2 gives 4. Both callers
  // pass a non-negative numerator and a positive denominator.
  const int q = num / den, r = num % den;
  if (2 * r > den || (2 * r == den && (q & 1))) return q + 1;
  return q;
}
int sat(int v)
{
  return std::clamp(v, 0, 255);
}

std::vector<unsigned char> referenceSharpen(const std::vector<unsigned char>& a, int w, int h,
                                            float sharpness)
{
  const int k5[5] = {1, 4, 6, 4, 1};
  // The gain multiplier in 64ths: sharpness 0.5 gives 32, 3 gives 192, and 4 or 9 hit the cap of
  // 255.
  const int m = std::min(static_cast<int>(64.0f * sharpness), 255);
  // Starting from a copy leaves the two-pixel frame, where the 5 x 5 window would leave the plane,
  // unchanged.
  std::vector<unsigned char> out = a;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      int sum = 0, lo = 255, hi = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += k5[dy + 2] * k5[dx + 2] * a[(y + dy) * w + x + dx];
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          lo = std::min<int>(lo, a[(y + dy) * w + x + dx]);
          hi = std::max<int>(hi, a[(y + dy) * w + x + dx]);
        }
      const int blur = (sum + 128) >> 8;
      const int v = a[y * w + x];
      // gain runs from 64 to 255: a flat neighbourhood with m 192 gives 191.25, so 191, plus 64
      // makes 255; a full 0-to-255 range gives just 64.
      const int gain = sat(sat(roundHalfEven((255 - (hi - lo)) * m, 256)) + 64);
      // Only one of down and up is non-zero. At gain 64 they undo the blur and out is v; v 100,
      // blur 90, gain 128 gives up 20 and out 110.
      const int down = sat(roundHalfEven(sat(blur - v) * gain, 64));
      const int up = sat(roundHalfEven(sat(v - blur) * gain, 64));
      out[y * w + x] = static_cast<unsigned char>(sat(sat(blur + up) - down));
    }
  // One pixel in from the edge the 3 x 3 filters count, but the blur is the plane itself there:
  // the gain meets a zero difference, so the value stays.
  return out;
}

TEST_F(TrimapTest, SharpenMatchesAnIntegerReferenceAndKeepsTheFrame)
{
  // Fixed seed, so the noise is the same on each run.
  std::mt19937 rng(7);
  for (const float sharpness : {0.5f, 3.0f, 4.0f, 9.0f}) {
    const int w = 23, h = 17;
    std::vector<unsigned char> a(w * h);
    for (auto& v : a) v = static_cast<unsigned char>(rng() % 256);
    // Flat and stepped areas as well as noise.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 8; ++x) a[y * w + x] = x < 4 ? 20 : 230;
    const std::vector<unsigned char> expected = referenceSharpen(a, w, h, sharpness);
    CFMatt m;
    m.sharpness = sharpness;
    GIMG<unsigned char> plane(w, h, a.data(), w);
    // Sharpens a in place; it must match the reference byte for byte, frame included.
    m.SharpenAlpha(plane);
    EXPECT_EQ(a, expected) << sharpness;
  }
}

TEST_F(TrimapTest, SharpenKeepsConstantAndSmallPlanesAndPushesAStepApart)
{
  CFMatt m;
  m.sharpness = 3.0f;
  // A constant plane blurs to itself, so up and down are zero.
  std::vector<unsigned char> flat(12 * 9, 140);
  GIMG<unsigned char> f(12, 9, flat.data(), 12);
  m.SharpenAlpha(f);
  EXPECT_EQ(flat, std::vector<unsigned char>(12 * 9, 140));

  // Width 4 leaves no column from 2 to w - 3, so no pixel is interior.
  std::vector<unsigned char> small(4 * 7);
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<unsigned char>(i * 9);
  const std::vector<unsigned char> smallBefore = small;
  GIMG<unsigned char> s(4, 7, small.data(), 4);
  m.SharpenAlpha(s);
  EXPECT_EQ(small, smallBefore);

  // A soft step: left of it values fall, right of it they rise, away from the local mean.
  const int w = 16, h = 8;
  std::vector<unsigned char> step(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      step[y * w + x] = static_cast<unsigned char>(std::clamp(100 + (x - 8) * 12, 60, 140));
  const std::vector<unsigned char> stepBefore = step;
  GIMG<unsigned char> st(w, h, step.data(), w);
  m.SharpenAlpha(st);
  int moved = 0;
  // Columns 7 to 9, around the middle of the step, may move either way and are only counted.
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      const int before = stepBefore[y * w + x], after = step[y * w + x];
      if (x < 7) {
        EXPECT_LE(after, before) << x;
      }
      if (x > 9) {
        EXPECT_GE(after, before) << x;
      }
      moved += after != before;
    }
  // At least one pixel must move, so an untouched plane cannot pass the one-sided checks.
  EXPECT_GT(moved, 0);
}

TEST_F(TrimapTest, OutAlphaWritesOnlyUnknownsThatAreToCompute)
{
  // Pixels 1 and 4 (map 255) and 2 (centre 255) must keep their 9; only 0, 3 and 5 are written.
  unsigned char map[6] = {0, 255, 0, 0, 255, 0};
  unsigned char centres[6] = {0, 0, 255, 0, 0, 0};
  unsigned char out[6] = {9, 9, 9, 9, 9, 9};
  float solution[5] = {10.7f, 20.0f, 30.9f, 40.0f, 254.99f};
  GIMG<unsigned char> mp(6, 1, map, 6), c(6, 1, centres, 6), o(6, 1, out, 6);
  CFMatt m;
  m.outAlpha(solution, 6, 1, mp, c, o);
  // Solution values are truncated: 10.7 gives 10, 30.9 gives 30, 254.99 gives 254.
  const unsigned char expected[6] = {10, 9, 9, 30, 9, 254};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

}  // namespace
