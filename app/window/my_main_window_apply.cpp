// The two endings of an editing run, OK and Cancel, and the window's start step.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>

#include "my_main_window.h"
#include "zo_final_colours.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_trace.h"
#include "zo_update_manager.h"

void MyMainWindow::okClicked() {
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::okClicked()", QStringLiteral("begin"));
  // Neither applies nor ends while the engine works on the map (its progress lets events pass),
  // nor while an OK before hands its result on (a wait for the photo's lock lets events pass).
  if (computing || saving) return;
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
  if (resultConflict) {
    const QString conflict = resultConflict();
    if (!conflict.isEmpty() && !askToSaveOverChanges(conflict)) return;
  }

  QImage* map = imageData->mapImage.get();
  QImage* work = imageData->workImage.get();
  QImage* shared = imageData->sharedImage.get();
  const int w = map->width();
  const int h = map->height();
  const ZoColourControls controls = imageData->colourControls();
  // A result handed on to a writer may fail to be kept: the planes are put back then (of the
  // picture only the pixels its final colours may change).
  QImage mapBefore;
  ZoBandPixels pictureBefore;
  if (resultWriter) mapBefore = map->copy();
  // The final mask, in place on the map: shaped by the refinement controls, then the exchange
  // of 0 and 1 made when the run began undone (fixed cut marks leave as fully transparent).
  const int scaled = zoMakeFinalMask(*map, imageData->maskShaping());
  // The final colours, the ones the Keep view shows. A host run hands the colours before the
  // fade into the picture: the filter plug-in applies that fade against the layer's own colours.
  if (controls.any()) {
    if (resultWriter) pictureBefore.keep(*shared, *map);
    zoFinalColours(shared->bits(), int(shared->bytesPerLine()), shared->constBits(),
                   int(shared->bytesPerLine()), work->constBits(), int(work->bytesPerLine()),
                   map->constBits(), int(map->bytesPerLine()), w, h, controls,
                   hostMergesColours ? ZoColourStage::kForHostMerge : ZoColourStage::kFinal);
  }
  QString failure;
  bool kept = true;
  if (scaled == 1 && resultWriter) {
    saving = true;
    const auto saved = qScopeGuard([this] { saving = false; });
    kept = resultWriter(&failure);
  }
  if (!kept) {
    pictureBefore.putBack(*shared);
    for (int y = 0; y < h; ++y)
      std::memcpy(map->scanLine(y), mapBefore.constScanLine(y), size_t(w));
    if (failure.isEmpty()) return;
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(tr("<h3>Failed to Save the Photo</h3><p>%1</p><p>Save the trimap or mask from "
                   "the MENU, or press CANCEL.")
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

bool MyMainWindow::askToSaveOverChanges(const QString& conflict) {
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(tr("<h3>The Photo Has Changed</h3><p>%1</p><p>Saving replaces those changes "
                 "with this cut-out. Save anyway?")
                  .arg(conflict.toHtmlEscaped()));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void MyMainWindow::cancelClicked() {
  if (computing || saving) return;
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
