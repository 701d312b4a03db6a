// The undo and redo buttons: they send the document an undo or redo request and follow the
// history status the document reports after every change of its ring. The window keeps no
// history of its own.
#include <QFile>
#include <QKeySequence>
#include <QSize>
#include <QToolButton>

#include "my_main_window.h"

namespace {

constexpr int kUndoRequest = 2;
constexpr int kRedoRequest = 3;
constexpr int kCanUndo = 1;
constexpr int kCanRedo = 2;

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

void MyMainWindow::undoToolButtonClicked() { emit requestUndoRedo(kUndoRequest); }

void MyMainWindow::redoToolButtonClicked() { emit requestUndoRedo(kRedoRequest); }

void MyMainWindow::setEnableUndoReDo(int histStatus)
{
  historyStatus = histStatus;
  undoButton->setEnabled((histStatus & kCanUndo) != 0);
  redoButton->setEnabled((histStatus & kCanRedo) != 0);
}
