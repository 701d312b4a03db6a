// The main window's stored settings: read once at construction, written when OK or Cancel ends
// the run. The keys, their defaults and the checks of what the store holds are WindowSettings'.
#include <QColor>
#include <QSettings>

#include "image_view.h"
#include "my_main_window.h"
#include "window_settings.h"
#include "zo_checked_settings.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_slider.h"

void MyMainWindow::readSettings()
{
  const zo::prefs::CheckedSettings store;
  const WindowSettings settings(*store);
  restoreGeometry(settings.geometry());

  // Only the first pane exists at construction.
  const int size = settings.brushSize();
  panes[0]->canvas->setLineWidth(ToolState::radiusForSize(size));
  brushSizeSlider->updateSlider(size);

  setCompGain(0);
  setCompShift(0);
  setStickyMode(settings.stickyMode());
  wheelZoomEnabled = settings.wheelZoom();

  const bool checkerboard = settings.checkerboard();
  imageData->setBGToCheckerBoard(checkerboard);
  if (!checkerboard) {
    const QColor colour = settings.backgroundColour();
    imageData->bgColour[0] = static_cast<unsigned char>(colour.red());
    imageData->bgColour[1] = static_cast<unsigned char>(colour.green());
    imageData->bgColour[2] = static_cast<unsigned char>(colour.blue());
  }
}

void MyMainWindow::writeSettings()
{
  const zo::prefs::CheckedSettings store;
  if (!store.writable()) return;
  WindowSettings settings(*store);
  settings.storeGeometry(saveGeometry());
  settings.storeBrushSize(brushSizeSlider->value);
}
