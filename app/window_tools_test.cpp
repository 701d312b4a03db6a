// The window tools in the main window over the real engine: the navigator in its holder, shown
// the visible part the canvases report; the compute run with its progress bar and busy state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QToolButton>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "nav_view.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"

namespace {

// A 40 x 30 run: the left half of the picture blue with map 0, the right half orange with 255.
struct WindowRun {
  static constexpr int w = 40, h = 30, argbBpl = w * 4 + 8, maskBpl = w + 3;
  WindowRun()
  {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool left = x < w / 2;
        uchar* p = &argb[size_t(y) * argbBpl + size_t(x) * 4];
        p[0] = left ? 200 : 30;
        p[1] = left ? 40 : 140;
        p[2] = left ? 20 : 240;
        p[3] = 255;
        mask[size_t(y) * maskBpl + x] = left ? 0 : 255;
      }
    }
    zoTestUseRealEngine();
    gZoLib_p->computed = false;
    window = std::make_unique<MyMainWindow>(w, h, argb.data(), argbBpl, mask.data(), maskBpl);
    window->show();
  }
  std::vector<uchar> argb = std::vector<uchar>(size_t(argbBpl) * h, 0);
  std::vector<uchar> mask = std::vector<uchar>(size_t(maskBpl) * h, 0);
  std::unique_ptr<MyMainWindow> window;
};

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

}  // namespace
