// The main window's keyboard, without widgets: which key does what, the brush-size steps of the
// bracket keys, and whether the window takes the Space key (the temporary pan).
//
// Keys reach the window when no focused control and no shortcut took them. The window's keys act
// only without the Control, Alt and Meta modifiers (Shift and the keypad are allowed), so that a
// Control shortcut whose control is disabled (Ctrl+Z with nothing to undo) does nothing rather
// than choose a tool; D with Control clears the selection.
#ifndef WINDOW_KEYS_H
#define WINDOW_KEYS_H

#include <Qt>

namespace window_keys {

enum class KeyAction {
  None,        // not the window's: the base class handles it
  ZoomOut,     // minus
  ZoomIn,      // equals
  View,        // 1 to 5: the first row's view button `index` (0 Original ... 4 Cut)
  ToolLetter,  // Q, W, E, A, S, Z: the letter's tool, on its brush page
  BrushDown,   // left bracket
  BrushUp,     // right bracket
  Deselect,    // Control+D: no selection in any pane
};

struct Key {
  KeyAction action = KeyAction::None;
  int index = 0;  // the view button of KeyAction::View
};

// What key `key` (a Qt::Key) with `modifiers` does in the window.
Key keyAction(int key, Qt::KeyboardModifiers modifiers);

// The brush size after the left bracket at size v (truncated): down 1 up to 10, 5 from 11 to 50,
// 10 from 51 to 100, 25 above, never below 1.
int brushSizeDown(double v);
// The brush size after the right bracket at size v: up 1 up to 9, 5 from 10 to 49, 10 from 50 to
// 99, 25 from 100, never above 255. A right bracket is undone by a left one (9 and 10, 45 and 50,
// 90 and 100, 100 and 125).
int brushSizeUp(double v);

// What the window does with a press or release of Space.
enum class SpaceAction {
  Pass,     // not taken: the key goes on to the focused widget (a dialog's field or button)
  Swallow,  // taken, nothing done (a key repeat, or a pan drag under way)
  Pan,      // taken: save the tool and pan
  Restore,  // taken: restore the saved tool
};

// The Space key is the window's only while the window is the active one (a modal dialog or
// another window keeps it); key repeats of a held Space (on X11 a release and a press each) and
// any Space during a pan drag change nothing.
SpaceAction spaceAction(bool pressed, bool windowActive, bool autoRepeat, bool panning);

}  // namespace window_keys

#endif  // WINDOW_KEYS_H
