// The record of a host run and the names of the three channels that carry it.
//
// The filter plug-in creates three shared-memory channels (see zoipc.h), fills them and starts
// the desktop application, which opens them by name:
//   kIpcParamChannel  one IPCParams2 record: sizes, status, message, parameter block;
//   kIpcMaskChannel   the mask, one byte a pixel, height rows of maskRowBytes bytes;
//   kIpcArgbChannel   the picture, four bytes a pixel in memory order B, G, R, A, height rows of
//                     argbRowBytes = width x 4 bytes.
// Order of the exchange: the filter writes everything, status 0xFF (pending) included, before it
// starts the application; the application writes its outcome and writes `status` last, through
// ipcPublishStatus; the filter polls `status` through ipcReadStatus and reads the other fields
// only once it has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr char kIpcParamChannel[] = "__quarnPellix_param";
inline constexpr char kIpcMaskChannel[] = "__quarnPellix_mask";
inline constexpr char kIpcArgbChannel[] = "__quarnPellix_argb";

// Values of IPCParams2::status. Any other value is an unknown error.
inline constexpr std::uint8_t kIpcStatusPending = 0xFF;  // the application has not finished
inline constexpr std::uint8_t kIpcStatusDone = 0;        // the user confirmed the result
inline constexpr std::uint8_t kIpcStatusCancelled = 1;   // the user cancelled
inline constexpr std::uint8_t kIpcStatusError = 2;       // failed; `message` says why

// Longest text `message` holds; it is followed by a NUL.
inline constexpr std::size_t kIpcMessageMaxLength = 257;

// The filter's 16-byte parameter block, carried through the application unchanged.
struct IPCFilterParams {
  std::int32_t intParam;    // default 1
  std::uint8_t padding[4];  // copied as it is
  double realParam;         // default 2.0
};

// The 320-byte record of the parameter channel; little-endian, a cross-process format.
// Reserved fields are never written and stay 0 from the zero-filled segment.
struct IPCParams2 {
  std::uint8_t showDialog;       //   0  1 when the host asked for the filter's dialog
  std::uint8_t status;           //   1  kIpcStatus*; written last by the application
  char message[258];             //   2  NUL-terminated, at most 257 characters
  std::int32_t width;            // 260  picture width in pixels
  std::int32_t height;           // 264  picture height in pixels
  std::int32_t argbRowBytes;     // 268  width x 4
  std::int32_t reserved272;      // 272
  std::int32_t reserved276;      // 276
  std::int32_t maskRowBytes;     // 280  width rounded up to a multiple of 4
  std::int32_t hasLayerMask;     // 284  1: the mask came from the layer mask, 0: transparency
  std::int32_t reserved288;      // 288
  std::int32_t colorsApplied;    // 292  1: merge the application's colours into the layer
  std::uint8_t reserved296[8];   // 296
  IPCFilterParams filterParams;  // 304  returned to the filter after a confirmed run
};

static_assert(std::is_standard_layout_v<IPCParams2> && std::is_trivially_copyable_v<IPCParams2>);
static_assert(sizeof(IPCFilterParams) == 16);
static_assert(offsetof(IPCFilterParams, intParam) == 0);
static_assert(offsetof(IPCFilterParams, realParam) == 8);
static_assert(sizeof(IPCParams2) == 320);
static_assert(offsetof(IPCParams2, showDialog) == 0);
static_assert(offsetof(IPCParams2, status) == 1);
static_assert(offsetof(IPCParams2, message) == 2);
static_assert(offsetof(IPCParams2, width) == 260);
static_assert(offsetof(IPCParams2, height) == 264);
static_assert(offsetof(IPCParams2, argbRowBytes) == 268);
static_assert(offsetof(IPCParams2, reserved272) == 272);
static_assert(offsetof(IPCParams2, reserved276) == 276);
static_assert(offsetof(IPCParams2, maskRowBytes) == 280);
static_assert(offsetof(IPCParams2, hasLayerMask) == 284);
static_assert(offsetof(IPCParams2, reserved288) == 288);
static_assert(offsetof(IPCParams2, colorsApplied) == 292);
static_assert(offsetof(IPCParams2, reserved296) == 296);
static_assert(offsetof(IPCParams2, filterParams) == 304);

// Bytes per row of the mask channel for a picture `width` pixels wide: width rounded up to a
// multiple of 4. Computed in 64 bits so that a caller can refuse a size the record's 32-bit
// fields cannot hold; width must not be negative.
constexpr std::int64_t ipcMaskRowBytes(std::int64_t width)
{
  return (width + 3) / 4 * 4;
}

// Bytes per row of the image channel: width x 4 (no row padding).
constexpr std::int64_t ipcArgbRowBytes(std::int64_t width)
{
  return width * 4;
}

// Stores text into record.message, cut to its first kIpcMessageMaxLength characters and
// NUL-terminated; a null text stores the empty text. The rest of the field is zeroed.
void ipcSetMessage(IPCParams2& record, const char* text);

// Writes `status` with release ordering, so that every write made before the call (message,
// colorsApplied, the planes) is visible to a process that sees the new status.
void ipcPublishStatus(IPCParams2& record, std::uint8_t status);

// Reads `status` with acquire ordering; the counterpart of ipcPublishStatus for the poller.
std::uint8_t ipcReadStatus(const IPCParams2& record);

// The check of the record's sizes against the channels that hold the planes: null when width
// and height are above 0, argbRowBytes is at least 4 x width, maskRowBytes at least width and
// each channel (`argbCount`, `maskCount` bytes) holds height rows; otherwise a fixed text naming
// the first rule broken. Computed in 64 bits. A caller reading a record another process shares
// checks a copy it made once and uses only that copy.
const char* ipcCheckRecordSizes(const IPCParams2& record, std::uint64_t argbCount,
                                std::uint64_t maskCount);
