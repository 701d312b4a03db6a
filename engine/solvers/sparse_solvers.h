// The engine's sparse linear algebra behind plain signatures: direct solvers of symmetric systems,
// conjugate gradients (plain and Jacobi-preconditioned) and the transpose of a single-precision
// matrix.
//
// Storage: matrices are square (except in the transpose) and stored in one-based compressed sparse
// rows: a row-pointer array ia of n + 1 entries with ia[0] = 1, column indices ja and values a of
// ia[n] - 1 entries, columns ascending within a row. Symmetric systems (every system of the direct
// and the conjugate-gradient solvers) store their upper triangle only: row i holds its diagonal
// and the columns above it. Right-hand sides and solutions hold n values per right-hand side,
// column after column.
//
// The direct solvers factorise in double precision with the back end of sparse_factor.h (CHOLMOD's
// supernodal Cholesky, stepping down to L D L^T for indefinite systems). A singular matrix (a zero
// pivot, as in [0] or [[1, 1], [1, 1]]) or one holding a value that is not finite fails the
// factorisation, and a solution that is not finite fails the solve; the caller's right-hand side
// and solution are then left as they were. (The closed-form matting solve asks for the
// semi-definite answer instead: solveDirectInPlace in sparse_factor.h.) They make one progress step
// of gProgressObj (progress.h) after each successful phase, analysis, factorisation and solve,
// except where stated. Whatever the outcome, all solver memory is released before they return or
// throw. None of these functions prints or writes to the last-error ring. They open no parallel
// region themselves, and the direct solver runs on the calling thread alone (cholmod_factor.cpp has
// the measurements behind this rule).
#pragma once

// Matrix types accepted by the direct solvers: real symmetric positive definite (2) and real
// symmetric indefinite (-2); both are stored and solved the same way.
inline constexpr int kSparseRealSymmetricPosDef = 2;
inline constexpr int kSparseRealSymmetricIndefinite = -2;

// Solves A X = B for the symmetric n x n matrix (a, ia, ja) and nrhs right-hand sides in b; the
// solution replaces b, and x (n x nrhs floats) is scratch whose contents are unspecified
// afterwards. Returns 0 on success and 1 when the solver runs out of memory (no exception). Throws
// the integer 121 when the analysis fails, which includes a malformed matrix (ia[0] != 1, row
// pointers that decrease, a column outside the row's upper triangle, columns that do not ascend, a
// row without its diagonal, n < 1, nrhs < 1, a null array, a matrix type other than 2 or -2); 122
// when the factorisation fails (a singular matrix, a value that is not finite); 123 when the solve
// fails (a solution that is not finite). On a thrown code b is unchanged.
int pardisoSolver(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);

// The same solve as pardisoSolver with the opposite result convention: 1 on success, 0 when the
// solver runs out of memory. Throws 121, 122 or 123 like pardisoSolver.
int pardisoSolverIC(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);

// The out-of-core variant: on this system the same in-core solve as pardisoSolverIC, with the
// same results (1 on success, 0 out of memory) and exceptions.
int pardisoSolverOOC(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);

// Double-precision solve: the solution goes into x and b keeps its contents. Returns 1 on success;
// every failure is thrown, running out of memory included: 121 in the analysis, 122 in the
// factorisation, 123 in the solve. Progress steps after the factorisation and the solve only.
int pardisoSolverIC(int n, double* a, int* ia, int* ja, double* b, double* x, int nrhs, int mtype);

// Conjugate gradients without preconditioning for A x = b, starting from the x given and leaving
// the last iterate in x. tmp holds 4n doubles of work space. Runs at most min(n, maxIter)
// iterations and stops early when the squared norm of the residual b - A x is at most tol times the
// squared norm of the initial residual, or when the iteration breaks down (a direction with
// p^T A p <= 0). Returns the number of iterations performed (reaching the cap is not a failure), or
// -1 when the set-up is rejected: n < 1, maxIter < 1, tol negative or not a number, a null array,
// or a malformed matrix (as for pardisoSolver).
int cgSolver(int n, double* a, int* ia, int* ja, double* b, double* x, double* tmp, int maxIter,
             double tol);

// The same with the diagonal (Jacobi) preconditioner and a cap of maxIter iterations (not
// min(n, maxIter)). A matrix with a zero diagonal entry is rejected with -1. Makes a progress step
// after every 21 exchanges with the iteration (one to start, one per preconditioning and one per
// product with A), counted from the start.
int cgSolver_jacobi(int n, double* a, int* ia, int* ja, double* b, double* x, double* tmp,
                    int maxIter, double tol);

// Writes the transpose of the m x n one-based matrix (a, ia, ja) (note the argument order: ja
// before ia) as an n x m one-based matrix into aT, jaT and iaT. Row c of the result lists the
// entries of column c + 1 of the input in ascending row order; a column without entries becomes one
// explicit entry 0.0 at column 1. iaT needs n + 1 entries; aT and jaT need room for the input's
// entry count plus one entry per empty column. Returns 0, or -1 with nothing written when m or n is
// 33,554,432 (2^25) or more, m or n is below 1, an array is null, or the input is malformed (ia[0]
// != 1, decreasing row pointers, a column outside 1..n). Working storage that cannot be allocated
// raises std::bad_alloc.
int scsrMTranspose(float* a, int* ja, int* ia, int m, int n, float* aT, int* jaT, int* iaT);
