// Construction, wiring, lifecycle, the tooltip filter and the status line of the main window.
#include "my_main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWhatsThis>

#include <new>

#include "image_view.h"
#include "nav_view.h"
#include "view_refresh.h"
#include "zo_checked_settings.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_trace.h"
#include "zo_update_manager.h"

namespace {

void trace(const char* name, const QVariant& value) {
  if (gZoTrace_p) gZoTrace_p->put(name, value);
}

}  // namespace

MyMainWindow::MyMainWindow(int w, int h, uchar* argb, int argbBpl, uchar* mask, int maskBpl,
                           QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
  trace("ZQ-MainWindow::MainWindow()", QStringLiteral("begin"));

  // A failure below ends the construction; what the window owns so far is released first (the
  // destructor does not run for a window that was never constructed).
  try {
    construct(w, h, argb, argbBpl, mask, maskBpl);
  } catch (...) {
    releaseOwned();
    throw;
  }
}

void MyMainWindow::construct(int w, int h, uchar* argb, int argbBpl, uchar* mask, int maskBpl) {
  imageData = new ZoImageData(this);
  // A message of the document (a compute that cannot run) shows under a status line that no
  // longer says "Computing ...".
  imageData->messageSeam = [this, show = imageData->messageSeam](const QString& text) {
    clearStatusTip();
    if (show) show(text);
  };
  // The document never renders into a null image: a view image that cannot be allocated is a
  // failure of the construction.
  viewImages[0] = new QImage(w, h, QImage::Format_ARGB32);
  if (viewImages[0]->isNull()) throw std::bad_alloc();
  // A large picture's first render is left to the first pane, once it exists.
  bool firstRenderLeft = false;
  imageData->viewTracking.outdated = [&firstRenderLeft](const QRect&) { firstRenderLeft = true; };
  imageData->setup(w, h, argb, argbBpl, mask, maskBpl, viewImages[0]);

  zoomText = QStringLiteral("Fit");
  setupUI(viewImages[0], imageData->workImage.get());
  // Large renders are left to the panes, which render what they show when they paint.
  imageData->viewTracking.outdated = [this](const QRect& r) {
    panes[activePane]->canvas->outdate(r);
  };
  if (firstRenderLeft) panes[0]->canvas->outdate(viewImages[0]->rect());
  imageData->viewTracking.rendered = [this](const QRect& r) {
    panes[activePane]->canvas->rendered(r);
  };
  viewRefresh = new ViewRefresh({[this] { return paneCount; },
                                 [this](int i) { return paneViewModes[i]; },
                                 [this](int i) { renderPane(i); },
                                 [this](int from, int to) { copyPane(from, to); }},
                                this);
  setCentralWidget(centralWidget);
  createActions();
  createMenu();
  setupConnections();
  trace("ZQ-MainWindow::MainWindow()", QStringLiteral("Setup Connections end"));

  // A title bar with minimise and maximise buttons and no close button.
  setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setWindowTitle(QStringLiteral("QuarnPellix (4.0.0)"));
  readSettings();
  if (undoButton) undoButton->setEnabled(false);
  if (redoButton) redoButton->setEnabled(false);
  quickMode = false;

  paneViewModes[0] = 1;
  paneViewModes[1] = 5;
  paneViewModes[2] = 0;
  paneViewModes[3] = 3;
  currentTool = 2;
  if (toolButtons[2]) toolButtons[2]->setChecked(true);
  updateStatusTip(tr("Brush over the area that you want to Compute. "));
  historyStatus = 0;
  // Fit, and fitted again at every resize until another zoom is chosen.
  panes[0]->canvas->followsFit = true;
  panes[0]->canvas->setZoom(panes[0]->canvas->getFitZoom());
  for (int i = 1; i < 4; ++i) panes[i] = nullptr;
  if (updatesOffered()) updateManager = new ZoUpdateManager(this);

  setStyleSheet(QStringLiteral("QToolTip{ background-color: rgb(68,73,77);color: rgb(221,221,221);}"));
  ZoImage* canvas = panes[0]->canvas;
  mouseMode = ZoImage::MM_BRUSH;
  canvas->mouseMode = ZoImage::MM_BRUSH;
  canvas->tmValue = 2;
  canvas->setMyCursor(ZoImage::MM_BRUSH, 2);

  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::mainWindow()  - end", static_cast<void*>(this));
  // The first-start check runs one second later, from the event loop.
  QTimer::singleShot(1000, this, &MyMainWindow::showFirstTimeUI);
}

MyMainWindow::~MyMainWindow() { releaseOwned(); }

void MyMainWindow::releaseOwned() {
  delete imageData;
  imageData = nullptr;
  delete updateManager;
  updateManager = nullptr;
  for (int i = 0; i < paneCount; ++i) {
    delete viewImages[i];
    viewImages[i] = nullptr;
    delete panes[i];
    panes[i] = nullptr;
  }
  delete progressDialog;
  progressDialog = nullptr;
}

void MyMainWindow::setupConnections() {
  connect(okButton, &QToolButton::clicked, this, &MyMainWindow::okClicked);
  connect(cancelButton, &QToolButton::clicked, this, &MyMainWindow::cancelClicked);
  connect(panes[0], &ImageView::requestUpdate, imageData, &ZoImageData::requestUpdate);
  connectCanvas(panes[0]);
  connect(imageData, &ZoImageData::updateView, this, &MyMainWindow::updateView);
  connect(this, &MyMainWindow::requestUpdate, imageData, &ZoImageData::requestUpdate);
  connect(this, &MyMainWindow::modeChange, imageData, &ZoImageData::modeChange);
  connect(imageData, &ZoImageData::modeChanged, this, &MyMainWindow::doModeChanged);
  connect(viewGroup, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
  connect(secondViewGroup, &QButtonGroup::idClicked, this, &MyMainWindow::preview2ButtonClicked);
  connect(splitGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doSplitView);
  // The navigator pans the first pane; the others follow it.
  connect(navView, &NavView::moveOrig, panes[0]->canvas, &ZoImage::updateOrigPositionWithOffset);
  connect(this, &MyMainWindow::compute, imageData, &ZoImageData::compute);
  connect(computeButton, &QToolButton::clicked, this, &MyMainWindow::computeClicked);
  connect(toolGroup, &QButtonGroup::idClicked, this, &MyMainWindow::toolButtonClicked);
  connect(brushSizeSlider->slider, &QSlider::valueChanged, this, &MyMainWindow::setBrushSize);
  connect(colorRangeSlider->slider, &QSlider::valueChanged, this, &MyMainWindow::setColorRange);
  connect(magicBrushToggle, &QToolButton::clicked, this, &MyMainWindow::onAutoComputeChanged);
  connect(hardnessSlider->slider, &QSlider::valueChanged, this, &MyMainWindow::setCompGain);
  connect(strengthSlider->slider, &QSlider::valueChanged, this, &MyMainWindow::setCompShift);
  connect(edgeShiftSlider->slider, &QSlider::valueChanged, this,
          &MyMainWindow::setDilateErodeSize);
  connect(recoverySlider->slider, &QSlider::valueChanged, this, &MyMainWindow::doFgBlend);
  connect(desaturationSlider->slider, &QSlider::valueChanged, this,
          &MyMainWindow::doDeSaturation);
  connect(imageData, &ZoImageData::computeStarted, this, &MyMainWindow::computeStarted);
  connect(imageData, &ZoImageData::computeCompleted, this, &MyMainWindow::computeCompleted);
  connect(imageData, &ZoImageData::computeFailed, this, &MyMainWindow::computeFailed);
  connect(imageData, &ZoImageData::computeCancelled, this, &MyMainWindow::computeCancelled);
  connect(undoButton, &QToolButton::clicked, this, &MyMainWindow::undoToolButtonClicked);
  connect(redoButton, &QToolButton::clicked, this, &MyMainWindow::redoToolButtonClicked);
  connect(imageData, &ZoImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
  connect(this, &MyMainWindow::requestUndoRedo, imageData, &ZoImageData::historyRequest);
  connect(this, &MyMainWindow::fgColorPicked, imageData, &ZoImageData::setFgColorPicked);
  connect(this, &MyMainWindow::bgColorPicked, imageData, &ZoImageData::setBgColorPicked);
  connect(this, &MyMainWindow::anchorColorPicked, imageData, &ZoImageData::setAnchorColorPicked);
  // The signal shares its name with the window's zoom refresh: name the overload.
  connect(this, QOverload<float>::of(&MyMainWindow::zoomChanged), imageData,
          &ZoImageData::onZoomChanged);
}

void MyMainWindow::connectCanvas(ImageView* pane) {
  ZoImage* canvas = pane->canvas;
  // A click on the picture takes the keyboard from a number box; the canvas passes every key on
  // to the window.
  canvas->setFocusPolicy(Qt::ClickFocus);
  connect(canvas, &ZoImage::drawAlphaLine, this, &MyMainWindow::drawAlphaLine);
  connect(canvas, &ZoImage::drawAlphaFlood, this, &MyMainWindow::drawAlphaFlood);
  connect(canvas, &ZoImage::viewRectChanged, navView, &NavView::displayImageRect);
  connect(canvas, &ZoImage::brushModeChanged, this, &MyMainWindow::doBrushModeChange);
  connect(canvas, &ZoImage::setRoi, this, &MyMainWindow::doSelection);
  connect(canvas, &ZoImage::pickFgColorAt, this, &MyMainWindow::setFgColorPicked);
  connect(canvas, &ZoImage::pickBgColorAt, this, &MyMainWindow::setBgColorPicked);
  connect(canvas, &ZoImage::viewRectChanged, this, &MyMainWindow::viewRectChanged);
  connect(canvas, &ZoImage::panStarted, this, &MyMainWindow::onPanStarted);
  connect(canvas, &ZoImage::panCompleted, this, &MyMainWindow::onPanCompleted);
  // The canvas's own renders of what it shows, in its pane's view mode.
  canvas->rectRenderer = [this, canvas](const QRect& r) {
    const int active = activePane;
    setActiveView(canvas->viewId);
    imageData->renderViewNow(r);
    setActiveView(active);
  };
  canvas->sampleRenderer = [this, canvas](const QVector<int>& xs, const QVector<int>& ys,
                                          QImage& out) {
    const int active = activePane;
    setActiveView(canvas->viewId);
    imageData->renderSamples(xs, ys, out);
    setActiveView(active);
  };
}

void MyMainWindow::updateStatusTip(const QString& text) {
  statusTellsReset = false;
  QFont font;
  font.setItalic(true);
  statusTipLabel->setFont(font);
  statusTipLabel->setText(text);
}

void MyMainWindow::clearStatusTip() {
  statusTellsReset = false;
  statusTipLabel->clear();
}

bool MyMainWindow::event(QEvent* event) {
  // Straight to the generic widget handling, past the main window's own.
  return QWidget::event(event);
}

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Shortcut) {
    // Esc is CANCEL's shortcut, but while What's This mode, a menu or popup or a mouse drag is
    // under way it ends that and nothing else.
    if (watched == cancelButton && escapeEndsMode()) return true;
    // A button's key acts at once: the button's own shortcut handling clicks it only after its
    // press animation, so a click on the canvas right after a tool's letter (or after Ctrl+Z), or
    // a slow event pass on a large picture, would still meet the previous tool or map.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
      if (button->isEnabled()) button->click();
      return true;
    }
  }
  if (event->type() == QEvent::ToolTip) {
    const zo::prefs::CheckedSettings settings;
    if (!settings->value(QStringLiteral("ENABLE_TOOLTIP"), 1).toBool()) return true;
  }
  return QObject::eventFilter(watched, event);
}

bool MyMainWindow::escapeEndsMode() {
  if (QWhatsThis::inWhatsThisMode()) {
    QWhatsThis::leaveWhatsThisMode();
    return true;
  }
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    return true;
  }
  // A drag (a stroke, a selection, a pan, a slider) goes on to its release.
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

void MyMainWindow::closeEvent(QCloseEvent* event) {
  if (closeAllowed)
    event->accept();
  else
    event->ignore();
}
