// The filter plug-in through the host interface: a test host hands in a layer (8 or 16 bits,
// RGB, grey or Lab, background or locked, with or without a layer mask), a filter rectangle in
// 16- or 32-bit form anywhere in the int range, kept blocks of any size and failing allocations,
// locks and plane requests, and calls the selectors in any order; then the plane exchange runs
// over rectangles anywhere, with shared planes of exactly the bytes their row bytes claim.
// Nothing may be touched outside a block or a plane (the sanitizers see it); a mask read from
// the host holds bit 0 only at 255, and nothing written back leaves the sample range.
#include <cstdlib>
#include <string>
#include <vector>

#include "filter_planes.h"
#include "fuzz_support.h"
#include "pellix_filter.h"
#include "test_host.h"

using zo::fuzz::Input;
using zo::host::TestHost;

namespace {

zo::host::Layer fuzzLayer(Input& in)
{
  const int width = 1 + in.u8() % 24;
  const int height = 1 + in.u8() % 24;
  const int depth = in.u8() % 2 ? 16 : 8;
  zo::host::Layer layer = zo::host::makeLayer(width, height, depth);
  const int full = layer.fullValue();
  for (auto& plane : layer.planes)
    for (auto& sample : plane) sample = static_cast<std::uint16_t>((in.u8() * full) / 255);
  const std::uint8_t flags = in.u8();
  if (flags & 1) zo::host::addLayerMask(layer, static_cast<std::uint16_t>(in.u8() * full / 255));
  if (flags & 2) zo::host::makeGrey(layer);
  if (flags & 4) layer.imageMode = kHostModeLab;
  if (flags & 8) layer.imageMode = kHostModeRGB96;
  layer.background = (flags & 16) != 0;
  layer.transparencyLocked = (flags & 32) != 0;
  return layer;
}

HostRect32 fuzzRect(Input& in, const zo::host::Layer& layer)
{
  HostRect32 r{};
  r.top = in.coordinate(layer.height);
  r.left = in.coordinate(layer.width);
  r.bottom = in.coordinate(layer.height);
  r.right = in.coordinate(layer.width);
  return r;
}

// A host block of `size` bytes from the input (the test host's blocks are exactly that large).
HostHandle fuzzBlock(TestHost& host, Input& in)
{
  const std::int32_t size = in.u8() % 40;
  HostHandle handle = host.newHandle(size);
  std::vector<char> bytes(static_cast<std::size_t>(size));
  for (char& b : bytes) b = static_cast<char>(in.u8());
  if (handle && size > 0) host.setHandleBytes(handle, bytes.data(), bytes.size());
  return handle;
}

void exchangePlanes(Input& in, TestHost& host)
{
  const zo::host::Layer& layer = host.layer();
  const HostRect32 rect = fuzzRect(in, layer);
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  // The start selector hands the plane functions only rectangles it can run.
  if (width <= 0 || height <= 0 || zo::filter::tooLargeToRun(width, height)) return;
  const bool small = width <= 4096 && height <= 4096 / width;
  const int plane = static_cast<int>(in.u8() % 8) - 1;
  const int w = small ? static_cast<int>(width) : 0;
  const int h = small ? static_cast<int>(height) : 0;
  const int maskStride = w + in.u8() % 5;
  const int step = 3 + in.u8() % 3;
  const int argbStride = w * step + in.u8() % 5;
  // Exactly the bytes the row bytes claim: the last row ends at the last pixel.
  std::vector<unsigned char> mask(small ? std::size_t(maskStride) * (h - 1) + w : 0);
  std::vector<unsigned char> argb(small ? std::size_t(argbStride) * (h - 1) + std::size_t(w) * step
                                        : 0);
  for (auto& b : mask) b = in.u8();
  for (auto& b : argb) b = in.u8();
  unsigned char* maskData = small ? mask.data() : nullptr;
  unsigned char* argbData = small ? argb.data() : nullptr;
  try {
    switch (in.u8() % 4) {
      case 0:
        if (zo::filter::getMaskPlane(plane, rect, maskData, maskStride) && maskData) {
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const unsigned char v = mask[std::size_t(y) * maskStride + x];
              FUZZ_CHECK(v == 255 || (v & 1) == 0);
            }
        }
        break;
      case 1:
        zo::filter::getAInPlane(plane, rect, argbData ? argbData + in.u8() % step : nullptr,
                                argbStride, step);
        break;
      case 2:
        zo::filter::saveMaskPlane(plane, rect, maskData, maskStride);
        break;
      default:
        zo::filter::saveOutRGBMerge(rect, argbData, argbStride, step, maskData, maskStride);
        break;
    }
  } catch (int code) {
    FUZZ_CHECK(code == kHostUnsupportedMode);
  }
  host.call(kFilterSelectorContinue);  // writes pending output into the layer
  const int full = host.layer().fullValue();
  for (const auto& samples : host.layer().planes)
    for (std::uint16_t v : samples) FUZZ_CHECK(v <= full);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  setenv("USER", "zo_fuzz_filter", 1);
  unsetenv("ZOTRACE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  TestHost host;
  host.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
  host.setLayer(fuzzLayer(in));
  if (in.u8() % 2) host.setFilterRect(fuzzRect(in, host.layer()));
  host.offerBigDocument(in.u8() % 2 != 0);
  if (in.u8() % 2) host.record().parameters = fuzzBlock(host, in);
  if (in.u8() % 2) host.setDataWord(reinterpret_cast<std::intptr_t>(fuzzBlock(host, in)));

  // Selectors in any order. A start call runs only on a layer it refuses before any channel:
  // the application is not there to be started.
  const bool startRefused = host.layer().background || host.layer().transparencyLocked;
  for (int calls = in.u8() % 8; calls > 0 && !in.empty(); --calls) {
    const std::uint8_t op = in.u8();
    if (op % 8 == 6) {
      host.failNextAllocations(1 + op / 8 % 2);
      continue;
    }
    if (op % 8 == 7) {
      host.failNextLocks(1 + op / 8 % 2);
      continue;
    }
    std::int16_t selector = static_cast<std::int16_t>(1 + op % 5);
    if (selector == kFilterSelectorStart && !startRefused) selector = kFilterSelectorPrepare;
    const std::int16_t result = host.call(selector);
    FUZZ_CHECK(result == 0 || result == kHostUserCancelled || result == kHostOutOfMemory ||
               result == kHostMissingHandle);
    // Blocks the filter keeps are of its sizes, whatever the host handed in.
    if (result == 0 && selector != kFilterSelectorContinue && host.parametersHandle()) {
      FUZZ_CHECK(host.handleSize(host.parametersHandle()) == 16);
      FUZZ_CHECK(host.handleSize(host.dataHandle()) == 8);
    }
  }
  // The plane functions work on the record of the last call.
  host.call(kFilterSelectorContinue);
  if (in.u8() % 4 == 0) host.failAdvanceFrom(in.u8() % 3);
  for (int k = in.u8() % 3; k >= 0 && !in.empty(); --k) exchangePlanes(in, host);
  return 0;
}
