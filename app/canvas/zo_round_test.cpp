/*
 * Checks zoRound against a table of fixed values, then against round-half-away-from-zero over
 * every quarter step from -100 to 100, where only negative halves may differ, and by exactly one.
 */
#include "zo_round.h"

#include <gtest/gtest.h>

namespace {

TEST(ZoRound, HalvesGoTowardPositiveInfinity)
{
  struct Case {
    double d;
    int expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {0.49, 0},
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {-0.0, 0},
      {-0.49, 0},
      {-0.5, 0},
      {-0.51, -1},
      {-1.5, -1},
      {-2.5, -2},
      {-2.51, -3},
      {-5.0, -5},
      {-4.0 / 2, -2},
      {-5.0 / 2, -2},
      {-1.0 / 3, 0},
      {-1e6 - 0.5, -1000000},
      {1e6 + 0.5, 1000001},
      {-7.25, -7},
      {-7.75, -8},
      {7.75, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(zoRound(c.d), c.expected) << "d = " << c.d;
}

// The canvas relies on rounding -2.5 up; a plain round-half-away-from-zero gives -3 there.
TEST(ZoRound, DiffersFromHalfAwayFromZeroOnlyOnNegativeHalves)
{
  for (int i = -400; i <= 400; ++i) {
    const double d = i / 4.0;
    const int awayFromZero = d >= 0 ? int(d + 0.5) : int(d - 0.5);
    // C++ remainder keeps the dividend's sign, so i % 4 == -2 picks exactly d = -0.5, -1.5, …; for
    // -2.5, awayFromZero gives -3 and zoRound -2.
    const bool negativeHalf = d < 0 && (i % 4 == -2);
    EXPECT_EQ(zoRound(d), negativeHalf ? awayFromZero + 1 : awayFromZero) << "d = " << d;
  }
}

}  // namespace
