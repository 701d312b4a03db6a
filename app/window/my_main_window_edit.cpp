// The main window's edits between the canvases and the document: the selection, the colour picks,
// the colour range, the resets of the whole map, and the switch from the Original view to the
// Trimap view when the user paints or fills on it.
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSettings>
#include <QToolButton>

#include "image_view.h"
#include "my_main_window.h"
#include "nav_view.h"
#include "zo_app.h"
#include "zo_checked_settings.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"

void MyMainWindow::createResetMenu()
{
  resetMenu = new QMenu(this);
  struct Entry {
    const char* text;
    const char* icon;
    void (MyMainWindow::*slot)();
  };
  const Entry kEntries[3] = {
      {QT_TR_NOOP("Reset to KEEP"), ":/resources/images/reset-keep.png", &MyMainWindow::resetToKeep},
      {QT_TR_NOOP("Reset to CUT"), ":/resources/images/reset-cut.png", &MyMainWindow::resetToCut},
      {QT_TR_NOOP("Reset to COMPUTE"), ":/resources/images/reset-compute.png",
       &MyMainWindow::resetToCompute},
  };
  for (int i = 0; i < 3; ++i) {
    auto* action = new QAction(QIcon(QString::fromLatin1(kEntries[i].icon)), tr(kEntries[i].text), this);
    resetActions[i] = action;
    resetMenu->addAction(action);
    connect(action, &QAction::triggered, this, kEntries[i].slot);
  }
}

void MyMainWindow::showTrimapForEdit()
{
  // The first pane leaves the Original view for the Trimap view, as its view button does.
  previewButtonClicked(1);
  viewButtons[1]->setChecked(true);
}

void MyMainWindow::drawAlphaLine(QPoint& p0, QPoint& p1, int width, int trValue, int mmd)
{
  // The map stays put while the engine works on it (events pass during its progress).
  if (computing) return;
  // The next pass of view refreshes starts again with the first pane.
  panesUpdated = 0;
  imageData->drawAlphaLine(p0, p1, width, trValue, mmd);
  if (paneCount == 1 && paneViewModes[0] == 0) {
    // The setting is read at each stroke on the Original view only.
    const zo::prefs::CheckedSettings settings;
    if (!settings->value(QStringLiteral("ENABLE_BRUSH_ON_ORIGINAL"), 0).toInt()) showTrimapForEdit();
  }
}

void MyMainWindow::drawAlphaFlood(QPoint& p0, int trValue)
{
  if (computing) return;
  imageData->drawAlphaFlood(p0, trValue);
  if (paneViewModes[0] == 0) showTrimapForEdit();
}

void MyMainWindow::doSelection(QRect& rect)
{
  // Only the selection tool sets a region of interest; a deselection (Control+D) reaches the
  // document and the navigator under any tool.
  if (!rect.isNull() && (!toolButtons[6] || !toolButtons[6]->isChecked())) return;
  imageData->setRoi(rect);  // a null rectangle becomes the whole picture
  navView->setRoi(rect);
  for (int i = 0; i < paneCount; ++i) {
    panes[i]->canvas->selection = rect;
    panes[i]->canvas->update();
  }
}

bool MyMainWindow::pickedColour(const QPoint& pos, QRgb& colour) const
{
  // The canvas may report points in the space around the picture: nothing is read there.
  const QImage& picture = *imageData->sharedImage;
  if (!picture.rect().contains(pos)) return false;
  colour = picture.pixel(pos);
  return true;
}

void MyMainWindow::setFgColorPicked(QPoint& pos)
{
  QRgb colour = 0;
  if (!pickedColour(pos, colour)) return;
  if (currentTool == 8) {
    QPixmap swatch(32, 32);
    swatch.fill(QColor::fromRgb(qRgb(qRed(colour), qGreen(colour), qBlue(colour))));
    fgColorLabel->setPixmap(swatch);
    emit fgColorPicked(colour);
  } else if (currentTool == 9) {
    emit anchorColorPicked(colour);
  }
}

void MyMainWindow::setBgColorPicked(QPoint& pos)
{
  QRgb colour = 0;
  if (!pickedColour(pos, colour)) return;
  if (currentTool == 8) {
    QPixmap swatch(32, 32);
    swatch.fill(QColor::fromRgb(qRgb(qRed(colour), qGreen(colour), qBlue(colour))));
    bgColorLabel->setPixmap(swatch);
    emit bgColorPicked(colour);
  } else if (currentTool == 10) {
    emit anchorColorPicked(colour);
  }
}

void MyMainWindow::setColorRange(int range)
{
  imageData->colorRange = range;
}

void MyMainWindow::resetToKeep() { fillAllButtonClicked(0); }
void MyMainWindow::resetToCut() { fillAllButtonClicked(1); }
void MyMainWindow::resetToCompute() { fillAllButtonClicked(2); }

void MyMainWindow::fillAllButtonClicked(int id)
{
  if (id < 0 || id > 2 || computing) return;
  static const int kValue[3] = {1, 0, 2};
  // The map is recorded first, so that the snapshot before it keeps the window's state with it.
  imageData->setAlpha(kValue[id]);
  // The COMPUTE brush becomes current, checked without the group's signal; the reset's tip stays.
  applyToolUpdate(tools.reset(id));
  statusTellsReset = true;
  setAutoComp(false);
  // OK asks for a compute again, and the next successful one counts as the first.
  gZoLib_p->computed = false;
  quickFirstStrokeDone = false;
  if (refinementGroup->isVisible()) refinementGroup->hide();
  setMagicBrush(false);
  magicBrushRow->hide();
  keepHistoryState();
  QRect whole(0, 0, imageData->sharedImage->width(), imageData->sharedImage->height());
  emit requestUpdate(whole);
}
