#include "solvers/fb_iterative.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace zo::fb {

namespace {

// Values per pixel in the working vectors: F and B of the three channels, channel after channel.
constexpr int kLanes = 6;

// out = A v for the three channels; returns in dot[c] the product v . out of channel c.
void multiply(const CoupledSystem& s, const double* v, double* out, double dot[3])
{
  double d[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < s.pixels; ++k) {
    const double* vk = v + static_cast<size_t>(k) * kLanes;
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    double y[kLanes];
    for (int c = 0; c < 3; ++c) {
      y[2 * c] = dF * vk[2 * c] + cp * vk[2 * c + 1];
      y[2 * c + 1] = cp * vk[2 * c] + dB * vk[2 * c + 1];
    }
    for (int e = s.neighbourStart[k]; e < s.neighbourStart[k + 1]; ++e) {
      const double* vj = v + static_cast<size_t>(s.neighbour[e]) * kLanes;
      const double wF = s.weightF[e];
      const double wB = s.weightB[e];
      for (int c = 0; c < 3; ++c) {
        y[2 * c] -= wF * vj[2 * c];
        y[2 * c + 1] -= wB * vj[2 * c + 1];
      }
    }
    double* ok = out + static_cast<size_t>(k) * kLanes;
    for (int c = 0; c < 3; ++c) {
      ok[2 * c] = y[2 * c];
      ok[2 * c + 1] = y[2 * c + 1];
      d[c] += vk[2 * c] * y[2 * c] + vk[2 * c + 1] * y[2 * c + 1];
    }
  }
  for (int c = 0; c < 3; ++c) dot[c] = d[c];
}

// One step of every channel: x += step p, r -= step q. Returns in norm[c] the product r . r of
// channel c after the step.
void advance(const CoupledSystem& s, const double step[3], const double* p, const double* q,
             double* x, double* r, double norm[3])
{
  double n[3] = {0.0, 0.0, 0.0};
  const size_t count = static_cast<size_t>(s.pixels) * kLanes;
  for (size_t at = 0; at < count; at += kLanes) {
    for (int c = 0; c < 3; ++c) {
      const size_t f = at + 2 * c;
      x[f] += step[c] * p[f];
      x[f + 1] += step[c] * p[f + 1];
      const double rF = r[f] - step[c] * q[f];
      const double rB = r[f + 1] - step[c] * q[f + 1];
      r[f] = rF;
      r[f + 1] = rB;
      n[c] += rF * rF + rB * rB;
    }
  }
  for (int c = 0; c < 3; ++c) norm[c] = n[c];
}

// z = D^-1 r with D the pixels' 2 x 2 blocks; returns in dot[c] the product r . z of channel c.
// The preconditioner when the coarse level could not be factorised.
void blockJacobi(const CoupledSystem& s, const double* r, double* z, double dot[3])
{
  double d[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < s.pixels; ++k) {
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    const double det = dF * dB - cp * cp;
    const size_t at = static_cast<size_t>(k) * kLanes;
    for (int c = 0; c < 3; ++c) {
      const double rF = r[at + 2 * c];
      const double rB = r[at + 2 * c + 1];
      const double zF = (dB * rF - cp * rB) / det;
      const double zB = (dF * rB - cp * rF) / det;
      z[at + 2 * c] = zF;
      z[at + 2 * c + 1] = zB;
      d[c] += rF * zF + rB * zB;
    }
  }
  for (int c = 0; c < 3; ++c) dot[c] = d[c];
}

// z_k = D_k^-1 (r_k + sum of w z_j over the neighbours) for every pixel, first to last from z = 0
// (neighbours after k still count as 0), and restricted[group] += (r - A z)_k for every pixel.
// After the sweep pixel k's residual is the sum of w z_j over its neighbours j after k (the rest
// of its row is what z_k was solved for), so each z_k, once known, is added (times w) to the
// groups of its neighbours before k instead of in a further pass over the matrix.
void forwardSweep(const CoupledSystem& s, const double* r, double* z, const int* group,
                  double* restricted)
{
  for (int k = 0; k < s.pixels; ++k) {
    const size_t at = static_cast<size_t>(k) * kLanes;
    double acc[kLanes];
    for (int l = 0; l < kLanes; ++l) acc[l] = r[at + l];
    const int first = s.neighbourStart[k];
    const int last = s.neighbourStart[k + 1];
    for (int e = first; e < last; ++e) {
      const int j = s.neighbour[e];
      if (j > k) continue;
      const double* zj = z + static_cast<size_t>(j) * kLanes;
      const double wF = s.weightF[e];
      const double wB = s.weightB[e];
      for (int c = 0; c < 3; ++c) {
        acc[2 * c] += wF * zj[2 * c];
        acc[2 * c + 1] += wB * zj[2 * c + 1];
      }
    }
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    const double det = dF * dB - cp * cp;
    double zk[kLanes];
    for (int c = 0; c < 3; ++c) {
      zk[2 * c] = (dB * acc[2 * c] - cp * acc[2 * c + 1]) / det;
      zk[2 * c + 1] = (dF * acc[2 * c + 1] - cp * acc[2 * c]) / det;
    }
    for (int l = 0; l < kLanes; ++l) z[at + l] = zk[l];
    for (int e = first; e < last; ++e) {
      const int j = s.neighbour[e];
      if (j > k) continue;
      double* rg = restricted + static_cast<size_t>(group[j]) * kLanes;
      const double wF = s.weightF[e];
      const double wB = s.weightB[e];
      for (int c = 0; c < 3; ++c) {
        rg[2 * c] += wF * zk[2 * c];
        rg[2 * c + 1] += wB * zk[2 * c + 1];
      }
    }
  }
}

// Adds the coarse correction to z, then z_k = D_k^-1 (r_k + sum of w z_j) for every pixel, last
// to first. Returns in dot[c] the product r . z of channel c.
void backwardSweep(const CoupledSystem& s, const double* r, double* z, const int* group,
                   const double* correction, double dot[3])
{
  for (int k = 0; k < s.pixels; ++k) {
    const size_t at = static_cast<size_t>(k) * kLanes;
    const double* e = correction + static_cast<size_t>(group[k]) * kLanes;
    for (int l = 0; l < kLanes; ++l) z[at + l] += e[l];
  }
  double d[3] = {0.0, 0.0, 0.0};
  for (int k = s.pixels - 1; k >= 0; --k) {
    const size_t at = static_cast<size_t>(k) * kLanes;
    double acc[kLanes];
    for (int l = 0; l < kLanes; ++l) acc[l] = r[at + l];
    for (int e = s.neighbourStart[k]; e < s.neighbourStart[k + 1]; ++e) {
      const double* zj = z + static_cast<size_t>(s.neighbour[e]) * kLanes;
      const double wF = s.weightF[e];
      const double wB = s.weightB[e];
      for (int c = 0; c < 3; ++c) {
        acc[2 * c] += wF * zj[2 * c];
        acc[2 * c + 1] += wB * zj[2 * c + 1];
      }
    }
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    const double det = dF * dB - cp * cp;
    for (int c = 0; c < 3; ++c) {
      const double zF = (dB * acc[2 * c] - cp * acc[2 * c + 1]) / det;
      const double zB = (dF * acc[2 * c + 1] - cp * acc[2 * c]) / det;
      z[at + 2 * c] = zF;
      z[at + 2 * c + 1] = zB;
      d[c] += r[at + 2 * c] * zF + r[at + 2 * c + 1] * zB;
    }
  }
  for (int c = 0; c < 3; ++c) dot[c] = d[c];
}

// The coarse level of the preconditioner: the system restricted to the groups of pixels (one F
// and one B unknown per group, constant over its pixels), A_c = P^T A P, factorised once. A
// correction e = A_c^-1 P^T t of a residual t is added to every pixel of the group.
class CoarseCorrection {
 public:
  explicit CoarseCorrection(const CoupledSystem& s)
  {
    if (s.group.size() != static_cast<size_t>(s.pixels)) return;
    // Dense numbering of the groups that hold a pixel.
    int largest = 0;
    for (int g : s.group) largest = std::max(largest, g);
    std::vector<int> dense(static_cast<size_t>(largest) + 1, -1);
    groupOf_.resize(static_cast<size_t>(s.pixels));
    for (int k = 0; k < s.pixels; ++k) {
      int& d = dense[static_cast<size_t>(s.group[k])];
      if (d < 0) d = groups_++;
      groupOf_[k] = d;
    }
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(static_cast<size_t>(s.pixels) * 3 + s.neighbour.size() / 4);
    // Diagonal blocks; neighbour weights inside one group add to its diagonal, between groups
    // to the pair of groups (each pair listed from both sides, so the lower triangle is kept).
    std::vector<double> diagF(static_cast<size_t>(groups_), 0.0), diagB(diagF), cross(diagF);
    for (int k = 0; k < s.pixels; ++k) {
      const int g = groupOf_[k];
      diagF[g] += s.diagF[k];
      diagB[g] += s.diagB[k];
      cross[g] += s.coupling[k];
      for (int e = s.neighbourStart[k]; e < s.neighbourStart[k + 1]; ++e) {
        const int h = groupOf_[s.neighbour[e]];
        if (h == g) {
          diagF[g] -= s.weightF[e];
          diagB[g] -= s.weightB[e];
        } else if (h < g) {
          entries.emplace_back(2 * g, 2 * h, -s.weightF[e]);
          entries.emplace_back(2 * g + 1, 2 * h + 1, -s.weightB[e]);
        }
      }
    }
    for (int g = 0; g < groups_; ++g) {
      entries.emplace_back(2 * g, 2 * g, diagF[g]);
      entries.emplace_back(2 * g + 1, 2 * g + 1, diagB[g]);
      entries.emplace_back(2 * g + 1, 2 * g, cross[g]);
    }
    Eigen::SparseMatrix<double> coarse(2 * groups_, 2 * groups_);
    coarse.setFromTriplets(entries.begin(), entries.end());
    factor_.compute(coarse);
    if (factor_.info() != Eigen::Success) {
      groups_ = 0;
      return;
    }
    restricted_.assign(static_cast<size_t>(groups_) * kLanes, 0.0);
    correction_.assign(restricted_.size(), 0.0);
  }

  bool active() const { return groups_ > 0; }
  const int* groupOf() const { return groupOf_.data(); }
  // Sums of a residual per group (the forward sweep adds to them; clear() empties them).
  double* restricted() { return restricted_.data(); }
  const double* correction() const { return correction_.data(); }
  void clear() { std::fill(restricted_.begin(), restricted_.end(), 0.0); }

  // correction = A_c^-1 restricted, per channel.
  void solve()
  {
    Eigen::VectorXd b(2 * groups_);
    for (int c = 0; c < 3; ++c) {
      for (int g = 0; g < groups_; ++g) {
        b[2 * g] = restricted_[static_cast<size_t>(g) * kLanes + 2 * c];
        b[2 * g + 1] = restricted_[static_cast<size_t>(g) * kLanes + 2 * c + 1];
      }
      const Eigen::VectorXd e = factor_.solve(b);
      for (int g = 0; g < groups_; ++g) {
        correction_[static_cast<size_t>(g) * kLanes + 2 * c] = e[2 * g];
        correction_[static_cast<size_t>(g) * kLanes + 2 * c + 1] = e[2 * g + 1];
      }
    }
  }

 private:
  int groups_ = 0;
  mem::LargeVector<int> groupOf_;
  std::vector<double> restricted_, correction_;
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower> factor_;
};

}  // namespace

bool solveCoupledIteratively(const CoupledSystem& s, double* const rhs[3],
                             const double* const guess[3])
{
  const size_t count = static_cast<size_t>(s.pixels) * kLanes;
  if (count == 0) return true;
  mem::LargeVector<double> x(count), r(count), z(count), p(count), q(count);

  double limit[3];  // squared residual norm at which a channel is solved
  for (int c = 0; c < 3; ++c) {
    double bb = 0.0;
    for (int k = 0; k < s.pixels; ++k) {
      const double bF = rhs[c][2 * k];
      const double bB = rhs[c][2 * k + 1];
      bb += bF * bF + bB * bB;
      x[static_cast<size_t>(k) * kLanes + 2 * c] = guess[c][2 * k];
      x[static_cast<size_t>(k) * kLanes + 2 * c + 1] = guess[c][2 * k + 1];
    }
    limit[c] = kRelativeResidual * kRelativeResidual * bb;
  }

  // The preconditioner: one two-level cycle (a forward block Gauss-Seidel sweep from zero, the
  // coarse correction of its residual, a backward sweep), symmetric as conjugate gradients need.
  // Block Jacobi when the coarse level cannot be had.
  CoarseCorrection coarse(s);
  auto precondition = [&](double dot[3]) {
    if (!coarse.active()) {
      blockJacobi(s, r.data(), z.data(), dot);
      return;
    }
    coarse.clear();
    forwardSweep(s, r.data(), z.data(), coarse.groupOf(), coarse.restricted());
    coarse.solve();
    backwardSweep(s, r.data(), z.data(), coarse.groupOf(), coarse.correction(), dot);
  };

  // r = b - A x, z = M r, p = z.
  double unused[3];
  multiply(s, x.data(), q.data(), unused);
  double rr[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < s.pixels; ++k) {
    for (int c = 0; c < 3; ++c) {
      const size_t at = static_cast<size_t>(k) * kLanes + 2 * c;
      r[at] = rhs[c][2 * k] - q[at];
      r[at + 1] = rhs[c][2 * k + 1] - q[at + 1];
      rr[c] += r[at] * r[at] + r[at + 1] * r[at + 1];
    }
  }
  double rz[3];
  precondition(rz);
  p = z;

  bool solved[3];
  for (int c = 0; c < 3; ++c) solved[c] = rr[c] <= limit[c];
  for (int iteration = 0; !(solved[0] && solved[1] && solved[2]); ++iteration) {
    if (iteration >= kMaxIterations) return false;
    double pq[3];
    multiply(s, p.data(), q.data(), pq);
    double step[3];
    for (int c = 0; c < 3; ++c) {
      if (!solved[c] && !(pq[c] > 0.0)) return false;  // breakdown: not positive definite
      step[c] = solved[c] ? 0.0 : rz[c] / pq[c];
    }
    advance(s, step, p.data(), q.data(), x.data(), r.data(), rr);
    double rzNext[3];
    precondition(rzNext);
    double beta[3];
    double keep[3];  // 0 for a solved channel, whose direction stays 0
    for (int c = 0; c < 3; ++c) {
      beta[c] = 0.0;
      keep[c] = 0.0;
      if (solved[c]) continue;
      if (!std::isfinite(rr[c]) || !std::isfinite(rzNext[c])) return false;
      if (rr[c] <= limit[c]) {
        solved[c] = true;
        continue;
      }
      beta[c] = rzNext[c] / rz[c];
      rz[c] = rzNext[c];
      keep[c] = 1.0;
    }
    for (size_t at = 0; at < count; at += kLanes) {
      for (int c = 0; c < 3; ++c) {
        const size_t f = at + 2 * c;
        p[f] = keep[c] * (z[f] + beta[c] * p[f]);
        p[f + 1] = keep[c] * (z[f + 1] + beta[c] * p[f + 1]);
      }
    }
  }

  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(x[i])) return false;
  for (int k = 0; k < s.pixels; ++k) {
    for (int c = 0; c < 3; ++c) {
      const size_t at = static_cast<size_t>(k) * kLanes + 2 * c;
      rhs[c][2 * k] = x[at];
      rhs[c][2 * k + 1] = x[at + 1];
    }
  }
  return true;
}

}  // namespace zo::fb
