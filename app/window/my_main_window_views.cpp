// MyMainWindow: the view modes. Two rows of five view buttons choose the rendering mode of the
// first pane (first row, always shown) and of the second pane (second row, shown with two panes):
// Original 0, Trimap 1, Mask 5, Keep 3, Cut 4. The current button of each row carries the current
// style; the document renders the chosen pane in its new mode over the whole picture.
#include <QApplication>
#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QToolButton>

#include "image_view.h"
#include "my_main_window.h"
#include "view_refresh.h"
#include "zo_image.h"
#include "zo_image_data.h"

namespace {

struct ViewButton {
  const char* text;
  const char* icon;
  const char* tip;
  const char* whatsThis;
  const char* shortcut;        // first row
  const char* secondShortcut;  // second row
  int mode;                    // the document's rendering mode
};

const ViewButton kViews[5] = {
    {QT_TRANSLATE_NOOP("MyMainWindow", "Original"), ":/resources/images/views-original.png",
     QT_TRANSLATE_NOOP("MyMainWindow", "(1) Original image view."),
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Displays the original image without any selections, fills, or masks"),
     QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+1"), QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+Shift+1"),
     0},
    {QT_TRANSLATE_NOOP("MyMainWindow", "Trimap"), ":/resources/images/views-trimap.png",
     QT_TRANSLATE_NOOP("MyMainWindow", "(2) Trimap image view."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Displays the Green (keep), Red (cut), and Blue (compute) "
                                       "color selections."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+2"), QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+Shift+2"),
     1},
    {QT_TRANSLATE_NOOP("MyMainWindow", "Mask"), ":/resources/images/views-mask.png",
     QT_TRANSLATE_NOOP("MyMainWindow", "(3) Mask view."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Displays the results of your mask after you have processed "
                                       "your selections."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+3"), QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+Shift+3"),
     5},
    {QT_TRANSLATE_NOOP("MyMainWindow", "Keep"), ":/resources/images/views-keep.png",
     QT_TRANSLATE_NOOP("MyMainWindow", "(4) View of the kept image elements."),
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Displays the results of your keep selection after processing."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+4"), QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+Shift+4"),
     3},
    {QT_TRANSLATE_NOOP("MyMainWindow", "Cut"), ":/resources/images/views-cut.png",
     QT_TRANSLATE_NOOP("MyMainWindow", "(5) View of the removed image elements."),
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Displays the results of your cut selection after processing."),
     QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+5"), QT_TRANSLATE_NOOP("MyMainWindow", "Ctrl+Shift+5"),
     4},
};

const char kOtherStyle[] = "background-color: rgb(91,97,100);";
const char kCurrentStyle[] = "border: 0px;background-color: rgb(191,191,191);color: rgb(56,60,63);";
const char kLeftStyle[] =
    "border: 1px solid rgb(64,67,69);background-color: rgb(91,97,100);color: rgb(221,221,221);";

void styleViewButton(QToolButton* const* row, int id, bool current)
{
  if (id < 0 || id > 4 || !row[id]) return;
  row[id]->setStyleSheet(QString::fromLatin1(current ? kCurrentStyle : kLeftStyle));
}

}  // namespace

QToolButton* MyMainWindow::makeViewButton(int id, bool secondRow)
{
  const ViewButton& view = kViews[id];
  QFont font(QApplication::font().family());
  font.setPixelSize(9);
  auto* button = new QToolButton(this);
  button->installEventFilter(this);
  button->setFont(font);
  button->setIconSize(QSize(38, 33));
  button->setText(tr(view.text));
  button->setIcon(QIcon(QString::fromLatin1(view.icon)));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setCheckable(true);
  button->setAutoRaise(true);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setFixedSize(60, 54);
  button->setToolTip(tr(view.tip));
  button->setWhatsThis(tr(view.whatsThis));
  button->setShortcut(QKeySequence(tr(secondRow ? view.secondShortcut : view.shortcut)));
  button->setStyleSheet(QString::fromLatin1(kOtherStyle));
  return button;
}

void MyMainWindow::createPreview2Buttons()
{
  secondViewLayout = new QHBoxLayout();
  secondViewLayout->setSpacing(0);
  secondViewLayout->setAlignment(Qt::AlignLeft);
  secondViewGroup = new QButtonGroup(this);
  for (int id = 0; id < 5; ++id) {
    QToolButton* button = makeViewButton(id, true);
    secondViewButtons[id] = button;
    secondViewLayout->addWidget(button);
    secondViewGroup->addButton(button, id);
  }
  // Mask looks current although no button of the row is checked.
  secondViewButtons[2]->setStyleSheet(QString::fromLatin1(kCurrentStyle));
  currentSecondViewId = 2;
  for (QToolButton* button : secondViewButtons) button->hide();
}

void MyMainWindow::updateViewButton(int id, bool current)
{
  styleViewButton(viewButtons, id, current);
}

void MyMainWindow::updateViewButton2(int id, bool current)
{
  styleViewButton(secondViewButtons, id, current);
}

void MyMainWindow::previewButtonClicked(int id)
{
  updateViewButton(currentViewId, false);
  currentViewId = id;
  updateViewButton(id, true);
  showViewInPane(0, id);
}

void MyMainWindow::preview2ButtonClicked(int id)
{
  updateViewButton2(currentSecondViewId, false);
  currentSecondViewId = id;
  updateViewButton2(id, true);
  // The second row is shown only with two panes; a click made by code without them shows nothing.
  if (paneCount < 2 || !panes[1]) return;
  showViewInPane(1, id);
}

void MyMainWindow::showViewInPane(int pane, int id)
{
  QRect whole(0, 0, viewImages[pane]->width(), viewImages[pane]->height());
  setActiveView(pane);
  bgColorButton->hide();
  if (id < 0 || id > 4) return;
  const int mode = kViews[id].mode;
  paneViewModes[pane] = mode;
  if (mode == 3 || mode == 4) bgColorButton->show();
  if (viewRefresh->isHeld()) {
    // A run is under way: the pane takes its mode now and is rendered after the run.
    imageData->viewMode = mode;
    viewRefresh->request(ViewRefresh::modeBit(mode));
    return;
  }
  emit modeChange(whole, mode);
}

void MyMainWindow::doModeChanged(QRect& rect)
{
  ImageView* pane = activePane == 1 && panes[1] ? panes[1] : panes[0];
  pane->canvas->updateView(rect);
}
