// The window tools in the main window over the real engine: the navigator in its holder, shown
// the visible part the canvases report; the compute run with its progress bar and busy state;
// the refinement sliders, their renders and the number boxes' Return.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QGroupBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QAction>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "nav_view.h"
#include "view_refresh.h"
#include "window_run.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"

namespace {

using WindowRun = ZoTestWindowRun;

TEST(NavViewWindowTest, NavigatorShowsTheInputPictureAndFollowsTheCanvas)
{
  WindowRun run;
  NavView* nav = run.window->navView;
  ASSERT_NE(nav, nullptr);
  EXPECT_TRUE(run.window->leftPanel->isAncestorOf(nav));
  EXPECT_TRUE(nav->isVisible());
  EXPECT_DOUBLE_EQ(nav->scale, 5.0);
  EXPECT_EQ(nav->thumbnail->size(), QSize(200, 151));
  EXPECT_FALSE(nav->whatsThis().isEmpty());

  // The thumbnail shows the picture's colours: blue on the left, orange on the right.
  const QImage shown = nav->label->pixmap().toImage();
  const QRgb left = shown.pixel(40, 75), right = shown.pixel(160, 75);
  EXPECT_GT(qBlue(left), 150);
  EXPECT_LT(qRed(left), 60);
  EXPECT_GT(qRed(right), 200);
  EXPECT_LT(qBlue(right), 60);

  // A canvas reports its visible part: the red frame moves there.
  QRect visible(QPoint(10, 10), QPoint(29, 19));
  emit run.window->panes[0]->canvas->viewRectChanged(visible, 0);
  EXPECT_EQ(nav->viewRect, QRect(QPoint(50, 50), QPoint(145, 95)));
}

TEST(ComputeRunWindowTest, ProgressBarFollowsTheRunAndAlwaysEnds)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  QProgressBar* bar = w.progressBar;
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isHidden());

  // The engine's script: the range is taken at the first call only.
  w.doProgressProc(250000, 1000000);
  EXPECT_TRUE(w.progressShown);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->maximum(), 1000000);
  EXPECT_EQ(bar->value(), 250000);
  w.doProgressProc(500000, 1000000);
  EXPECT_EQ(bar->value(), 500000);
  w.doProgressProc(100, 100);
  EXPECT_FALSE(w.progressShown);
  EXPECT_TRUE(bar->isHidden());

  // A total of 0 shows and hides the bar in one call.
  w.doProgressProc(0, 0);
  EXPECT_FALSE(w.progressShown);
  EXPECT_TRUE(bar->isHidden());

  // A run that fails before its end (a high-quality recovery) leaves no bar nor its range.
  w.computeStarted(1);
  w.doProgressProc(300, 1000);
  EXPECT_FALSE(bar->isHidden());
  w.computeFailed(1);
  EXPECT_FALSE(w.progressShown);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_FALSE(w.computing);
  w.doProgressProc(10, 50);
  EXPECT_EQ(bar->maximum(), 50);
  w.doProgressProc(50, 50);
}

TEST(ComputeRunWindowTest, NothingEditsOrEndsTheRunWhileComputing)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  const std::vector<uchar> mapBefore = run.mask;
  w.computeStarted(0);
  EXPECT_TRUE(w.computing);
  EXPECT_EQ(w.panes[0]->canvas->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(w.cursor().shape(), Qt::BusyCursor);

  // A stroke and a fill from the canvas, a compute, OK and Cancel: all return.
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint a(5, 5), b(30, 20);
  emit canvas->drawAlphaLine(a, b, 3, 1, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(b, b, -1, 1, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaFlood(a, 1);
  const bool computedBefore = gZoLib_p->computed;
  w.computeClicked();
  w.okClicked();
  w.cancelClicked();
  EXPECT_EQ(run.mask, mapBefore);
  EXPECT_EQ(gZoLib_p->computed, computedBefore);
  EXPECT_EQ(w.exitStatus, -1);
  EXPECT_TRUE(w.isVisible());

  w.computeCompleted(0);
  EXPECT_FALSE(w.computing);
  EXPECT_NE(w.panes[0]->canvas->cursor().shape(), Qt::BusyCursor);
  // Edits reach the document again.
  emit canvas->drawAlphaLine(a, b, 3, 1, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(b, b, -1, 1, ZoImage::MM_BRUSH);
  EXPECT_NE(run.mask, mapBefore);
}

TEST(ComputeRunWindowTest, FirstComputeShowsTheMaskAndRestoresTheTools)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  // A COMPUTE band down the middle between the cut and keep halves.
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint top(20, 0), bottom(20, WindowRun::h - 1);
  emit canvas->drawAlphaLine(top, bottom, 3, 2, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  ASSERT_EQ(w.viewGroup->checkedId(), 1);
  std::vector<int> started, completed;
  QObject::connect(w.imageData, &ZoImageData::computeStarted,
                   [&](int cmd) { started.push_back(cmd); });
  QObject::connect(w.imageData, &ZoImageData::computeCompleted,
                   [&](int cmd) { completed.push_back(cmd); });

  w.computeClicked();
  EXPECT_EQ(started, std::vector<int>{0});
  EXPECT_EQ(completed, std::vector<int>{0});
  EXPECT_TRUE(gZoLib_p->computed);
  EXPECT_TRUE(w.maskComputed);
  EXPECT_FALSE(w.computing);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);  // the single Trimap pane now shows the mask
  EXPECT_TRUE(w.statusTipLabel->text().isEmpty());
  EXPECT_TRUE(w.progressBar->isHidden());
  EXPECT_NE(canvas->cursor().shape(), Qt::BusyCursor);
  EXPECT_NE(w.cursor().shape(), Qt::BusyCursor);

  // A second compute: no first-compute steps again.
  w.viewButtons[1]->click();
  w.computeClicked();
  EXPECT_EQ(completed, (std::vector<int>{0, 0}));
  EXPECT_EQ(w.viewGroup->checkedId(), 1);
}

struct RefineCase {
  int hardness, strength;
  bool strengthFirst;
  int bindingHigh, bindingLow, docHigh, docLow;
  float gain;
};

TEST(RefinementWindowTest, HardnessAndStrengthGiveBothThresholdPairsAndTheGain)
{
  const RefineCase cases[] = {
      {40, 0, false, 215, 20, 215, 20, 0.0f},   {100, 0, false, 155, 50, 155, 50, 0.0f},
      {-30, 0, false, 255, 0, 255, 0, 0.3f},    {-100, 0, false, 255, 0, 255, 0, 1.0f},
      {40, 30, false, 215, 20, 185, 0, 0.0f},   {0, 100, false, 255, 0, 155, 0, 0.0f},
      {40, 30, true, 215, 20, 185, 0, 0.0f},  // a Hardness move keeps the Strength applied
  };
  for (const RefineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hardness << " " << c.strength << " " << c.strengthFirst);
    // The binding outlives the windows of this process: start each from its own defaults.
    zoTestUseRealEngine();
    gZoLib_p->trimapHigh = 255;
    gZoLib_p->trimapLow = 0;
    WindowRun run;
    MyMainWindow& w = *run.window;
    if (c.strengthFirst) w.strengthSlider->updateSlider(c.strength);
    w.hardnessSlider->updateSlider(c.hardness);
    if (!c.strengthFirst) w.strengthSlider->updateSlider(c.strength);
    EXPECT_EQ(gZoLib_p->trimapHigh, c.bindingHigh);
    EXPECT_EQ(gZoLib_p->trimapLow, c.bindingLow);
    EXPECT_EQ(w.imageData->thresholdHigh, c.docHigh);
    EXPECT_EQ(w.imageData->thresholdLow, c.docLow);
    EXPECT_FLOAT_EQ(w.imageData->edgeGain, c.gain);
  }
  WindowRun run;
  run.window->edgeShiftSlider->updateSlider(-10);
  EXPECT_EQ(run.window->imageData->edgeShift, -10);
  // Desaturation reaches the document though no pane shows Keep.
  run.window->desaturationSlider->updateSlider(25);
  EXPECT_EQ(run.window->imageData->satLevel, 25);
  gZoLib_p->trimapHigh = 255;
  gZoLib_p->trimapLow = 0;
}

// The whole picture of `w`'s document rendered in `mode` into a fresh image.
QImage renderedNow(MyMainWindow& w, int mode)
{
  QImage image(WindowRun::w, WindowRun::h, QImage::Format_ARGB32);
  image.fill(0);
  QImage* saved = w.imageData->viewImage;
  const int savedMode = w.imageData->viewMode;
  w.imageData->viewImage = &image;
  w.imageData->viewMode = mode;
  QRect whole(0, 0, WindowRun::w, WindowRun::h);
  w.imageData->makeViewImage(whole);
  w.imageData->viewImage = saved;
  w.imageData->viewMode = savedMode;
  return image;
}

TEST(ViewRefreshWindowTest, MovesOfOnePassRenderOnceAfterItWithTheLastValues)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  // A COMPUTE band, whose mask values the thresholds stretch.
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint top(20, 0), bottom(20, WindowRun::h - 1);
  emit canvas->drawAlphaLine(top, bottom, 4, 2, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  QCoreApplication::sendPostedEvents();

  // The single pane shows the trimap, which reads no threshold: nothing renders.
  const QImage trimap = w.viewImages[0]->copy();
  for (int v = 10; v <= 50; v += 10) w.hardnessSlider->updateSlider(v);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(*w.viewImages[0], trimap);

  // The pane shows the mask: five moves render once, after the pass, with the last values.
  w.paneViewModes[0] = 5;
  w.imageData->viewMode = 5;
  const QImage before = renderedNow(w, 5);
  *w.viewImages[0] = before.copy();
  for (int v = -10; v >= -50; v -= 10) w.hardnessSlider->updateSlider(v);
  EXPECT_EQ(*w.viewImages[0], before);
  QCoreApplication::sendPostedEvents();
  const QImage expected = renderedNow(w, 5);
  EXPECT_NE(expected, before);
  EXPECT_EQ(*w.viewImages[0], expected);

  // During a run the moves wait; they render once the run has ended.
  w.computeStarted(0);
  w.edgeShiftSlider->updateSlider(3);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(*w.viewImages[0], expected);
  w.computeCompleted(0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(*w.viewImages[0], renderedNow(w, 5));
  EXPECT_NE(*w.viewImages[0], expected);
  gZoLib_p->trimapHigh = 255;
  gZoLib_p->trimapLow = 0;
}

// Posted from inside the engine's progress callback (its event pass lets them through): a
// resize, a stroke, a Return, an OK and a refinement move start no engine work and end nothing
// during the run; the refinement renders once after it. The callbacks arrive on the UI thread.
TEST(ComputeRunWindowTest, EventsPostedInsideTheCallbackWaitForTheRunsEnd)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint top(20, 0), bottom(20, WindowRun::h - 1);
  emit canvas->drawAlphaLine(top, bottom, 3, 2, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  w.computeClicked();
  // The pane shows the mask, rendered now.
  w.paneViewModes[0] = 5;
  w.imageData->viewMode = 5;
  QCoreApplication::sendPostedEvents();
  *w.viewImages[0] = renderedNow(w, 5);
  const QImage shownBefore = w.viewImages[0]->copy();

  int starts = 0;
  QObject::connect(w.imageData, &ZoImageData::computeStarted, [&](int) { ++starts; });
  int callbacks = 0, offThread = 0, ranInside = 0;
  std::vector<uchar> mapAtFirstCall, mapInside;
  QImage shownInside;
  bool visibleInside = false;
  int exitInside = 0;
  const QSize sizeBefore = w.size();
  QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int) {
    if (!w.computing) return;
    ++callbacks;
    if (QThread::currentThread() != w.thread()) ++offThread;
    if (callbacks != 1) return;
    mapAtFirstCall = run.mask;
    // Run by the callback's own event pass.
    QTimer::singleShot(0, &w, [&] {
      ++ranInside;
      w.resize(sizeBefore + QSize(40, 30));
      QPoint from(2, 2), to(12, 12);
      emit canvas->drawAlphaLine(from, to, 3, 1, ZoImage::MM_BRUSH);
      emit canvas->drawAlphaLine(to, to, -1, 1, ZoImage::MM_BRUSH);
      QTest::keyClick(&w, Qt::Key_Return);
      w.okButton->click();
      w.edgeShiftSlider->updateSlider(4);
      QCoreApplication::sendPostedEvents();
      shownInside = w.viewImages[0]->copy();
      mapInside = run.mask;
      visibleInside = w.isVisible();
      exitInside = w.exitStatus;
    });
  });

  w.computeClicked();
  ASSERT_GE(callbacks, 1) << "the engine reported no progress";
  EXPECT_EQ(offThread, 0);
  ASSERT_EQ(ranInside, 1);
  EXPECT_EQ(starts, 1);               // Return started no second compute
  EXPECT_EQ(mapInside, mapAtFirstCall);  // the stroke edited nothing
  EXPECT_EQ(shownInside, shownBefore);  // nothing rendered during the run
  EXPECT_TRUE(visibleInside);           // OK ended nothing
  EXPECT_EQ(exitInside, -1);
  EXPECT_FALSE(w.computing);

  // After the run: the held refinement renders once, with the new shift; the stroke was dropped.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(w.viewRefresh->pendingModes(), 0u);
  EXPECT_EQ(*w.viewImages[0], renderedNow(w, 5));
  EXPECT_NE(*w.viewImages[0], shownBefore);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.exitStatus, -1);
}

TEST(RefinementWindowTest, ReturnInANumberBoxConfirmsAndNeverComputes)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.refinementGroup->show();
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint top(20, 0), bottom(20, WindowRun::h - 1);
  emit canvas->drawAlphaLine(top, bottom, 4, 2, ZoImage::MM_BRUSH);
  emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  int runs = 0;
  QObject::connect(w.imageData, &ZoImageData::computeStarted, [&](int) { ++runs; });
  QLineEdit* box = w.strengthSlider->valueEdit;
  box->setFocus();
  ASSERT_TRUE(box->hasFocus());
  box->selectAll();
  QTest::keyClicks(box, "30");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(runs, 0);
  EXPECT_DOUBLE_EQ(w.strengthSlider->value, 30);
  EXPECT_EQ(w.strengthSlider->slider->value(), 30);
  EXPECT_EQ(w.imageData->thresholdHigh, 225);

  // Return elsewhere is COMPUTE MASK (the button's shortcut clicks it after its press animation).
  w.computeButton->setFocus();
  QTest::keyClick(w.computeButton, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 60000));
  EXPECT_EQ(runs, 1);
}

// A tool button clicked in the window: the canvas's mouse mode, brush mode and trimap value, the
// window's tool and the status tip.
struct ToolClickCase {
  const char* name;
  int tool;
  int mouseMode, brushMode, code;
  const char* tip;
};

class ToolPanelWindowTest : public testing::TestWithParam<ToolClickCase> {};

TEST_P(ToolPanelWindowTest, ToolButtonSetsTheCanvas)
{
  const ToolClickCase& c = GetParam();
  WindowRun run;
  MyMainWindow& w = *run.window;
  ASSERT_NE(w.toolButtons[c.tool], nullptr);
  // A colour brush's button lies on its own page: show it first, as the tab would.
  w.brushTabs[c.tool == 8 ? 2 : (c.tool >= 9 ? 1 : 0)]->click();
  w.toolButtons[c.tool]->click();
  ZoImage* canvas = w.panes[0]->canvas;
  EXPECT_EQ(w.currentTool, c.tool);
  EXPECT_TRUE(w.toolButtons[c.tool]->isChecked());
  EXPECT_EQ(canvas->mouseMode, c.mouseMode);
  EXPECT_EQ(canvas->brushMode, c.brushMode);
  EXPECT_EQ(canvas->tmValue, c.code);
  EXPECT_EQ(w.mouseMode, c.mouseMode);
  EXPECT_EQ(w.brushValue, c.code);
  EXPECT_EQ(canvas->lineWidth, 24);  // brush size 50, no size stored
  EXPECT_EQ(w.statusTipLabel->text(), QString::fromLatin1(c.tip));
}

// From the start (COMPUTE brush, paint, value 2): fills and selection keep the brush mode, the
// selection and the hand keep the trimap value.
const ToolClickCase kToolClicks[] = {
    {"keep", 0, 1, 0, 1, "Brush over the area that you want to keep. "},
    {"cut", 1, 1, 0, 0, "Brush over the area that you want to cut. "},
    {"compute", 2, 1, 0, 2, "Brush over the area that you want to compute. "},
    {"fill_keep", 3, 2, 0, 1, "Fill over the area that you want to keep. "},
    {"fill_cut", 4, 2, 0, 0, "Fill over the area that you want to cut. "},
    {"fill_compute", 5, 2, 0, 2, "Fill over the area that you want to compute. "},
    {"selection", 6, 3, 0, 2, "Make a selection of a rectangle area. "},
    {"hand", 7, 4, 0, 2, "Pan image by moving the mouse while hold down the left button. "},
    {"dual", 8, 6, 1, 3, "Pick a foreground color"},
    {"foreground", 9, 7, 1, 2, "Pick a foreground color"},
    {"background", 10, 8, 2, 2, "Pick a background color"},
};
INSTANTIATE_TEST_SUITE_P(ToolPanel, ToolPanelWindowTest, testing::ValuesIn(kToolClicks),
                         [](const testing::TestParamInfo<ToolClickCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(ToolPanelWindowTest, StartStateAndBrushSize)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  EXPECT_TRUE(w.toolButtons[2]->isChecked());
  EXPECT_EQ(w.brushStack->currentIndex(), 0);
  EXPECT_TRUE(w.brushTabs[0]->isChecked());
  EXPECT_FALSE(w.magicBrushRow->isVisible());
  EXPECT_FALSE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(canvas->lineWidth, 24);  // brush size 50, no size stored
  EXPECT_EQ(w.toolGroup->buttons().size(), 11);
  for (int id = 0; id < 11; ++id) EXPECT_EQ(w.toolGroup->id(w.toolButtons[id]), id);
  // Sizes to radii; the slider never goes below 1, so the radius never below 0.
  for (auto [size, radius] : {std::pair{1, 0}, {2, 0}, {3, 1}, {50, 24}, {255, 127}, {-5, 0}}) {
    w.brushSizeSlider->updateSlider(size);
    EXPECT_EQ(canvas->lineWidth, radius) << size;
  }
  // The bracket keys step the size: 5 from 10 up, 5 from 15 down, then 1 from 10 down.
  w.brushSizeSlider->updateSlider(10);
  QTest::keyClick(&w, Qt::Key_BracketRight);
  EXPECT_EQ(w.brushSizeSlider->slider->value(), 15);
  QTest::keyClick(&w, Qt::Key_BracketLeft);
  QTest::keyClick(&w, Qt::Key_BracketLeft);
  EXPECT_EQ(w.brushSizeSlider->slider->value(), 9);
  EXPECT_EQ(canvas->lineWidth, 4);
}

TEST(ToolPanelWindowTest, TabsSelectTheirDefaultTool)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  w.brushTabs[2]->click();
  EXPECT_EQ(w.brushStack->currentIndex(), 2);
  EXPECT_EQ(w.currentTool, 8);
  EXPECT_EQ(canvas->mouseMode, ZoImage::MM_HAIR_BRUSH);
  w.brushTabs[1]->click();
  EXPECT_EQ(w.brushStack->currentIndex(), 1);
  EXPECT_EQ(w.currentTool, 9);
  EXPECT_TRUE(w.toolButtons[9]->isChecked());
  w.brushTabs[0]->click();
  EXPECT_EQ(w.currentTool, 2);
  EXPECT_EQ(canvas->tmValue, 2);
}

// The tool letters on every page: the letter's page first (its default tool), then the letter's
// tool. S on the Primary page ends on the Background Brush.
TEST(ToolPanelWindowTest, LettersSwitchPageThenTool)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ZoImage* canvas = w.panes[0]->canvas;
  struct Letter {
    Qt::Key key;
    int tool, page, mouseMode;
  };
  const Letter kLetters[] = {{Qt::Key_S, 10, 1, 8}, {Qt::Key_Q, 0, 0, 1}, {Qt::Key_Z, 8, 2, 6},
                             {Qt::Key_A, 9, 1, 7}, {Qt::Key_E, 2, 0, 1}, {Qt::Key_W, 1, 0, 1},
                             {Qt::Key_A, 9, 1, 7}, {Qt::Key_S, 10, 1, 8}};
  for (const Letter& l : kLetters) {
    QTest::keyClick(&w, l.key);
    // A letter whose button is shown is that button's shortcut, clicked after its animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.currentTool == l.tool; }, 60000)) << l.tool;
    EXPECT_EQ(w.brushStack->currentIndex(), l.page) << l.tool;
    EXPECT_EQ(w.currentTool, l.tool);
    EXPECT_TRUE(w.toolButtons[l.tool]->isChecked()) << l.tool;
    EXPECT_EQ(canvas->mouseMode, l.mouseMode) << l.tool;
    if (l.tool == 10) {
      EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Pick a background color"));
    }
  }
}

// A canvas stepping its colour brush: the window follows with the step's tip.
TEST(ToolPanelWindowTest, CanvasBrushStepReachesTheWindow)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  w.brushTabs[2]->click();
  ZoImage* canvas = w.panes[0]->canvas;
  emit canvas->brushModeChanged(ZoImage::BM_PICK_BG, 3);
  EXPECT_EQ(w.brushMode, ZoImage::BM_PICK_BG);
  EXPECT_EQ(canvas->brushMode, ZoImage::BM_PICK_BG);
  EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Pick a background color"));
  emit canvas->brushModeChanged(ZoImage::BM_PAINT, 3);
  EXPECT_EQ(canvas->brushMode, ZoImage::BM_PAINT);
  EXPECT_EQ(w.statusTipLabel->text(),
            QStringLiteral("Brush out the object with specfied Foreground/Background color."));
}

// An edit on the Original view of the first pane: a stroke switches it to Trimap only while the
// setting ENABLE_BRUSH_ON_ORIGINAL is 0; a fill always does.
struct OriginalEditCase {
  const char* name;
  int setting;
  bool fill;
  int modeAfter;
};

class OriginalEditWindowTest : public testing::TestWithParam<OriginalEditCase> {};

TEST_P(OriginalEditWindowTest, EditOnOriginalSwitchesToTrimap)
{
  const OriginalEditCase& c = GetParam();
  QSettings().setValue(QStringLiteral("ENABLE_BRUSH_ON_ORIGINAL"), c.setting);
  WindowRun run;
  MyMainWindow& w = *run.window;
  w.paneViewModes[0] = 0;
  w.imageData->viewMode = 0;
  w.viewButtons[0]->setChecked(true);
  ZoImage* canvas = w.panes[0]->canvas;
  QPoint p(5, 5), q(8, 5);
  if (c.fill) {
    emit canvas->drawAlphaFlood(p, 2);
  } else {
    emit canvas->drawAlphaLine(p, q, 1, 2, ZoImage::MM_BRUSH);
  }
  EXPECT_EQ(w.paneViewModes[0], c.modeAfter);
  EXPECT_EQ(w.viewButtons[1]->isChecked(), c.modeAfter == 1);
  EXPECT_EQ(run.mask[size_t(5) * WindowRun::maskBpl + 6], 126);  // the edit reached the map
  if (c.modeAfter == 1) {
    // The pane shows the map's colours now: the compute mark is no longer the picture's blue.
    EXPECT_NE(w.viewImages[0]->pixel(6, 5), w.imageData->sharedImage->pixel(6, 5));
  }
  QSettings().remove(QStringLiteral("ENABLE_BRUSH_ON_ORIGINAL"));
}

const OriginalEditCase kOriginalEdits[] = {
    {"stroke_setting_0", 0, false, 1},
    {"stroke_setting_1", 1, false, 0},
    {"fill_setting_0", 0, true, 1},
    {"fill_setting_1", 1, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Edits, OriginalEditWindowTest, testing::ValuesIn(kOriginalEdits),
                         [](const testing::TestParamInfo<OriginalEditCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(EditWindowTest, PicksByToolAndNoneOutsideThePicture)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  std::vector<QRgb> fg, bg, anchor;
  QObject::connect(&w, &MyMainWindow::fgColorPicked, [&](QRgb& c) { fg.push_back(c); });
  QObject::connect(&w, &MyMainWindow::bgColorPicked, [&](QRgb& c) { bg.push_back(c); });
  QObject::connect(&w, &MyMainWindow::anchorColorPicked, [&](QRgb& c) { anchor.push_back(c); });
  const QRgb blue = qRgb(20, 40, 200), orange = qRgb(240, 140, 30);
  const QRgb fgSwatch = w.fgColorLabel->pixmap().toImage().pixel(16, 16);

  // Dual Color Brush: swatches and the document's colours.
  w.brushTabs[2]->click();
  QPoint left(3, 3), right(30, 3);
  emit canvas->pickFgColorAt(left);
  emit canvas->pickBgColorAt(right);
  ASSERT_EQ(fg.size(), 1u);
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(fg[0] | 0xff000000u, blue);
  EXPECT_EQ(bg[0] | 0xff000000u, orange);
  EXPECT_EQ(w.fgColorLabel->pixmap().toImage().pixel(16, 16), blue);
  EXPECT_EQ(w.bgColorLabel->pixmap().toImage().pixel(16, 16), orange);
  EXPECT_TRUE(anchor.empty());

  // Foreground Brush: the anchor colour, no swatch; a background pick sends nothing.
  w.brushTabs[1]->click();
  emit canvas->pickFgColorAt(right);
  emit canvas->pickBgColorAt(left);
  ASSERT_EQ(anchor.size(), 1u);
  EXPECT_EQ(anchor[0] | 0xff000000u, orange);
  EXPECT_EQ(w.fgColorLabel->pixmap().toImage().pixel(16, 16), blue);
  EXPECT_EQ(fg.size(), 1u);
  // Background Brush: the anchor from a background pick.
  w.toolButtons[10]->click();
  emit canvas->pickBgColorAt(left);
  ASSERT_EQ(anchor.size(), 2u);
  EXPECT_EQ(anchor[1] | 0xff000000u, blue);

  // Points outside the picture: nothing read, nothing sent, under every colour brush.
  for (int tab : {2, 1}) {
    w.brushTabs[tab]->click();
    for (QPoint out : {QPoint(-1, 3), QPoint(WindowRun::w, 3), QPoint(3, WindowRun::h),
                       QPoint(3, -7)}) {
      emit canvas->pickFgColorAt(out);
      emit canvas->pickBgColorAt(out);
    }
  }
  EXPECT_EQ(fg.size(), 1u);
  EXPECT_EQ(bg.size(), 1u);
  EXPECT_EQ(anchor.size(), 2u);
  EXPECT_NE(fgSwatch, blue);

  // The colour range reaches the document.
  w.colorRangeSlider->updateSlider(33);
  EXPECT_EQ(w.imageData->colorRange, 33);
}

// A reset while the Dual Color Brush waits for its foreground pick, after a compute turned the
// Magic Brush on: the COMPUTE brush is current and paints COMPUTE, every switch is off again.
TEST(EditWindowTest, ResetWhileTheDualBrushWaits)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  w.magicBrushRow->show();
  w.magicBrushToggle->click();
  ASSERT_EQ(canvas->autoCompute, 1);
  w.refinementGroup->show();
  gZoLib_p->computed = true;
  w.brushTabs[2]->click();
  ASSERT_EQ(canvas->brushMode, ZoImage::BM_PICK_FG);

  w.resetActions[0]->trigger();
  EXPECT_EQ(w.currentTool, 2);
  EXPECT_TRUE(w.toolButtons[2]->isChecked());
  EXPECT_FALSE(w.toolButtons[8]->isChecked());
  EXPECT_EQ(canvas->mouseMode, ZoImage::MM_BRUSH);
  EXPECT_EQ(canvas->brushMode, ZoImage::BM_PAINT);
  EXPECT_EQ(canvas->tmValue, 2);
  EXPECT_EQ(canvas->autoCompute, 0);
  EXPECT_FALSE(gZoLib_p->computed);
  EXPECT_FALSE(w.refinementGroup->isVisible());
  EXPECT_FALSE(w.magicBrushRow->isVisible());
  EXPECT_FALSE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Reset the trimap to KEEP. "));
  for (int y = 0; y < WindowRun::h; ++y)
    for (int x = 0; x < WindowRun::w; ++x)
      ASSERT_EQ(run.mask[size_t(y) * WindowRun::maskBpl + x], 255) << x << "," << y;

  // A drag now paints COMPUTE.
  QPoint p(4, 4), q(10, 4);
  emit canvas->drawAlphaLine(p, q, 1, canvas->tmValue, canvas->mouseMode);
  EXPECT_EQ(run.mask[size_t(4) * WindowRun::maskBpl + 7], 126);

  // CUT and COMPUTE, their tips; an id outside 0..2 changes nothing.
  w.resetActions[1]->trigger();
  EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Reset the trimap to CUT. "));
  EXPECT_EQ(run.mask[0], 1);
  w.resetActions[2]->trigger();
  EXPECT_EQ(w.statusTipLabel->text(), QStringLiteral("Reset the trimap to Unknown. "));
  EXPECT_EQ(run.mask[0], 126);
  w.toolButtons[4]->click();
  w.fillAllButtonClicked(3);
  w.fillAllButtonClicked(-1);
  EXPECT_EQ(w.currentTool, 4);
  EXPECT_EQ(run.mask[0], 126);
}

// The selection tool's rectangle: the document, the navigator and the canvas; a rectangle of 3
// pixels or less is the whole picture; under another tool nothing changes.
TEST(EditWindowTest, SelectionReachesDocumentNavigatorAndCanvas)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ZoImage* canvas = w.panes[0]->canvas;
  w.toolButtons[6]->click();
  QRect r(5, 6, 10, 12);
  emit canvas->setRoi(r);
  EXPECT_EQ(w.imageData->roi, QRect(5, 6, 10, 12));
  EXPECT_EQ(canvas->selection, QRect(5, 6, 10, 12));
  EXPECT_FALSE(w.navView->roiRect.isNull());
  QRect none;
  emit canvas->setRoi(none);
  EXPECT_EQ(w.imageData->roi, QRect(0, 0, WindowRun::w, WindowRun::h));
  EXPECT_EQ(canvas->selection, QRect(0, 0, WindowRun::w, WindowRun::h));

  w.toolButtons[2]->click();
  QRect other(1, 1, 8, 8);
  emit canvas->setRoi(other);
  EXPECT_EQ(w.imageData->roi, QRect(0, 0, WindowRun::w, WindowRun::h));
}

// Sticky mode: the stored setting reaches the canvas at start, the slot changes it later.
TEST(ToolPanelWindowTest, StickySettingReachesTheCanvas)
{
  for (bool sticky : {false, true}) {
    QSettings().setValue(QStringLiteral("ENABLE_STICKYMODE"), sticky);
    WindowRun run;
    EXPECT_EQ(run.window->panes[0]->canvas->stickyMode, sticky);
    run.window->setStickyMode(!sticky);
    EXPECT_EQ(run.window->panes[0]->canvas->stickyMode, !sticky);
  }
  QSettings().remove(QStringLiteral("ENABLE_STICKYMODE"));
}

}  // namespace
