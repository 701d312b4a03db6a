// Transpose of a single-precision matrix in one-based compressed sparse rows. The entries are
// ordered by column with a counting sort, which keeps the row order within a column, so each
// output row lists its entries in ascending column order without a comparison sort.
#include <cstddef>
#include <vector>

#include "solvers/sparse_solvers.h"

namespace {

// Dimensions that need more than 25 bits are refused.
constexpr int kDimensionLimit = 1 << 25;

}  // namespace

int scsrMTranspose(float* a, int* ja, int* ia, int m, int n, float* aT, int* jaT, int* iaT)
{
  if (m < 1 || n < 1 || m >= kDimensionLimit || n >= kDimensionLimit) return -1;
  if (a == nullptr || ja == nullptr || ia == nullptr || aT == nullptr || jaT == nullptr ||
      iaT == nullptr) {
    return -1;
  }
  if (ia[0] != 1) return -1;
  for (int r = 0; r < m; ++r) {
    if (ia[r + 1] < ia[r]) return -1;
  }
  const int nnz = ia[m] - 1;
  for (int k = 0; k < nnz; ++k) {
    if (ja[k] < 1 || ja[k] > n) return -1;
  }

  // Entries per column, then each column's first position among the sorted entries.
  std::vector<int> start(static_cast<size_t>(n) + 1, 0);
  for (int k = 0; k < nnz; ++k) ++start[ja[k]];
  for (int c = 0; c < n; ++c) start[c + 1] += start[c];
  std::vector<int> order(static_cast<size_t>(nnz));
  std::vector<int> rowOf(static_cast<size_t>(nnz));
  {
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int r = 0; r < m; ++r) {
      for (int k = ia[r] - 1; k < ia[r + 1] - 1; ++k) {
        const int slot = next[ja[k] - 1]++;
        order[slot] = k;
        rowOf[slot] = r + 1;
      }
    }
  }

  int pos = 1;  // one-based output position
  for (int c = 0; c < n; ++c) {
    iaT[c] = pos;
    if (start[c] == start[c + 1]) {
      aT[pos - 1] = 0.0f;  // an empty column becomes one explicit zero at column 1
      jaT[pos - 1] = 1;
      ++pos;
      continue;
    }
    for (int s = start[c]; s < start[c + 1]; ++s) {
      aT[pos - 1] = a[order[s]];
      jaT[pos - 1] = rowOf[s];
      ++pos;
    }
  }
  iaT[n] = pos;
  return 0;
}
