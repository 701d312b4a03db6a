// Preconditioned conjugate gradients for the coupled part of the foreground / background normal
// matrix (solvers/fb_solve.h), for regions too large for a quick direct factorisation.
//
// The matrix has one 2 x 2 block per coupled pixel (F and B of that pixel: its diagonal entries
// and their coupling) and, per active neighbour pair, one negative weight between the two F
// unknowns and one between the two B unknowns. The three colour channels share it; they are
// solved side by side, each with its own scalars, so every pass over the matrix serves all three.
// The preconditioner is the inverse of each pixel's 2 x 2 block. Each channel stops when its
// residual norm falls under kRelativeResidual times its right side's norm.
#pragma once

#include <cstdint>
#include <vector>

namespace zo::fb {

// The coupled system of `pixels` pixels. Pixel k's unknowns are F(k) and B(k).
struct CoupledSystem {
  int pixels = 0;
  // Per pixel: diagonal of F, diagonal of B, and their coupling.
  std::vector<double> diagF, diagB, coupling;
  // Neighbours of pixel k: entries neighbourStart[k] .. neighbourStart[k + 1] - 1 of
  // neighbour (the other pixel), weightF and weightB (the off-diagonal entries are their
  // negatives). Every pair is listed from both sides.
  std::vector<int> neighbourStart, neighbour;
  std::vector<double> weightF, weightB;
};

// Stopping test: a channel is solved when |b - A x| <= kRelativeResidual |b|. On the recovery after
// a compute of the 20 photos of the alphamatting set enlarged twice, every written byte stayed
// within one level of the direct solve's (1e-9 let a few recovered bytes move by 2 and 3 levels;
// 1e-11 took a fifth more iterations for no change).
constexpr double kRelativeResidual = 1e-10;

// Iterations after which a channel that has not met the stopping test counts as not converged.
constexpr int kMaxIterations = 4000;

// Solves the three channels. rhs[c] holds the right side of channel c as F(k), B(k) pairs
// (2 * pixels values, F of pixel k at 2k, B at 2k + 1); guess[c] the starting values in the same
// layout. On success the solution is written over rhs and true is returned; false when a channel
// did not converge or a value is not finite (rhs is then unchanged). std::bad_alloc leaves.
bool solveCoupledIteratively(const CoupledSystem& system, double* const rhs[3],
                             const double* const guess[3]);

}  // namespace zo::fb
