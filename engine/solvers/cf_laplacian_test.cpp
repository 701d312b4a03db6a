#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <omp.h>
#include <random>
#include <vector>

#include "solvers/cf_matt.h"

namespace {

// A w x h region with three colour planes and a window-centre map (0 = centre).
struct Region {
  int w, h;
  std::vector<unsigned char> planes[3];
  std::vector<unsigned char> map;

  Region(int width, int height, unsigned seed) : w(width), h(height)
  {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> colour(0, 255);
    for (auto& p : planes) {
      p.resize(static_cast<size_t>(w) * h);
      for (auto& v : p) v = static_cast<unsigned char>(colour(rng));
    }
    map.assign(static_cast<size_t>(w) * h, 255);
  }
  void centre(int x, int y) { map[static_cast<size_t>(y) * w + x] = 0; }
  unsigned char* plane(int c) { return planes[c].data(); }
};

int build(CFMatt& m, Region& r, int& nnz)
{
  GIMG<unsigned char> map(r.w, r.h, r.map.data(), r.w);
  unsigned char* planes[3] = {r.plane(0), r.plane(1), r.plane(2)};
  return m.compMatLap(map, planes, r.w, nnz);
}

// The affinity matrix W of a built Laplacian as a dense symmetric matrix over the region's pixels,
// and the degree of every pixel.
struct DenseLaplacian {
  Eigen::MatrixXd W;
  Eigen::VectorXd D;
};

DenseLaplacian expand(const CFMatt& m, int w, int h)
{
  static const int dx[CFMatt::kSlots] = {0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2};
  static const int dy[CFMatt::kSlots] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  const int n = w * h;
  DenseLaplacian d{Eigen::MatrixXd::Zero(n, n), Eigen::VectorXd::Zero(n)};
  for (int p = 0; p < n; ++p) {
    const int c = m.lapIndex[p];
    if (c < 0) continue;
    d.D[p] = m.lapDegree[c];
    for (int s = 0; s < CFMatt::kSlots; ++s) {
      if ((m.lapPresent[c] & (1u << s)) == 0) continue;
      const int q = (p / w + dy[s]) * w + p % w + dx[s];
      d.W(p, q) = m.lapValues[static_cast<size_t>(c) * CFMatt::kSlots + s];
      d.W(q, p) = d.W(p, q);
    }
  }
  return d;
}

TEST(MattingLaplacian, NothingToDoWithoutAnInteriorCentre)
{
  struct Case {
    const char* what;
    int w, h;
    int cx, cy;  // a centre, or -1
  };
  const Case cases[] = {
      {"no centre", 6, 5, -1, -1},
      {"centre on the border only", 6, 5, 0, 2},
      {"two columns", 2, 6, 0, 3},
      {"two rows", 6, 2, 3, 1},
  };
  for (const Case& c : cases) {
    Region r(c.w, c.h, 1);
    if (c.cx >= 0) r.centre(c.cx, c.cy);
    CFMatt m;
    int nnz = 123;
    EXPECT_EQ(build(m, r, nnz), 4) << c.what;
    EXPECT_LE(nnz, 0) << c.what;
    EXPECT_EQ(m.lapValues, nullptr) << c.what;
    EXPECT_EQ(m.lapIndex, nullptr) << c.what;
  }
}

TEST(MattingLaplacian, OneWindowGivesRowsThatSumToOne)
{
  // A 3 x 3 region with its centre marked: one window, 45 entries, and every pixel's degree is the
  // row sum of the window's affinity block, which is exactly 1 in exact arithmetic.
  Region r(3, 3, 7);
  r.centre(1, 1);
  CFMatt m;
  int nnz = 0;
  ASSERT_EQ(build(m, r, nnz), 0);
  EXPECT_EQ(nnz, 45);
  const DenseLaplacian d = expand(m, 3, 3);
  for (int p = 0; p < 9; ++p) {
    EXPECT_NEAR(d.D[p], 1.0, 1e-5);
    EXPECT_NEAR(d.W.row(p).sum(), d.D[p], 1e-5);
  }
}

TEST(MattingLaplacian, UniformWindowHasEqualAffinities)
{
  Region r(3, 3, 7);
  for (auto& p : r.planes) std::fill(p.begin(), p.end(), 90);
  r.centre(1, 1);
  CFMatt m;
  int nnz = 0;
  ASSERT_EQ(build(m, r, nnz), 0);
  const DenseLaplacian d = expand(m, 3, 3);
  for (int p = 0; p < 9; ++p) {
    for (int q = 0; q < 9; ++q) EXPECT_FLOAT_EQ(static_cast<float>(d.W(p, q)), 1.0f / 9.0f);
  }
}

TEST(MattingLaplacian, SharedPairsOfNeighbouringWindowsAreSummed)
{
  // Two centres side by side: the six pixels the windows share pair up twice, so their
  // affinities are the sums of both windows' entries; 90 window entries in all.
  Region r(4, 3, 11);
  r.centre(1, 1);
  r.centre(2, 1);
  CFMatt both;
  int nnz = 0;
  ASSERT_EQ(build(both, r, nnz), 0);
  EXPECT_EQ(nnz, 90);
  const DenseLaplacian sum = expand(both, 4, 3);

  Region left = r, right = r;
  left.map[static_cast<size_t>(1) * 4 + 2] = 255;
  right.map[static_cast<size_t>(1) * 4 + 1] = 255;
  CFMatt a, b;
  ASSERT_EQ(build(a, left, nnz), 0);
  ASSERT_EQ(build(b, right, nnz), 0);
  const DenseLaplacian wa = expand(a, 4, 3), wb = expand(b, 4, 3);
  EXPECT_LT((sum.W - (wa.W + wb.W)).cwiseAbs().maxCoeff(), 1e-6);
  EXPECT_LT((sum.D - (wa.D + wb.D)).cwiseAbs().maxCoeff(), 1e-5);
}

// Properties of the whole Laplacian L = D - W on a random region with scattered centres:
// zero row sums, positive semi-definite, invariant under a permutation of the colour channels,
// and an alpha that is an affine function of the colours lies (up to the regularisation) in its
// null space, which is what makes closed-form matting recover such mattes.
TEST(MattingLaplacian, IsASemidefiniteLaplacianWithTheColourLinesInItsNullSpace)
{
  const int w = 12, h = 10;
  Region r(w, h, 3);
  // Smooth colours with noise, so that windows are far from uniform but well conditioned.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(y) * w + x;
      r.planes[0][p] = static_cast<unsigned char>(20 + 15 * x + (r.planes[0][p] % 7));
      r.planes[1][p] = static_cast<unsigned char>(200 - 12 * y + (r.planes[1][p] % 5));
      r.planes[2][p] = static_cast<unsigned char>(60 + 7 * x + 9 * y + (r.planes[2][p] % 9));
    }
  }
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if ((x * 7 + y * 3) % 5 != 0) r.centre(x, y);
    }
  }
  CFMatt m;
  int nnz = 0;
  ASSERT_EQ(build(m, r, nnz), 0);
  const DenseLaplacian d = expand(m, w, h);
  const Eigen::MatrixXd L = Eigen::MatrixXd(d.D.asDiagonal()) - d.W;

  EXPECT_LT((L * Eigen::VectorXd::Ones(w * h)).cwiseAbs().maxCoeff(), 1e-4);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(L);
  EXPECT_GT(eig.eigenvalues().minCoeff(), -1e-4 * eig.eigenvalues().maxCoeff());

  Eigen::VectorXd affine(w * h), other(w * h);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int p = 0; p < w * h; ++p) {
    affine[p] = 0.3 * r.planes[0][p] / 255.0 - 0.2 * r.planes[1][p] / 255.0 +
                0.5 * r.planes[2][p] / 255.0 + 0.1;
    other[p] = u(rng);
  }
  const double affineEnergy = affine.dot(L * affine) / affine.squaredNorm();
  const double otherEnergy = other.dot(L * other) / other.squaredNorm();
  EXPECT_LT(affineEnergy, 1e-4 * otherEnergy);

  Region swapped = r;
  std::swap(swapped.planes[0], swapped.planes[2]);
  CFMatt s;
  ASSERT_EQ(build(s, swapped, nnz), 0);
  const DenseLaplacian ds = expand(s, w, h);
  EXPECT_LT((ds.W - d.W).cwiseAbs().maxCoeff(), 1e-4);
}

TEST(MattingLaplacian, OtherColourSourcesGiveTheSameLaplacian)
{
  // The interleaved bytes and the float planes (holding colour / 255) describe the same colours.
  const int w = 7, h = 6;
  Region r(w, h, 9);
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) r.centre(x, y);
  }
  CFMatt live;
  int nnz = 0;
  ASSERT_EQ(build(live, r, nnz), 0);
  const DenseLaplacian reference = expand(live, w, h);

  std::vector<unsigned char> interleaved(static_cast<size_t>(w) * h * 3);
  GIMG<float> f0(w, h), f1(w, h), f2(w, h);
  GIMG<float>* floats[3] = {&f0, &f1, &f2};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const unsigned char v = r.planes[c][static_cast<size_t>(y) * w + x];
        interleaved[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
        floats[c]->roiRow(y)[x] = static_cast<float>(v / 255.0);
      }
    }
  }
  CFMatt fromInterleaved, fromFloats;
  GIMG<unsigned char> map(w, h, r.map.data(), w);
  int nnzI = 0, nnzF = 0;
  ASSERT_EQ(fromInterleaved.compMatLap(map, interleaved.data(), w * 3, nnzI), 0);
  ASSERT_EQ(fromFloats.compMatLap(map, floats, nnzF), 0);
  EXPECT_EQ(nnzI, nnz);
  EXPECT_EQ(nnzF, nnz);
  EXPECT_LT((expand(fromInterleaved, w, h).W - reference.W).cwiseAbs().maxCoeff(), 1e-6);
  EXPECT_LT((expand(fromFloats, w, h).W - reference.W).cwiseAbs().maxCoeff(), 1e-3);
}

TEST(MattingLaplacian, EntryEstimateAboveTheLimitThrowsBeforeAllocating)
{
  // 8,000,001 interior centres: estimate 400,000,050 > 400,000,000. The colours are never read.
  const int w = 8000001 + 2, h = 3;
  std::vector<unsigned char> zeros(static_cast<size_t>(w) * h, 0);
  GIMG<unsigned char> map(w, h, zeros.data(), w);
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  CFMatt m;
  int nnz = 0;
  try {
    m.compMatLap(map, planes, w, nnz);
    ADD_FAILURE() << "nothing thrown";
  } catch (int code) {
    EXPECT_EQ(code, -1);
  }
  EXPECT_EQ(nnz, 400000050);
  EXPECT_EQ(m.lapIndex, nullptr);
}

TEST(MattingLaplacian, WindowUtilities)
{
  float f[20];
  for (int i = 0; i < 20; ++i) f[i] = static_cast<float>(i);
  float out[9];
  CFMatt::copy3x3(f + 1, 2, out);  // rows 5 elements apart
  EXPECT_EQ(std::vector<float>(out, out + 9), (std::vector<float>{1, 2, 3, 6, 7, 8, 11, 12, 13}));

  unsigned char rgb[3 * 4 * 3];
  for (int i = 0; i < 36; ++i) rgb[i] = static_cast<unsigned char>(i * 5);
  double c3[27];
  CFMatt::copy3x3C3(rgb, 3, c3);  // 4 pixels a row: rows 12 bytes apart
  EXPECT_DOUBLE_EQ(c3[0], 0.0);
  EXPECT_DOUBLE_EQ(c3[9 + 4], rgb[12 + 3 + 1] * 0.00392156862745098);   // green of pixel (1, 1)
  EXPECT_DOUBLE_EQ(c3[18 + 8], rgb[24 + 6 + 2] * 0.00392156862745098);  // blue of pixel (2, 2)

  int idx[9];
  EXPECT_EQ(CFMatt::winIdx(2, 3, 10, idx), 32);
  EXPECT_EQ(std::vector<int>(idx, idx + 9), (std::vector<int>{21, 22, 23, 31, 32, 33, 41, 42, 43}));
}

// The sums are accumulated band by band on several threads; every pixel must still receive the
// same single-precision sums as on one thread, bit for bit.
TEST(MattingLaplacian, SameSumsOnAnyNumberOfThreads)
{
  Region r(131, 97, 11);
  for (int y = 1; y < r.h - 1; ++y) {
    for (int x = 1; x < r.w - 1; ++x) {
      if ((x * 7 + y * 3) % 11 != 0) r.centre(x, y);  // scattered holes between the windows
    }
  }
  const int saved = omp_get_max_threads();
  CFMatt reference;
  int referenceNnz = 0;
  omp_set_num_threads(1);
  ASSERT_EQ(build(reference, r, referenceNnz), 0);
  int covered = 0;
  for (int p = 0; p < r.w * r.h; ++p) covered += reference.lapIndex[p] >= 0;
  for (int threads : {2, 3, 8}) {
    omp_set_num_threads(threads);
    CFMatt m;
    int nnz = 0;
    ASSERT_EQ(build(m, r, nnz), 0);
    EXPECT_EQ(nnz, referenceNnz) << threads;
    EXPECT_EQ(std::memcmp(m.lapIndex.get(), reference.lapIndex.get(), sizeof(int) * r.w * r.h), 0);
    EXPECT_EQ(std::memcmp(m.lapDegree.get(), reference.lapDegree.get(), sizeof(float) * covered), 0)
        << threads;
    EXPECT_EQ(std::memcmp(m.lapValues.get(), reference.lapValues.get(),
                          sizeof(float) * covered * CFMatt::kSlots),
              0)
        << threads;
    EXPECT_EQ(
        std::memcmp(m.lapPresent.get(), reference.lapPresent.get(), sizeof(uint16_t) * covered), 0)
        << threads;
  }
  omp_set_num_threads(saved);
}

}  // namespace
