/*
 * Checks that zoSetQuickMode stores only its argument's low byte: 256 turns quick mode off and -1
 * stores 255.
 */
#include "ops/base/engine_state.h"

#include <gtest/gtest.h>

#include "zoipellix40.h"

namespace {

TEST(QuickMode, OnlyTheLowByteCounts)
{
  struct Case {
    int32_t on;
    uint8_t stored;
  };
  for (const Case c :
       {Case{1, 1}, Case{256, 0}, Case{0x101, 1}, Case{0, 0}, Case{-1, 255}, Case{0x7F00, 0}}) {
    zoSetQuickMode(c.on);
    EXPECT_EQ(global_bQuickMode, c.stored) << c.on;
  }
  // Leaves quick mode off for the tests that follow.
  zoSetQuickMode(0);
}

}  // namespace
