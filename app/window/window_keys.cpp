/*
 * Turns a Qt key code and its modifiers into one of the window's actions, steps the brush size for
 * the bracket keys, and decides whether the window takes a Space press or release; each function
 * works only from its arguments and keeps no state.
 */
#include "window_keys.h"

#include <algorithm>
#include <cmath>

namespace window_keys {

Key keyAction(int key, Qt::KeyboardModifiers modifiers)
{
  // Shift and Keypad are masked out here, so they never stop an action; only Control, Alt and Meta
  // count as held.
  const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier |
                                                  Qt::MetaModifier);
  if (key == Qt::Key_D) {
    // D is checked before the general rule because it is the one key that needs Control: exactly
    // Control acts, while plain D or Control+Alt+D gives None.
    return held == Qt::ControlModifier ? Key{KeyAction::Deselect, 0} : Key{};
  }
  if (held) return Key{};
  switch (key) {
    case Qt::Key_Minus:
      return {KeyAction::ZoomOut, 0};
    case Qt::Key_Equal:
      return {KeyAction::ZoomIn, 0};
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
      // Qt's digit codes are consecutive, so the index runs from 0 to 4; for example, Key_3 gives
      // 2.
      return {KeyAction::View, key - Qt::Key_1};
    case Qt::Key_Q:
    case Qt::Key_W:
    case Qt::Key_E:
    case Qt::Key_A:
    case Qt::Key_S:
    case Qt::Key_Z:
      return {KeyAction::ToolLetter, 0};
    case Qt::Key_BracketLeft:
      return {KeyAction::BrushDown, 0};
    case Qt::Key_BracketRight:
      return {KeyAction::BrushUp, 0};
    default:
      return {};
  }
}

int brushSizeDown(double v)
{
  const int size = static_cast<int>(std::trunc(v));
  // The step comes from the truncated size, and the result never goes below 1; for example, 51
  // takes a step of 10 and gives 41.
  const int step = size <= 10 ? 1 : size <= 50 ? 5 : size <= 100 ? 10 : 25;
  return std::max(size - step, 1);
}

int brushSizeUp(double v)
{
  const int size = static_cast<int>(std::trunc(v));
  // Each threshold is one lower than in brushSizeDown, so a step up is undone by a step down: 9
  // goes to 10 and back to 9, 100 goes to 125 and back to 100.
  const int step = size <= 9 ? 1 : size <= 49 ? 5 : size <= 99 ? 10 : 25;
  // The step is added to the untruncated value before truncating, so 12.7 gives trunc(17.7) = 17;
  // the result is capped at 255.
  return std::min(static_cast<int>(std::trunc(v + step)), 255);
}

SpaceAction spaceAction(bool pressed, bool windowActive, bool autoRepeat, bool panning)
{
  if (!windowActive) return SpaceAction::Pass;
  // Repeats and pans are checked only after the active-window test, so an inactive window passes
  // Space even in the middle of a pan.
  if (autoRepeat || panning) return SpaceAction::Swallow;
  return pressed ? SpaceAction::Pan : SpaceAction::Restore;
}

}  // namespace window_keys
