#include "solvers/fb_iterative.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

namespace {

using zo::fb::CoupledSystem;

// A coupled system shaped like the extraction's on a w x h grid: every pixel with a 2 x 2 block
// from its alpha (compositing row, priors toward the colour where nearly opaque or transparent,
// the ridge) and pairs to its right and lower neighbours whose weights span five orders of
// magnitude, as the alpha differences make them.
CoupledSystem gridSystem(int w, int h, std::mt19937& rng)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CoupledSystem s;
  s.pixels = w * h;
  s.diagF.assign(s.pixels, 1e-6);
  s.diagB.assign(s.pixels, 1e-6);
  s.coupling.assign(s.pixels, 0.0);
  for (int k = 0; k < s.pixels; ++k) {
    const double a = unit(rng);
    s.diagF[k] += a * a + (a > 0.9 ? 1e4 : 0.0);
    s.diagB[k] += (1 - a) * (1 - a) + (a < 0.1 ? 1e4 : 0.0);
    s.coupling[k] = a * (1 - a);
  }
  std::vector<std::vector<std::pair<int, std::pair<double, double>>>> adj(s.pixels);
  auto link = [&](int p, int q) {
    const double wF = std::pow(10.0, -5.0 * unit(rng));
    const double wB = std::pow(10.0, -5.0 * unit(rng));
    adj[p].push_back({q, {wF, wB}});
    adj[q].push_back({p, {wF, wB}});
    s.diagF[p] += wF;
    s.diagF[q] += wF;
    s.diagB[p] += wB;
    s.diagB[q] += wB;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x + 1 < w) link(y * w + x, y * w + x + 1);
      if (y + 1 < h) link(y * w + x, (y + 1) * w + x);
    }
  s.neighbourStart.push_back(0);
  for (int k = 0; k < s.pixels; ++k) {
    for (const auto& e : adj[k]) {
      s.neighbour.push_back(e.first);
      s.weightF.push_back(e.second.first);
      s.weightB.push_back(e.second.second);
    }
    s.neighbourStart.push_back(static_cast<int>(s.neighbour.size()));
  }
  return s;
}

Eigen::MatrixXd dense(const CoupledSystem& s)
{
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(2 * s.pixels, 2 * s.pixels);
  for (int k = 0; k < s.pixels; ++k) {
    a(2 * k, 2 * k) = s.diagF[k];
    a(2 * k + 1, 2 * k + 1) = s.diagB[k];
    a(2 * k, 2 * k + 1) = a(2 * k + 1, 2 * k) = s.coupling[k];
    for (int e = s.neighbourStart[k]; e < s.neighbourStart[k + 1]; ++e) {
      const int j = s.neighbour[e];
      a(2 * k, 2 * j) = -s.weightF[e];
      a(2 * k + 1, 2 * j + 1) = -s.weightB[e];
    }
  }
  return a;
}

// Both preconditioners (the two-level cycle over groups and, without groups, the block diagonal)
// solve the three channels to the dense solution, from any start.
TEST(FbIterative, SolvesTheCoupledSystemOfEveryChannel)
{
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> colour(0.0, 255.0);
  const int w = 23, h = 17;
  for (bool grouped : {true, false}) {
    SCOPED_TRACE(grouped ? "two-level" : "block diagonal");
    CoupledSystem s = gridSystem(w, h, rng);
    if (grouped)
      for (int k = 0; k < s.pixels; ++k) s.group.push_back((k / w) / 4 * 8 + (k % w) / 4);
    const Eigen::MatrixXd a = dense(s);
    const Eigen::LDLT<Eigen::MatrixXd> exact(a);
    std::vector<std::vector<double>> rhs(3), guess(3), expected(3);
    for (int c = 0; c < 3; ++c) {
      Eigen::VectorXd truth(2 * s.pixels);
      for (int i = 0; i < 2 * s.pixels; ++i) truth[i] = colour(rng);
      const Eigen::VectorXd b = a * truth;
      rhs[c].assign(b.data(), b.data() + b.size());
      expected[c] = std::vector<double>(truth.data(), truth.data() + truth.size());
      guess[c].assign(2 * s.pixels, c == 0 ? 0.0 : 128.0);
    }
    double* const r[3] = {rhs[0].data(), rhs[1].data(), rhs[2].data()};
    const double* const g[3] = {guess[0].data(), guess[1].data(), guess[2].data()};
    ASSERT_TRUE(zo::fb::solveCoupledIteratively(s, r, g));
    for (int c = 0; c < 3; ++c) {
      const Eigen::Map<const Eigen::VectorXd> got(rhs[c].data(), 2 * s.pixels);
      const Eigen::Map<const Eigen::VectorXd> want(expected[c].data(), 2 * s.pixels);
      const Eigen::VectorXd direct = exact.solve(a * want);
      EXPECT_LT((got - direct).cwiseAbs().maxCoeff(), 0.01) << "channel " << c;
    }
  }
}

// A right side of zero gives zero; an empty system is solved at once.
TEST(FbIterative, ZeroRightSideAndEmptySystem)
{
  std::mt19937 rng(5);
  CoupledSystem s = gridSystem(9, 7, rng);
  std::vector<double> rhs(2 * s.pixels, 0.0), guess(2 * s.pixels, 0.0);
  double* const r[3] = {rhs.data(), rhs.data(), rhs.data()};
  const double* const g[3] = {guess.data(), guess.data(), guess.data()};
  ASSERT_TRUE(zo::fb::solveCoupledIteratively(s, r, g));
  for (double v : rhs) EXPECT_EQ(v, 0.0);
  CoupledSystem empty;
  EXPECT_TRUE(zo::fb::solveCoupledIteratively(empty, r, g));
}

}  // namespace
