/*
 * Exercises scsrMTranspose on a matrix with an empty column, on a round trip through two
 * transposes, on each input it refuses and on the largest row count it accepts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "solvers/sparse_solvers.h"

namespace {

TEST(SparseTranspose, ListsEachColumnInRowOrderAndFillsEmptyColumnsWithAnExplicitZero)
{
  // 3 x 4, one-based:      [ 1 0 2 0 ]
  //                        [ 0 0 3 4 ]
  //                        [ 5 0 0 6 ]    column 2 is empty.
  std::vector<float> a{1, 2, 3, 4, 5, 6};
  std::vector<int> ja{1, 3, 3, 4, 1, 4};
  std::vector<int> ia{1, 3, 5, 7};
  // Seven slots hold the six entries plus one explicit zero for the empty column; the -1 fill
  // exposes any slot left unwritten.
  std::vector<float> aT(7, -1.0f);
  std::vector<int> jaT(7, -1), iaT(5, -1);
  ASSERT_EQ(scsrMTranspose(a.data(), ja.data(), ia.data(), 3, 4, aT.data(), jaT.data(), iaT.data()),
            0);
  // Column 1 holds rows 1 and 3 (positions 1 and 2), empty column 2 its zero (3), column 3 rows 1
  // and 2 (4, 5) and column 4 rows 2 and 3 (6, 7).
  EXPECT_EQ(iaT, (std::vector<int>{1, 3, 4, 6, 8}));
  EXPECT_EQ(jaT, (std::vector<int>{1, 3, 1, 1, 2, 2, 3}));
  EXPECT_EQ(aT, (std::vector<float>{1, 5, 0, 2, 3, 4, 6}));
}

TEST(SparseTranspose, TransposingTwiceGivesTheMatrixBack)
{
  // A 5 x 5 matrix with every column filled: the double transpose is the identity.
  std::vector<float> a;
  std::vector<int> ja, ia{1};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      // (r * 3 + c) % 3 is c % 3, so columns 2 and 5 keep only their diagonal; no column is empty,
      // no zero is added and the second transpose returns the input exactly.
      if ((r * 3 + c) % 3 != 1 || r == c) {
        a.push_back(static_cast<float>(10 * r + c));
        ja.push_back(c + 1);
      }
    }
    ia.push_back(static_cast<int>(a.size()) + 1);
  }
  std::vector<float> aT(a.size()), aTT(a.size());
  std::vector<int> jaT(a.size()), iaT(6), jaTT(a.size()), iaTT(6);
  ASSERT_EQ(scsrMTranspose(a.data(), ja.data(), ia.data(), 5, 5, aT.data(), jaT.data(), iaT.data()),
            0);
  ASSERT_EQ(
      scsrMTranspose(aT.data(), jaT.data(), iaT.data(), 5, 5, aTT.data(), jaTT.data(), iaTT.data()),
      0);
  EXPECT_EQ(aTT, a);
  EXPECT_EQ(jaTT, ja);
  EXPECT_EQ(iaTT, ia);
}

TEST(SparseTranspose, RefusesDimensionsOf25BitsAndBadInputWithoutWriting)
{
  std::vector<float> a{1};
  std::vector<int> ja{1}, ia{1, 2};
  std::vector<float> aT(4, -1.0f);
  std::vector<int> jaT(4, -1), iaT(4, -1);
  struct Case {
    const char* what;
    int m, n;
    int firstRow;
    int column;
  };
  const Case cases[] = {
      {"2^25 columns", 1, 33554432, 1, 1},
      {"2^25 rows", 33554432, 1, 1, 1},
      {"no rows", 0, 1, 1, 1},
      {"no columns", 1, 0, 1, 1},
      {"first row pointer not 1", 1, 1, 0, 1},
      {"column beyond n", 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    // ia and ja are shared by every case, so each case sets both and puts back 1 where it tests
    // something else.
    ia[0] = c.firstRow;
    ja[0] = c.column;
    EXPECT_EQ(
        scsrMTranspose(a.data(), ja.data(), ia.data(), c.m, c.n, aT.data(), jaT.data(), iaT.data()),
        -1)
        << c.what;
    EXPECT_EQ(iaT, std::vector<int>(4, -1)) << c.what;
    EXPECT_EQ(jaT, std::vector<int>(4, -1)) << c.what;
  }
}

TEST(SparseTranspose, AcceptsTheLargest25BitRowCount)
{
  // 33,554,431 empty rows, one column: the result is one row holding the explicit zero.
  const int m = 33554431;
  // m is one below 2^25; every row pointer 1 leaves all rows empty, so nnz is 0 and ja is never
  // read.
  std::vector<int> ia(static_cast<size_t>(m) + 1, 1);
  float a = 0;
  int ja = 1;
  std::vector<float> aT(1, -1.0f);
  std::vector<int> jaT(1, -1), iaT(2, -1);
  ASSERT_EQ(scsrMTranspose(&a, &ja, ia.data(), m, 1, aT.data(), jaT.data(), iaT.data()), 0);
  EXPECT_EQ(iaT, (std::vector<int>{1, 2}));
  EXPECT_EQ(jaT[0], 1);
  EXPECT_EQ(aT[0], 0.0f);
}

}  // namespace
