// The host-run record as the application meets it: a record of any bytes and channels of any
// size. The application copies the record once and checks the copy; a peer then changes the
// shared record at will; the planes are walked with the copy's sizes over channels of exactly
// their claimed bytes, so a size the check let through that reaches past a channel is seen by
// the sanitizers. The copy never changes, and every size it passes fits its channel.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "ipc_params.h"

using zo::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  IPCParams2 shared{};
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&shared);
  // The four size fields, from the edges of their range or anywhere; the rest raw.
  for (std::size_t k = 0; k < sizeof shared; ++k) bytes[k] = in.u8();
  shared.width = in.size(0, 64);
  shared.height = in.size(0, 64);
  // Near the rows the filter makes (wrapped to 32 bits as a peer would store them), or anything.
  shared.argbRowBytes = in.u8() % 2 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                          ipcArgbRowBytes(shared.width) + in.u8() % 9 - 4))
                                    : in.size(0, 300);
  shared.maskRowBytes = in.u8() % 2 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                          ipcMaskRowBytes(shared.width) + in.u8() % 9 - 4))
                                    : in.size(0, 80);
  const std::uint64_t argbCount = in.u8() % 2 ? in.u16() : in.u64();
  const std::uint64_t maskCount = in.u8() % 2 ? in.u16() : in.u64();

  // Read once.
  IPCParams2 copy{};
  copy.width = shared.width;
  copy.height = shared.height;
  copy.argbRowBytes = shared.argbRowBytes;
  copy.maskRowBytes = shared.maskRowBytes;
  const IPCParams2 checked = copy;
  const char* wrong = ipcCheckRecordSizes(copy, argbCount, maskCount);
  // The peer changes the shared record after the check.
  shared.width = in.i32();
  shared.height = in.i32();
  shared.argbRowBytes = in.i32();
  shared.maskRowBytes = in.i32();
  FUZZ_CHECK(std::memcmp(&copy, &checked, sizeof copy) == 0);
  if (wrong) return 0;

  FUZZ_CHECK(copy.width > 0 && copy.height > 0);
  FUZZ_CHECK(std::uint64_t(copy.height) * std::uint64_t(copy.argbRowBytes) <= argbCount);
  FUZZ_CHECK(std::uint64_t(copy.height) * std::uint64_t(copy.maskRowBytes) <= maskCount);
  // Channels this large are not made here; the check alone was the point.
  if (argbCount > (1u << 20) || maskCount > (1u << 20)) return 0;
  std::vector<unsigned char> argb(argbCount);
  std::vector<unsigned char> mask(maskCount);
  unsigned sum = 0;
  for (int y = 0; y < copy.height; ++y) {
    const std::size_t argbRow = std::size_t(y) * std::size_t(copy.argbRowBytes);
    const std::size_t maskRow = std::size_t(y) * std::size_t(copy.maskRowBytes);
    sum += argb.at(argbRow) + argb.at(argbRow + 4 * std::size_t(copy.width) - 1);
    sum += mask.at(maskRow) + mask.at(maskRow + std::size_t(copy.width) - 1);
  }
  FUZZ_CHECK(sum == 0);
  return 0;
}
