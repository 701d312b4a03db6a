// Zoom and pan, split views and view modes in the main window over the real engine: the zoom
// commands, texts and actions, the wheel, the checkerboard renders, the Space key, the window's
// keys, the layouts one-two-four-two-one with their synchronised panes, and the view buttons.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "view_refresh.h"
#include "zo_slider.h"

namespace {

const QString kCurrentStyle =
    QStringLiteral("border: 0px;background-color: rgb(191,191,191);color: rgb(56,60,63);");
const QString kLeftStyle = QStringLiteral(
    "border: 1px solid rgb(64,67,69);background-color: rgb(91,97,100);color: rgb(221,221,221);");

// A 2000 x 1500 run, larger than the preview: the left half cut (map 0), the right half keep.
struct ViewsRun {
  static constexpr int w = 2000, h = 1500;
  ViewsRun()
  {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uchar* p = &argb[(size_t(y) * w + x) * 4];
        p[0] = 30;
        p[1] = uchar(x & 255);
        p[2] = uchar(y & 255);
        p[3] = 255;
        mask[size_t(y) * w + x] = x < w / 2 ? 0 : 255;
      }
    }
    zoTestUseRealEngine();
    gZoLib_p->computed = false;
    window = std::make_unique<MyMainWindow>(w, h, argb.data(), w * 4, mask.data(), w);
    window->imageData->messageSeam = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->resize(1300, 900);
    window->show();
    QApplication::processEvents();
    ZOApp::instance()->setMainWindow(window.get());
  }
  ~ViewsRun()
  {
    ZOApp::instance()->setMainWindow(nullptr);
    window->closeAllowed = true;
  }
  ZoImage* canvas(int i = 0) const { return window->panes[i]->canvas; }
  // Activates the window, for its shortcuts and the Space key.
  void activate()
  {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // A wheel event at window position pos with vertical delta dy (and horizontal dx).
  bool wheel(QPoint pos, int dy, int dx = 0)
  {
    QWheelEvent event(QPointF(pos), QPointF(window->mapToGlobal(pos)), QPoint(), QPoint(dx, dy),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    event.setAccepted(false);
    QApplication::sendEvent(window.get(), &event);
    return event.isAccepted();
  }
  QPoint previewCentre() const
  {
    QWidget* frame = window->previewFrame;
    return frame->mapTo(window.get(), frame->rect().center());
  }

  std::vector<uchar> argb = std::vector<uchar>(size_t(w) * h * 4);
  std::vector<uchar> mask = std::vector<uchar>(size_t(w) * h);
  std::unique_ptr<MyMainWindow> window;
};

TEST(ZoomWindowTest, LadderLevelsTextsAndActions)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  ZoImage* c = run.canvas();
  const double fit = c->getFitZoom();
  ASSERT_LT(fit, 0.6);
  EXPECT_DOUBLE_EQ(c->zoom, fit);
  EXPECT_EQ(w.zoomText, QStringLiteral("Fit"));
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("Fit"));
  EXPECT_FALSE(w.zoomFitAct->isEnabled());
  EXPECT_TRUE(w.zoom100Act->isEnabled());
  EXPECT_EQ(w.zoomToggleButton->size(), QSize(28, 25));
  EXPECT_EQ(w.zoomMenuButton->size(), QSize(63, 25));
  EXPECT_EQ(w.zoomToggleButton->toolTip(), QStringLiteral("Toggle Zoom In/Out"));
  EXPECT_EQ(w.zoomMenuButton->toolTip(), QStringLiteral("Zoom Options"));
  QStringList entries;
  for (QAction* a : w.zoomMenu->actions()) entries << a->text();
  EXPECT_EQ(entries, QStringList({"400%", "300%", "200%", "100%", "Fit", "50%"}));

  // The toggle at fit with the first text goes to 100 %, which is shown but not remembered.
  QTest::mouseClick(w.zoomToggleButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(c->zoom, 1.0);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("100%"));
  EXPECT_EQ(w.zoomText, QStringLiteral("Fit"));
  EXPECT_FALSE(w.zoom100Act->isEnabled());
  EXPECT_TRUE(w.zoomFitAct->isEnabled());
  EXPECT_FLOAT_EQ(w.imageData->zoom, 1.0f);

  // Up the ladder to 400 %, where zoom in stops.
  const struct {
    double zoom;
    const char* text;
  } up[] = {{2.0, "200%"}, {3.0, "300%"}, {4.0, "400%"}, {4.0, "400%"}};
  for (const auto& step : up) {
    w.zoomIn();
    EXPECT_DOUBLE_EQ(c->zoom, step.zoom);
    EXPECT_EQ(w.zoomMenuButton->text(), QLatin1String(step.text));
  }
  // Down again; the button names each level, while the level the toggle remembers is the last of
  // the menu's percentages reached.
  const struct {
    double zoom;
    const char* text;
  } down[] = {{3.0, "300%"}, {2.0, "200%"}, {1.0, "100%"}, {0.5, "50%"}};
  for (const auto& step : down) {
    w.zoomOut();
    EXPECT_DOUBLE_EQ(c->zoom, step.zoom);
    EXPECT_EQ(w.zoomMenuButton->text(), QLatin1String(step.text));
  }
  EXPECT_EQ(w.zoomText, QStringLiteral("50%"));
  EXPECT_FLOAT_EQ(w.imageData->zoom, 0.5f);

  // "200%" from the menu, then "Fit": the toggle goes back to 200 %.
  w.zoom200Act->trigger();
  EXPECT_DOUBLE_EQ(c->zoom, 2.0);
  w.zoomFitAct->trigger();
  EXPECT_DOUBLE_EQ(c->zoom, fit);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("Fit"));
  QTest::mouseClick(w.zoomToggleButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(c->zoom, 2.0);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("200%"));
  QTest::mouseClick(w.zoomToggleButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(c->zoom, fit);
}

TEST(ZoomWindowTest, KeysAndShortcuts)
{
  ViewsRun run;
  run.activate();
  MyMainWindow& w = *run.window;
  ZoImage* c = run.canvas();
  const double fit = c->getFitZoom();
  QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_DOUBLE_EQ(c->zoom, 1.0);
  QTest::keyClick(&w, Qt::Key_Equal);
  EXPECT_DOUBLE_EQ(c->zoom, 2.0);
  QTest::keyClick(&w, Qt::Key_Minus);
  QTest::keyClick(&w, Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(c->zoom, 0.5);
  QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(c->zoom, fit);
  // The bracket keys step the brush size by the size's own step.
  w.brushSizeSlider->updateSlider(100);
  QTest::keyClick(&w, Qt::Key_BracketRight);
  EXPECT_EQ(w.brushSizeSlider->slider->value(), 125);
  QTest::keyClick(&w, Qt::Key_BracketLeft);
  EXPECT_EQ(w.brushSizeSlider->slider->value(), 100);
  // Control+Z with nothing to undo chooses no tool.
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w.currentTool, 2);
}

TEST(ZoomWindowTest, WheelStepsPerNotchOverThePreviewOnly)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  ZoImage* c = run.canvas();
  const QPoint inside = run.previewCentre();
  w.zoom100();

  // With the setting off the wheel zooms nothing.
  EXPECT_FALSE(run.wheel(inside, 120));
  EXPECT_DOUBLE_EQ(c->zoom, 1.0);

  w.wheelZoomEnabled = true;
  EXPECT_TRUE(run.wheel(inside, 120));
  EXPECT_TRUE(run.wheel(inside, 120));
  EXPECT_NEAR(c->zoom, 1.2345679, 1e-6);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("123%"));
  EXPECT_FLOAT_EQ(w.imageData->zoom, float(c->zoom));

  // A horizontal scroll, small deltas that cancel, and a wheel outside the preview: nothing.
  run.wheel(inside, 0, 120);
  run.wheel(inside, -30);
  run.wheel(inside, 30);
  const QPoint outside = w.leftPanel->mapTo(&w, QPoint(5, 5));
  EXPECT_FALSE(run.wheel(outside, 120));
  EXPECT_NEAR(c->zoom, 1.2345679, 1e-6);
  // A touchpad's eight deltas of 15 make one notch, towards the user: out.
  for (int i = 0; i < 8; ++i) run.wheel(inside, -15);
  EXPECT_NEAR(c->zoom, 1.2345679 * 0.9, 1e-6);

  // At 400 % a notch in stays at 400 %, and says so.
  w.zoom400();
  run.wheel(inside, 120);
  EXPECT_DOUBLE_EQ(c->zoom, 4.0);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("400%"));
  EXPECT_FLOAT_EQ(w.imageData->zoom, 4.0f);
}

// Only the checkerboard behind Keep and Cut reads the zoom: a pane there is rendered again when
// the square size changes, and only then; a Trimap pane never. During a run nothing renders.
TEST(ZoomWindowTest, CheckerboardPanesRenderWhenTheirSquaresChange)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  QImage& view = *w.viewImages[0];
  const QRgb marker = qRgb(1, 2, 3);
  auto markedAfter = [&](void (MyMainWindow::*zoom)()) {
    view.setPixel(0, 0, marker);
    (w.*zoom)();
    QApplication::processEvents();
    return view.pixel(0, 0) == marker;
  };
  // The cut half's checkerboard: light squares near 255, dark ones near 160.
  auto light = [&](int x) { return qRed(view.pixel(x, 0)) > 200; };
  EXPECT_TRUE(markedAfter(&MyMainWindow::zoom100));  // Trimap
  EXPECT_TRUE(markedAfter(&MyMainWindow::zoom200));

  w.viewButtons[3]->click();  // Keep, at 200 %: squares of 4
  EXPECT_FALSE(light(4));
  EXPECT_TRUE(light(8));
  EXPECT_FALSE(markedAfter(&MyMainWindow::zoom100));  // 8
  EXPECT_TRUE(light(4));
  EXPECT_FALSE(light(8));
  EXPECT_FALSE(markedAfter(&MyMainWindow::zoom300));  // 3
  EXPECT_TRUE(markedAfter(&MyMainWindow::zoom400));   // still 3

  // During a run the render waits for its end.
  w.computeStarted(0);
  EXPECT_TRUE(markedAfter(&MyMainWindow::zoom100));
  w.computeFailed(0);
  QApplication::processEvents();
  EXPECT_NE(view.pixel(0, 0), marker);
  EXPECT_FALSE(light(8));
}

// The point of a slider at the middle of its handle when it shows `value`.
QPoint handleAt(QSlider* slider, int value)
{
  QStyleOptionSlider opt;
  opt.initFrom(slider);
  opt.orientation = slider->orientation();
  opt.minimum = slider->minimum();
  opt.maximum = slider->maximum();
  opt.sliderPosition = value;
  opt.sliderValue = value;
  opt.upsideDown = false;
  opt.rect = slider->rect();
  return slider->style()
      ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider)
      .center();
}

// On a picture the panes render themselves (a large render left to them), moves of a slider
// that arrive together render once, and every zoom shows the render of the last value: below
// 100 % each screen pixel is the whole picture's render at the image pixel under its centre,
// at 100 % the image pixel itself.
TEST(RefinementWindowTest, DragsShowTheLastValueAtEveryZoom)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  ZoImageData& doc = *w.imageData;
  doc.deferPixels = 1 << 16;
  // A soft map with computed values everywhere, keep and cut marks on two strips.
  for (int y = 0; y < run.h; ++y)
    for (int x = 0; x < run.w; ++x)
      run.mask[size_t(y) * run.w + x] =
          x < 40 ? 1 : (x >= run.w - 40 ? 255 : uchar((((x / 9) * 13 + (y / 7) * 29) % 250) & 0xFE));
  w.viewButtons[3]->click();  // Keep over the checkerboard
  w.refinementGroup->show();
  QApplication::processEvents();
  ZoImage* c = run.canvas();
  ASSERT_LT(c->zoom, 1.0);
  int sampleRenders = 0;
  const auto renderer = c->sampleRenderer;
  c->sampleRenderer = [&](const QVector<int>& xs, const QVector<int>& ys, QImage& out) {
    ++sampleRenders;
    renderer(xs, ys, out);
  };

  // The whole picture rendered at once in the pane's mode, with the document's current values.
  auto wholeRender = [&] {
    QImage reference(run.w, run.h, QImage::Format_ARGB32);
    const auto tracking = doc.viewTracking;
    QImage* view = doc.viewImage;
    doc.viewTracking = {};
    doc.viewImage = &reference;
    doc.renderViewNow(reference.rect());
    doc.viewImage = view;
    doc.viewTracking = tracking;
    return reference;
  };
  auto settle = [&] {
    QTRY_COMPARE(w.viewRefresh->pendingModes(), 0u);
    c->repaint();
  };
  // Screen pixels over the picture against the render, image pixel under each centre.
  auto differing = [&](const QImage& reference) {
    const QImage shot = c->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0, looked = 0;
    for (int v = 0; v < shot.height(); v += 7)
      for (int u = 0; u < shot.width(); u += 5) {
        const int x = int(std::floor((u + 0.5 - c->orig.x()) / c->zoom));
        const int y = int(std::floor((v + 0.5 - c->orig.y()) / c->zoom));
        if (x < 0 || y < 0 || x >= run.w || y >= run.h) continue;
        ++looked;
        count += (shot.pixel(u, v) & 0xFFFFFF) != (reference.pixel(x, y) & 0xFFFFFF);
      }
    EXPECT_GT(looked, 1000);
    return count;
  };

  const std::pair<ZoSlider*, std::vector<int>> drags[] = {
      {w.hardnessSlider, {10, 35, 60}},
      {w.hardnessSlider, {-20, -45}},
      {w.edgeShiftSlider, {2, 5}},
      {w.strengthSlider, {20, 40}}};
  const QImage before = wholeRender();
  for (const auto& [slider, values] : drags) {
    QSlider* s = slider->slider;
    sampleRenders = 0;
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, handleAt(s, s->value()));
    for (int v : values) QTest::mouseMove(s, handleAt(s, v));
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, handleAt(s, s->value()));
    EXPECT_EQ(s->value(), values.back());
    settle();
    EXPECT_EQ(sampleRenders, 1) << "moves of one pass render once";
    EXPECT_EQ(differing(wholeRender()), 0) << "at Fit, last value " << values.back();
  }
  EXPECT_NE(wholeRender(), before);  // the moves did change the view

  // Desaturation reaches the window on release.
  QSlider* d = w.desaturationSlider->slider;
  QTest::mousePress(d, Qt::LeftButton, Qt::NoModifier, handleAt(d, 0));
  QTest::mouseMove(d, handleAt(d, 70));
  QTest::mouseRelease(d, Qt::LeftButton, Qt::NoModifier, handleAt(d, 70));
  settle();
  EXPECT_EQ(doc.satLevel, d->value());
  EXPECT_EQ(differing(wholeRender()), 0) << "at Fit after Desaturation";

  // At 100 % the pane renders the image pixels it shows.
  w.zoom100();
  settle();
  EXPECT_EQ(differing(wholeRender()), 0) << "at 100 %";
  QSlider* h = w.hardnessSlider->slider;
  QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, handleAt(h, h->value()));
  QTest::mouseMove(h, handleAt(h, 25));
  QTest::mouseMove(h, handleAt(h, 50));
  QTest::mouseRelease(h, Qt::LeftButton, Qt::NoModifier, handleAt(h, 50));
  settle();
  EXPECT_EQ(differing(wholeRender()), 0) << "at 100 %, last value 50";
  // A pan shows the freshly rendered pixels it uncovers.
  QPoint offset(-300, -200);
  c->updateOrigPositionWithOffset(offset);
  settle();
  EXPECT_EQ(differing(wholeRender()), 0) << "at 100 % after a pan";
  // Back at Fit the pane shows the last render too.
  w.zoomFit();
  settle();
  EXPECT_EQ(differing(wholeRender()), 0) << "at Fit again";
}

TEST(SpaceKeyWindowTest, PansWhileHeldAndRestoresTheSelectionTool)
{
  ViewsRun run;
  run.activate();
  MyMainWindow& w = *run.window;
  w.doSplitView(1);
  w.toolButtons[6]->click();
  auto everyCanvas = [&](int mode, Qt::CursorShape shape) {
    for (int i = 0; i < w.paneCount; ++i) {
      EXPECT_EQ(run.canvas(i)->mouseMode, mode) << "pane " << i;
      EXPECT_EQ(run.canvas(i)->cursor().shape(), shape) << "pane " << i;
    }
  };
  everyCanvas(ZoImage::MM_SELECT, Qt::CrossCursor);
  QTest::keyPress(&w, Qt::Key_Space);
  everyCanvas(ZoImage::MM_PAN, Qt::OpenHandCursor);
  EXPECT_EQ(w.statusTipLabel->text(),
            QStringLiteral("Pan image by moving the mouse while hold down the space key. "));
  // A held key repeats release and press: nothing changes.
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                          true);
  QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
  QApplication::sendEvent(&w, &repeatRelease);
  everyCanvas(ZoImage::MM_PAN, Qt::OpenHandCursor);
  QApplication::sendEvent(&w, &repeatPress);
  QTest::keyRelease(&w, Qt::Key_Space);
  everyCanvas(ZoImage::MM_SELECT, Qt::CrossCursor);
  EXPECT_EQ(w.currentTool, 6);

  // Released during a pan drag, the pan stays until the next press and release.
  QTest::keyPress(&w, Qt::Key_Space);
  w.onPanStarted();
  QTest::keyRelease(&w, Qt::Key_Space);
  w.onPanCompleted();
  everyCanvas(ZoImage::MM_PAN, Qt::OpenHandCursor);
  QTest::keyPress(&w, Qt::Key_Space);
  QTest::keyRelease(&w, Qt::Key_Space);
  everyCanvas(ZoImage::MM_SELECT, Qt::CrossCursor);
}

TEST(SpaceKeyWindowTest, ModalDialogKeepsItsSpace)
{
  ViewsRun run;
  run.activate();
  MyMainWindow& w = *run.window;
  QDialog dialog(&w);
  auto* edit = new QLineEdit(&dialog);
  (new QVBoxLayout(&dialog))->addWidget(edit);
  QString typed;
  int modeDuring = -1;
  zoWhenModal([&](QWidget* modal) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(edit, Qt::Key_B);
    typed = edit->text();
    modeDuring = run.canvas()->mouseMode;
    modal->close();
  });
  dialog.exec();
  EXPECT_EQ(typed, QStringLiteral("a b"));
  EXPECT_EQ(modeDuring, ZoImage::MM_BRUSH);
  EXPECT_EQ(run.canvas()->mouseMode, ZoImage::MM_BRUSH);
}

TEST(SplitWindowTest, OneTwoFourTwoOne)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  auto cell = [&](int i) {
    int row = -1, column = -1, rs = 0, cs = 0;
    w.paneGrid->getItemPosition(w.paneGrid->indexOf(w.panes[i]), &row, &column, &rs, &cs);
    return QPoint(column, row);
  };
  auto enabled = [&] {
    return std::vector<bool>{w.splitButtons[0]->isEnabled(), w.splitButtons[1]->isEnabled(),
                             w.splitButtons[2]->isEnabled()};
  };
  auto secondRowShown = [&] { return !w.secondViewButtons[0]->isHidden(); };
  const QPoint keep(1500, 700), cut(300, 700);

  // Second row at creation: hidden, Mask styled current, nothing checked.
  EXPECT_FALSE(secondRowShown());
  EXPECT_EQ(w.secondViewButtons[2]->styleSheet(), kCurrentStyle);
  EXPECT_EQ(w.secondViewGroup->checkedId(), -1);

  w.zoom100();
  w.splitButtons[1]->click();
  QApplication::processEvents();
  ASSERT_EQ(w.paneCount, 2);
  EXPECT_EQ(cell(1), QPoint(1, 0));
  EXPECT_EQ(w.paneViewModes[1], 5);
  EXPECT_EQ(w.viewImages[1]->pixel(keep), qRgb(255, 255, 255));
  EXPECT_LT(qRed(w.viewImages[1]->pixel(cut)), 5);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(secondRowShown());
  EXPECT_TRUE(w.secondViewButtons[2]->isChecked());
  EXPECT_DOUBLE_EQ(run.canvas(1)->zoom, 1.0);
  EXPECT_EQ(run.canvas(1)->viewId, 1);
  EXPECT_EQ(w.activePane, 0);

  // The second row's Keep: the second pane becomes the target and shows Keep.
  w.secondViewButtons[3]->click();
  EXPECT_EQ(w.paneViewModes[1], 3);
  EXPECT_EQ(w.activePane, 1);
  EXPECT_EQ(w.imageData->viewMode, 3);
  EXPECT_FALSE(w.bgColorButton->isHidden());
  EXPECT_EQ(w.secondViewButtons[3]->styleSheet(), kCurrentStyle);
  EXPECT_EQ(w.secondViewButtons[2]->styleSheet(), kLeftStyle);

  w.splitButtons[2]->click();
  QApplication::processEvents();
  ASSERT_EQ(w.paneCount, 4);
  EXPECT_EQ(cell(1), QPoint(1, 0));
  EXPECT_EQ(cell(2), QPoint(0, 1));
  EXPECT_EQ(cell(3), QPoint(1, 1));
  EXPECT_EQ(std::vector<int>(w.paneViewModes, w.paneViewModes + 4), (std::vector<int>{1, 5, 0, 3}));
  EXPECT_EQ(w.viewImages[1]->pixel(keep), qRgb(255, 255, 255));  // Mask again
  EXPECT_EQ(w.viewImages[2]->pixel(keep), w.imageData->sharedImage->pixel(keep));
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(secondRowShown());
  EXPECT_FALSE(w.bgColorButton->isHidden());
  // Two Keep panes: a zoom that changes the checkerboard renders one and copies it to the other,
  // the same pixels as a render of its own.
  w.viewButtons[3]->click();
  w.zoom200();
  QApplication::processEvents();
  EXPECT_TRUE(*w.viewImages[0] == *w.viewImages[3]);
  const QImage copied = *w.viewImages[3];
  w.viewImages[3]->fill(Qt::red);
  w.imageData->viewImage = w.viewImages[3];
  QRect whole(0, 0, ViewsRun::w, ViewsRun::h);
  w.imageData->makeViewImage(whole);
  w.imageData->viewImage = w.viewImages[0];
  EXPECT_TRUE(*w.viewImages[3] == copied);
  EXPECT_LT(qRed(copied.pixel(4, 0)), 200);

  w.splitButtons[1]->click();
  ASSERT_EQ(w.paneCount, 2);
  EXPECT_EQ(w.panes[2], nullptr);
  EXPECT_EQ(w.panes[3], nullptr);
  EXPECT_EQ(w.viewImages[3], nullptr);

  w.splitButtons[0]->click();
  QApplication::processEvents();
  ASSERT_EQ(w.paneCount, 1);
  EXPECT_EQ(w.panes[1], nullptr);
  EXPECT_EQ(w.viewImages[1], nullptr);
  EXPECT_EQ(w.activePane, 0);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true}));
  EXPECT_FALSE(secondRowShown());
  EXPECT_FALSE(w.bgColorButton->isHidden());  // the first pane shows Keep
  w.viewButtons[1]->click();
  EXPECT_TRUE(w.bgColorButton->isHidden());
}

TEST(SplitWindowTest, NewPanesFollowAndPickOncePerPress)
{
  ViewsRun run;
  MyMainWindow& w = *run.window;
  // The Dual Color Brush waits for the foreground pick.
  w.toolButtons[8]->click();
  ASSERT_EQ(run.canvas()->brushMode, ZoImage::BM_PICK_FG);
  for (int id : {1, 0, 1}) w.splitButtons[id]->click();
  QApplication::processEvents();
  ASSERT_EQ(w.paneCount, 2);
  ZoImage* second = run.canvas(1);
  EXPECT_EQ(second->brushMode, ZoImage::BM_PICK_FG);
  EXPECT_EQ(second->mouseMode, ZoImage::MM_HAIR_BRUSH);

  int picks = 0, segments = 0;
  QObject::connect(&w, &MyMainWindow::fgColorPicked, [&](QRgb&) { ++picks; });
  const QPoint at = second->transformFromImageToDeviceCoordinates(QPoint(1200, 700));
  QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(picks, 1);
  // The pick stepped every canvas to the background pick; the next press picks once more.
  EXPECT_EQ(run.canvas(0)->brushMode, ZoImage::BM_PICK_BG);
  QObject::connect(&w, &MyMainWindow::bgColorPicked, [&](QRgb&) { ++segments; });
  QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(segments, 1);
  // A stroke on the new pane reaches the document once: one history step for its end.
  w.toolButtons[2]->click();
  int steps = 0;
  QObject::connect(w.imageData, &ZoImageData::historyStatusChange, [&](int) { ++steps; });
  QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(run.mask[size_t(700) * ViewsRun::w + 1200], 126);

  // Zoom and position follow the pane that changed.
  w.zoom200();
  EXPECT_DOUBLE_EQ(second->zoom, 2.0);
  EXPECT_EQ(second->orig, run.canvas(0)->orig);
  QPoint pan(-40, -30);
  second->updateOrigPositionWithOffset(pan);
  EXPECT_EQ(run.canvas(0)->orig, second->orig);
  EXPECT_DOUBLE_EQ(run.canvas(0)->zoom, 2.0);
}

TEST(ViewModesWindowTest, ButtonsChooseModesAndStyles)
{
  ViewsRun run;
  run.activate();
  MyMainWindow& w = *run.window;
  EXPECT_EQ(w.viewButtons[1]->styleSheet(), kCurrentStyle);
  // A button's shortcut clicks it with a short animation.
  QTest::keyClick(&w, Qt::Key_3, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.paneViewModes[0] == 5; }, 60000));
  EXPECT_EQ(w.imageData->viewMode, 5);
  EXPECT_EQ(w.currentViewId, 2);
  EXPECT_EQ(w.viewButtons[1]->styleSheet(), kLeftStyle);
  EXPECT_EQ(w.viewButtons[2]->styleSheet(), kCurrentStyle);
  EXPECT_EQ(w.viewImages[0]->pixel(1500, 700), qRgb(255, 255, 255));

  // Plain digits click the first row; Keep and Cut show the background-colour button.
  const struct {
    Qt::Key key;
    int mode;
    bool background;
  } keys[] = {{Qt::Key_4, 3, true}, {Qt::Key_5, 4, true}, {Qt::Key_1, 0, false},
              {Qt::Key_2, 1, false}};
  for (const auto& k : keys) {
    QTest::keyClick(&w, k.key);
    EXPECT_EQ(w.paneViewModes[0], k.mode);
    EXPECT_EQ(!w.bgColorButton->isHidden(), k.background) << k.mode;
  }
  // The current button again renders again.
  w.viewImages[0]->setPixel(0, 0, qRgb(1, 2, 3));
  w.viewButtons[1]->click();
  EXPECT_NE(w.viewImages[0]->pixel(0, 0), qRgb(1, 2, 3));
  EXPECT_EQ(w.viewButtons[1]->styleSheet(), kCurrentStyle);
}

TEST(ViewModesWindowTest, ControlDClearsTheSelectionUnderAnyTool)
{
  ViewsRun run;
  run.activate();
  MyMainWindow& w = *run.window;
  w.toolButtons[6]->click();
  QRect chosen(QPoint(100, 100), QPoint(400, 300));
  w.doSelection(chosen);
  ASSERT_EQ(w.imageData->roi, chosen);
  w.toolButtons[0]->click();
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(w.imageData->roi, QRect(0, 0, ViewsRun::w, ViewsRun::h));
  EXPECT_EQ(run.canvas()->selection.isNull() ||
                run.canvas()->selection == QRect(0, 0, ViewsRun::w, ViewsRun::h),
            true);
}

}  // namespace
