// Keys and states of the main window that must neither trap the user nor lose a mark, played
// through the window's own input path: Esc inside What's This mode, an open menu and a drag; a
// tool key followed by a click before any event is processed; undo and redo across a reset; the
// zoom from wherever the wheel left it, "50%" on a small photo and the fit kept on a resize; the
// keyboard after a number box; the zoom button naming the level; the status line after an undo
// and under a message.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWhatsThis>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "window_run.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zoom_math.h"

namespace {

// The window shown and active, for its shortcuts.
void activate(MyMainWindow& w)
{
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// A key as the keyboard sends it: to the window that has the focus (a popup while one is open),
// through the shortcuts first.
void press(MyMainWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
  QWindow* target = QGuiApplication::focusWindow();
  QTest::keyClick(target ? target : w.windowHandle(), key, modifiers);
}

// A COMPUTE stroke down image column x, by the mouse on the first canvas.
void strokeDown(MyMainWindow& w, int x, int h)
{
  ZoImage* canvas = w.panes[0]->canvas;
  auto at = [&](int y) {
    return canvas->mapTo(&w, canvas->transformFromImageToDeviceCoordinates(QPoint(x, y)));
  };
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at(0));
  QTest::mouseMove(w.windowHandle(), at(h / 2));
  QTest::mouseMove(w.windowHandle(), at(h - 1));
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at(h - 1));
}

// Esc while What's This mode, a menu or a drag is under way ends that and nothing else: the window
// stays open with every mark. A plain Esc cancels the run, as CANCEL's shortcut.
TEST(WindowTrapsTest, EscEndsTheModeNotTheRun)
{
  struct Mode {
    const char* name;
    std::function<void(MyMainWindow&)> enter;
    std::function<bool(MyMainWindow&)> active;
    std::function<void(MyMainWindow&)> leave;  // what the user does after Esc
  };
  const auto canvasPoint = [](MyMainWindow& w) {
    ZoImage* canvas = w.panes[0]->canvas;
    return canvas->mapTo(&w, canvas->transformFromImageToDeviceCoordinates(QPoint(30, 15)));
  };
  const Mode modes[] = {
      {"What's This", [](MyMainWindow& w) { w.whatsThisAction->trigger(); },
       [](MyMainWindow&) { return QWhatsThis::inWhatsThisMode(); }, [](MyMainWindow&) {}},
      {"open menu",
       [](MyMainWindow& w) {
         w.zoomMenu->popup(w.zoomMenuButton->mapToGlobal(QPoint(0, w.zoomMenuButton->height())));
         ASSERT_TRUE(QTest::qWaitForWindowExposed(w.zoomMenu));
       },
       [](MyMainWindow& w) { return w.zoomMenu->isVisible(); }, [](MyMainWindow&) {}},
      {"drag",
       [&](MyMainWindow& w) {
         QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, canvasPoint(w));
         QTest::mouseMove(w.windowHandle(), canvasPoint(w) + QPoint(0, 4));
       },
       [](MyMainWindow&) { return QGuiApplication::mouseButtons() != Qt::NoButton; },
       [&](MyMainWindow& w) {
         QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                             canvasPoint(w) + QPoint(0, 4));
       }},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    ZoTestWindowRun run;
    MyMainWindow& w = *run.window;
    activate(w);
    strokeDown(w, 10, ZoTestWindowRun::h);
    ASSERT_EQ(run.map(10, 5), 126);
    mode.enter(w);
    ASSERT_TRUE(mode.active(w));
    const std::vector<uchar> marks = run.mapBytes();
    press(w, Qt::Key_Escape);
    // A drag goes on to its release; the other modes end.
    EXPECT_EQ(mode.active(w), std::string(mode.name) == "drag");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.exitStatus, -1);
    EXPECT_EQ(run.mapBytes(), marks);
    mode.leave(w);
    EXPECT_FALSE(mode.active(w));
    EXPECT_EQ(run.map(10, 5), 126);
    activate(w);
    // Then a plain Esc cancels, as before.
    press(w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.exitStatus, 1);
  }
}

// A tool letter takes effect for the very next mouse event, even when no event is processed in
// between (a slow pass over a large picture): a fill key then a click fills, it paints no COMPUTE
// dot with the previous brush.
TEST(WindowTrapsTest, ToolKeyHoldsForTheNextClickOnALargePicture)
{
  constexpr int w = 3000, h = 2000;
  std::vector<uchar> argb(size_t(w) * h * 4, 90), mask(size_t(w) * h, 0);  // all cut
  zoTestUseRealEngine();
  MyMainWindow window(w, h, argb.data(), w * 4, mask.data(), w);
  window.imageData->messageSeam = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
  window.resize(1300, 900);
  window.show();
  activate(window);
  ASSERT_EQ(window.currentTool, 2);  // the COMPUTE brush
  ZoImage* canvas = window.panes[0]->canvas;
  const QPoint pixel(w / 2, h / 2);
  const QPoint at = canvas->mapTo(&window, canvas->transformFromImageToDeviceCoordinates(pixel));

  struct Key {
    Qt::Key key;
    int tool;
    uchar value;  // what a click of the tool leaves at the pixel
  };
  // R fills KEEP (on the Primary page, the letter is the button's own shortcut); Y fills COMPUTE.
  for (const Key& k : {Key{Qt::Key_R, 3, 255}, Key{Qt::Key_Y, 5, 126}}) {
    SCOPED_TRACE(int(k.key));
    QTest::keyClick(window.windowHandle(), k.key);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(window.currentTool, k.tool);
    EXPECT_EQ(mask[size_t(pixel.y()) * w + pixel.x()], k.value);
    // The fill reached the far corner too: no dot, a fill.
    EXPECT_EQ(mask[size_t(h - 1) * w + (w - 1)], k.value);
  }
  window.closeAllowed = true;
}

// Compute, then "Reset to CUT", then undo, redo and undo: each step brings back what the window
// showed with that map (the refinement group and the Magic Brush) and what OK does with it.
TEST(WindowTrapsTest, UndoAndRedoAcrossAResetKeepTheComputedState)
{
  ZoTestWindowRun run;
  MyMainWindow& w = *run.window;
  w.brushSizeSlider->updateSlider(7);
  activate(w);
  strokeDown(w, ZoTestWindowRun::w / 2, ZoTestWindowRun::h);
  w.computeClicked();
  ASSERT_TRUE(gZoLib_p->computed);
  const std::vector<uchar> computedMap = run.mapBytes();

  struct Step {
    const char* name;
    std::function<void()> act;
    bool computed;  // the refinement group, the Magic Brush row and switch, OK applying
  };
  const Step steps[] = {
      {"compute", [] {}, true},
      {"reset to CUT", [&] { w.resetActions[1]->trigger(); }, false},
      {"undo", [&] { w.undoButton->click(); }, true},
      {"redo", [&] { press(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }, false},
      {"undo", [&] { press(w, Qt::Key_Z, Qt::ControlModifier); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(!w.refinementGroup->isHidden(), step.computed);
    EXPECT_EQ(!w.magicBrushRow->isHidden(), step.computed);
    EXPECT_EQ(w.magicBrushToggle->isChecked(), step.computed);
    EXPECT_EQ(w.panes[0]->canvas->autoCompute, step.computed ? 1 : 0);
    EXPECT_EQ(gZoLib_p->computed, step.computed);
    EXPECT_EQ(run.mapBytes() == computedMap, step.computed);
    if (!step.computed) {
      // OK reminds the user to compute, and the run goes on.
      bool reminded = false;
      zoWhenModal([&](QWidget* modal) {
        reminded = qobject_cast<QMessageBox*>(modal) != nullptr;
        modal->close();
      });
      w.okButton->click();
      EXPECT_TRUE(reminded);
      EXPECT_TRUE(w.isVisible());
      activate(w);
    }
  }
  // At the end OK applies the computed mask (a reminder would wait for a click).
  ASSERT_TRUE(gZoLib_p->computed);
  w.okButton->click();
  EXPECT_EQ(w.exitStatus, 0);
  EXPECT_FALSE(w.isVisible());
}

// A 2000 x 1500 picture in a window of 1300 x 900 (fit zoom 1/2), wheel zoom on.
struct ZoomRun {
  static constexpr int w = 2000, h = 1500;
  ZoomRun()
  {
    zoTestUseRealEngine();
    window = std::make_unique<MyMainWindow>(w, h, argb.data(), w * 4, mask.data(), w);
    window->resize(1300, 900);
    window->show();
    QApplication::processEvents();
    window->wheelZoomEnabled = true;
  }
  ~ZoomRun() { window->closeAllowed = true; }
  ZoImage* canvas() const { return window->panes[0]->canvas; }
  void wheel(int notches)
  {
    QWidget* frame = window->previewFrame;
    const QPoint pos = frame->mapTo(window.get(), frame->rect().center());
    QWheelEvent event(QPointF(pos), QPointF(window->mapToGlobal(pos)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(window.get(), &event);
  }
  std::vector<uchar> argb = std::vector<uchar>(size_t(w) * h * 4, 128);
  std::vector<uchar> mask = std::vector<uchar>(size_t(w) * h, 255);
  std::unique_ptr<MyMainWindow> window;
};

// From a zoom the wheel left between two levels, each command reaches the ladder again: Ctrl+0
// and the menu's Fit the fit zoom, minus the level below, equals the level above.
TEST(WindowTrapsTest, ZoomCommandsLeadBackToTheLadderFromWheelZooms)
{
  ZoomRun run;
  MyMainWindow& w = *run.window;
  activate(w);
  ASSERT_DOUBLE_EQ(run.canvas()->getFitZoom(), 0.5);
  enum Command { CtrlZero, MenuFit, Minus, Equals };
  const struct {
    double level;  // reached from the menu first
    int notches;   // then the wheel: 1.0 + 2 is 1.23, 1.0 - 3 is 0.73, 2 + 1 is 2.22, 3 + 2 is 3.7
    Command command;
    double expected;
  } cases[] = {
      {1.0, 2, CtrlZero, 0.5}, {1.0, 2, MenuFit, 0.5}, {1.0, 2, Minus, 1.0},
      {1.0, 2, Equals, 2.0},   {1.0, -3, CtrlZero, 0.5}, {1.0, -3, Minus, 0.5},
      {1.0, -3, Equals, 1.0},  {2.0, 1, Minus, 2.0},    {2.0, 1, Equals, 3.0},
      {3.0, 2, Minus, 3.0},    {3.0, 2, Equals, 4.0},   {3.0, 2, MenuFit, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.notches << " " << int(c.command));
    if (c.level == 1.0) w.zoom100Act->trigger();
    if (c.level == 2.0) w.zoom200Act->trigger();
    if (c.level == 3.0) w.zoom300Act->trigger();
    ASSERT_DOUBLE_EQ(run.canvas()->zoom, c.level);
    run.wheel(c.notches);
    ASSERT_GT(std::abs(run.canvas()->zoom - c.level), 0.05);
    switch (c.command) {
      case CtrlZero:
        press(w, Qt::Key_0, Qt::ControlModifier);
        break;
      case MenuFit:
        w.zoomFitAct->trigger();
        break;
      case Minus:
        press(w, Qt::Key_Minus);
        break;
      case Equals:
        press(w, Qt::Key_Equal);
        break;
    }
    EXPECT_DOUBLE_EQ(run.canvas()->zoom, c.expected);
    EXPECT_FLOAT_EQ(w.imageData->zoom, float(c.expected));
  }
}

// On a photo smaller than the view "50%" shows it at half size.
TEST(WindowTrapsTest, FiftyPercentShowsASmallPhotoAtHalfSize)
{
  ZoTestWindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  ASSERT_DOUBLE_EQ(canvas->getFitZoom(), 1.0);
  w.zoom50Act->trigger();
  EXPECT_DOUBLE_EQ(canvas->zoom, 0.5);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("50%"));
  const QPoint corner = canvas->transformFromImageToDeviceCoordinates(
      QPoint(ZoTestWindowRun::w, ZoTestWindowRun::h));
  const QPoint origin = canvas->transformFromImageToDeviceCoordinates(QPoint(0, 0));
  EXPECT_EQ(corner - origin, QPoint(ZoTestWindowRun::w / 2, ZoTestWindowRun::h / 2));
  EXPECT_TRUE(w.zoomFitAct->isEnabled());
  w.zoomFitAct->trigger();
  EXPECT_DOUBLE_EQ(canvas->zoom, 1.0);
  EXPECT_EQ(w.zoomMenuButton->text(), QStringLiteral("Fit"));
  w.closeAllowed = true;
}

// While the zoom is Fit a resize of the window fits again; at another zoom it keeps the zoom.
TEST(WindowTrapsTest, ResizeAtFitFitsAgain)
{
  ZoomRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = run.canvas();
  const QSize usual = w.size();
  const QSize small = w.minimumSizeHint().expandedTo(w.minimumSize());
  auto resize = [&](QSize size) {
    w.resize(size);
    QApplication::processEvents();
  };
  // As the window opens, and after the menu's Fit.
  for (QAction* before : {static_cast<QAction*>(nullptr), w.zoom200Act}) {
    if (before) {
      before->trigger();
      w.zoomFitAct->trigger();
    }
    ASSERT_EQ(w.zoomMenuButton->text(), QStringLiteral("Fit"));
    resize(small);
    EXPECT_DOUBLE_EQ(canvas->zoom, canvas->getFitZoom());
    EXPECT_LT(canvas->zoom, 0.5);
    // The whole picture within the canvas.
    const QPoint corner = canvas->transformFromImageToDeviceCoordinates(QPoint(ZoomRun::w, ZoomRun::h));
    EXPECT_GE(canvas->orig.x(), 0);
    EXPECT_GE(canvas->orig.y(), 0);
    EXPECT_LE(corner.x(), canvas->width());
    EXPECT_LE(corner.y(), canvas->height());
    resize(usual);
    EXPECT_DOUBLE_EQ(canvas->zoom, 0.5);
  }
  w.zoom100Act->trigger();
  resize(small);
  EXPECT_DOUBLE_EQ(canvas->zoom, 1.0);
  resize(usual);
  EXPECT_DOUBLE_EQ(canvas->zoom, 1.0);
}

}  // namespace

// A number box gives the keyboard back to the window after Return and after a click on the
// picture: tool and view keys, the pane keys and Ctrl+Z (on the map) work again. Esc in a box
// being edited drops the entry and leaves the box; only the next Esc cancels the run.
TEST(WindowTrapsTest, ANumberBoxHandsTheKeyboardBackToTheWindow)
{
  ZoTestWindowRun run;
  MyMainWindow& w = *run.window;
  w.brushSizeSlider->updateSlider(7);
  w.resize(1300, 1000);
  activate(w);
  strokeDown(w, ZoTestWindowRun::w / 2, ZoTestWindowRun::h);
  w.computeClicked();
  ASSERT_TRUE(gZoLib_p->computed);
  QApplication::processEvents();
  ZoSlider* slider = w.desaturationSlider;
  QLineEdit* box = slider->valueEdit;
  ASSERT_TRUE(box->isVisible());
  const auto type = [&](const char* entry) {
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      box->mapTo(&w, box->rect().center()));
    ASSERT_TRUE(box->hasFocus());
    press(w, Qt::Key_A, Qt::ControlModifier);
    for (const char* c = entry; *c; ++c) press(w, Qt::Key(*c));
  };

  type("100");
  press(w, Qt::Key_Return);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_DOUBLE_EQ(slider->value, 100);
  EXPECT_EQ(slider->slider->value(), 100);
  press(w, Qt::Key_9);
  EXPECT_EQ(w.paneCount, 2);
  press(w, Qt::Key_8);
  EXPECT_EQ(w.paneCount, 1);
  press(w, Qt::Key_W);
  EXPECT_EQ(w.currentTool, 1);
  press(w, Qt::Key_1);
  EXPECT_EQ(w.viewGroup->checkedId(), 0);
  EXPECT_EQ(box->text(), QStringLiteral("100"));

  // A click on the picture takes the keyboard back and confirms the entry; Ctrl+Z then undoes
  // the click's CUT stroke, not the box's text.
  const std::vector<uchar> beforeClick = run.mapBytes();
  type("7");
  ZoImage* canvas = w.panes[0]->canvas;
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    canvas->mapTo(&w, canvas->transformFromImageToDeviceCoordinates(QPoint(5, 5))));
  EXPECT_FALSE(box->hasFocus());
  EXPECT_DOUBLE_EQ(slider->value, 7);
  EXPECT_EQ(slider->slider->value(), 7);
  ASSERT_NE(run.mapBytes(), beforeClick);
  press(w, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(run.mapBytes(), beforeClick);
  EXPECT_EQ(box->text(), QStringLiteral("7"));
  press(w, Qt::Key_E);
  EXPECT_EQ(w.currentTool, 2);

  // Esc drops the entry and leaves the box; the run goes on until the next Esc.
  type("55");
  EXPECT_DOUBLE_EQ(slider->value, 55);
  press(w, Qt::Key_Escape);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.exitStatus, -1);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_EQ(box->text(), QStringLiteral("7"));
  EXPECT_DOUBLE_EQ(slider->value, 7);
  EXPECT_EQ(slider->slider->value(), 7);
  press(w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.exitStatus, 1);
}

// On a picture whose fit zoom is below 1/4 the zoom button names every level that = and - reach,
// also below a "50%" once shown, and Ctrl+0 goes back to "Fit".
TEST(WindowTrapsTest, TheZoomButtonNamesTheLevelTheViewIsAt)
{
  constexpr int w = 5000, h = 3750;
  std::vector<uchar> argb(size_t(w) * h * 4, 90), mask(size_t(w) * h, 0);
  zoTestUseRealEngine();
  MyMainWindow window(w, h, argb.data(), w * 4, mask.data(), w);
  window.resize(1300, 900);
  window.show();
  activate(window);
  ZoImage* canvas = window.panes[0]->canvas;
  const double fit = canvas->getFitZoom();
  ASSERT_LT(fit, 0.249);
  EXPECT_EQ(window.zoomMenuButton->text(), QStringLiteral("Fit"));

  struct Level {
    double zoom;
    const char* text;
  };
  const Level ladder[] = {{1.0 / 6, "17%"}, {0.2, "20%"},  {0.25, "25%"},
                          {1.0 / 3, "33%"}, {0.5, "50%"}, {1.0, "100%"}};
  std::vector<Level> above;
  for (const Level& level : ladder)
    if (level.zoom > fit + 0.001) above.push_back(level);
  for (const Level& level : above) {
    SCOPED_TRACE(level.text);
    press(window, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(canvas->zoom, level.zoom);
    EXPECT_EQ(window.zoomMenuButton->text(), QLatin1String(level.text));
  }
  for (int i = int(above.size()) - 2; i >= 0; --i) {
    SCOPED_TRACE(above[size_t(i)].text);
    press(window, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(canvas->zoom, above[size_t(i)].zoom);
    EXPECT_EQ(window.zoomMenuButton->text(), QLatin1String(above[size_t(i)].text));
  }
  // The fit zoom reached by a step is named as a level; "Fit" is the command's.
  press(window, Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(canvas->zoom, fit);
  EXPECT_EQ(window.zoomMenuButton->text(), zoom_math::percentText(fit));
  press(window, Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(canvas->zoom, fit);
  EXPECT_EQ(window.zoomMenuButton->text(), QStringLiteral("Fit"));

  press(window, Qt::Key_Equal);
  press(window, Qt::Key_Equal);
  EXPECT_EQ(window.zoomMenuButton->text(), QLatin1String(above[1].text));
  press(window, Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(canvas->zoom, fit);
  EXPECT_EQ(window.zoomMenuButton->text(), QStringLiteral("Fit"));
  window.closeAllowed = true;
}

// The status line follows what the window shows: a reset's tip goes with an undo of the reset,
// and "Computing ..." is gone when the "Cannot Compute" message shows.
TEST(WindowTrapsTest, TheStatusLineDoesNotOutliveItsState)
{
  ZoTestWindowRun run;
  MyMainWindow& w = *run.window;
  activate(w);
  w.resetActions[1]->trigger();
  EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Reset the trimap to CUT. "));
  press(w, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(w.statusTipLabel->text().isEmpty()) << w.statusTipLabel->text().toStdString();
  w.closeAllowed = true;

  // A map of CUT and COMPUTE only: the compute cannot run. The window's own message box.
  constexpr int width = 40, height = 30;
  std::vector<uchar> argb(size_t(width) * height * 4, 90), mask(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y) mask[size_t(y) * width + 20] = 128;
  MyMainWindow plain(width, height, argb.data(), width * 4, mask.data(), width);
  plain.show();
  activate(plain);
  QString shownWithBox = QStringLiteral("(no box)");
  QString boxText;
  zoWhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    boxText = box->text();
    shownWithBox = plain.statusTipLabel->text();
    box->accept();
  });
  press(plain, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxText.isEmpty(); }, 60000));
  EXPECT_TRUE(boxText.contains(QStringLiteral("Cannot Compute"))) << boxText.toStdString();
  EXPECT_TRUE(shownWithBox.isEmpty()) << shownWithBox.toStdString();
  EXPECT_TRUE(plain.statusTipLabel->text().isEmpty());
  plain.closeAllowed = true;
}
