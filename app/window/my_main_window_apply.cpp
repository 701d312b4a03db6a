// The two endings of an editing run, OK and Cancel, and the window's start step.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <cstring>

#include "my_main_window.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_trace.h"
#include "zo_update_manager.h"

namespace {

// The Keep view's blend of the recovered colours into the picture, trunc(p (1 - r) + c r) in
// single precision, over the pixels whose final mask is soft (5 to 251, where the engine
// recovers colours): opaque and transparent pixels keep the picture's colours exactly, as do
// channels the recovery left as they were (the float sum could fall just below them).
void blendRecoveredColours(QImage& picture, const QImage& recovered, const QImage& mask,
                           float ratio) {
  for (int y = 0; y < picture.height(); ++y) {
    uchar* p = picture.scanLine(y);
    const uchar* c = recovered.constScanLine(y);
    const uchar* m = mask.constScanLine(y);
    for (int x = 0; x < picture.width(); ++x) {
      if (m[x] < 5 || m[x] > 251) continue;
      for (int k = 4 * x; k < 4 * x + 3; ++k) {
        if (p[k] != c[k]) p[k] = uchar(float(p[k]) * (1.0f - ratio) + float(c[k]) * ratio);
      }
    }
  }
}

}  // namespace

void MyMainWindow::okClicked() {
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::okClicked()", QStringLiteral("begin"));
  // Neither applies nor ends while the engine works on the map (its progress lets events pass).
  if (computing) return;
  if (!isOKToExit()) return;
  if (!gZoLib_p->computed) {
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(tr("<h3>Reminder</h3><p>You have not processed your mask yet. Please select the "
                   "Compute button to complete your mask before pressing OK in the main window."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return;
  }

  QImage* map = imageData->mapImage.get();
  QImage* work = imageData->workImage.get();
  QImage* shared = imageData->sharedImage.get();
  const int w = map->width();
  const int h = map->height();
  // A result handed on to a writer may fail to be kept: the planes are put back then.
  QImage mapBefore;
  QImage pictureBefore;
  if (resultWriter) {
    mapBefore = map->copy();
    pictureBefore = shared->copy();
  }
  // The final mask scaling, in place on the map.
  const int scaled = gZoLib_p->zoScaleAlpha(map->bits(), int(map->bytesPerLine()), w, h,
                                            imageData->thresholdHigh, imageData->thresholdLow,
                                            imageData->edgeGain, imageData->edgeShift, 1);
  // The run's picture receives what the Keep view shows: the recovered colours blended in by
  // the Recovery ratio where the final mask is soft, then desaturated by the final mask.
  // Without either it stays as it is.
  const double recovery = std::min(recoveryValue(), 100.0);
  if (recovery > 0.0) blendRecoveredColours(*shared, *work, *map, float(recovery / 100.0));
  const double desaturation = std::min(desaturationValue(), 100.0);
  if (desaturation > 0.0) {
    gZoLib_p->zoDesaturation(shared->bits(), int(shared->bytesPerLine()), w, h, map->bits(),
                             int(map->bytesPerLine()), float(desaturation / 100.0));
  }
  // Undo the exchange made when the run began: fixed cut marks leave as fully transparent.
  for (int y = 0; y < h; ++y) {
    uchar* row = map->scanLine(y);
    for (int x = 0; x < w; ++x) {
      if (row[x] == 0)
        row[x] = 1;
      else if (row[x] == 1)
        row[x] = 0;
    }
  }
  QString failure;
  if (scaled == 1 && resultWriter && !resultWriter(&failure)) {
    const size_t mapRow = size_t(w);
    for (int y = 0; y < h; ++y) {
      std::memcpy(map->scanLine(y), mapBefore.constScanLine(y), mapRow);
      std::memcpy(shared->scanLine(y), pictureBefore.constScanLine(y), size_t(w) * 4);
    }
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(tr("<h3>Failed to Save the Photo</h3><p>%1</p><p>The photo is unchanged. Save the "
                   "trimap or mask from the MENU, or press CANCEL.")
                    .arg(failure.toHtmlEscaped()));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return;
  }
  exitStatus = scaled == 1 ? 0 : -1;
  writeSettings();
  closeAllowed = true;
  close();
}

void MyMainWindow::cancelClicked() {
  if (computing) return;
  if (!isOKToExit()) return;
  writeSettings();
  exitStatus = 1;
  closeAllowed = true;
  close();
}

bool MyMainWindow::isOKToExit() {
  if (!updatesOffered() || !updateManager || !updateManager->downloadInProgress) return true;
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(QStringLiteral("Downloading updates"));
  box.setInformativeText(
      tr("The plug-in is downloading updates, exiting the plug-in now will abort the download.\n"
         "Do you want to stop the download and exit the plug-in now?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  const int answer = box.exec();
  if (answer == QMessageBox::No) return false;
  if (answer == QMessageBox::Yes) updateManager->autoUpd_cancelled();
  return true;
}

bool MyMainWindow::doPreProcessing(bool atStart) {
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::doPreProcessing()", QStringLiteral("begin"));
  if (atStart && updatesOffered() && updateManager) updateManager->doUpdate(true);
  zoomChanged();
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::doPreProcessing()", QStringLiteral("end"));
  return true;
}

bool MyMainWindow::getFgRcvAppliedStatus() const {
  return recoveryValue() > 0.0 || desaturationValue() > 0.0;
}

double MyMainWindow::recoveryValue() const { return recoverySlider ? recoverySlider->value : 0.0; }

double MyMainWindow::desaturationValue() const {
  return desaturationSlider ? desaturationSlider->value : 0.0;
}
