// Helpers of the host-run record.
#include "ipc_params.h"

#include <cstring>

void ipcSetMessage(IPCParams2& record, const char* text)
{
  std::memset(record.message, 0, sizeof record.message);
  if (!text) return;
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
