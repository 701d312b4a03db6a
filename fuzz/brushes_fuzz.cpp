// The hair brush and the colour-range brush. The record, the image and the picked colours are
// only read; a refused call (-2) leaves the map untouched; the colour-range brush turns only even
// values into the chosen mark, and the hair brush only writes user-fixed values, both only near the
// exact segment and only inside the extent.
#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;
using zo::fuzz::Plane;

// Fuzzes one of two brush calls, zoHairSelect or zoColorRangeSelect, picked by the low bit of the
// first input byte. It builds a request, an image plane and a map plane from the input, and may
// null one pointer. After the call, the request, image and colours must be unchanged. A failure
// must return ZO_ERR_BAD_ARGUMENT and leave the map as it was. On success, each changed map pixel
// must lie within radius + 1.75 of the segment and satisfy the chosen brush's value rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  const bool hair = in.u8() & 1;
  ZOPSStructMsk2 req;
  std::memset(&req, 0, sizeof req);
  for (uint8_t& b : req.reserved12) b = in.u8();
  req.width = in.size(-1, 40);
  req.height = in.size(-1, 40);
  // The ROI size is set only when a byte's low two bits are zero, so one time in four; otherwise
  // it stays 0.
  req.roiWidth = (in.u8() & 3) == 0 ? in.size(-1, 40) : 0;
  req.roiHeight = (in.u8() & 3) == 0 ? in.size(-1, 40) : 0;
  // The extent the planes must cover, as the entries document it.
  const int32_t ew = req.roiWidth > 0 && req.roiWidth < req.width ? req.roiWidth : req.width;
  // For example, height 30 with roiHeight 12 gives eh 12, while roiHeight 0 or 35 falls back to
  // 30.
  const int32_t eh = req.roiHeight > 0 && req.roiHeight < req.height ? req.roiHeight : req.height;
  req.imageStride = zo::fuzz::strideFor(in, ew, 4);
  req.mapStride = zo::fuzz::strideFor(in, ew, 1);
  Plane image(req.imageStride, ew, eh, 4), map(req.mapStride, ew, eh, 1);
  // Planes flagged tooLarge end the run before any call is made.
  if (image.tooLarge || map.tooLarge) return 0;
  for (uint8_t& b : image.bytes) b = in.u8() & 0xF8;
  const uint8_t palette[4] = {1, 255, 126, 0};
  for (uint8_t& b : map.bytes) {
    const uint8_t s = in.u8();
    // Bytes with both top bits set are kept as they are; others map through their low two bits,
    // e.g. 0x42 gives palette[2], which is 126.
    b = (s & 0xC0) == 0xC0 ? s : palette[s & 3];
  }
  // The values 1 to 5 each null one pointer: image, map, colorA, colorB, then anchor.
  const uint8_t nulls = in.u8();
  req.image = nulls == 1 ? nullptr : image.data();
  req.map = nulls == 2 ? nullptr : map.data();
  uint8_t colours[9];
  for (uint8_t& b : colours) b = in.u8() & 0xF8;
  req.colorA = nulls == 3 ? nullptr : colours;
  req.colorB = nulls == 4 ? nullptr : colours + 3;
  req.flags = in.i32();
  req.mergeRule = in.i32();
  const int32_t x0 = in.coordinate(ew), y0 = in.coordinate(eh);
  const int32_t x1 = in.coordinate(ew), y1 = in.coordinate(eh);
  const uint8_t rs = in.u8();
  // The radius is usually 0 to 11; rs of 250 or more reads a raw i32, which may be negative or
  // huge.
  const int32_t radius = rs >= 250 ? in.i32() : rs % 12;
  const int32_t tolerance = in.u8() >= 240 ? in.i32() : in.u8();
  const int32_t keep = in.i32();

  // Snapshots are taken after all input is read, so they match exactly what the call receives.
  const ZOPSStructMsk2 requestBefore = req;
  const std::vector<uint8_t> imageBefore = image.bytes, mapBefore = map.bytes;
  uint8_t coloursBefore[9];
  std::memcpy(coloursBefore, colours, sizeof colours);
  const uint8_t* anchor = nulls == 5 ? nullptr : colours + 6;
  const int32_t rc =
      hair ? zoHairSelect(&req, x0, y0, x1, y1, radius)
           : zoColorRangeSelect(&req, x0, y0, x1, y1, radius, anchor, tolerance, keep);

  FUZZ_CHECK(std::memcmp(&req, &requestBefore, sizeof req) == 0);
  FUZZ_CHECK(image.bytes == imageBefore);
  FUZZ_CHECK(std::memcmp(colours, coloursBefore, sizeof colours) == 0);
  if (rc != ZO_OK) {
    FUZZ_CHECK(rc == ZO_ERR_BAD_ARGUMENT);
    FUZZ_CHECK(map.bytes == mapBefore);
    return 0;
  }
  // When map.isPlane is false, even a successful call must leave the map bytes unchanged.
  if (!map.isPlane) {
    FUZZ_CHECK(map.bytes == mapBefore);
    return 0;
  }
  // For example, keep 0x100 has a zero low byte and gives 1.
  const uint8_t mark = (keep & 0xFF) != 0 ? 255 : 1;
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) {
      // The row step is mapStride, so padding past ew is never inspected.
      const size_t i = static_cast<size_t>(y) * req.mapStride + x;
      if (map.bytes[i] == mapBefore[i]) continue;
      // The offending pixel is printed before the check aborts.
      if (zo::fuzz::segmentDistance(x, y, x0, y0, x1, y1) > radius + 1.75L)
        std::fprintf(stderr, "%s extent %dx%d (%d,%d)-(%d,%d) r %d: pixel (%d,%d) %d -> %d\n",
                     hair ? "hair" : "range", ew, eh, x0, y0, x1, y1, radius, x, y, mapBefore[i],
                     map.bytes[i]);
      FUZZ_CHECK(zo::fuzz::segmentDistance(x, y, x0, y0, x1, y1) <= radius + 1.75L);
      if (hair) {
        FUZZ_CHECK((map.bytes[i] & 1) != 0);
      } else {
        FUZZ_CHECK((mapBefore[i] & 1) == 0 && map.bytes[i] == mark);
      }
    }
  return 0;
}
