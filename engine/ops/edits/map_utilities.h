// Further utilities over maps and alpha planes that sit beside the map editing entries: a
// brush stroke whose value follows a gradient, a feathered paste of one plane into another, a
// smoothing filter, a colour multiply by a mask and a saturation shift. No masking operation
// calls them; they are engine functions with C++ linkage and are not exported from the shared
// library. All work in place on caller planes (pointer, bytes per line, width, height) and
// check those planes first: bad planes (null, negative size, stride shorter than a row) leave
// everything untouched and give ZO_ERR_BAD_ARGUMENT where there is a result.
#pragma once

#include <cstdint>

// Draws a stroke from (x0, y0) to (x1, y1), thickness 2 radius + 1 (radius 0 to 16383), whose
// value runs linearly from startValue at the first end to endValue at the second, bit 0 set
// (user-fixed values). Pixels of the round caps beyond either end lose bit 0 in `plane` and
// become 0 in `second`, a plane of the same size. A stroke of zero length draws a disc of the
// radius with startValue as it is. Bad arguments draw nothing.
void zoDrawGradientLine8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                          uint8_t* second, int32_t secondStride, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, int32_t radius, uint8_t startValue, uint8_t endValue);

// Pastes `source` into `destination` (both width x height) with a feathered frame: the weight
// is 255 inside and ramps down over `ramp` rows and columns towards every edge (fewer when the
// plane is small); destination = round((w source + (255 - w) destination) / 255).
// Returns 1, or ZO_ERR_BAD_ARGUMENT.
int32_t zoMergeAlphaRect(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                         int32_t destinationStride, int32_t width, int32_t height, int32_t ramp);

// Smooths a plane in place: mode 0 a 3 x 3 cross median (inset 1) then a 5 x 5 Gaussian back
// into the plane's interior inset by 3; mode 1 a 5 x 5 cross median (inset 2) then the
// Gaussian inset by 4. Other modes, and planes too small to have such an interior, are left
// unchanged. Returns 1, or ZO_ERR_BAD_ARGUMENT. Throws the integer 102 when the work image
// cannot be allocated.
int32_t zofilterIm8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t mode);

// Multiplies the three colour bytes of every 32-bit pixel by the pixel's mask byte, keeping the
// low 8 bits of the product (a mask of 0 clears the colour, 1 keeps it); the mask byte then
// becomes 255. `factor` is not read. Returns 1, or ZO_ERR_BAD_ARGUMENT.
int32_t zoAlphaMerge(uint8_t* colour, int32_t stride, int32_t width, int32_t height, uint8_t* mask,
                     int32_t maskStride, float factor);

// The saturation shift by `factor` where the map is even is not written back to the caller,
// so this changes none of the caller's planes and does no work.
void zoAlphaShift(const uint8_t* colour, int32_t stride, int32_t width, int32_t height,
                  const uint8_t* map, int32_t mapStride, float factor);
