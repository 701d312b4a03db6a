/*
 * Returns the wrappers' factorisation: a test-installed factory's product, else CHOLMOD's
 * supernodal Cholesky inside the semi-definite fallback, whose retries are simplicial L D L^T
 * factorisations built with the shift the fallback passes.
 */
#include "solvers/sparse_factor.h"

#include <utility>

#include "solvers/cholmod_factor.h"
#include "solvers/semidefinite_fallback.h"

namespace zo::sparse {
namespace {

FactorizationFactory& testFactory()
{
  static FactorizationFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<SparseFactorization> makeDirectFactorization(bool shiftSingular)
{
  // An installed factory wins and ignores shiftSingular.
  if (testFactory()) return testFactory()();
  CholmodOptions cholesky;
  cholesky.method = CholmodOptions::Method::kSupernodalCholesky;
  return makeSemidefiniteFallback(
      makeCholmodFactorization(cholesky),
      [](double shift) {
        CholmodOptions ldlt;
        ldlt.method = CholmodOptions::Method::kSimplicialLdlt;
        ldlt.shift = shift;
        return makeCholmodFactorization(ldlt);
      },
      shiftSingular);
}

void setDirectFactorizationFactoryForTesting(FactorizationFactory factory)
{
  testFactory() = std::move(factory);
}

}  // namespace zo::sparse
