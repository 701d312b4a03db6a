// 8-bit conversions between RGB and HLS (hue, lightness, saturation) on 4-byte pixels.
//
// The standard double-hexcone model: with r, g, b in 0..1, max and min their extremes,
// L = (max + min) / 2; S = 0 for a grey, else (max - min) / (max + min) when L <= 0.5 and
// (max - min) / (2 - max - min) above; H in degrees from the sector of the largest channel
// (red wins a tie, then green). All three are stored scaled to 0..255 (H as H * 255 / 360),
// rounded to the nearest integer with exact halves to even. Greys survive a round trip
// exactly; other colours come back within a few levels, since 256 hue steps are coarser than
// the colour cube.
//
// The pixels hold four bytes: bytes 0, 1, 2 are read as R, G, B (or H, L, S) and written as
// H, L, S (or R, G, B); byte 3 of the destination is never written. Source and destination
// may be the same plane.
#pragma once

#include <cstdint>

#include "image/prim/prim.h"

namespace zo::prim {

// RGB to HLS over `size` pixels of 4 bytes. Checks both planes as in prim.h; writes nothing
// on failure.
Status rgbToHls8uAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);

// HLS to RGB, the inverse of rgbToHls8uAC4; same conventions.
Status hlsToRgb8uAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);

// One pixel of each conversion (bytes 0 to 2 in, bytes 0 to 2 out).
void rgbToHlsPixel(const uint8_t rgb[3], uint8_t hls[3]);
void hlsToRgbPixel(const uint8_t hls[3], uint8_t rgb[3]);

}  // namespace zo::prim
