// window_run.h - a main window over a small two-tone run, for the window tests.
//
// A 40 x 30 picture: the left half blue with map 0 (a cut mark once the document has exchanged 0
// and 1), the right half orange with 255 (keep). Both planes have padded rows, so a window that
// mixes up width and bytes per line shows in the tests. The window runs over the real engine, is
// shown, and turns any document message into a test failure (a message would otherwise wait for
// a click).
#ifndef ZO_TESTING_WINDOW_RUN_H
#define ZO_TESTING_WINDOW_RUN_H

#include <gtest/gtest.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "my_main_window.h"
#include "zo_image_data.h"
#include "zo_improc.h"

struct ZoTestWindowRun {
  static constexpr int w = 40, h = 30, argbBpl = w * 4 + 8, maskBpl = w + 3;

  ZoTestWindowRun()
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
    window->imageData->messageSeam = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->show();
  }

  uchar& map(int x, int y) { return mask[size_t(y) * maskBpl + x]; }

  // The map's bytes without the row padding.
  std::vector<uchar> mapBytes() const
  {
    std::vector<uchar> bytes;
    for (int y = 0; y < h; ++y)
      bytes.insert(bytes.end(), mask.begin() + y * maskBpl, mask.begin() + y * maskBpl + w);
    return bytes;
  }

  std::vector<uchar> argb = std::vector<uchar>(size_t(argbBpl) * h, 0);
  std::vector<uchar> mask = std::vector<uchar>(size_t(maskBpl) * h, 0);
  std::unique_ptr<MyMainWindow> window;
};

#endif  // ZO_TESTING_WINDOW_RUN_H
