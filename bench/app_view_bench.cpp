// app_view_bench: how long the main window takes to show a refinement slider step.
//
//   app_view_bench refine [photo]
//
// Offscreen, over the real engine: a window on a 6000 x 4000 picture (the photo scaled to that
// size when given, else a synthetic picture with a soft-edged disc in its map), one pane in the
// Mask view and then in the Keep view. For Edge Hardness, Mask Strength and Edge Shift, each
// step sets the slider's value, lets the window's event pass render, and repaints the canvas.
// Prints one line "STEP <slider>_<view> median_ms=M max_ms=X" per slider and view, then
// "worst_median_ms=W".
#include <QCoreApplication>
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

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2 || std::strcmp(argv[1], "refine") != 0) {
    std::fprintf(stderr, "usage: app_view_bench refine [photo]\n");
    return 2;
  }
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  ZOApp app(qtArgc, argv);
  gZoTrace_p = new ZoTrace();
  gZoLib_p = new ZoImProc({QStringLiteral(ZO_APP_ENGINE_DIR)});

  std::vector<uchar> argb(size_t(kW) * kH * 4), map(size_t(kW) * kH);
  fillPicture(argb, map, argc > 2 ? argv[2] : nullptr);
  double worst = 0;
  {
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
