// Helpers of the host-run record.
#include "ipc_params.h"

#include <cstring>

// Zeroing the whole field first supplies the terminating NUL and clears what a longer earlier
// message left behind, so a null text stores the empty text.
void ipcSetMessage(IPCParams2& record, const char* text)
{
  std::memset(record.message, 0, sizeof record.message);
  if (!text) return;
  // strnlen stops at kIpcMessageMaxLength (257), so a 300-character text copies 257 bytes and the
  // last byte of the 258-byte field stays 0.
  std::memcpy(record.message, text, ::strnlen(text, kIpcMessageMaxLength));
}

void ipcPublishStatus(IPCParams2& record, std::uint8_t status)
{
  __atomic_store_n(&record.status, status, __ATOMIC_RELEASE);
}

std::uint8_t ipcReadStatus(const IPCParams2& record)
{
  return __atomic_load_n(&record.status, __ATOMIC_ACQUIRE);
}

const char* ipcCheckRecordSizes(const IPCParams2& record, std::uint64_t argbCount,
                                std::uint64_t maskCount)
{
  // Widening to 64 bits keeps 4 x width and height x row bytes from overflowing. For example,
  // width 0x7FFFFFFF gives 0x1FFFFFFFC. The rules are tried in order, and the first broken one
  // names the error.
  const std::int64_t w = record.width;
  const std::int64_t h = record.height;
  if (w <= 0 || h <= 0) return "IPC record: the picture size is not positive";
  if (std::int64_t(record.argbRowBytes) < 4 * w)
    return "IPC record: the picture rows are shorter than 4 x width";
  if (std::int64_t(record.maskRowBytes) < w)
    return "IPC record: the mask rows are shorter than the width";
  if (std::uint64_t(h) * std::uint64_t(record.argbRowBytes) > argbCount)
    return "IPC record: the picture is larger than its channel";
  if (std::uint64_t(h) * std::uint64_t(record.maskRowBytes) > maskCount)
    return "IPC record: the mask is larger than its channel";
  return nullptr;
}
