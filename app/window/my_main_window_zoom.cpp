// MyMainWindow: the zoom commands, the zoom controls, the mouse wheel and the window's resize.
// Every command acts on the first pane's canvas; the other panes follow through the pane
// synchronisation (viewRectChanged). The zoom reaches the document, which keeps it for the
// checkerboard of the Keep and Cut views; those panes are re-rendered, once in the event pass and
// not during a run, only when the checkerboard's square size changes.
#include <QAction>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

#include "image_view.h"
#include "my_main_window.h"
#include "view_refresh.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_trace.h"

namespace {

QString sheetResource(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll());
}

}  // namespace

void MyMainWindow::setFollowsFit(bool follows)
{
  for (int i = 0; i < paneCount; ++i) panes[i]->canvas->followsFit = follows;
}

void MyMainWindow::zoomIn()
{
  ZoImage* canvas = panes[0]->canvas;
  const std::optional<double> n = zoom_math::zoomInTarget(canvas->zoom);
  if (!n) return;
  setFollowsFit(false);
  canvas->setZoom(*n);
  zoomText = zoom_math::stepText(*n, zoomText);
  zoomChanged();
}

void MyMainWindow::zoomOut()
{
  ZoImage* canvas = panes[0]->canvas;
  const std::optional<double> n =
      zoom_math::zoomOutTarget(canvas->zoom, zoom_math::lowestZoom(canvas->getFitZoom()));
  if (!n) return;
  setFollowsFit(false);
  canvas->setZoom(*n);
  zoomText = zoom_math::stepText(*n, zoomText);
  zoomChanged();
}

void MyMainWindow::zoomToLevel(double level, const QString& text, bool remember)
{
  ZoImage* canvas = panes[0]->canvas;
  if (zoom_math::atLevel(canvas->zoom, level)) return;
  setFollowsFit(false);
  canvas->setZoom(level);
  if (remember) zoomText = text;
  zoomChanged();
}

void MyMainWindow::zoom400() { zoomToLevel(4.0, QStringLiteral("400%"), true); }
void MyMainWindow::zoom300() { zoomToLevel(3.0, QStringLiteral("300%"), true); }
void MyMainWindow::zoom200() { zoomToLevel(2.0, QStringLiteral("200%"), true); }
void MyMainWindow::zoom100() { zoomToLevel(1.0, QStringLiteral("100%"), false); }
void MyMainWindow::zoom50() { zoomToLevel(0.5, QStringLiteral("50%"), true); }
void MyMainWindow::zoom33() { zoomToLevel(0.33, QStringLiteral("33"), true); }
void MyMainWindow::zoom25() { zoomToLevel(0.25, QStringLiteral("25"), true); }

void MyMainWindow::zoomFit()
{
  ZoImage* canvas = panes[0]->canvas;
  const double fit = canvas->getFitZoom();
  if (zoom_math::atLevel(canvas->zoom, fit)) {
    // Already at the fit zoom (reached by a step): the zoom stays, and from now on follows the
    // fit, as the button then says.
    if (!canvas->followsFit) {
      setFollowsFit(true);
      showZoomLevel();
    }
    return;
  }
  // The zoom follows the fit from now on: a resize of the window fits again.
  setFollowsFit(true);
  canvas->setZoom(fit);
  zoomChanged();
}

void MyMainWindow::toggleZoom()
{
  ZoImage* canvas = panes[0]->canvas;
  switch (zoom_math::toggleTarget(canvas->zoom, canvas->getFitZoom(), zoomText)) {
    case zoom_math::Toggle::Fit:
      zoomFit();
      break;
    case zoom_math::Toggle::Zoom400:
      zoom400();
      break;
    case zoom_math::Toggle::Zoom300:
      zoom300();
      break;
    case zoom_math::Toggle::Zoom200:
      zoom200();
      break;
    case zoom_math::Toggle::Zoom100:
      zoom100();
      break;
    case zoom_math::Toggle::Zoom50:
      zoom50();
      break;
  }
}

void MyMainWindow::zoomChanged()
{
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - zoomChanged(), ", QStringLiteral("BEGIN"));
  ZoImage* canvas = panes[0]->canvas;
  const double z = canvas->zoom;
  const double fit = canvas->getFitZoom();
  zoom100Act->setEnabled(true);
  zoomFitAct->setEnabled(true);
  // (A picture smaller than the view may be shown below its fit zoom, at 50 %.) At the fit zoom
  // reached by a step, Fit still turns the view to following the fit.
  if (std::abs(fit - z) <= 0.00001 && canvas->followsFit) zoomFitAct->setEnabled(false);
  if (0.999 <= z && z <= 1.001) zoom100Act->setEnabled(false);
  showZoomLevel();
  announceZoom(z);
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - zoomChanged(), END, zoom = ", z);
}

void MyMainWindow::showZoomLevel()
{
  if (!zoomMenuButton || !panes[0]) return;
  const ZoImage* canvas = panes[0]->canvas;
  zoomMenuButton->setText(zoom_math::zoomBoxText(canvas->zoom, canvas->followsFit));
}

void MyMainWindow::announceZoom(double z)
{
  const int before = zoom_math::checkerSquareSide(imageData->zoom);
  emit zoomChanged(float(z));
  if (imageData->checkerboard &&
      zoom_math::checkerSquareSide(float(z)) != before) {
    viewRefresh->request(ViewRefresh::modeBit(3) | ViewRefresh::modeBit(4));
  }
}

void MyMainWindow::createZoomButtons()
{
  struct Level {
    const char* text;
    QAction** action;
    void (MyMainWindow::*slot)();
    const char* shortcut;
  };
  const Level kLevels[6] = {
      {QT_TR_NOOP("400%"), &zoom400Act, &MyMainWindow::zoom400, nullptr},
      {QT_TR_NOOP("300%"), &zoom300Act, &MyMainWindow::zoom300, nullptr},
      {QT_TR_NOOP("200%"), &zoom200Act, &MyMainWindow::zoom200, nullptr},
      {QT_TR_NOOP("100%"), &zoom100Act, &MyMainWindow::zoom100, "Ctrl+Alt+0"},
      {QT_TR_NOOP("Fit"), &zoomFitAct, &MyMainWindow::zoomFit, "Ctrl+0"},
      {QT_TR_NOOP("50%"), &zoom50Act, &MyMainWindow::zoom50, nullptr},
  };
  zoomMenu = new QMenu(this);
  for (const Level& level : kLevels) {
    auto* action = new QAction(tr(level.text), this);
    if (level.shortcut) {
      action->setShortcut(QKeySequence(QString::fromLatin1(level.shortcut)));
      // On the window too, so that the shortcut works while the menu is closed.
      addAction(action);
    }
    connect(action, &QAction::triggered, this, level.slot);
    zoomMenu->addAction(action);
    *level.action = action;
  }

  zoomToggleButton = new QToolButton(this);
  zoomToggleButton->setFixedSize(28, 25);
  zoomToggleButton->setToolTip(tr("Toggle Zoom In/Out"));
  zoomToggleButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
  zoomToggleButton->setAutoRaise(true);
  zoomToggleButton->setStyleSheet(sheetResource(QStringLiteral(":/qss/zoomToggleButton.qss")));
  zoomToggleButton->installEventFilter(this);
  connect(zoomToggleButton, &QToolButton::pressed, this, &MyMainWindow::toggleZoom);

  zoomMenuButton = new QToolButton(this);
  zoomMenuButton->setFixedSize(63, 25);
  zoomMenuButton->setToolTip(tr("Zoom Options"));
  zoomMenuButton->setAutoRaise(true);
  zoomMenuButton->setPopupMode(QToolButton::InstantPopup);
  zoomMenuButton->setMenu(zoomMenu);
  zoomMenuButton->setText(zoomText);
  zoomMenuButton->setStyleSheet(sheetResource(QStringLiteral(":/qss/zoomMenuButton.qss")));
  zoomMenuButton->installEventFilter(this);

  zoomButtonsLayout = new QHBoxLayout();
  zoomButtonsLayout->setContentsMargins(0, 0, 0, 0);
  zoomButtonsLayout->setSpacing(0);
  zoomButtonsLayout->addWidget(zoomToggleButton);
  zoomButtonsLayout->addWidget(zoomMenuButton);
}

void MyMainWindow::wheelEvent(QWheelEvent* event)
{
  if (!wheelZoomEnabled) {
    QMainWindow::wheelEvent(event);
    return;
  }
  // Only over the preview (the event's position is the window's once it reaches the window).
  const QRect preview(previewFrame->mapTo(this, QPoint(0, 0)), previewFrame->size());
  if (!preview.contains(event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->accept();
  // Whole notches of the gathered vertical delta; a horizontal scroll changes nothing.
  const int notches = wheelNotches.add(event->angleDelta().y());
  if (notches == 0) return;
  const double z = zoom_math::wheelZoom(panes[0]->canvas->zoom, notches);
  setFollowsFit(false);
  for (int i = 0; i < paneCount; ++i) panes[i]->canvas->setZoom(z);
  // The box names what the canvases show, bounded by the lowest zoom and 400 %. The zoom actions
  // follow, so that Fit and 100 % lead back from wherever the wheel went.
  zoomChanged();
}

void MyMainWindow::resizeEvent(QResizeEvent* event)
{
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - resizeEvent(), ", QStringLiteral("BEGIN"));
  zoomChanged();
  QMainWindow::resizeEvent(event);
  if (gZoTrace_p) gZoTrace_p->put("MyMainWindow - resizeEvent(), ", QStringLiteral("END"));
}
