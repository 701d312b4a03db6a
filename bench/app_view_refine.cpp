// app_view_bench refine: what a user of a 24 MP photo waits for, through the application's own
// file run (see app_view_bench.cpp for the command line and the lines printed).
#include "app_view_refine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_view.h"
#include "my_main_window.h"
#include "run_modes.h"
#include "view_refresh.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_startup.h"

namespace {

// The photo the fault was seen on: 5840 x 4110 pixels, LZW.
constexpr int kW = 5840, kH = 4110;

double msSince(const QElapsedTimer& t)
{
  return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Writes `picture` (RGB) as an 8-bit RGB TIFF with LZW compression, the way cameras' and
// editors' exports usually come.
bool writeLzwTiff(const QImage& picture, const QString& path)
{
  TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  bool ok = true;
  for (int y = 0; y < picture.height() && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uchar*>(picture.constScanLine(y)), uint32_t(y), 0) >= 0;
  TIFFClose(tif);
  return ok;
}

// The document's map values of a trimap byte: 255 keep, 0 cut, anything else compute.
uchar mapValue(uchar trimap)
{
  return trimap == 255 ? 255 : (trimap == 0 ? 1 : 126);
}

// The point of `slider` at the middle of its handle when it shows `value`.
QPoint handleCentre(QSlider* slider, int value)
{
  QStyleOptionSlider opt;
  opt.initFrom(slider);
  opt.subControls = QStyle::SC_None;
  opt.activeSubControls = QStyle::SC_None;
  opt.orientation = slider->orientation();
  opt.maximum = slider->maximum();
  opt.minimum = slider->minimum();
  opt.tickPosition = slider->tickPosition();
  opt.tickInterval = slider->tickInterval();
  opt.upsideDown = slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
  opt.direction = slider->layoutDirection();
  opt.sliderPosition = value;
  opt.sliderValue = value;
  opt.singleStep = slider->singleStep();
  opt.pageStep = slider->pageStep();
  opt.rect = slider->rect();
  return slider->style()
      ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider)
      .center();
}

// The bench, played inside the file run's event loop.
class Bench {
 public:
  Bench(MyMainWindow& window, const QImage& trimap, double openMs)
      : window(window), trimap(trimap), openMs(openMs)
  {
  }

  void run();

 private:
  struct Layout {
    const char* name;
    int split;  // index into splitButtons
  };

  // Lets the window finish everything the last input asked for (renders included), then repaints
  // every pane, as the screen would show it.
  void settle();
  bool refreshPending() const;
  void report(const std::string& name, const std::vector<double>& times);
  void baselines();
  void compute();
  void dragSlider(const char* name, ZoSlider* slider, bool tracking, const std::vector<int>& values,
                  const std::string& where);
  void sliders(const std::string& where);
  void magicBrush();
  void ok();

  MyMainWindow& window;
  const QImage& trimap;
  double openMs;
  double fullRenderMs = 0;
  bool recovered = false;
};

bool Bench::refreshPending() const
{
  return window.viewRefresh && window.viewRefresh->pendingModes() != 0;
}

void Bench::settle()
{
  QCoreApplication::processEvents();
  while (refreshPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < window.paneCount; ++i) window.panes[i]->canvas->repaint();
}

void Bench::report(const std::string& name, const std::vector<double>& times)
{
  const double m = median(times);
  const double worst = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
  std::printf("STEP %s median_ms=%.1f max_ms=%.1f median_ratio=%.3f\n", name.c_str(), m, worst,
              fullRenderMs > 0 ? m / fullRenderMs : 0.0);
  std::fflush(stdout);
}

// The same run's yardsticks: a whole-picture render of the Keep view through the document (what
// every refinement step cost before the window rendered only what it shows), and a copy of the
// whole picture (the machine's memory speed at the moment).
void Bench::baselines()
{
  std::vector<double> renders, copies;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer t;
    t.start();
    QRect whole(0, 0, kW, kH);
    const int mode = window.imageData->viewMode;
    window.imageData->viewMode = 3;
    window.imageData->renderViewNow(whole);
    window.imageData->viewMode = mode;
    renders.push_back(msSince(t));
    t.restart();
    QImage copy = window.imageData->sharedImage->copy();
    copies.push_back(msSince(t));
  }
  fullRenderMs = median(renders);
  std::printf("BASE whole_render_ms=%.1f picture_copy_ms=%.1f\n", fullRenderMs, median(copies));
  std::fflush(stdout);
}

void Bench::compute()
{
  QImage* map = window.imageData->mapImage.get();
  for (int y = 0; y < kH; ++y) {
    uchar* row = map->scanLine(y);
    const uchar* t = trimap.constScanLine(y);
    for (int x = 0; x < kW; ++x) row[x] = mapValue(t[x]);
  }
  QRect whole;
  window.imageData->requestUpdate(whole);
  QElapsedTimer t;
  t.start();
  window.computeClicked();
  settle();
  std::printf("COMPUTE ms=%.0f computed=%d\n", msSince(t), gZoLib_p->computed ? 1 : 0);
  std::fflush(stdout);
}

void Bench::dragSlider(const char* name, ZoSlider* slider, bool tracking,
                       const std::vector<int>& values, const std::string& where)
{
  QSlider* s = slider->slider;
  std::vector<double> times;
  int missed = 0;
  if (tracking) {
    // One press on the handle, then each value is one move of the held handle.
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, handleCentre(s, s->value()));
    settle();
    for (int v : values) {
      const QPoint to = handleCentre(s, v);
      QElapsedTimer t;
      t.start();
      QTest::mouseMove(s, to);
      settle();
      times.push_back(msSince(t));
      if (s->value() != v) ++missed;
    }
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, handleCentre(s, s->value()));
    settle();
  } else {
    // The value reaches the window on release: each value is a press, a move and the timed
    // release. Recovery's first positive value recovers the colours (an engine run): timed alone.
    for (int v : values) {
      QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, handleCentre(s, s->value()));
      QTest::mouseMove(s, handleCentre(s, v));
      QElapsedTimer t;
      t.start();
      QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, handleCentre(s, v));
      settle();
      const double ms = msSince(t);
      if (s->value() != v) ++missed;
      if (slider == window.recoverySlider && !recovered && v > 0) {
        recovered = true;
        std::printf("RECOVERY first_ms=%.0f\n", ms);
        continue;
      }
      times.push_back(ms);
    }
  }
  if (missed) std::printf("NOTE %s_%s: %d drags ended off their value\n", name, where.c_str(), missed);
  report(std::string(name) + "_" + where, times);
}

void Bench::sliders(const std::string& where)
{
  dragSlider("hardness", window.hardnessSlider, true, {1, 2, 30, -20, -21, 0}, where);
  dragSlider("strength", window.strengthSlider, true, {1, 2, 30, 31, 60, 0}, where);
  dragSlider("shift", window.edgeShiftSlider, true, {1, 2, 5, -3, -4, 0}, where);
  dragSlider("recovery", window.recoverySlider, false, {20, 21, 40, 60, 100, 50}, where);
  dragSlider("desaturation", window.desaturationSlider, false, {1, 2, 30, 60, 100, 0}, where);
}

// A compute-brush stroke across the edge of the kept area at Fit, in one pane, with the Magic
// Brush on: the time from the release (the end of the stroke) until the pane shows the local
// compute's result, and from the press until the pane shows the stroke's first dot.
void Bench::magicBrush()
{
  ZoImage* canvas = window.panes[0]->canvas;
  if (!canvas->autoCompute && window.magicBrushToggle) window.magicBrushToggle->click();
  const int y = kH / 2;
  const uchar* row = trimap.constScanLine(y);
  int edge = kW / 2;
  for (int x = 1; x < kW; ++x)
    if ((row[x] == 255) != (row[x - 1] == 255)) {
      edge = x;
      break;
    }
  canvas->mouseMode = ZoImage::MM_BRUSH;
  canvas->tmValue = 2;
  canvas->setLineWidth(12);
  auto device = [canvas](int ix, int iy) {
    return canvas->transformFromImageToDeviceCoordinates(QPointF(ix + 0.5, iy + 0.5)).toPoint();
  };
  const int from = std::max(0, edge - 120), to = std::min(kW - 1, edge + 120);
  QElapsedTimer t;
  t.start();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, device(from, y));
  settle();
  const double pressMs = msSince(t);
  for (int x = from; x <= to; x += 20) QTest::mouseMove(canvas, device(x, y));
  t.restart();
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, device(to, y));
  settle();
  const double resultMs = msSince(t);
  std::printf("STEP magic_press_fit_one median_ms=%.1f max_ms=%.1f\n", pressMs, pressMs);
  std::printf("STEP magic_result_fit_one median_ms=%.1f max_ms=%.1f\n", resultMs, resultMs);
  std::fflush(stdout);
}

void Bench::ok()
{
  QElapsedTimer t;
  t.start();
  window.okClicked();
  std::printf("OK write_ms=%.0f exit_status=%d\n", msSince(t), window.exitStatus);
  std::fflush(stdout);
}

void Bench::run()
{
  std::printf("OPEN ms=%.0f\n", openMs);
  std::fflush(stdout);
  window.showNormal();
  window.resize(1600, 1000);
  settle();
  window.viewButtons[3]->click();  // Keep over the checkerboard
  settle();
  compute();
  baselines();

  const Layout layouts[2] = {{"one", 0}, {"four", 2}};
  for (const Layout& layout : layouts) {
    window.splitButtons[layout.split]->click();
    settle();
    window.zoomFit();
    settle();
    sliders(std::string("fit_") + layout.name);
    window.zoom100();
    settle();
    sliders(std::string("100_") + layout.name);
  }
  window.splitButtons[0]->click();
  window.zoomFit();
  settle();
  magicBrush();
  ok();
}

}  // namespace

int runRefineBench(int argc, char** argv, const char* photoPath, const char* trimapPath)
{
  const QImage photo(QString::fromLocal8Bit(photoPath));
  const QImage trimapSmall(QString::fromLocal8Bit(trimapPath));
  if (photo.isNull() || trimapSmall.isNull()) {
    std::printf("SKIP the photo or its trimap is not there: %s %s\n", photoPath, trimapPath);
    return 0;
  }
  QTemporaryDir folder;
  if (!folder.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  ZOApp app(qtArgc, argv);
  (void)argc;

  const QString path = folder.path() + QStringLiteral("/photo.tif");
  const QImage large = photo.convertToFormat(QImage::Format_RGB888)
                           .scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage trimap = trimapSmall.convertToFormat(QImage::Format_Grayscale8)
                            .scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (!writeLzwTiff(large, path)) {
    std::printf("SKIP could not write %s\n", path.toLocal8Bit().constData());
    return 2;
  }

  // A message box would wait for a click: each one is printed and closed.
  QTimer modalCloser;
  QObject::connect(&modalCloser, &QTimer::timeout, &app, []() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || qobject_cast<QProgressDialog*>(modal)) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal))
      std::printf("MODAL %s\n", box->text().toLocal8Bit().constData());
    modal->close();
  });
  modalCloser.start(50);

  ZoRunHooks hooks;
  hooks.arguments = {QStringLiteral("app_view_bench"), QStringLiteral("file"), path};
  QElapsedTimer open;
  std::unique_ptr<Bench> bench;
  hooks.windowShown = [&](MyMainWindow& window) {
    QTimer::singleShot(0, &window, [&]() {
      for (int i = 0; i < window.paneCount; ++i) window.panes[i]->canvas->repaint();
      bench = std::make_unique<Bench>(window, trimap, msSince(open));
      bench->run();
    });
  };
  open.start();
  const int status = zoMain(app, {QStringLiteral(ZO_APP_ENGINE_DIR)}, hooks);
  std::printf("RUN exit=%d\n", status);
  return status == 0 ? 0 : 1;
}
