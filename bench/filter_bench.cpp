// filter_bench: the filter plug-in's own work on a large layer.
//
//   filter_bench [width height] [--plugin fake/PellixFilter.so]
//
// 1. Planes in and out with the filter's core in this process, on a 16-bit layer (default
//    6000 x 4000): the run's two plane channels made, the mask and three colour planes read in,
//    then the mask back and the colours merged as zo_fakeapp leaves them (colours applied). The
//    test host's own time (delivering and writing back planes) is measured apart and taken off.
// 2. The whole start selector of the plug-in module with zo_fakeapp applying colours: wall time,
//    of which the host's share, for context (it includes the application and the 0.1 s ticks).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_app_patterns.h"
#include "filter_planes.h"
#include "ipc_params.h"
#include "pellix_filter.h"
#include "test_host.h"
#include "zoipc.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

zo::host::Layer bigLayer(int width, int height)
{
  zo::host::Layer layer = zo::host::makeLayer(width, height, 16);
  for (int p = 0; p < 4; ++p) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        layer.at(p, x, y) = static_cast<std::uint16_t>((x * 37 + y * 11 + p * 5000) % 32769);
    }
  }
  return layer;
}

}  // namespace

int main(int argc, char** argv)
{
  int width = 6000;
  int height = 4000;
  std::string plugin = ZO_FAKE_PLUGIN;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      plugin = argv[++i];
    } else if (i + 1 < argc) {
      width = std::atoi(argv[i]);
      height = std::atoi(argv[++i]);
    }
  }
  std::printf("layer %d x %d, 16 bits\n", width, height);

  {
    zo::host::TestHost host;
    host.setLayer(bigLayer(width, height));
    gFilterRecord = &host.record();
    const HostRect32 rect{0, 0, height, width};
    const int maskStride = static_cast<int>(ipcMaskRowBytes(width));
    const int imageStride = static_cast<int>(ipcArgbRowBytes(width));

    double hostBefore = host.hostSeconds();
    auto start = std::chrono::steady_clock::now();
    // The run's channels, fresh as the plug-in makes them (their pages are touched first here).
    CZOIPC<unsigned char> maskChannel(kIpcMaskChannel, std::uint64_t(maskStride) * height);
    CZOIPC<unsigned char> imageChannel(kIpcArgbChannel, std::uint64_t(imageStride) * height);
    unsigned char* mask = maskChannel.getDataPtr();
    unsigned char* image = imageChannel.getDataPtr();
    zo::filter::getMaskPlane(3, rect, mask, maskStride);
    std::memset(image, 0xFF, std::size_t(imageStride) * height);
    for (int c = 0; c < 3; ++c) zo::filter::getAInPlane(c, rect, image + 2 - c, imageStride, 4);
    const double inTotal = seconds(start);
    const double inHost = host.hostSeconds() - hostBefore;

    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        mask[std::size_t(y) * maskStride + x] = zo::fake::fakeMaskValue(x, y);
        for (int c = 0; c < 3; ++c)
          image[std::size_t(y) * imageStride + 4 * x + 2 - c] = zo::fake::fakeColour(x, y, c);
      }
    }
    hostBefore = host.hostSeconds();
    start = std::chrono::steady_clock::now();
    zo::filter::saveMaskPlane(3, rect, mask, maskStride);
    zo::filter::saveOutRGBMerge(rect, image, imageStride, 4, mask, maskStride);
    zo::filter::setHostRects(zo::filter::kEmptyRect, zo::filter::kEmptyRect,
                             zo::filter::kEmptyRect);
    host.record().advanceState();
    const double outTotal = seconds(start);
    const double outHost = host.hostSeconds() - hostBefore;
    gFilterRecord = nullptr;
    std::printf("planes in:  %.3f s plug-in (%.3f s with the host's delivery)\n", inTotal - inHost,
                inTotal);
    std::printf("planes out: %.3f s plug-in (%.3f s with the host's delivery and write-back)\n",
                outTotal - outHost, outTotal);
    std::printf("plug-in's own work: %.3f s\n", inTotal - inHost + outTotal - outHost);
  }

  {
    setenv("ZO_FAKEAPP_MODE", "ok-colors", 1);
    zo::host::TestHost host;
    host.loadPlugin(plugin);
    host.setLayer(bigLayer(width, height));
    if (host.call(kFilterSelectorParameters) != 0 || host.call(kFilterSelectorPrepare) != 0)
      return 1;
    const double hostBefore = host.hostSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int result = host.call(kFilterSelectorStart);
    const double total = seconds(start);
    std::printf(
        "start selector with zo_fakeapp (colours applied): result %d, %.3f s wall, "
        "of which the host %.3f s\n",
        result, total, host.hostSeconds() - hostBefore);
  }
  return 0;
}
