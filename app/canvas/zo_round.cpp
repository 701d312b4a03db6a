#include "zo_round.h"

#include <cassert>
#include <climits>

int zoRound(double d)
{
  assert(d > double(INT_MIN) + 1.0 && d < double(INT_MAX));
  if (d >= 0.0) return int(d + 0.5);
  // Shift by a whole number so that the fraction is rounded on a positive value, where truncation
  // and rounding of halves agree.
  const int shift = int(d - 1);
  return int(d - shift + 0.5) + shift;
}
