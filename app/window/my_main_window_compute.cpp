// The main window's side of a compute run: the COMPUTE MASK command, the busy state while the
// document runs the engine, the progress bar fed from inside the engine call, and what the end of
// a run restores or reveals. Runs are synchronous on the user-interface thread; while one is under
// way (`computing`) events other than user input still pass through doProgressProc, so the slots
// that edit, compute or end the run return at once.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QThread>
#include <QToolButton>

#include <climits>

#include "image_view.h"
#include "my_main_window.h"
#include "view_refresh.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"

void MyMainWindow::computeClicked() {
  if (computing) return;
  const bool computedBefore = gZoLib_p->computed;
  updateStatusTip(tr("Computing ... "));
  setCursor(Qt::BusyCursor);
  bool succeeded = false;
  const QMetaObject::Connection watch =
      connect(imageData, &ZoImageData::computeCompleted, this, [&succeeded](int cmd) {
        if (cmd == 0) succeeded = true;
      });
  emit compute(0);
  disconnect(watch);
  // The first-compute steps: after the run's first success (or the first since a reset), and
  // after any success while the map is not taken for a computed mask (a trimap was loaded).
  if (succeeded && (!computedBefore || !maskComputed)) {
    maskComputed = true;
    magicBrushRow->show();
    setMagicBrush(true);
    setCompShift(int(strengthSlider->value));
    // A single pane showing the trimap switches to the mask just computed.
    if (paneCount == 1 && viewGroup && viewGroup->checkedId() == 1 && viewButtons[2])
      viewButtons[2]->click();
    onHQFgRcvClicked(true);
  }
  keepHistoryState();
}

void MyMainWindow::computeStarted(int cmd) {
  Q_UNUSED(cmd);
  computing = true;
  viewRefresh->setHeld(true);
  setCursor(Qt::BusyCursor);
  for (int i = 0; i < paneCount; ++i) {
    panes[i]->canvas->unsetCursor();
    panes[i]->canvas->setCursor(Qt::BusyCursor);
  }
}

void MyMainWindow::computeCompleted(int cmd) {
  computeFailed(cmd);
  if (cmd == 0 && refinementGroup && refinementGroup->isHidden()) refinementGroup->show();
}

void MyMainWindow::computeFailed(int cmd) {
  Q_UNUSED(cmd);
  computing = false;
  viewRefresh->setHeld(false);
  clearStatusTip();
  unsetCursor();
  for (int i = 0; i < paneCount; ++i)
    panes[i]->canvas->setMyCursor(ZoImage::MMODE(mouseMode), brushValue);
  // A run that never reported done = total (a failed recovery) must not leave its bar behind,
  // nor its range to the next run.
  if (progressShown) {
    progressShown = false;
    progressBar->hide();
  }
}

void MyMainWindow::computeCancelled(int cmd) {
  if (progressDialog) {
    delete progressDialog;
    progressDialog = nullptr;
  }
  computeFailed(cmd);
}

void MyMainWindow::doProgressProc(long done, long total) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (!progressShown) {
    progressShown = true;
    progressBar->setRange(0, int(qBound(0L, total, long(INT_MAX))));
    progressBar->show();
  }
  progressBar->setValue(int(qBound(0L, done, long(INT_MAX))));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (done >= total) {
    progressShown = false;
    progressBar->hide();
  }
}
