// The recovery entries (zoRecoverForegroundCell, zoRecoverDuringComputeOnly). The record, the
// image and the map are only read; a refused call (-2) leaves the output untouched; byte 3 of the
// output never changes; progress stays within its total, never goes back, and a success ends at
// the total.
#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;
using zo::fuzz::Plane;

namespace {

struct ProgressLog {
  bool bad = false;
  int32_t last = -1;
};

int logProgress(int32_t done, int32_t total, void* data)
{
  auto* log = static_cast<ProgressLog*>(data);
  if (total != 1000000 || done < 0 || done > total || done < log->last) log->bad = true;
  log->last = done;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  const bool cell = in.u8() & 1;
  ZOPSStructMsk2 req;
  std::memset(&req, 0, sizeof req);
  req.width = in.size(-1, 48);
  req.height = in.size(-1, 48);
  const int32_t w = req.width, h = req.height;
  req.imageStride = zo::fuzz::strideFor(in, w, 4);
  req.mapStride = zo::fuzz::strideFor(in, w, 1);
  req.outputStride = zo::fuzz::strideFor(in, w, 4);
  Plane image(req.imageStride, w, h, 4), map(req.mapStride, w, h, 1),
      output(req.outputStride, w, h, 4);
  // Recoveries of large photos take seconds each under the sanitizers: the unit tests cover them.
  if (image.tooLarge || map.tooLarge || output.tooLarge || int64_t{w} * h > 40000) return 0;
  // The planes from the input, or a ramp of alpha over a two-colour picture.
  if (in.u8() & 1) {
    for (int y = 0; y < h && image.isPlane && map.isPlane; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = w > 1 ? 255 * x / (w - 1) : 128;
        for (int c = 0; c < 4; ++c)
          image.at(req.imageStride, x, y, 4, c) = static_cast<uint8_t>(a ^ (c * 77));
        map.at(req.mapStride, x, y, 1) = static_cast<uint8_t>(a);
      }
    for (uint8_t& b : output.bytes) b = 0x5A;
  } else {
    for (uint8_t& b : image.bytes) b = in.u8();
    for (uint8_t& b : map.bytes) {
      const uint8_t s = in.u8();
      b = (s & 0xC0) == 0xC0 ? 1 : (s & 0xC0) == 0x80 ? 255 : s;
    }
    for (uint8_t& b : output.bytes) b = in.u8();
  }
  const uint8_t nulls = in.u8();
  req.image = nulls == 1 ? nullptr : image.data();
  req.map = nulls == 2 ? nullptr : map.data();
  req.output = nulls == 3 ? nullptr : output.data();
  req.roiX = in.i32();
  req.roiWidth = in.i32();
  req.flags = in.i32();
  req.recoverAfter = in.u8();
  ProgressLog log;
  req.progProc = logProgress;
  req.progData = (nulls & 0xF0) == 0xF0 ? nullptr : &log;

  const ZOPSStructMsk2 before = req;
  const std::vector<uint8_t> imageBefore = image.bytes, mapBefore = map.bytes,
                             outputBefore = output.bytes;
  const int32_t rc = cell ? zoRecoverForegroundCell(&req) : zoRecoverDuringComputeOnly(&req);

  FUZZ_CHECK(std::memcmp(&req, &before, sizeof req) == 0);
  FUZZ_CHECK(image.bytes == imageBefore);
  FUZZ_CHECK(map.bytes == mapBefore);
  FUZZ_CHECK(!log.bad);
  if (rc == ZO_ERR_BAD_ARGUMENT) {
    FUZZ_CHECK(output.bytes == outputBefore);
    return 0;
  }
  FUZZ_CHECK(rc == ZO_OK || rc == ZO_ERR_TOO_LARGE || rc == ZO_ERR_UNKNOWN || rc == 102 ||
             (rc >= 121 && rc <= 125));
  if (output.isPlane)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * req.outputStride + 4 * x + 3;
        FUZZ_CHECK(output.bytes[i] == outputBefore[i]);
      }
  if (!cell && rc == ZO_OK && req.progData != nullptr) FUZZ_CHECK(log.last == 1000000);
  return 0;
}
