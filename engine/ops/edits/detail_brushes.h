// The detail brushes: the hair brush (zoHairSelect) and the colour-range brush
// (zoColorRangeSelect). Both edit the keep/cut/compute map along one segment of a brush stroke
// and are declared for callers in zoipellix40.h; this header holds the pieces behind them that
// tests reach directly: the two-colour alpha model of the hair brush and the rule that decides
// how far from their origin the request's planes may be touched.
#pragma once

#include <cstdint>

#include "zoipellix40.h"

namespace zo::ops {

// The largest brush radius the detail brushes accept: the stroke is drawn 2 r + 1 pixels thick
// and the line drawer takes thicknesses up to 32767.
constexpr int kMaxBrushRadius = 16383;

// Width and height, in pixels from the planes' first pixel, within which a detail brush reads
// and writes.
struct BrushExtent {
  int width = 0;
  int height = 0;
};

// Checks a hair or colour-range request and works out its extent. The request's planes point at
// the region's origin; `width` and `height` give the extent from there, and when the request
// also describes a region (roiWidth and roiHeight above 0) the extent is clipped to the region's
// size, so a caller that passes the whole picture's size with planes at the region's origin is
// still kept inside its planes. Returns ZO_OK with *extent set (possibly empty, when width or
// height is 0), or ZO_ERR_BAD_ARGUMENT for a null request or plane, a negative size or region
// size, or a stride shorter than one row of the extent.
int32_t brushExtent(const ZOPSStructMsk2* request, BrushExtent* extent);

}  // namespace zo::ops

// The hair brush's two-colour alpha over a box of w x h pixels. `bgr` holds the box's colours,
// 3 bytes a pixel (blue, green, red), bgrStride bytes per line; `mask` marks the stroke (non-zero)
// with maskStride bytes per line; `map` holds the box's map values, mapStride bytes per line.
// fgRGB and bgRGB point at the picked foreground and background colours (red, green, blue).
//
// For every stroke pixel with colour p (red, green, blue over 0..1) the map value becomes
// alpha = ((p - b) . (a - b)) / |a - b|^2 clamped to 0..1, a and b being the foreground and
// background colours over 0..1, all in single precision, scaled to 0..255 and rounded to the
// nearest byte: 255 at the foreground colour, 0 at the background colour. Values outside the
// stroke are left as they are.
//
// Returns 0, or -1 with the map untouched when a work image cannot be allocated, when a
// pointer is null or when the two colours are equal (the model has no line to project on).
// A box of width or height 0 or less returns 0 at once. Never throws.
int CompAlphaMapHair(const uint8_t* bgr, int bgrStride, int w, int h, const uint8_t* mask,
                     int maskStride, uint8_t* map, int mapStride, const uint8_t* fgRGB,
                     const uint8_t* bgRGB);
