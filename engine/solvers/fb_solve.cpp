#include "solvers/fb_solve.h"

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "solvers/fb_iterative.h"
#include "solvers/large_alloc.h"
#include "solvers/sparse_factor.h"

namespace zo::fb {

namespace {

// The ridge on a pixel's two diagonal entries, relative to the smallest weight that ties the pixel
// to the rest of the system: the smallest squared smoothness weight of its active pairs, or, for a
// pixel in no pair, the smaller of its two diagonal entries. Where the equations leave a split
// undetermined (a pixel, or a patch of equal partial alpha with no prior, whose colour can move
// between F and B without changing any residual) it gives the minimum-norm split; elsewhere it
// moves the least-squares answer by about kRidgeScale L^2 / 8 of its size across a plateau of L
// equal-alpha pixels (under 1e-3 levels for L = 431, the largest recovery tile). A ridge of a fixed
// size would not do: across a plateau the smoothness weights are as small as 0.003^2 (1 - a)^2.
constexpr double kRidgeScale = 1e-8;

// Side in pixels of the square groups of the conjugate gradients' coarse level. On GT04 of the
// alphamatting set enlarged 5 times (tiles of 16k to 90k coupled pixels), groups of 6 and 8 took
// the fewest iterations for their cost; 4 made the coarse factorisation dearer, 12 and more the
// iterations more numerous.
constexpr int kGroupSide = 8;

// The four pair directions, in the order of the stacked rows: right, down, down-right, up-right.
constexpr int kDx[4] = {1, 0, 1, 1};
constexpr int kDy[4] = {0, 1, 1, -1};

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

void callStep(const std::function<void()>& step)
{
  if (step) step();
}

// Factorises the coupled part of the normal matrix once and solves it for the three channels'
// right sides in place (m values each, channel after channel).
SolveFailure factoriseAndSolve(const sparse::SymmetricMatrix& lower, double* rhs,
                               const sparse::FactorizationFactory& factory)
{
  using sparse::FactorStatus;
  try {
    std::unique_ptr<sparse::SparseFactorization> f = factory();
    FactorStatus s = f->analyze(lower);
    if (s != FactorStatus::kOk)
      return s == FactorStatus::kOutOfMemory ? SolveFailure::OutOfMemory : SolveFailure::Analysis;
    s = f->factorize(lower);
    if (s != FactorStatus::kOk)
      return s == FactorStatus::kOutOfMemory ? SolveFailure::OutOfMemory
                                             : SolveFailure::Factorisation;
    s = f->solve(rhs, 3);
    if (s != FactorStatus::kOk)
      return s == FactorStatus::kOutOfMemory ? SolveFailure::OutOfMemory : SolveFailure::Solution;
  } catch (const std::bad_alloc&) {
    return SolveFailure::OutOfMemory;
  }
  return SolveFailure::None;
}

}  // namespace

float alphaOf(uint8_t a)
{
  return static_cast<float>(a) / 255.0f;
}

float foregroundPriorWeight(float a)
{
  float w = a > 0.99f ? 100.0f : 0.0f;
  w += a > 0.7f ? 0.03f * a : 0.0f;
  w += a < 0.01f ? 0.01f : 0.0f;
  return w;
}

float backgroundPriorWeight(float a)
{
  float w = a < 0.01f ? 100.0f : 0.0f;
  w += a < 0.3f ? 0.03f * (1.0f - a) : 0.0f;
  w += a > 0.99f ? 0.01f : 0.0f;
  return w;
}

bool pairActive(float ap, float aq)
{
  return (ap >= 0.01f && ap <= 0.99f) || (aq >= 0.01f && aq <= 0.99f);
}

uint8_t solvedToByte(double v)
{
  if (!(v > 0.0))  // also NaN
    return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

bool stackedRowsFit(long long pixelCount)
{
  return 11 * pixelCount < (1LL << 25);
}

SolveFailure solveForeground(const std::array<Plane, 3>& planes, const uint8_t* alphaPlane,
                             int alphaStride, int width, int height, bool background, EdgeRule edge,
                             const std::function<void()>& step,
                             const sparse::FactorizationFactory& factory, int iterativeFrom)
{
  const int w = width;
  const int h = height;
  const int n = w * h;
  const bool interiorOnly = edge == EdgeRule::InteriorOnly;

  mem::LargeVector<float> alpha(static_cast<size_t>(n));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      alpha[static_cast<size_t>(y) * w + x] =
          alphaOf(alphaPlane[static_cast<size_t>(y) * alphaStride + x]);
  callStep(step);  // masks

  // The normal matrix Z^T Z, unknowns F(0..n-1) then B(0..n-1). Its diagonal and the F-B
  // coupling of each pixel are kept per pixel; the smoothness entries of active pairs as a list.
  mem::LargeVector<double> diag(2 * static_cast<size_t>(n), 0.0);
  // Smallest squared smoothness weight of each pixel's active pairs (infinity: in no pair).
  mem::LargeVector<double> weakest(static_cast<size_t>(n), HUGE_VAL);
  struct PairEntry {
    int p, q;
    double f2, b2;
  };
  mem::LargeVector<PairEntry> pairs;
  pairs.reserve(static_cast<size_t>(n));
  // A pixel that takes part in no active pair is coupled to nothing but its own other unknown:
  // its 2 x 2 block is solved in closed form, the rest goes to the sparse factorisation.
  mem::LargeVector<int> index(static_cast<size_t>(n), -1);

  // Smoothness rows: s (X(p) - X(q)) for the active pairs of every direction.
  for (int dir = 0; dir < 4; ++dir) {
    const int x0 = interiorOnly ? 1 : 0;
    const int x1 = interiorOnly ? w - 2 : w - 1 - kDx[dir];
    const int y0 = interiorOnly ? 1 : (kDy[dir] < 0 ? 1 : 0);
    const int y1 = interiorOnly ? h - 2 : h - 1 - (kDy[dir] > 0 ? 1 : 0);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const int p = y * w + x;
        const int q = (y + kDy[dir]) * w + x + kDx[dir];
        const float ap = alpha[p];
        const float aq = alpha[q];
        if (!pairActive(ap, aq)) continue;
        const float root = std::sqrt(std::fabs(ap - aq));
        const float sF = root + 0.003f * (1.0f - ap);
        const float sB = root + 0.003f * ap;
        const double f2 = static_cast<double>(sF) * sF;
        const double b2 = static_cast<double>(sB) * sB;
        diag[p] += f2;
        diag[q] += f2;
        diag[n + p] += b2;
        diag[n + q] += b2;
        pairs.push_back({p, q, f2, b2});
        const double smaller = std::min(f2, b2);
        weakest[p] = std::min(weakest[p], smaller);
        weakest[q] = std::min(weakest[q], smaller);
        index[p] = 0;
        index[q] = 0;
      }
    }
  }
  callStep(step);  // differences laid end to end

  // Prior rows and compositing rows; the right sides of every channel.
  mem::LargeVector<double> coupling(static_cast<size_t>(n));
  mem::LargeVector<double> rhs(2 * static_cast<size_t>(n) * 3, 0.0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const float a = alpha[i];
      const float wF = foregroundPriorWeight(a);
      const float wB = backgroundPriorWeight(a);
      const double wF2 = static_cast<double>(wF) * wF;
      const double wB2 = static_cast<double>(wB) * wB;
      const double ad = a;
      const double bd = 1.0f - a;
      diag[i] += wF2 + ad * ad;
      diag[n + i] += wB2 + bd * bd;
      const double ridge =
          kRidgeScale * (index[i] == 0 ? weakest[i] : std::min(wF2 + ad * ad, wB2 + bd * bd));
      diag[i] += ridge;
      diag[n + i] += ridge;
      coupling[i] = ad * bd;
      const bool pullF = static_cast<double>(a) > 0.1;
      const bool pullB = static_cast<double>(a) < 0.9;
      for (int c = 0; c < 3; ++c) {
        const double v = planes[c].data[static_cast<size_t>(y) * planes[c].stride + x];
        double* r = &rhs[static_cast<size_t>(c) * 2 * n];
        r[i] = (pullF ? wF2 * v : 0.0) + ad * v;
        r[n + i] = (pullB ? wB2 * v : 0.0) + bd * v;
      }
    }
  }
  callStep(step);  // prior weights

  // Unknowns of the coupled pixels: F of the k-th coupled pixel is 2k, its B 2k + 1, so that
  // the two stay neighbours in the matrix.
  int coupled = 0;
  for (int i = 0; i < n; ++i)
    if (index[i] == 0) index[i] = coupled++;
  const int m = 2 * coupled;

  // Right sides of the coupled unknowns, channel after channel.
  mem::LargeVector<double> coupledRhs(static_cast<size_t>(m) * 3);
  for (int c = 0; c < 3; ++c) {
    const double* r = &rhs[static_cast<size_t>(c) * 2 * n];
    double* b = coupledRhs.data() + static_cast<size_t>(c) * m;
    for (int i = 0; i < n; ++i) {
      const int k = index[i];
      if (k >= 0) {
        b[2 * k] = r[i];
        b[2 * k + 1] = r[n + i];
      }
    }
  }

  // Large systems are first solved by conjugate gradients, started from the observed colour as
  // both F and B (it satisfies the compositing rows and the priors toward the colour); should
  // they not converge, the direct factorisation below solves the system.
  bool solved = false;
  if (iterativeFrom > 0 && m >= iterativeFrom) {
    try {
      CoupledSystem system;
      system.pixels = coupled;
      system.diagF.resize(static_cast<size_t>(coupled));
      system.diagB.resize(static_cast<size_t>(coupled));
      system.coupling.resize(static_cast<size_t>(coupled));
      system.group.resize(static_cast<size_t>(coupled));
      const int groupCols = (w + kGroupSide - 1) / kGroupSide;
      mem::LargeVector<double> guess(static_cast<size_t>(m) * 3);
      for (int i = 0; i < n; ++i) {
        const int k = index[i];
        if (k < 0) continue;
        system.diagF[k] = diag[i];
        system.diagB[k] = diag[n + i];
        system.coupling[k] = coupling[i];
        const size_t y = static_cast<size_t>(i / w);
        const size_t x = static_cast<size_t>(i % w);
        system.group[k] = static_cast<int>(y / kGroupSide) * groupCols +
                          static_cast<int>(x / kGroupSide);
        for (int c = 0; c < 3; ++c) {
          const double v = planes[c].data[y * planes[c].stride + x];
          guess[static_cast<size_t>(c) * m + 2 * k] = v;
          guess[static_cast<size_t>(c) * m + 2 * k + 1] = v;
        }
      }
      system.neighbourStart.assign(static_cast<size_t>(coupled) + 1, 0);
      for (const PairEntry& e : pairs) {
        ++system.neighbourStart[index[e.p] + 1];
        ++system.neighbourStart[index[e.q] + 1];
      }
      for (int k = 0; k < coupled; ++k) system.neighbourStart[k + 1] += system.neighbourStart[k];
      const size_t entryCount = 2 * pairs.size();
      system.neighbour.resize(entryCount);
      system.weightF.resize(entryCount);
      system.weightB.resize(entryCount);
      std::vector<int> fill(system.neighbourStart.begin(), system.neighbourStart.end() - 1);
      for (const PairEntry& e : pairs) {
        const int kp = index[e.p];
        const int kq = index[e.q];
        const int ep = fill[kp]++;
        const int eq = fill[kq]++;
        system.neighbour[ep] = kq;
        system.neighbour[eq] = kp;
        system.weightF[ep] = system.weightF[eq] = e.f2;
        system.weightB[ep] = system.weightB[eq] = e.b2;
      }
      double* const rhsOf[3] = {coupledRhs.data(), coupledRhs.data() + m,
                                coupledRhs.data() + 2 * static_cast<size_t>(m)};
      const double* const guessOf[3] = {guess.data(), guess.data() + m,
                                        guess.data() + 2 * static_cast<size_t>(m)};
      solved = solveCoupledIteratively(system, rhsOf, guessOf);
    } catch (const std::bad_alloc&) {
      return SolveFailure::OutOfMemory;
    }
  }
  // The direct factorisation's lower triangle of the coupled part.
  sparse::SymmetricMatrix lower;
  if (!solved) {
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(static_cast<size_t>(coupled) * 3 + pairs.size() * 2);
    for (int i = 0; i < n; ++i) {
      const int k = index[i];
      if (k < 0) continue;
      entries.emplace_back(2 * k, 2 * k, diag[i]);
      entries.emplace_back(2 * k + 1, 2 * k + 1, diag[n + i]);
      entries.emplace_back(2 * k + 1, 2 * k, coupling[i]);
    }
    for (const PairEntry& e : pairs) {
      const int kp = index[e.p];
      const int kq = index[e.q];
      const int hi = kp > kq ? kp : kq;
      const int lo = kp > kq ? kq : kp;
      entries.emplace_back(2 * hi, 2 * lo, -e.f2);
      entries.emplace_back(2 * hi + 1, 2 * lo + 1, -e.b2);
    }
    pairs = mem::LargeVector<PairEntry>();
    SparseMatrix normal(m, m);
    normal.setFromTriplets(entries.begin(), entries.end());
    entries = std::vector<Eigen::Triplet<double, int>>();
    normal.makeCompressed();
    lower.n = m;
    lower.colStart.assign(normal.outerIndexPtr(), normal.outerIndexPtr() + m + 1);
    lower.rowIndex.assign(normal.innerIndexPtr(), normal.innerIndexPtr() + normal.nonZeros());
    lower.values.assign(normal.valuePtr(), normal.valuePtr() + normal.nonZeros());
  }
  pairs = mem::LargeVector<PairEntry>();
  callStep(step);  // difference matrix
  callStep(step);  // smoothness part

  if (m > 0 && !solved) {
    const SolveFailure failure = factoriseAndSolve(lower, coupledRhs.data(), factory);
    if (failure != SolveFailure::None) return failure;
  }

  // solution[c] holds F(0..n-1) then B(0..n-1) of channel c.
  std::array<mem::LargeVector<double>, 3> solution;
  for (int c = 0; c < 3; ++c) {
    callStep(step);  // right side
    const double* r = &rhs[static_cast<size_t>(c) * 2 * n];
    const double* x = coupledRhs.data() + static_cast<size_t>(c) * m;
    mem::LargeVector<double>& s = solution[c];
    s.resize(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int k = index[i];
      if (k >= 0) {
        s[i] = x[2 * k];
        s[n + i] = x[2 * k + 1];
        continue;
      }
      // [dF c; c dB] [F; B] = [rF; rB]; the ridge keeps the determinant positive.
      const double dF = diag[i];
      const double dB = diag[n + i];
      const double cp = coupling[i];
      const double det = dF * dB - cp * cp;
      s[i] = (dB * r[i] - cp * r[n + i]) / det;
      s[n + i] = (dF * r[n + i] - cp * r[i]) / det;
    }
    for (double v : s)
      if (!std::isfinite(v)) return SolveFailure::Solution;
    callStep(step);  // normal matrix and its right side
    callStep(step);  // upper triangle
  }

  const int offset = background ? n : 0;
  const int xb = interiorOnly ? 1 : 0;
  const int yb = interiorOnly ? 1 : 0;
  for (int c = 0; c < 3; ++c) {
    for (int y = yb; y < h - yb; ++y) {
      uint8_t* row = planes[c].data + static_cast<size_t>(y) * planes[c].stride;
      for (int x = xb; x < w - xb; ++x) row[x] = solvedToByte(solution[c][offset + y * w + x]);
    }
  }
  callStep(step);  // done
  return SolveFailure::None;
}

}  // namespace zo::fb
