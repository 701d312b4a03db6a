// What zo_fakeapp writes back in a confirmed run, shared with the tests that check it.
#pragma once

#include <cstdint>

namespace zo::fake {

// The application's mask value at (x, y) of the filter rectangle: every value 0..255 appears in
// each run of 256 pixels, so both the mask conversion and every merge weight are exercised.
constexpr std::uint8_t fakeMaskValue(int x, int y)
{
  return static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
}

// The application's 8-bit colour c (0 red, 1 green, 2 blue) at (x, y).
constexpr std::uint8_t fakeColour(int x, int y, int c)
{
  return static_cast<std::uint8_t>((x * (3 + c) + y * (7 - 2 * c) + 40 * c) & 0xFF);
}

// The parameter block the application hands back.
inline constexpr std::int32_t kFakeIntParam = 7;
inline constexpr double kFakeRealParam = 0.25;

}  // namespace zo::fake
