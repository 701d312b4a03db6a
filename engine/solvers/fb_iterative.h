// Preconditioned conjugate gradients for the coupled part of the foreground / background normal
// matrix (solvers/fb_solve.h), for regions too large for a quick direct factorisation.
//
// The matrix has one 2 x 2 block per coupled pixel (F and B of that pixel: its diagonal entries
// and their coupling) and, per active neighbour pair, one negative weight between the two F
// unknowns and one between the two B unknowns. The three colour channels share it; they are
// solved side by side, each with its own scalars, so every pass over the matrix serves all three.
// The preconditioner is one symmetric two-level cycle: a block Gauss-Seidel sweep over the pixels
// (2 x 2 blocks), a correction from the system restricted to groups of nearby pixels (one F and
// one B unknown a group, factorised once), and the sweep backwards. On the tiles of GT04 enlarged
// 5 times it took 36 to 51 iterations against 166 to 298 for the block-diagonal preconditioner
// alone, and two thirds of the time. Each channel stops when its residual norm falls under
// kRelativeResidual times its right side's norm. Everything runs on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "solvers/large_alloc.h"

namespace zo::fb {

// The coupled system of `pixels` pixels. Pixel k's unknowns are F(k) and B(k).
struct CoupledSystem {
  int pixels = 0;
  // Per pixel: diagonal of F, diagonal of B, and their coupling.
  mem::LargeVector<double> diagF, diagB, coupling;
  // Neighbours of pixel k: entries neighbourStart[k] .. neighbourStart[k + 1] - 1 of
  // neighbour (the other pixel), weightF and weightB (the off-diagonal entries are their
  // negatives). Every pair is listed from both sides.
  mem::LargeVector<int> neighbourStart, neighbour;
  mem::LargeVector<double> weightF, weightB;
  // Coarse group of each pixel (any non-negative numbers; pixels of one group should be near each
  // other, a few dozen a group), or empty for the block preconditioner alone.
  mem::LargeVector<int> group;
};

// Stopping test: a channel is solved when |b - A x| <= kRelativeResidual |b|. On the recovery after
// a compute of the 20 photos of the alphamatting set enlarged twice (110 million written bytes),
// all but a handful of bytes stayed within one level of the direct solve's and none moved by more
// than 2; the same held for GT04 enlarged 5 times (34 million). With the block-diagonal
// preconditioner alone, 1e-9 let bytes move by 3 levels.
constexpr double kRelativeResidual = 1e-10;

// Iterations after which a channel that has not met the stopping test counts as not converged.
constexpr int kMaxIterations = 1000;

// Solves the three channels. rhs[c] holds the right side of channel c as F(k), B(k) pairs
// (2 * pixels values, F of pixel k at 2k, B at 2k + 1); guess[c] the starting values in the same
// layout. On success the solution is written over rhs and true is returned; false when a channel
// did not converge or a value is not finite (rhs is then unchanged). std::bad_alloc leaves.
bool solveCoupledIteratively(const CoupledSystem& system, double* const rhs[3],
                             const double* const guess[3]);

}  // namespace zo::fb
