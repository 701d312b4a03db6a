// app_view_bench: how long the main window takes to answer the refinement controls, a zoom step
// or a pan step, and to open a photo.
//
//   app_view_bench refine [photo trimap]
//   app_view_bench zoom [--plain] [photo]
//   app_view_bench open [--rounds N] WITH WITHOUT ...   (app_view_open.h)
//
// Offscreen, over the real engine.
//
// refine: what the user of a 24 MP photo waits for. The photo (by default the first photo of the
// shared alpha-matting set and its first trimap; the bench says SKIP and ends with status 0 when
// they are not there) is scaled to 5840 x 4110 and written as an LZW TIFF, which the
// application's own file run opens in a 1600 x 1000 window with the Keep view over the
// checkerboard. The trimap goes into the map and the window computes the mask. Then, in one pane
// and in four (Keep, Mask, Original, Keep), at Fit and at 100 %, each of the five refinement
// sliders is dragged by mouse events on its handle: Edge Hardness, Mask Strength and Edge Shift
// (tracking) one move of the held handle per value, Recovery and Desaturation (reported on
// release) one press, move and release per value. Each step is timed from the input event until
// the window has rendered what it asked for and every pane has repainted. Then a compute-brush
// stroke with the Magic Brush on, and OK, which writes the photo. Prints
//   OPEN ms=...                   file run start until the window has painted the photo
//   COMPUTE ms=... computed=1     the compute of the whole picture
//   BASE whole_render_ms=... picture_copy_ms=...
//                                 the same run's yardsticks: a whole-picture render of the Keep
//                                 view through the document, a copy of the picture
//   RECOVERY first_ms=...         Recovery's first positive value (the colour recovery's run)
//   STEP <slider>_<fit|100>_<one|four> median_ms=M max_ms=X median_ratio=M/whole_render
//   STEP magic_press_fit_one ...  the stroke's press until its dot is shown
//   STEP magic_result_fit_one ... the stroke's release until the local compute's result is shown
//   OK write_ms=... exit_status=0 OK until the photo is written and the window closed
//
// zoom: a 1600 x 1000 window on a 6000 x 4000 picture (the photo scaled to that size when given,
// else a synthetic picture with a soft-edged disc in its map) with the first pane in the Keep
// view over the checkerboard, first alone ("one"), then split into four panes (Keep, Mask,
// Original, Keep: "four"). Each step is a command, the window's event pass and a repaint of every
// pane: "ladder" the zoom in steps from fit to 400 % and the zoom out steps back, "fit" Fit from
// 100 %, "wheel" single notches in and out around 100 %, "pan" 30 navigator pans of 40 image
// pixels at 100 %. Prints "STEP <step>_<panes> median_ms=M max_ms=X" per step and layout, then
// "worst_median_ms=W". With --plain every zoom re-renders every pane over the selection and every
// pane synchronisation re-renders the visible part in every pane, as a window that renders on
// each zoom and pan would.
#include <QButtonGroup>
#include <QCoreApplication>
#include <QToolButton>
#include <QWheelEvent>
#include <QFrame>
#include <QImage>
#include <QSlider>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app_view_open.h"
#include "app_view_refine.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_trace.h"

namespace {

constexpr int kW = 6000, kH = 4000;

void fillPicture(std::vector<uchar>& argb, std::vector<uchar>& map, const char* photo)
{
  QImage source;
  if (photo) source = QImage(QString::fromLocal8Bit(photo));
  if (!source.isNull())
    source = source.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_ARGB32);
  const double cx = kW / 2.0, cy = kH / 2.0, r = kH / 3.0;
  for (int y = 0; y < kH; ++y) {
    const QRgb* line = source.isNull() ? nullptr : reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < kW; ++x) {
      uchar* p = &argb[(size_t(y) * kW + x) * 4];
      const QRgb c = line ? line[x] : qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255);
      p[0] = uchar(qBlue(c));
      p[1] = uchar(qGreen(c));
      p[2] = uchar(qRed(c));
      p[3] = 255;
      const double d = std::hypot(x - cx, y - cy);
      map[size_t(y) * kW + x] = d < r - 60 ? 255 : (d > r + 60 ? 0 : 126);
    }
  }
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

// Runs `step`, the event pass and a repaint of every pane; the milliseconds it took.
template <typename Step>
double timed(MyMainWindow& window, Step step)
{
  const auto t0 = Clock::now();
  step();
  QCoreApplication::processEvents();
  for (int i = 0; i < window.paneCount; ++i) window.panes[i]->canvas->repaint();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double report(const char* step, const char* panes, const std::vector<double>& times)
{
  const double m = median(times);
  std::printf("STEP %s_%s median_ms=%.1f max_ms=%.1f\n", step, panes, m,
              *std::max_element(times.begin(), times.end()));
  std::fflush(stdout);
  return m;
}

// The re-renders of a window without the zoom and pan rules: each zoom renders every pane over
// the selection, each synchronisation the reported part in every pane.
// Panes from `from` on are connected (the zoom once, with the first pane).
void renderAsPlain(MyMainWindow& window, int from)
{
  if (from == 0)
    QObject::connect(&window, QOverload<float>::of(&MyMainWindow::zoomChanged), &window,
                   [&window](float) {
                     QRect r = window.imageData->roi;
                     window.panesUpdated = 0;
                     window.imageData->requestUpdate(r);
                   });
  for (int i = from; i < window.paneCount; ++i) {
    QObject::connect(window.panes[i]->canvas, &ZoImage::viewRectChanged, &window,
                     [&window](QRect& rect, int) {
                       if (window.paneCount < 2) return;
                       window.panesUpdated = 0;
                       emit window.requestUpdate(rect);
                     });
  }
}

// The zoom and pan steps in the window's current layout; the worst median.
double zoomSteps(MyMainWindow& window, const char* panes)
{
  ZoImage* canvas = window.panes[0]->canvas;
  double worst = 0;
  std::vector<double> times;
  window.zoomFit();
  QCoreApplication::processEvents();
  while (canvas->zoom < 4.0) times.push_back(timed(window, [&] { window.zoomIn(); }));
  while (canvas->zoom > canvas->getFitZoom() + 0.001 && canvas->zoom > 1.0 / 6 + 0.001)
    times.push_back(timed(window, [&] { window.zoomOut(); }));
  worst = std::max(worst, report("ladder", panes, times));

  times.clear();
  for (int i = 0; i < 5; ++i) {
    window.zoom100();
    QCoreApplication::processEvents();
    times.push_back(timed(window, [&] { window.zoomFit(); }));
  }
  worst = std::max(worst, report("fit", panes, times));

  times.clear();
  window.wheelZoomEnabled = true;
  QFrame* frame = window.previewFrame;
  const QPoint inside = frame->mapTo(&window, frame->rect().center());
  auto notch = [&](int delta) {
    QWheelEvent event(QPointF(inside), QPointF(window.mapToGlobal(inside)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &event);
  };
  window.zoom100();
  QCoreApplication::processEvents();
  for (int delta : {120, 120, -120, -120, -120, -120, 120, 120})
    times.push_back(timed(window, [&] { notch(delta); }));
  worst = std::max(worst, report("wheel", panes, times));

  times.clear();
  window.zoom100();
  QCoreApplication::processEvents();
  for (int i = 0; i < 30; ++i) {
    QPoint offset((i / 5) % 2 ? 40 : -40, (i / 3) % 2 ? 20 : -20);
    times.push_back(timed(window, [&] { canvas->updateOrigPositionWithOffset(offset); }));
  }
  worst = std::max(worst, report("pan", panes, times));
  return worst;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 2 && std::strcmp(argv[1], "open") == 0) return runOpenBench(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "open-once") == 0) return runOpenOnce(argc, argv);
  const bool refine = argc >= 2 && std::strcmp(argv[1], "refine") == 0;
  const bool zoom = argc >= 2 && std::strcmp(argv[1], "zoom") == 0;
  if (!refine && !zoom) {
    std::fprintf(stderr, "usage: app_view_bench refine [photo trimap]\n"
                         "       app_view_bench zoom [--plain] [photo]\n"
                         "       app_view_bench open [--rounds N] WITH WITHOUT ...\n");
    return 2;
  }
  if (refine) {
    if (argc != 2 && argc != 4) {
      std::fprintf(stderr, "usage: app_view_bench refine [photo trimap]\n");
      return 2;
    }
    return runRefineBench(argc, argv, argc == 4 ? argv[2] : ZO_DATA_DIR "/alphamatting/image/GT01.png",
                          argc == 4 ? argv[3] : ZO_DATA_DIR "/alphamatting/trimap1/GT01.png");
  }
  const bool plain = argc > 2 && std::strcmp(argv[2], "--plain") == 0;
  const char* photo = argc > (plain ? 3 : 2) ? argv[plain ? 3 : 2] : nullptr;
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  ZOApp app(qtArgc, argv);
  gZoTrace_p = new ZoTrace();
  gZoLib_p = new ZoImProc({QStringLiteral(ZO_APP_ENGINE_DIR)});

  std::vector<uchar> argb(size_t(kW) * kH * 4), map(size_t(kW) * kH);
  fillPicture(argb, map, photo);
  MyMainWindow window(kW, kH, argb.data(), kW * 4, map.data(), kW);
  window.resize(1600, 1000);
  window.show();
  QCoreApplication::processEvents();
  window.viewButtons[3]->click();  // Keep over the checkerboard
  if (plain) renderAsPlain(window, 0);
  double worst = zoomSteps(window, "one");
  window.zoomFit();
  window.splitButtons[2]->click();
  QCoreApplication::processEvents();
  if (plain) renderAsPlain(window, 1);
  worst = std::max(worst, zoomSteps(window, "four"));
  window.exitStatus = 1;
  window.closeAllowed = true;
  std::printf("worst_median_ms=%.1f\n", worst);
  delete gZoLib_p;
  gZoLib_p = nullptr;
  delete gZoTrace_p;
  gZoTrace_p = nullptr;
  return 0;
}
