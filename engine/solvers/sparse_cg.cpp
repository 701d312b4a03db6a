// Conjugate-gradient wrappers: a textbook (preconditioned) conjugate-gradient loop over a symmetric
// matrix stored as its one-based upper triangle, with the stopping test on squared residual norms
// relative to the initial residual.
#include <cmath>
#include <cstddef>

#include "solvers/progress.h"
#include "solvers/sparse_solvers.h"

namespace {

// Exchanges with the iteration between two progress steps of the preconditioned wrapper.
constexpr int kExchangesPerStep = 21;

bool wellFormedUpper(int n, const int* ia, const int* ja)
{
  if (ia[0] != 1) return false;
  for (int i = 0; i < n; ++i) {
    const int begin = ia[i];
    const int end = ia[i + 1];
    if (end < begin) return false;
    for (int k = begin - 1; k < end - 1; ++k) {
      if (ja[k] < i + 1 || ja[k] > n) return false;
      if (k > begin - 1 && ja[k] <= ja[k - 1]) return false;
    }
  }
  return true;
}

// y = A x for the symmetric matrix given by its upper triangle.
void symmetricProduct(int n, const double* a, const int* ia, const int* ja, const double* x,
                      double* y)
{
  for (int i = 0; i < n; ++i) y[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    double sum = y[i];
    const double xi = x[i];
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int j = ja[k] - 1;
      const double v = a[k];
      sum += v * x[j];
      if (j != i) y[j] += v * xi;
    }
    y[i] = sum;
  }
}

double dot(int n, const double* u, const double* v)
{
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += u[i] * v[i];
  return s;
}

// Counts the exchanges with the iteration and makes a progress step after every 21 of them.
class ExchangeCounter {
 public:
  explicit ExchangeCounter(bool reports) : reports_(reports) {}
  void exchange()
  {
    if (!reports_) return;
    if (++count_ == kExchangesPerStep) {
      count_ = 0;
      gProgressObj.progStep();
    }
  }

 private:
  bool reports_;
  int count_ = 0;
};

int runConjugateGradient(int n, const double* a, const int* ia, const int* ja, const double* b,
                         double* x, double* tmp, int cap, double tol, bool jacobi)
{
  // Work space: residual, product A p, preconditioned residual, direction.
  double* r = tmp;
  double* ap = tmp + n;
  double* z = tmp + 2 * static_cast<size_t>(n);
  double* p = tmp + 3 * static_cast<size_t>(n);

  // The diagonal is the first entry of each row (checked by the caller for the Jacobi variant).
  ExchangeCounter counter(jacobi);

  counter.exchange();  // initial residual
  symmetricProduct(n, a, ia, ja, x, ap);
  for (int i = 0; i < n; ++i) r[i] = b[i] - ap[i];
  const double initial = dot(n, r, r);
  double current = initial;

  int iterations = 0;
  double rzOld = 0.0;
  while (iterations < cap && !(current <= tol * initial)) {
    if (jacobi) {
      counter.exchange();
      for (int i = 0; i < n; ++i) z[i] = r[i] / a[ia[i] - 1];
    } else {
      for (int i = 0; i < n; ++i) z[i] = r[i];
    }
    const double rz = dot(n, r, z);
    if (iterations == 0) {
      for (int i = 0; i < n; ++i) p[i] = z[i];
    } else {
      const double beta = rz / rzOld;
      for (int i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    counter.exchange();
    symmetricProduct(n, a, ia, ja, p, ap);
    const double pap = dot(n, p, ap);
    if (!(pap > 0.0) || !std::isfinite(pap)) break;  // breakdown: stop at the last iterate
    const double alpha = rz / pap;
    for (int i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * ap[i];
    }
    rzOld = rz;
    current = dot(n, r, r);
    ++iterations;
  }
  return iterations;
}

bool validSetup(int n, const double* a, const int* ia, const int* ja, const double* b,
                const double* x, const double* tmp, int maxIter, double tol)
{
  return n >= 1 && a != nullptr && ia != nullptr && ja != nullptr && b != nullptr && x != nullptr &&
         tmp != nullptr && maxIter >= 1 && tol >= 0.0 && wellFormedUpper(n, ia, ja);
}

}  // namespace

int cgSolver(int n, double* a, int* ia, int* ja, double* b, double* x, double* tmp, int maxIter,
             double tol)
{
  if (!validSetup(n, a, ia, ja, b, x, tmp, maxIter, tol)) return -1;
  const int cap = maxIter < n ? maxIter : n;
  return runConjugateGradient(n, a, ia, ja, b, x, tmp, cap, tol, false);
}

int cgSolver_jacobi(int n, double* a, int* ia, int* ja, double* b, double* x, double* tmp,
                    int maxIter, double tol)
{
  if (!validSetup(n, a, ia, ja, b, x, tmp, maxIter, tol)) return -1;
  for (int i = 0; i < n; ++i) {
    // The preconditioner divides by the diagonal, which must be stored and nonzero.
    if (ia[i + 1] == ia[i] || ja[ia[i] - 1] != i + 1 || a[ia[i] - 1] == 0.0) return -1;
  }
  return runConjugateGradient(n, a, ia, ja, b, x, tmp, maxIter, tol, true);
}
