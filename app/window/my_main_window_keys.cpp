// MyMainWindow: the keys that reach the window (window_keys.h) and the Space key's pan.
#include <QButtonGroup>
#include <QKeyEvent>
#include <QToolButton>

#include "image_view.h"
#include "my_main_window.h"
#include "window_keys.h"
#include "zo_image.h"
#include "zo_slider.h"

// Turns key presses into window commands (zoom, view buttons, tool letters, brush size, deselect)
// through window_keys, and hands every unhandled key on to QMainWindow. Space presses and releases
// go through spaceKeyEvent, where window_keys::spaceAction weighs them with the panning flag that
// onPanStarted sets and onPanCompleted clears.
void MyMainWindow::keyPressEvent(QKeyEvent* event)
{
  using window_keys::KeyAction;
  const window_keys::Key key = window_keys::keyAction(event->key(), event->modifiers());
  switch (key.action) {
    case KeyAction::None:
      break;
    case KeyAction::ZoomOut:
      zoomOut();
      return;
    case KeyAction::ZoomIn:
      zoomIn();
      return;
    case KeyAction::View:
      if (viewButtons[key.index]) viewButtons[key.index]->click();
      return;
    case KeyAction::ToolLetter:
      // A letter that picks no tool breaks out, so the key still reaches QMainWindow below.
      if (toolLetter(event->key())) return;
      break;
    case KeyAction::BrushDown:
      brushSizeSlider->updateSlider(window_keys::brushSizeDown(brushSizeSlider->value));
      return;
    case KeyAction::BrushUp:
      brushSizeSlider->updateSlider(window_keys::brushSizeUp(brushSizeSlider->value));
      return;
    case KeyAction::Deselect:
      // Deselect clears the selection of every pane, not only the active one.
      for (int i = 0; i < paneCount; ++i) panes[i]->canvas->setSelection(QRect());
      return;
  }
  QMainWindow::keyPressEvent(event);
}

void MyMainWindow::keyReleaseEvent(QKeyEvent* event)
{
  QMainWindow::keyReleaseEvent(event);
}

bool MyMainWindow::spaceKey(bool pressed)
{
  return spaceKeyEvent(pressed, false);
}

bool MyMainWindow::spaceKeyRepeated(bool pressed)
{
  return spaceKeyEvent(pressed, true);
}

bool MyMainWindow::spaceKeyEvent(bool pressed, bool autoRepeat)
{
  // The panning flag feeds the decision, so a release can be handled differently while a pan is
  // still in progress.
  switch (window_keys::spaceAction(pressed, isActiveWindow(), autoRepeat, panning)) {
    case window_keys::SpaceAction::Pass:
      return false;
    case window_keys::SpaceAction::Swallow:
      return true;
    case window_keys::SpaceAction::Pan:
      // The checked tool is saved; every canvas pans, with the open hand and the Space tip.
      applyToolUpdate(tools.spacePressed(toolGroup->checkedId()));
      return true;
    case window_keys::SpaceAction::Restore:
      applyToolUpdate(tools.spaceReleased());
      return true;
  }
  // An action outside the four cases is swallowed, like Swallow.
  return true;
}

void MyMainWindow::onPanStarted()
{
  panning = true;
}

void MyMainWindow::onPanCompleted()
{
  panning = false;
}
