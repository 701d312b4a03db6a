// The window's keys from tables: what each key does, the bracket steps, the Space key's rules.
#include "window_keys.h"

#include <gtest/gtest.h>

using namespace window_keys;

namespace {

// Each row holds a key, its modifiers and the expected action and index. The rows cover Keypad and
// Shift being allowed, Control blocking a key, the Control-only rule for D, and unmapped keys (6,
// Space) giving None with index 0.
TEST(WindowKeysTable, KeysAndModifiers)
{
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
    int index;
  } cases[] = {
      {Qt::Key_Minus, Qt::NoModifier, KeyAction::ZoomOut, 0},
      {Qt::Key_Minus, Qt::KeypadModifier, KeyAction::ZoomOut, 0},
      {Qt::Key_Equal, Qt::NoModifier, KeyAction::ZoomIn, 0},
      {Qt::Key_1, Qt::NoModifier, KeyAction::View, 0},
      {Qt::Key_3, Qt::NoModifier, KeyAction::View, 2},
      {Qt::Key_5, Qt::NoModifier, KeyAction::View, 4},
      {Qt::Key_6, Qt::NoModifier, KeyAction::None, 0},
      {Qt::Key_Q, Qt::NoModifier, KeyAction::ToolLetter, 0},
      {Qt::Key_Z, Qt::ShiftModifier, KeyAction::ToolLetter, 0},
      {Qt::Key_Z, Qt::ControlModifier, KeyAction::None, 0},  // undo's key with nothing to undo
      {Qt::Key_Equal, Qt::ControlModifier, KeyAction::None, 0},
      {Qt::Key_BracketLeft, Qt::NoModifier, KeyAction::BrushDown, 0},
      {Qt::Key_BracketRight, Qt::NoModifier, KeyAction::BrushUp, 0},
      {Qt::Key_D, Qt::ControlModifier, KeyAction::Deselect, 0},
      {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, KeyAction::Deselect, 0},
      {Qt::Key_D, Qt::NoModifier, KeyAction::None, 0},
      {Qt::Key_D, Qt::AltModifier | Qt::ControlModifier, KeyAction::None, 0},
      {Qt::Key_Space, Qt::NoModifier, KeyAction::None, 0},
  };
  for (const auto& c : cases) {
    const Key k = keyAction(c.key, c.modifiers);
    // The key is printed in hex and the modifiers as an int, so a failing row can be found in the
    // table.
    EXPECT_EQ(k.action, c.action) << std::hex << c.key << " " << int(c.modifiers);
    EXPECT_EQ(k.index, c.index) << std::hex << c.key;
  }
}

// Each row holds v, the expected result of a left bracket and of a right bracket. The pairs 9/10,
// 10/11, 49/50, 50/51, 99/100 and 100/101 test the step on each side of a threshold. The row for 1
// tests the floor of 1 and the row for 255 the cap of 255. The row for 12.7 tests truncation: down
// from 12 by 5 gives 7, and up gives trunc(17.7) = 17.
TEST(WindowKeysBrackets, StepsAndBounds)
{
  const struct {
    double v;
    int down, up;
  } cases[] = {
      {1, 1, 2},     {2, 1, 3},      {9, 8, 10},     {10, 9, 15},   {11, 6, 16},
      {12, 7, 17},   {45, 40, 50},   {49, 44, 54},   {50, 45, 60},  {51, 41, 61},
      {90, 80, 100}, {99, 89, 109},  {100, 90, 125}, {101, 76, 126}, {125, 100, 150},
      {250, 225, 255}, {255, 230, 255}, {12.7, 7, 17},
  };
  // After the table, the loop checks round trips from the step boundaries, where an up step
  // followed by a down step must land back on v.
  for (const auto& c : cases) {
    EXPECT_EQ(brushSizeDown(c.v), c.down) << c.v;
    EXPECT_EQ(brushSizeUp(c.v), c.up) << c.v;
  }
  // A left bracket undoes a right one.
  for (int v : {9, 45, 90, 100}) EXPECT_EQ(brushSizeDown(brushSizeUp(v)), v) << v;
}

// Each row holds pressed, active, repeat and panning, then the expected action. The inactive rows
// give Pass even with repeat and panning set, which shows the active check comes first.
TEST(WindowKeysSpace, ActiveWindowRepeatAndPan)
{
  const struct {
    bool pressed, active, repeat, panning;
    SpaceAction action;
  } cases[] = {
      {true, true, false, false, SpaceAction::Pan},
      {false, true, false, false, SpaceAction::Restore},
      {true, true, true, false, SpaceAction::Swallow},   // held: X11 repeats press ...
      {false, true, true, false, SpaceAction::Swallow},  // ... and release
      {true, true, false, true, SpaceAction::Swallow},   // during a pan drag
      {false, true, false, true, SpaceAction::Swallow},
      {true, false, false, false, SpaceAction::Pass},  // a dialog is active
      {false, false, false, false, SpaceAction::Pass},
      {true, false, true, true, SpaceAction::Pass},
  };
  for (const auto& c : cases) {
    // The four flags stream as 0/1 digits, so the failing row is visible in the message.
    EXPECT_EQ(spaceAction(c.pressed, c.active, c.repeat, c.panning), c.action)
        << c.pressed << c.active << c.repeat << c.panning;
  }
}

}  // namespace
