// The undo and redo buttons: they send the document an undo or redo request and follow the
// history status the document reports after every change of its ring. The window keeps no
// history of its own; what it shows with a map (computed or not, the refinement group, the Magic
// Brush) is kept with each snapshot in the ring and comes back with it.
#include <QFile>
#include <QGroupBox>
#include <QKeySequence>
#include <QSize>
#include <QToolButton>

#include "my_main_window.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_trimap_hist.h"

namespace {

constexpr int kUndoRequest = 2;
constexpr int kRedoRequest = 3;
constexpr int kCanUndo = 1;
constexpr int kCanRedo = 2;

// The window's state kept with each snapshot of the map.
constexpr int kStateComputed = 1;        // the binding's computed switch: OK applies the mask
constexpr int kStateMaskComputed = 2;    // maskComputed
constexpr int kStateRefinement = 4;      // the refinement group shown
constexpr int kStateMagicBrushRow = 8;   // the Magic Brush row shown
constexpr int kStateMagicBrushOn = 16;   // the Magic Brush switched on

// A style-sheet resource, read whole as Latin-1 text.
QString styleSheetResource(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll());
}

}  // namespace

void MyMainWindow::createUndoRedoButtons()
{
  // The style sheet draws the button's pictures by its state: disabled, enabled and pressed.
  auto makeButton = [this](const QString& sheet, const QString& tip, const QString& shortcut) {
    auto* button = new QToolButton(this);
    button->installEventFilter(this);
    button->setIconSize(QSize(17, 17));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setFixedSize(22, 22);
    button->setToolTip(tip);
    button->setShortcut(QKeySequence(shortcut));
    button->setStyleSheet(sheet);
    return button;
  };
  const QString undoSheet = styleSheetResource(QStringLiteral(":/qss/undoButton.qss"));
  undoButton = makeButton(undoSheet, tr("(Ctrl-Z) Undo"), tr("Ctrl+Z"));
  const QString redoSheet = styleSheetResource(QStringLiteral(":/qss/redoButton.qss"));
  redoButton = makeButton(redoSheet, tr("(Ctrl-Shift-Z) Redo"), tr("Ctrl+Shift+Z"));
}

void MyMainWindow::undoToolButtonClicked() { stepHistory(kUndoRequest); }

void MyMainWindow::redoToolButtonClicked() { stepHistory(kRedoRequest); }

void MyMainWindow::stepHistory(int request)
{
  ZoTrimapHist* history = imageData->history.get();
  if (!history) {
    emit requestUndoRedo(request);
    return;
  }
  // The snapshot left behind keeps the state the window shows with it; the one reached brings
  // its own back with its map.
  keepHistoryState();
  const int before = history->current;
  emit requestUndoRedo(request);
  if (history->current == before) return;
  restoreHistoryState();
  // A reset's tip no longer describes the map shown.
  if (statusTellsReset) clearStatusTip();
}

int MyMainWindow::historyState() const
{
  int state = 0;
  if (gZoLib_p && gZoLib_p->computed) state |= kStateComputed;
  if (maskComputed) state |= kStateMaskComputed;
  if (refinementGroup && !refinementGroup->isHidden()) state |= kStateRefinement;
  if (magicBrushRow && !magicBrushRow->isHidden()) state |= kStateMagicBrushRow;
  if (magicBrushToggle && magicBrushToggle->isChecked()) state |= kStateMagicBrushOn;
  return state;
}

void MyMainWindow::keepHistoryState()
{
  if (imageData && imageData->history) imageData->history->setTag(historyState());
}

void MyMainWindow::restoreHistoryState()
{
  const int state = imageData->history->tag();
  gZoLib_p->computed = (state & kStateComputed) != 0;
  maskComputed = (state & kStateMaskComputed) != 0;
  refinementGroup->setVisible((state & kStateRefinement) != 0);
  magicBrushRow->setVisible((state & kStateMagicBrushRow) != 0);
  setMagicBrush((state & kStateMagicBrushOn) != 0);
}

void MyMainWindow::setEnableUndoReDo(int histStatus)
{
  historyStatus = histStatus;
  undoButton->setEnabled((histStatus & kCanUndo) != 0);
  redoButton->setEnabled((histStatus & kCanRedo) != 0);
}
