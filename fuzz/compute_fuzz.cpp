// The compute entries (zoKeepCutToAlpha, zoKeepCutToAlpha_imp, the quick compute). The image is
// only read; the request changes only in its region; a refused call (-2) touches no plane and no
// field; progress stays within its total; after a success the map decodes: every user mark of the
// region is back and every other value there is even, and nothing outside the region changed.
#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;
using zo::fuzz::Plane;

namespace {

struct ProgressLog {
  bool outside = false;
};

int logProgress(int32_t done, int32_t total, void* data)
{
  auto* log = static_cast<ProgressLog*>(data);
  if (total != 1000000 || done < 0 || done > total) log->outside = true;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  const uint8_t entry = in.u8();
  const int32_t mode = in.u8() % 3;
  ZOPSStructMsk2 req;
  std::memset(&req, 0, sizeof req);
  req.width = in.size(-1, 40);
  req.height = in.size(-1, 40);
  const int32_t w = req.width, h = req.height;
  req.imageStride = zo::fuzz::strideFor(in, w, 4);
  req.mapStride = zo::fuzz::strideFor(in, w, 1);
  req.auxStride = zo::fuzz::strideFor(in, w, 1);
  req.outputStride = zo::fuzz::strideFor(in, w, 4);
  Plane image(req.imageStride, w, h, 4), map(req.mapStride, w, h, 1), aux(req.auxStride, w, h, 1),
      output(req.outputStride, w, h, 4);
  if (image.tooLarge || map.tooLarge || aux.tooLarge || output.tooLarge) return 0;
  // A smooth two-colour picture with a little noise, so the solves have something to separate.
  const uint8_t fg[3] = {in.u8(), in.u8(), in.u8()}, bg[3] = {in.u8(), in.u8(), in.u8()};
  uint32_t noise = in.u32();
  if (image.isPlane) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          const int a = w > 1 ? 255 * x / (w - 1) : 255;
          const int v = c == 3 ? 255 : (fg[c] * a + bg[c] * (255 - a)) / 255;
          noise = noise * 1664525u + 1013904223u;
          image.at(req.imageStride, x, y, 4, c) = static_cast<uint8_t>(v ^ ((noise >> 29) & 7));
        }
  }
  // The map: cut, band and keep by thirds of the width or of the height, or from the input.
  const uint8_t layout = in.u8() % 3;
  if (layout != 0 && map.isPlane) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int t = layout == 1 ? x : y, n = layout == 1 ? w : h;
        map.at(req.mapStride, x, y, 1) = t < n / 3 ? 1 : t >= 2 * n / 3 ? 255 : 126;
      }
  } else {
    const uint8_t palette[4] = {1, 255, 126, 126};
    for (uint8_t& b : map.bytes) {
      const uint8_t s = in.u8();
      b = (s & 0xE0) == 0xE0 ? s : palette[s & 3];
    }
  }
  if (aux.isPlane && map.isPlane)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) aux.at(req.auxStride, x, y, 1) = map.at(req.mapStride, x, y, 1);
  const uint8_t outputFill = in.u8();
  for (uint8_t& b : output.bytes) b = outputFill;
  for (uint8_t& b : req.reserved12) b = in.u8();
  for (uint8_t& b : req.reserved89) b = in.u8();
  for (uint8_t& b : req.reserved128) b = in.u8();

  const uint8_t nulls = in.u8();
  req.image = nulls == 1 ? nullptr : image.data();
  req.map = nulls == 2 ? nullptr : map.data();
  req.aux = nulls == 3 ? nullptr : aux.data();
  const uint8_t outputChoice = in.u8() % 4;
  req.output = outputChoice == 0 ? nullptr : output.data();
  req.recoverAfter = outputChoice == 3 ? in.u8() : 0;
  if (in.u8() & 1) {
    req.roiX = 0;
    req.roiY = 0;
    req.roiWidth = w;
    req.roiHeight = h;
  } else {
    req.roiX = in.coordinate(w);
    req.roiY = in.coordinate(h);
    req.roiWidth = in.size(-1, 44);
    req.roiHeight = in.size(-1, 44);
  }
  const uint8_t fs = in.u8();
  req.flags = fs < 120 ? 0 : fs < 240 ? 4 : in.i32();
  req.mergeRule = in.u8() % 4 == 3 ? in.i32() : in.u8() % 2;
  ProgressLog log;
  req.progProc = logProgress;
  req.progData = &log;
  req.colorA = reinterpret_cast<const uint8_t*>(&log);  // never read by the compute

  const ZOPSStructMsk2 before = req;
  const std::vector<uint8_t> imageBefore = image.bytes, mapBefore = map.bytes,
                             auxBefore = aux.bytes, outputBefore = output.bytes;
  const bool quick = entry % 8 == 7;
  int32_t rc;
  if (quick) {
    zoSetQuickMode(1);
    rc = zoKeepCutToAlpha(&req, mode);
    zoSetQuickMode(0);
  } else {
    rc = entry & 1 ? zoKeepCutToAlpha(&req, mode) : zoKeepCutToAlpha_imp(&req, mode);
  }

  FUZZ_CHECK(!log.outside);
  FUZZ_CHECK(image.bytes == imageBefore);
  // Only the region may change in the record.
  ZOPSStructMsk2 masked = req;
  masked.roiX = before.roiX;
  masked.roiY = before.roiY;
  masked.roiWidth = before.roiWidth;
  masked.roiHeight = before.roiHeight;
  FUZZ_CHECK(std::memcmp(&masked, &before, sizeof req) == 0);
  if (rc == ZO_ERR_BAD_ARGUMENT) {
    FUZZ_CHECK(std::memcmp(&req, &before, sizeof req) == 0);
    FUZZ_CHECK(map.bytes == mapBefore);
    FUZZ_CHECK(aux.bytes == auxBefore);
    FUZZ_CHECK(output.bytes == outputBefore);
    return 0;
  }
  if (rc != ZO_OK || quick || !map.isPlane) return 0;
  // The region used lies inside the photo.
  FUZZ_CHECK(req.roiX >= 0 && req.roiY >= 0 && req.roiWidth >= 0 && req.roiHeight >= 0);
  FUZZ_CHECK(int64_t{req.roiX} + req.roiWidth <= w && int64_t{req.roiY} + req.roiHeight <= h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * req.mapStride + x;
      const bool inside = x >= req.roiX && y >= req.roiY && x < req.roiX + req.roiWidth &&
                          y < req.roiY + req.roiHeight;
      if (!inside) {
        FUZZ_CHECK(map.bytes[i] == mapBefore[i]);
      } else if (mapBefore[i] & 1) {
        FUZZ_CHECK(map.bytes[i] == mapBefore[i]);
      } else {
        FUZZ_CHECK((map.bytes[i] & 1) == 0);
      }
    }
  return 0;
}
