// The closed-form alpha solve: the maps of a solve (CFMatt::CompAlphaMap, CFMatt::ErodeMap3x3),
// the assembly of the constrained system and its solution (CFMatt::alphaMain).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "image/border.h"
#include "image/prim/arith.h"
#include "image/prim/min3x3.h"
#include "solvers/cf_matt.h"
#include "solvers/progress.h"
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

// The assembled system in the solver wrappers' storage.
template <class T>
struct AssembledSystem {
  std::unique_ptr<T[]> values;
  std::unique_ptr<int[]> columns;
  std::unique_ptr<int[]> rowStart;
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
  unknownIndex.reset(new int[pixels]);
  unknownWeight.reset(new unsigned char[static_cast<size_t>(n) + 1]);
  unknownPrior.reset(new unsigned char[static_cast<size_t>(n) + 1]);
  alphaSolution.reset(new float[static_cast<size_t>(n) + 1]);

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
  std::unique_ptr<int[]> solved(new int[static_cast<size_t>(n) + 1]);
  int m = 0;
  int64_t entryCount = 0;
  {
    std::unique_ptr<int[]> parent(new int[static_cast<size_t>(n) + 1]);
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
    std::unique_ptr<unsigned char[]> held(new unsigned char[static_cast<size_t>(n) + 1]());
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
  // later coupled unknowns j, whose rows are in the system too (they share k's component).
  auto assemble = [&](auto& sys, auto toValue, auto negate) {
    using T = typename std::remove_reference_t<decltype(sys.values[0])>;
    sys.values.reset(new T[static_cast<size_t>(entryCount) + 1]);
    sys.columns.reset(new int[static_cast<size_t>(entryCount) + 1]);
    sys.rowStart.reset(new int[static_cast<size_t>(m) + 1]);
    int pos = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const int k = unknownIndex[p];
      if (k < 0 || solved[k] < 0) continue;
      const int r = solved[k];
      sys.rowStart[r] = pos + 1;
      const int cov = haveLaplacian ? lapIndex[p] : -1;
      if (cov < 0) {
        sys.values[pos] = toValue(unknownWeight[k], 0.0f, 0.0f);
        sys.columns[pos++] = r + 1;
        continue;
      }
      const float* v = &lapValues[static_cast<size_t>(cov) * kSlots];
      sys.values[pos] = toValue(unknownWeight[k], lapDegree[cov], v[0]);
      sys.columns[pos++] = r + 1;
      forEachCoupled(p, cov, [&](int s, size_t q) {
        sys.values[pos] = negate(v[s]);
        sys.columns[pos++] = solved[unknownIndex[q]] + 1;
      });
    }
    sys.rowStart[m] = pos + 1;
  };

  if (usePardiso) {
    AssembledSystem<float> sys;
    assemble(
        sys,
        [](unsigned char lambda, float degree, float self) {
          return static_cast<float>(lambda) + degree - self;
        },
        [](float v) { return -v; });
    // The right-hand side of row r in alphaSolution[r] (r <= k, so the rows compact in place).
    for (int k = 0; k < n; ++k) {
      if (solved[k] < 0) continue;
      alphaSolution[solved[k]] = static_cast<float>(unknownWeight[k]) *
                                 static_cast<float>(unknownPrior[k]) / 255.0f;
    }
    releaseLaplacian();
    unknownIndex.reset();
    gProgressObj.progStep();

    int result = 0;
    if (m > 0) {
      std::unique_ptr<float[]> scratch(new float[static_cast<size_t>(m)]);
      result = pardisoSolver(m, sys.values.get(), sys.rowStart.get(), sys.columns.get(),
                             alphaSolution.get(), scratch.get(), 1, kSparseRealSymmetricIndefinite);
    } else {
      // Nothing to factorise: the solver's three steps are still reported.
      for (int step = 0; step < 3; ++step) gProgressObj.progStep();
    }
    if (result != 0) {
      cleanMemAll();
      throw kSolverCodeBase + result;
    }
    for (int k = n - 1; k >= 0; --k) {
      alphaSolution[k] = solved[k] < 0 ? 0.0f : alphaSolution[solved[k]];
    }
  } else {
    AssembledSystem<double> sys;
    assemble(
        sys,
        [](unsigned char lambda, float degree, float self) {
          return static_cast<double>(lambda) + static_cast<double>(degree) -
                 static_cast<double>(self);
        },
        [](float v) { return static_cast<double>(-v); });
    std::unique_ptr<double[]> x(new double[static_cast<size_t>(m) + 1]);
    std::unique_ptr<double[]> b(new double[static_cast<size_t>(m) + 1]);
    for (int k = 0; k < n; ++k) {
      if (solved[k] < 0) continue;
      x[solved[k]] = unknownPrior[k] / 255.0;
      b[solved[k]] = x[solved[k]] * unknownWeight[k];
    }
    releaseLaplacian();
    unknownIndex.reset();
    gProgressObj.progStep();

    if (m > 0) {
      std::unique_ptr<double[]> work(new double[4 * static_cast<size_t>(m)]);
      const int maxIter = m < 500 ? m : 500;
      cgSolver_jacobi(m, sys.values.get(), sys.rowStart.get(), sys.columns.get(), b.get(), x.get(),
                      work.get(), maxIter, 1e-3);
      const int second = cgSolver_jacobi(m, sys.values.get(), sys.rowStart.get(),
                                         sys.columns.get(), b.get(), x.get(), work.get(), maxIter,
                                         1e-5);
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
