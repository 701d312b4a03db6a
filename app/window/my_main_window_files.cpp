// MyMainWindow: saving and loading the map as a trimap or mask file.
//
// A map file is an 8-bit grey TIFF of the picture's size holding the map's bytes as they are in
// memory. Bit 1 (value 2) of its first pixel marks what it holds: set for a trimap (saved before
// the run's first computed mask), clear for a mask. Loading takes the whole file, marker included,
// and sets the window up by the marker.
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScopeGuard>
#include <QToolButton>

#include "lock_wait_box.h"
#include "my_main_window.h"
#include "map_file.h"
#include "zo_file_dialog.h"
#include "zo_image_data.h"
#include "zo_slider.h"

namespace {

constexpr uchar kTrimapMarker = 2;
constexpr int kTrimapView = 1;

// A modal message without a parent window, with the application's icon and one OK button.
void showFileMessage(const QString& text)
{
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

}  // namespace

// The folder the map file dialogs start in: the user's Desktop, or where there is none, the
// photo's folder (the home folder in a host run).
QString MyMainWindow::mapFileFolder() const
{
  const QString desktop = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
  if (QFileInfo(desktop).isDir()) return desktop;
  return photoFolder.isEmpty() ? QDir::homePath() : photoFolder;
}

void MyMainWindow::doSaveAlpha()
{
  const QString suggested = mapFileFolder() + QDir::separator() + QStringLiteral("untitled.tiff");
  const QString name = zoAskFileName(
      {ZoFileQuestion::Save, this, tr("Save TriMap/Mask"), suggested, tr("Images (*.tiff)")});
  if (name.isEmpty()) return;

  // The marker goes into the first byte only for the write.
  uchar* first = imageData->mapImage->scanLine(0);
  const uchar kept = *first;
  if (maskComputed) {
    if (kept & kTrimapMarker) *first = uchar(kept - kTrimapMarker);
  } else {
    if (!(kept & kTrimapMarker)) *first = uchar(kept + kTrimapMarker);
  }
  // A TIFF whatever the name, replacing an existing file only once it is complete. A file
  // another program holds locked is waited for in a box over the window, which stays live.
  ZoLockWaitBox wait(this, tr("file"), name,
                     tr("It is saved once that is done. Stop Waiting leaves the file as it is."));
  bool saved = false;
  QString failure;
  {
    saving = true;
    const auto done = qScopeGuard([this] { saving = false; });
    saved = zoWriteTiffFile(*imageData->mapImage, name, &failure, &wait);
  }
  *first = kept;
  // The save's own words: the file, what went wrong (or that the user stopped waiting) and
  // whether anything was written, as the photo's OK tells them.
  if (!saved) {
    showFileMessage(tr("<h3>Failed to Save Trimap/Mask</h3><p>%1</p>").arg(failure.toHtmlEscaped()));
  }
}

void MyMainWindow::doLoadAlpha()
{
  const QString name = zoAskFileName({ZoFileQuestion::Open, this, tr("Load TriMap/Mask"),
                                      mapFileFolder(), tr("Images (*.tiff)")});
  if (name.isEmpty()) return;
  if (!imageData->loadAlpha(name)) {
    showFileMessage(tr("<h3>TriMap/Mask Failed To Load</h3><p>Please make sure that the trimap "
                       "or mask is for this image."));
    return;
  }
  if (imageData->mapImage->constScanLine(0)[0] & kTrimapMarker)
    onTrimapLoaded();
  else
    onMaskLoaded();
}

void MyMainWindow::onMaskLoaded()
{
  // A loaded mask shows what the first compute shows; it does not count as computed (OK still
  // asks for a compute, and the next successful one runs the first-compute steps).
  if (!maskComputed) {
    magicBrushRow->show();
    setMagicBrush(true);
    setCompShift(int(strengthSlider->value));
    if (refinementGroup->isHidden()) refinementGroup->show();
  }
  if (paneCount == 1 && viewGroup->checkedId() == kTrimapView) viewButtons[2]->click();
  keepHistoryState();
}

void MyMainWindow::onTrimapLoaded()
{
  if (maskComputed) {
    setMagicBrush(false);
    if (!refinementGroup->isHidden()) refinementGroup->hide();
  }
  if (paneCount == 1 && viewGroup->checkedId() != kTrimapView) viewButtons[kTrimapView]->click();
  maskComputed = false;
  keepHistoryState();
}
