#include <gtest/gtest.h>

#include "zoipellix40.h"

namespace {

float cell(int row, int col)
{
  return gaussianBlurTable[row * 13 + col];
}

TEST(BlendTable, CentreWeightedWithAZeroFrame)
{
  EXPECT_EQ(cell(6, 6), 1.0f);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(cell(0, i), 0.0f);
    EXPECT_EQ(cell(12, i), 0.0f);
    for (int col : {0, 1, 11, 12}) EXPECT_EQ(cell(i, col), 0.0f);
  }
  for (int r = 0; r < 13; ++r) {
    for (int c = 0; c < 13; ++c) {
      EXPECT_EQ(cell(r, c), cell(12 - r, c)) << r << "," << c;
      EXPECT_EQ(cell(r, c), cell(r, 12 - c)) << r << "," << c;
      EXPECT_GE(cell(r, c), 0.0f);
      EXPECT_LE(cell(r, c), 1.0f);
    }
  }
  // Row 1 carries weights where column 1 has none: the table is not its own transpose.
  EXPECT_EQ(cell(1, 6), 0.01f);
  EXPECT_EQ(cell(6, 1), 0.0f);
  EXPECT_EQ(cell(1, 2), 0.001f);
  EXPECT_EQ(cell(3, 5), 0.2432f);
  EXPECT_EQ(cell(5, 5), 0.7537f);
  EXPECT_EQ(cell(6, 5), 0.8682f);
  EXPECT_EQ(cell(4, 2), 0.0592f);
  // Weights fall from the centre outwards along the centre row and column.
  for (int i = 2; i < 6; ++i) {
    EXPECT_LT(cell(6, i), cell(6, i + 1));
    EXPECT_LT(cell(i, 6), cell(i + 1, 6));
  }
}

}  // namespace
