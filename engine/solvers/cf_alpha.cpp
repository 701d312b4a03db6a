// The closed-form alpha solve: the maps of a solve (CFMatt::CompAlphaMap, CFMatt::ErodeMap3x3),
// the assembly of the constrained system and its solution (CFMatt::alphaMain).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/border.h"
#include "image/prim/arith.h"
#include "image/prim/min3x3.h"
#include "solvers/cf_matt.h"
#include "solvers/progress.h"
#include "solvers/sparse_factor.h"
#include "solvers/sparse_solvers.h"

namespace {

// Pixel offsets (dx, dy) of the affinity slots, in slot order.
constexpr int kSlotDx[CFMatt::kSlots] = {0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2};
constexpr int kSlotDy[CFMatt::kSlots] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};

// Direct-solver result 1 (memory exhausted) becomes 124 + 1.
constexpr int kSolverCodeBase = 124;

int64_t countZeros(const GIMG<unsigned char>& image)
{
  int64_t n = 0;
  for (int y = 0; y < image.roiH; ++y) {
    const unsigned char* row = image.roiRow(y);
    for (int x = 0; x < image.roiW; ++x) n += row[x] == 0;
  }
  return n;
}

// The solved alpha (0..1) on the 0..255 scale, clamped; not-a-number becomes 0.
float toByteScale(float v)
{
  v *= 255.0f;
  if (v > 255.0f) return 255.0f;
  if (v < 0.0f) return 0.0f;
  if (std::isnan(v)) return 0.0f;
  return v;
}

// The assembled system in the conjugate-gradient wrappers' storage (one-based upper rows).
template <class T>
struct AssembledSystem {
  zo::mem::LargeArray<T> values;
  zo::mem::LargeArray<int> columns;
  zo::mem::LargeArray<int> rowStart;
};

}  // namespace

void CFMatt::cleanMemAll()
{
  releaseLaplacian();
  unknownIndex.reset();
  unknownWeight.reset();
  unknownPrior.reset();
  alphaSolution.reset();
}

void CFMatt::ErodeMap3x3(GIMG<unsigned char>& map)
{
  const int w = map.roiW;
  const int h = map.roiH;
  if (w <= 0 || h <= 0) return;
  GIMG<unsigned char> work(w + 2, h + 2);
  zo::prim::copy(map.roiData, map.step, work.roiPixel(1, 1), work.step, zo::prim::Size{w, h});
  imageExtendBorder(work, 1, 1, 1, 1);
  zo::prim::min3x3(work.roiPixel(1, 1), work.step, map.roiData, map.step, zo::prim::Size{w, h});
}

int CFMatt::CompAlphaMap(unsigned char** planes, int stride, int w, int h, unsigned char* map,
                         int mapStride, unsigned char* out, int outStride)
{
  if (w < 3 || h < 3) return 4;  // no interior, so no window centre
  GIMG<unsigned char> mapImage(w, h, map, mapStride);
  GIMG<unsigned char> outImage(w, h, out, outStride);

  GIMG<unsigned char> centres(w, h);
  zo::prim::copy(map, mapStride, centres.roiData, centres.step, zo::prim::Size{w, h});
  ErodeMap3x3(centres);
  {
    // Refuse an oversized system before the Laplacian is built: its unknowns are the zeros of the
    // twice-eroded map.
    GIMG<unsigned char> reach(w, h);
    zo::prim::copy(centres.roiData, centres.step, reach.roiData, reach.step, zo::prim::Size{w, h});
    ErodeMap3x3(reach);
    if (countZeros(reach) > kMaxUnknowns) throw -1;
  }

  int nnz = 0;
  const int built = compMatLap(centres, planes, stride, nnz);
  if (built != 0) return built;
  alphaMain(w, h, nnz, mapImage, centres, outImage);

  int k = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* reached = centres.roiRow(y);
    const unsigned char* m = mapImage.roiRow(y);
    unsigned char* o = outImage.roiRow(y);
    for (int x = 0; x < w; ++x) {
      if (reached[x] != 0) continue;
      if (m[x] == 0) o[x] = static_cast<unsigned char>(static_cast<int>(alphaSolution[k]));
      ++k;
    }
  }
  alphaSolution.reset();
  return 0;
}

int CFMatt::alphaMain(int w, int h, int /*nnz*/, GIMG<unsigned char>& map,
                      GIMG<unsigned char>& centres, GIMG<unsigned char>& out)
{
  // The Laplacian is already ordered and merged (see cf_matt.h); the two steps of that work are
  // still reported.
  gProgressObj.progStep();
  gProgressObj.progStep();

  ErodeMap3x3(centres);
  const int64_t unknowns = countZeros(centres);
  if (unknowns > kMaxUnknowns) throw -1;
  const int n = static_cast<int>(unknowns);

  unknownIndex.reset();
  unknownWeight.reset();
  unknownPrior.reset();
  alphaSolution.reset();
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  unknownIndex = zo::mem::makeLargeArray<int>(pixels);
  unknownWeight = zo::mem::makeLargeArray<unsigned char>(static_cast<size_t>(n) + 1);
  unknownPrior = zo::mem::makeLargeArray<unsigned char>(static_cast<size_t>(n) + 1);
  alphaSolution = zo::mem::makeLargeArray<float>(static_cast<size_t>(n) + 1);

  // Number the unknowns in raster order.
  const bool haveLaplacian = lapIndex && lapWidth == w && lapHeight == h;
  {
    int k = 0;
    for (int y = 0; y < h; ++y) {
      const unsigned char* c = centres.roiRow(y);
      const unsigned char* m = map.roiRow(y);
      const unsigned char* o = out.roiRow(y);
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        if (c[x] != 0) {
          unknownIndex[p] = -1;
          continue;
        }
        unknownIndex[p] = k;
        unknownWeight[k] = m[x];
        unknownPrior[k] = o[x];
        ++k;
      }
    }
  }
  // Calls f(q) for every later pixel q that the Laplacian couples to pixel p (a covered pixel).
  auto forEachCoupled = [&](size_t p, int cov, auto f) {
    const unsigned present = lapPresent[cov];
    const int x = static_cast<int>(p % static_cast<size_t>(w));
    const int y = static_cast<int>(p / static_cast<size_t>(w));
    for (int s = 1; s < kSlots; ++s) {
      if ((present & (1u << s)) != 0) {
        f(s, static_cast<size_t>(y + kSlotDy[s]) * w + (x + kSlotDx[s]));
      }
    }
  };

  // A connected set of unknowns without any constrained pixel (weight 0 throughout) has a singular
  // block and a zero right-hand side: its alpha is 0, the answer of a solver that tolerates the
  // singularity. Such unknowns are left out of the system (solved[k] = -1) and set to 0 below;
  // this happens for a region with nothing but pixels to compute. The others are numbered again.
  auto solved = zo::mem::makeLargeArray<int>(static_cast<size_t>(n) + 1);
  int m = 0;
  int64_t entryCount = 0;
  {
    auto parent = zo::mem::makeLargeArray<int>(static_cast<size_t>(n) + 1);
    for (int k = 0; k < n; ++k) parent[k] = k;
    auto find = [&](int k) {
      while (parent[k] != k) {
        parent[k] = parent[parent[k]];
        k = parent[k];
      }
      return k;
    };
    for (size_t p = 0; p < pixels && haveLaplacian; ++p) {
      const int k = unknownIndex[p];
      if (k < 0 || lapIndex[p] < 0) continue;
      forEachCoupled(p, lapIndex[p], [&](int, size_t q) {
        const int a = find(k), b = find(unknownIndex[q]);
        if (a != b) parent[a < b ? b : a] = a < b ? a : b;
      });
    }
    auto held = zo::mem::makeLargeArray<unsigned char>(static_cast<size_t>(n) + 1, true);
    for (int k = 0; k < n; ++k) {
      if (unknownWeight[k] != 0) held[find(k)] = 1;
    }
    for (size_t p = 0; p < pixels; ++p) {
      const int k = unknownIndex[p];
      if (k < 0) continue;
      if (!held[find(k)]) {
        solved[k] = -1;
        continue;
      }
      solved[k] = m++;
      entryCount += 1;
      const int cov = haveLaplacian ? lapIndex[p] : -1;
      if (cov >= 0) entryCount += __builtin_popcount(lapPresent[cov] & ~1u);
    }
  }

  // Row r of the system (unknown k): the diagonal lambda + D - W(k, k), then -W(k, j) for the
  // later coupled unknowns j, whose rows are in the system too (they share k's component). Rows
  // and columns are numbered from `base`; rowStart holds m + 1 offsets (from `base` too), columns
  // and values entryCount entries.
  auto assemble = [&](int* rowStart, int* columns, auto* values, int base, auto toValue,
                      auto negate) {
    int pos = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const int k = unknownIndex[p];
      if (k < 0 || solved[k] < 0) continue;
      const int r = solved[k];
      rowStart[r] = pos + base;
      const int cov = haveLaplacian ? lapIndex[p] : -1;
      if (cov < 0) {
        values[pos] = toValue(unknownWeight[k], 0.0f, 0.0f);
        columns[pos++] = r + base;
        continue;
      }
      const float* v = &lapValues[static_cast<size_t>(cov) * kSlots];
      values[pos] = toValue(unknownWeight[k], lapDegree[cov], v[0]);
      columns[pos++] = r + base;
      forEachCoupled(p, cov, [&](int s, size_t q) {
        values[pos] = negate(v[s]);
        columns[pos++] = solved[unknownIndex[q]] + base;
      });
    }
    rowStart[m] = pos + base;
  };

  if (usePardiso) {
    // The direct solve of pardisoSolver, fed without its single-precision interface: the system is
    // assembled in single precision as that interface takes it, each value widened to double as
    // it would widen it, straight into the solver's zero-based form (its upper rows are the lower
    // columns the back end reads), and so is the right-hand side; the solution is narrowed to
    // single precision again. The results are those of pardisoSolver without its two copies of the
    // system: the copy took 0.08 s over the 20 photos of the alphamatting set (trimap1), and with
    // the same solver settings GT01 enlarged 4 times peaked at 1141 MB instead of 1216 MB.
    zo::sparse::SymmetricMatrix a;
    auto rhs = zo::mem::makeLargeArray<double>(static_cast<size_t>(m) + 1);
    if (m > 0) {
      a.n = m;
      a.colStart.resize(static_cast<size_t>(m) + 1);
      a.rowIndex.resize(static_cast<size_t>(entryCount));
      a.values.resize(static_cast<size_t>(entryCount));
      assemble(
          a.colStart.data(), a.rowIndex.data(), a.values.data(), 0,
          [](unsigned char lambda, float degree, float self) {
            return static_cast<double>(static_cast<float>(lambda) + degree - self);
          },
          [](float v) { return static_cast<double>(-v); });
    }
    for (int k = 0; k < n; ++k) {
      if (solved[k] < 0) continue;
      rhs[solved[k]] = static_cast<double>(static_cast<float>(unknownWeight[k]) *
                                           static_cast<float>(unknownPrior[k]) / 255.0f);
    }
    releaseLaplacian();
    unknownIndex.reset();
    gProgressObj.progStep();

    int result = 0;
    if (m > 0) {
      result = zo::sparse::solveDirectInPlace(a, rhs.get(), 1);
    } else {
      // Nothing to factorise: the solver's three steps are still reported.
      for (int step = 0; step < 3; ++step) gProgressObj.progStep();
    }
    if (result != 0) {
      cleanMemAll();
      throw kSolverCodeBase + result;
    }
    for (int k = 0; k < n; ++k) {
      alphaSolution[k] = solved[k] < 0 ? 0.0f : static_cast<float>(rhs[solved[k]]);
    }
  } else {
    AssembledSystem<double> sys;
    sys.values = zo::mem::makeLargeArray<double>(static_cast<size_t>(entryCount) + 1);
    sys.columns = zo::mem::makeLargeArray<int>(static_cast<size_t>(entryCount) + 1);
    sys.rowStart = zo::mem::makeLargeArray<int>(static_cast<size_t>(m) + 1);
    assemble(
        sys.rowStart.get(), sys.columns.get(), sys.values.get(), 1,
        [](unsigned char lambda, float degree, float self) {
          return static_cast<double>(lambda) + static_cast<double>(degree) -
                 static_cast<double>(self);
        },
        [](float v) { return static_cast<double>(-v); });
    auto x = zo::mem::makeLargeArray<double>(static_cast<size_t>(m) + 1);
    auto b = zo::mem::makeLargeArray<double>(static_cast<size_t>(m) + 1);
    for (int k = 0; k < n; ++k) {
      if (solved[k] < 0) continue;
      x[solved[k]] = unknownPrior[k] / 255.0;
      b[solved[k]] = x[solved[k]] * unknownWeight[k];
    }
    releaseLaplacian();
    unknownIndex.reset();
    gProgressObj.progStep();

    if (m > 0) {
      auto work = zo::mem::makeLargeArray<double>(4 * static_cast<size_t>(m));
      const int maxIter = m < 500 ? m : 500;
      cgSolver_jacobi(m, sys.values.get(), sys.rowStart.get(), sys.columns.get(), b.get(), x.get(),
                      work.get(), maxIter, 1e-3);
      const int second = cgSolver_jacobi(m, sys.values.get(), sys.rowStart.get(), sys.columns.get(),
                                         b.get(), x.get(), work.get(), maxIter, 1e-5);
      if (second < 0) {
        cleanMemAll();
        throw kSolverCodeBase + second;
      }
    }
    for (int k = 0; k < n; ++k) {
      alphaSolution[k] = solved[k] < 0 ? 0.0f : static_cast<float>(x[solved[k]]);
    }
  }

  for (int k = 0; k < n; ++k) alphaSolution[k] = toByteScale(alphaSolution[k]);
  return 0;
}
