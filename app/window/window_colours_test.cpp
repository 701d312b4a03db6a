// The colour controls in the main window over the real engine: the Recovery preview follows its
// control at every zoom in every pane, and OK writes the colours the Keep view shows, in a file
// run and, handed to the filter plug-in's merge, in a host run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QToolButton>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_app.h"
#include "zo_final_colours.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"

namespace {

// A picture larger than the preview, 2400 x 1600: a red-brown subject on the right over a blue
// background on the left, mixed across a ramp of 64 columns in the middle. The map is a host's
// mask: 0 (cut) left of the ramp, 255 (keep) right of it, the band to compute (126) over the ramp
// and 16 columns each side.
struct ColoursRun {
  static constexpr int w = 2400, h = 1600, rampLeft = 1168, ramp = 64;
  ColoursRun()
  {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double a = x < rampLeft ? 0.0 : x >= rampLeft + ramp ? 1.0 : (x - rampLeft) / 64.0;
        uchar* p = &argb[(size_t(y) * w + x) * 4];
        p[0] = uchar(a * 40 + (1 - a) * 220 + (y & 7));  // blue
        p[1] = uchar(a * 90 + (1 - a) * 120);             // green
        p[2] = uchar(a * 200 + (1 - a) * 30 + (x & 3));   // red
        p[3] = 255;
        mask[size_t(y) * w + x] = x < rampLeft - 16 ? 0 : x >= rampLeft + ramp + 16 ? 255 : 126;
      }
    }
    original = argb;
    zoTestUseRealEngine();
    gZoLib_p->computed = false;
    window = std::make_unique<MyMainWindow>(w, h, argb.data(), w * 4, mask.data(), w);
    window->imageData->messageSeam = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->resize(1300, 900);
    window->show();
    QApplication::processEvents();
    ZOApp::instance()->setMainWindow(window.get());
    emit window->compute(0);
    QApplication::processEvents();
  }
  ~ColoursRun()
  {
    ZOApp::instance()->setMainWindow(nullptr);
    window->closeAllowed = true;
  }
  // What pane i shows on screen.
  QImage shown(int i) const
  {
    QApplication::processEvents();
    return window->panes[i]->canvas->grab().toImage();
  }

  std::vector<uchar> argb = std::vector<uchar>(size_t(w) * h * 4);
  std::vector<uchar> mask = std::vector<uchar>(size_t(w) * h);
  std::vector<uchar> original;
  std::unique_ptr<MyMainWindow> window;
};

int changedPixels(const QImage& a, const QImage& b)
{
  if (a.size() != b.size()) return -1;
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
  return changed;
}

// Recovery moved from 0 to 100 and back changes what every pane in the Keep view shows, at Fit
// (below 50 % for this picture) and at 25 %, 33 % and 50 %, in one pane and in two.
TEST(WindowColours, RecoveryPreviewFollowsItsControlAtEveryZoom)
{
  ColoursRun run;
  MyMainWindow& window = *run.window;
  ASSERT_TRUE(gZoLib_p->computed);
  struct Zoom {
    const char* name;
    void (MyMainWindow::*apply)();
  };
  const Zoom zooms[] = {{"Fit", &MyMainWindow::zoomFit},
                        {"25%", &MyMainWindow::zoom25},
                        {"33%", &MyMainWindow::zoom33},
                        {"50%", &MyMainWindow::zoom50}};
  for (const int panes : {1, 2}) {
    if (panes == 2) window.splitButtons[1]->click();
    for (const Zoom& zoom : zooms) {
      SCOPED_TRACE(std::string(zoom.name) + ", panes " + std::to_string(panes));
      (window.*zoom.apply)();
      if (std::string(zoom.name) == "Fit") {
        ASSERT_LT(window.panes[0]->canvas->zoom, 0.5);
      }
      window.recoverySlider->updateSlider(0.0);
      // Every pane in the Keep view (id 3 of the view buttons).
      window.previewButtonClicked(3);
      if (window.paneCount > 1) window.preview2ButtonClicked(3);
      std::vector<QImage> before;
      for (int i = 0; i < window.paneCount; ++i) before.push_back(run.shown(i));
      window.recoverySlider->updateSlider(100.0);
      for (int i = 0; i < window.paneCount; ++i)
        EXPECT_GT(changedPixels(before[size_t(i)], run.shown(i)), 0) << "pane " << i;
      window.recoverySlider->updateSlider(0.0);
      for (int i = 0; i < window.paneCount; ++i)
        EXPECT_EQ(changedPixels(before[size_t(i)], run.shown(i)), 0) << "pane " << i;
    }
  }
}

// Desaturation 1 and 100 change no pixel whose final mask lies outside the soft band (5 to
// 250), transparent and opaque alike: not in the Keep view and not in the picture OK writes.
TEST(WindowColours, DesaturationKeepsEveryPixelOutsideTheSoftBand)
{
  for (const int level : {1, 100}) {
    SCOPED_TRACE(level);
    ColoursRun run;
    MyMainWindow& window = *run.window;
    ASSERT_TRUE(gZoLib_p->computed);
    window.previewButtonClicked(3);
    QApplication::processEvents();
    const QImage plain = window.viewImages[0]->copy();
    window.desaturationSlider->updateSlider(level);
    QApplication::processEvents();
    const QImage desaturated = window.viewImages[0]->copy();
    QImage mask = window.imageData->mapImage->convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(1, zoMakeFinalMask(mask, window.imageData->maskShaping()));

    window.okClicked();
    ASSERT_EQ(0, window.exitStatus);
    int outside = 0;
    int changedInView = 0;
    for (int y = 0; y < ColoursRun::h; ++y) {
      for (int x = 0; x < ColoursRun::w; ++x) {
        const int k = mask.constScanLine(y)[x];
        ASSERT_EQ(k, run.mask[size_t(y) * ColoursRun::w + x]) << x << "," << y;
        const bool soft = k >= 5 && k <= 250;
        changedInView += plain.pixel(x, y) != desaturated.pixel(x, y);
        if (soft) continue;
        ++outside;
        ASSERT_EQ(plain.pixel(x, y), desaturated.pixel(x, y)) << x << "," << y;
        const size_t at = (size_t(y) * ColoursRun::w + x) * 4;
        for (size_t b = at; b < at + 4; ++b) ASSERT_EQ(run.original[b], run.argb[b]) << x << "," << y;
      }
    }
    EXPECT_GT(outside, ColoursRun::w * ColoursRun::h / 2);
    if (level == 100) {
      EXPECT_GT(changedInView, 0);
    }
  }
}

// An OK whose photo cannot be written, with Recovery and Desaturation set: the writer is handed
// the final colours, and once it fails the picture holds its colours from before OK again, byte
// for byte, inside the band and outside it, as does the map; the next OK hands the same colours.
TEST(WindowColours, AnUnkeptResultPutsThePictureBack)
{
  ColoursRun run;
  MyMainWindow& window = *run.window;
  ASSERT_TRUE(gZoLib_p->computed);
  window.recoverySlider->updateSlider(80.0);
  window.desaturationSlider->updateSlider(40);
  QApplication::processEvents();
  const std::vector<uchar> before = run.argb;
  const std::vector<uchar> mapBefore = run.mask;
  std::vector<std::vector<uchar>> handed;
  bool keep = false;
  window.resultWriter = [&](QString* failure) {
    handed.push_back(run.argb);
    if (!keep) *failure = QStringLiteral("/tmp/p.tif: No space left on device");
    return keep;
  };
  zoWhenModal([](QWidget* modal) { modal->close(); });
  window.okClicked();
  ASSERT_EQ(1u, handed.size());
  EXPECT_EQ(-1, window.exitStatus);
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += handed[0][i] != before[i];
  EXPECT_GT(changed, size_t(ColoursRun::h) * ColoursRun::ramp);
  EXPECT_TRUE(before == run.argb);
  EXPECT_TRUE(mapBefore == run.mask);

  keep = true;
  window.okClicked();
  ASSERT_EQ(2u, handed.size());
  EXPECT_EQ(0, window.exitStatus);
  EXPECT_TRUE(handed[0] == handed[1]);
}

}  // namespace
