// MyMainWindow: the split views. One, two or four panes, each a canvas over a view image of its
// own with its own view mode; new panes take the first pane's view state and wiring, and every
// pane follows the zoom and position of the one that changed (viewRectChanged).
//
// Every view image always holds the whole picture in its pane's mode, so a pan or a zoom only
// repaints; a split renders each new pane whole (once after the run when a run is under way).
#include <QButtonGroup>
#include <QGridLayout>
#include <QImage>
#include <QToolButton>

#include <new>

#include "image_view.h"
#include "my_main_window.h"
#include "view_refresh.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_trace.h"

namespace {

constexpr int kMaskMode = 5;

// The pane count of a layout button, 0 for ids outside 0..2.
int paneCountOf(int id)
{
  static const int kCounts[3] = {1, 2, 4};
  return id >= 0 && id < 3 ? kCounts[id] : 0;
}

}  // namespace

void MyMainWindow::doSplitView(int id)
{
  const int count = paneCountOf(id);
  if (count == 0) return;
  if (count != paneCount) {
    if (id == 0) {
      unsplit(paneCount, 1);
    } else if (id == 1) {
      if (paneCount == 1)
        split(1, 2);
      else
        unsplit(4, 2);
    } else {
      split(paneCount, 4);
    }
  }
  updateSplitButtons(id);
  zoomChanged();
}

void MyMainWindow::split(int from, int to)
{
  ZoImage* first = panes[0]->canvas;
  const int w = first->width(), h = first->height();
  QSize hint(w, h);
  if (from == 1 && to == 2) hint = QSize(w / 2, h);
  if (from == 1 && to == 4) hint = QSize(w / 2, h / 2);
  if (from == 2 && to == 4) hint = QSize(w, h / 2);
  const bool maskAgain = to == 4 && from == 2 && paneViewModes[1] != kMaskMode;
  if (to == 4) paneViewModes[1] = kMaskMode;
  first->resize(hint);

  static const int kCells[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  int made = from;
  for (int i = from; i < to; ++i) {
    // A pane whose view image cannot be allocated is not added; the panes made so far stay.
    auto* image = new (std::nothrow) QImage(viewImages[0]->copy());
    if (!image || image->isNull()) {
      delete image;
      break;
    }
    viewImages[i] = image;
    panes[i] = new ImageView(viewImages[i], this);
    panes[i]->copyFromImage(first, i);
    // Mid-pick the new canvas picks too, as the others do.
    panes[i]->canvas->brushMode = brushMode;
    paneGrid->addWidget(panes[i], kCells[i][0], kCells[i][1]);
    connectCanvas(panes[i]);
    panes[i]->canvas->resize(hint);
    made = i + 1;
  }
  if (made == from) {
    first->resize(w, h);
    return;
  }
  paneCount = made;
  setActiveView(0);
  if (maskAgain) renderPaneOrHold(1);
  for (int i = from; i < made; ++i) renderPaneOrHold(i);
}

void MyMainWindow::unsplit(int from, int to)
{
  setActiveView(0);
  paneCount = to;
  const int w = panes[0]->canvas->width(), h = panes[0]->canvas->height();
  QSize hint(w, h);
  if (from == 2 && to == 1) hint = QSize(2 * w, h);
  if (from == 4 && to == 1) hint = QSize(2 * w, 2 * h);
  if (from == 4 && to == 2) hint = QSize(w, 2 * h);
  for (int i = 0; i < to; ++i) panes[i]->canvas->resize(hint);
  for (int i = to; i < from; ++i) {
    delete panes[i];  // takes it out of the grid, with its canvas and connections
    panes[i] = nullptr;
    delete viewImages[i];
    viewImages[i] = nullptr;
  }
}

void MyMainWindow::renderPaneOrHold(int i)
{
  if (viewRefresh->isHeld())
    viewRefresh->request(ViewRefresh::modeBit(paneViewModes[i]));
  else
    renderPane(i);
}

void MyMainWindow::updateSplitButtons(int id)
{
  if (id < 0 || id > 2) return;
  for (int i = 0; i < 3; ++i) splitButtons[i]->setEnabled(i != id);
  for (QToolButton* button : secondViewButtons) button->setVisible(id == 1);
  if (id == 0) {
    if (paneViewModes[0] != 3 && paneViewModes[0] != 4) bgColorButton->hide();
  } else if (id == 1) {
    static const struct {
      int mode;
      int button;
    } kModeButtons[5] = {{0, 0}, {1, 1}, {5, 2}, {3, 3}, {4, 4}};
    for (const auto& m : kModeButtons) {
      if (paneViewModes[1] != m.mode) continue;
      secondViewButtons[m.button]->setChecked(true);
      if (m.mode == 3 || m.mode == 4) bgColorButton->show();
    }
  } else {
    bgColorButton->show();  // the fourth pane shows Keep
  }
}

void MyMainWindow::viewRectChanged(QRect& rect, int id)
{
  Q_UNUSED(rect);
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - viewRectChanged(), BEGIN", id);
  if (paneCount > 1 && id >= 0 && id < paneCount && panes[id]) {
    const ZoImage* source = panes[id]->canvas;
    for (int i = 0; i < paneCount; ++i) {
      if (i == id || !panes[i]) continue;
      ZoImage* canvas = panes[i]->canvas;
      // setZoom reports back here for pane i; that report ends at once, every pane then being at
      // the same zoom.
      canvas->followsFit = source->followsFit;
      canvas->setZoom(source->zoom);
      canvas->orig = source->orig;
      canvas->update();
    }
  }
  // A canvas that refits as the window is resized changes its zoom without a zoom command.
  if (id == 0) showZoomLevel();
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - viewRectChanged(), END", id);
}
