// app_view_bench: how long the main window takes to show a refinement slider step, a zoom step
// or a pan step.
//
//   app_view_bench refine [photo]
//   app_view_bench zoom [--plain] [photo]
//
// Offscreen, over the real engine: a window on a 6000 x 4000 picture (the photo scaled to that
// size when given, else a synthetic picture with a soft-edged disc in its map).
//
// refine: one pane in the Mask view and then in the Keep view. For Edge Hardness, Mask Strength
// and Edge Shift, each step sets the slider's value, lets the window's event pass render, and
// repaints the canvas. Prints one line "STEP <slider>_<view> median_ms=M max_ms=X" per slider and
// view, then "worst_median_ms=W".
//
// zoom: a 1600 x 1000 window with the first pane in the Keep view over the checkerboard, first
// alone ("one"), then split into four panes (Keep, Mask, Original, Keep: "four"). Each step is a
// command, the window's event pass and a repaint of every pane: "ladder" the zoom in steps from
// fit to 400 % and the zoom out steps back, "fit" Fit from 100 %, "wheel" single notches in and out
// around 100 %, "pan" 30 navigator pans of 40 image pixels at 100 %. Prints "STEP <step>_<panes>
// median_ms=M max_ms=X" per step and layout, then "worst_median_ms=W". With --plain every zoom
// re-renders every pane over the selection and every pane synchronisation re-renders the visible
// part in every pane, as a window that renders on each zoom and pan would.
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

#include "image_view.h"
#include "my_main_window.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_trace.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kSteps = 7;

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
  const bool refine = argc >= 2 && std::strcmp(argv[1], "refine") == 0;
  const bool zoom = argc >= 2 && std::strcmp(argv[1], "zoom") == 0;
  if (!refine && !zoom) {
    std::fprintf(stderr, "usage: app_view_bench refine [photo]\n"
                         "       app_view_bench zoom [--plain] [photo]\n");
    return 2;
  }
  const bool plain = zoom && argc > 2 && std::strcmp(argv[2], "--plain") == 0;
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
  double worst = 0;
  if (zoom) {
    MyMainWindow window(kW, kH, argb.data(), kW * 4, map.data(), kW);
    window.resize(1600, 1000);
    window.show();
    QCoreApplication::processEvents();
    window.viewButtons[3]->click();  // Keep over the checkerboard
    if (plain) renderAsPlain(window, 0);
    worst = std::max(worst, zoomSteps(window, "one"));
    window.zoomFit();
    window.splitButtons[2]->click();
    QCoreApplication::processEvents();
    if (plain) renderAsPlain(window, 1);
    worst = std::max(worst, zoomSteps(window, "four"));
    window.exitStatus = 1;
    window.closeAllowed = true;
  } else {
    MyMainWindow window(kW, kH, argb.data(), kW * 4, map.data(), kW);
    window.show();
    QCoreApplication::processEvents();
    ZoImage* canvas = window.panes[0]->canvas;
    struct Slider {
      const char* name;
      ZoSlider* slider;
      int values[kSteps];
    };
    const Slider sliders[3] = {
        {"hardness", window.hardnessSlider, {10, 30, -20, 50, -60, 80, 0}},
        {"strength", window.strengthSlider, {10, 30, 20, 50, 60, 80, 0}},
        {"shift", window.edgeShiftSlider, {1, 3, -2, 5, -6, 8, 0}},
    };
    const struct {
      const char* name;
      int mode;
    } views[2] = {{"mask", 5}, {"keep", 3}};
    for (const auto& view : views) {
      window.paneViewModes[0] = view.mode;
      window.imageData->viewMode = view.mode;
      for (const Slider& s : sliders) {
        std::vector<double> times;
        for (int v : s.values) {
          const auto t0 = std::chrono::steady_clock::now();
          s.slider->updateSlider(v);
          QCoreApplication::processEvents();
          canvas->repaint();
          const auto t1 = std::chrono::steady_clock::now();
          times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        const double m = median(times);
        worst = std::max(worst, m);
        std::printf("STEP %s_%s median_ms=%.1f max_ms=%.1f\n", s.name, view.name, m,
                    *std::max_element(times.begin(), times.end()));
        std::fflush(stdout);
      }
    }
    window.exitStatus = 1;
    window.closeAllowed = true;
  }
  std::printf("worst_median_ms=%.1f\n", worst);
  delete gZoLib_p;
  gZoLib_p = nullptr;
  delete gZoTrace_p;
  gZoTrace_p = nullptr;
  return 0;
}
