#include "solvers/fb_iterative.h"

#include <cmath>
#include <cstddef>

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

// One step of every channel: x += step p, r -= step q. Returns in dot[c] the product r . M r,
// with M the inverse of each pixel's 2 x 2 block, and in norm[c] the product r . r of channel c
// after the step (a step of 0 only computes them).
void advance(const CoupledSystem& s, const double step[3], const double* p, const double* q,
             double* x, double* r, double dot[3], double norm[3])
{
  double d[3] = {0.0, 0.0, 0.0};
  double n[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < s.pixels; ++k) {
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    const double det = dF * dB - cp * cp;
    const size_t at = static_cast<size_t>(k) * kLanes;
    for (int c = 0; c < 3; ++c) {
      const size_t f = at + 2 * c;
      x[f] += step[c] * p[f];
      x[f + 1] += step[c] * p[f + 1];
      const double rF = r[f] - step[c] * q[f];
      const double rB = r[f + 1] - step[c] * q[f + 1];
      r[f] = rF;
      r[f + 1] = rB;
      const double zF = (dB * rF - cp * rB) / det;
      const double zB = (dF * rB - cp * rF) / det;
      d[c] += rF * zF + rB * zB;
      n[c] += rF * rF + rB * rB;
    }
  }
  for (int c = 0; c < 3; ++c) {
    dot[c] = d[c];
    norm[c] = n[c];
  }
}

// The next search direction of every channel: p = keep (M r + beta p), with M as in advance.
void redirect(const CoupledSystem& s, const double beta[3], const double keep[3], const double* r,
              double* p)
{
  for (int k = 0; k < s.pixels; ++k) {
    const double dF = s.diagF[k];
    const double dB = s.diagB[k];
    const double cp = s.coupling[k];
    const double det = dF * dB - cp * cp;
    const size_t at = static_cast<size_t>(k) * kLanes;
    for (int c = 0; c < 3; ++c) {
      const size_t f = at + 2 * c;
      const double zF = (dB * r[f] - cp * r[f + 1]) / det;
      const double zB = (dF * r[f + 1] - cp * r[f]) / det;
      p[f] = keep[c] * (zF + beta[c] * p[f]);
      p[f + 1] = keep[c] * (zB + beta[c] * p[f + 1]);
    }
  }
}

}  // namespace

bool solveCoupledIteratively(const CoupledSystem& s, double* const rhs[3],
                             const double* const guess[3])
{
  const size_t count = static_cast<size_t>(s.pixels) * kLanes;
  if (count == 0) return true;
  std::vector<double> x(count), r(count), p(count), q(count);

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

  // r = b - A x, p = M r.
  double unused[3];
  multiply(s, x.data(), q.data(), unused);
  for (int k = 0; k < s.pixels; ++k) {
    for (int c = 0; c < 3; ++c) {
      const size_t at = static_cast<size_t>(k) * kLanes + 2 * c;
      r[at] = rhs[c][2 * k] - q[at];
      r[at + 1] = rhs[c][2 * k + 1] - q[at + 1];
    }
  }
  double rz[3], rr[3];
  const double none[3] = {0.0, 0.0, 0.0};
  advance(s, none, p.data(), q.data(), x.data(), r.data(), rz, rr);
  const double start[3] = {0.0, 0.0, 0.0};
  const double all[3] = {1.0, 1.0, 1.0};
  redirect(s, start, all, r.data(), p.data());

  bool solved[3];
  for (int c = 0; c < 3; ++c) solved[c] = rr[c] <= limit[c];
  for (int iteration = 0; !(solved[0] && solved[1] && solved[2]); ++iteration) {
    if (iteration >= kMaxIterations) return false;
    double pq[3];
    multiply(s, p.data(), q.data(), pq);
    double step[3];
    for (int c = 0; c < 3; ++c) {
      step[c] = solved[c] || !(pq[c] > 0.0) ? 0.0 : rz[c] / pq[c];
      if (!solved[c] && !(pq[c] > 0.0)) return false;  // breakdown: not positive definite
    }
    double rzNext[3];
    advance(s, step, p.data(), q.data(), x.data(), r.data(), rzNext, rr);
    double beta[3];
    for (int c = 0; c < 3; ++c) {
      if (solved[c]) {
        beta[c] = 0.0;
        continue;
      }
      if (!std::isfinite(rr[c])) return false;
      if (rr[c] <= limit[c]) solved[c] = true;
      beta[c] = rzNext[c] / rz[c];
      rz[c] = rzNext[c];
    }
    double keep[3];  // 0 for a solved channel, whose direction stays 0
    for (int c = 0; c < 3; ++c) keep[c] = solved[c] ? 0.0 : 1.0;
    redirect(s, beta, keep, r.data(), p.data());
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
