// The window tools in the main window over the real engine: the navigator in its holder, shown
// the visible part the canvases report.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "nav_view.h"
#include "zo_image.h"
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

}  // namespace
