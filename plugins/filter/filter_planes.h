// Plane exchange between the host's layer and the shared planes of a host run.
//
// The host delivers planes on request: the filter sets rectangles and plane ranges in the filter
// record and calls advanceState; the host fills inData or takes outData. Four functions move the
// layer mask (or transparency) and the colour planes into the run's mask and image channels and
// the application's results back; the conversions behind them are pure functions so that their
// tables can be checked without a host.
//
// Shared planes are addressed from the top-left pixel of the requested rectangle: the mask one
// byte a pixel, the image four bytes a pixel B, G, R, A. Host samples are one byte in 8-bit
// documents and one unsigned 16-bit value from 0 to 32768 in 16-bit documents.
#pragma once

#include <cstdint>

#include "host_api.h"

namespace zo::filter {

// ---- Conversions ---------------------------------------------------------------------------

// Mask in: 255 stays 255, every other value loses bit 0, so only 255 arrives with bit 0 set.
constexpr std::uint8_t maskIn8(std::uint8_t v)
{
  return v == 255 ? 255 : static_cast<std::uint8_t>(v & 0xFE);
}
constexpr std::uint8_t maskIn16(std::uint16_t v)
{
  const unsigned q = v >> 7;
  return q > 254 ? 255 : static_cast<std::uint8_t>(q & 0xFE);
}

// Colour in: 8-bit samples are copied; 16-bit samples are shifted right by 7, at most 255.
constexpr std::uint8_t colourIn16(std::uint16_t v)
{
  const unsigned q = v >> 7;
  return q > 255 ? 255 : static_cast<std::uint8_t>(q);
}

// Mask out: the application's 1 ... 254 stretched to the full range, 0 and 1 giving 0 and 254
// and 255 the full value; single precision, clamped, truncated toward zero.
std::uint8_t maskOut8(std::uint8_t s);
std::uint16_t maskOut16(std::uint8_t s);

// Merge weight of the application's colour for mask value k: negative when the host's colour
// stays (k below 5 or above 250), else k/32 below 32, (255 - k)/32 above 223 and 1 between.
float mergeWeight(std::uint8_t k);

// One merged sample: the application's 8-bit colour a over the host's sample with weight w
// (16-bit documents scale a by 128); single precision, truncated toward zero.
std::uint8_t merge8(std::uint8_t a, std::uint8_t host, float w);
std::uint16_t merge16(std::uint8_t a, std::uint16_t host, float w);

// Rows per band of the colour merge: a sixteenth of the height, at least 1.
int mergeBandHeight(int height);

// ---- Host requests -------------------------------------------------------------------------
//
// The functions below take a rectangle the start selector has checked: not empty, its planes
// below 2^31 bytes (tooLargeToRun false); it may lie partly outside the layer, which the host
// then refuses.

// The filter rectangle, from the 32-bit form when the plug-in uses 32-bit coordinates.
HostRect32 filterRect();
// Sets the input, output and mask rectangles in the form in use.
void setHostRects(const HostRect32& in, const HostRect32& out, const HostRect32& mask);
inline constexpr HostRect32 kEmptyRect{0, 0, 0, 0};

// False for 8-bit documents (image modes 0 and 3), true for 16-bit ones (mode 11); any other
// mode throws the int -30101.
bool is16Bits();

// Reads host plane `plane` over `rect` into the mask plane `out` (rows of outRowBytes). True on
// success; false when the layer has not 3 colour planes or the host refuses the request. A null
// `out` requests the plane and copies nothing.
bool getMaskPlane(int plane, const HostRect32& rect, unsigned char* out, int outRowBytes);

// Reads colour plane `plane` over `rect` into every `step`-th byte from `out` (rows of
// outRowBytes); results as getMaskPlane.
bool getAInPlane(int plane, const HostRect32& rect, unsigned char* out, int outRowBytes, int step);

// Writes the mask plane `in` (rows of inRowBytes) into host plane `plane` over `rect`; results
// as getMaskPlane, with the output layer's plane count.
bool saveMaskPlane(int plane, const HostRect32& rect, const unsigned char* in, int inRowBytes);

// Merges the image channel `argb` (B, G, R, A bytes, `step` bytes a pixel, rows of argbRowBytes)
// into colour planes 0 to 2 where the mask channel is soft, in bands of mergeBandHeight rows.
// False when the output layer has not 3 colour planes, `step` is below 3, or the host refuses a
// band (the bands already written stay written).
bool saveOutRGBMerge(const HostRect32& rect, const unsigned char* argb, int argbRowBytes, int step,
                     const unsigned char* mask, int maskRowBytes);

}  // namespace zo::filter
