// The main window's panes: the document's render target and the update cycle that renders and
// repaints every pane after a change.
#include <QImage>

#include "image_view.h"
#include "my_main_window.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_trace.h"

void MyMainWindow::setActiveView(int id) {
  activePane = id;
  imageData->viewImage = viewImages[id];
  imageData->viewMode = paneViewModes[id];
}

void MyMainWindow::updateView(QRect& rect) {
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - updateView(), BEGIN, view = ", activePane);
  panes[activePane]->canvas->updateView(rect);
  ++panesUpdated;
  if (panesUpdated < paneCount) {
    // The document renders the next pane in its own mode and calls back here.
    activePane = (activePane + 1) % paneCount;
    setActiveView(activePane);
    emit requestUpdate(rect);
  } else {
    panesUpdated = 0;
  }
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - updateView(), END, state = ", panesUpdated);
}
