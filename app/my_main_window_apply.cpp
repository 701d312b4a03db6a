// The two endings of an editing run, OK and Cancel, and the window's start step.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <cstring>

#include "my_main_window.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_trace.h"
#include "zo_update_manager.h"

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
  // The final mask scaling, in place on the map.
  const int scaled = gZoLib_p->zoScaleAlpha(map->bits(), int(map->bytesPerLine()), w, h,
                                            imageData->thresholdHigh, imageData->thresholdLow,
                                            imageData->edgeGain, imageData->edgeShift, 1);
  const double desaturation = desaturationValue();
  if (desaturation > 0.0) {
    gZoLib_p->zoDesaturation(work->bits(), int(work->bytesPerLine()), w, h, map->bits(),
                             int(map->bytesPerLine()), float(std::min(desaturation, 100.0) / 100.0));
  }
  // The work colours go into the run's picture, row by row (the two images' strides differ).
  const int rowBytes = shared->width() * 4;
  for (int y = 0; y < shared->height(); ++y)
    std::memcpy(shared->scanLine(y), work->constScanLine(y), size_t(rowBytes));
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

double MyMainWindow::recoveryValue() const { return 0.0; }

double MyMainWindow::desaturationValue() const { return 0.0; }
