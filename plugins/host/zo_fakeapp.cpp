// zo_fakeapp: stands in for the desktop application in a host run, for tests.
//
// Started by the filter plug-in with its own name only, it opens the three channels of the run
// in the application's order, taking each one's lock by spinning, checks the image channel's
// guard bytes, and then ends the run as the environment variable ZO_FAKEAPP_MODE says:
//   ok                   mask pattern and colours written, colorsApplied 0, parameters changed,
//                        status 0
//   ok-colors            the same with colorsApplied 1
//   cancel               parameters changed, status 1
//   error                a 300-character message (cut to the field), status 2
//   error-unterminated   the message field filled without a terminating NUL, status 2
//   status7              status 7
//   exit                 exits with code 3 without writing a status
//   kill                 kills itself with SIGKILL while it holds the three locks
//   hold                 holds the three locks for up to 60 s (to be killed from outside)
// When ZO_FAKEAPP_DUMP names a file, the record, the mask and the image as received are written
// there first (320 + height x maskRowBytes + height x argbRowBytes bytes).
// The patterns are fakeMaskValue and fakeColour of fake_app_patterns.h.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_app_patterns.h"
#include "ipc_params.h"
#include "zoipc.h"

namespace {

// Spins on the lock as the application does, giving up after 20 s so that a test never hangs.
template <class T>
bool spinLock(CZOIPC<T>& channel)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (channel.lock() != zo::ipc::kDone) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    sched_yield();
  }
  return true;
}

void dump(const char* path, const IPCParams2& record, const unsigned char* mask,
          const unsigned char* image)
{
  FILE* file = std::fopen(path, "wb");
  if (!file) return;
  std::fwrite(&record, sizeof record, 1, file);
  std::fwrite(mask, 1, std::size_t(record.height) * record.maskRowBytes, file);
  std::fwrite(image, 1, std::size_t(record.height) * record.argbRowBytes, file);
  std::fclose(file);
}

int run(const std::string& mode)
{
  CZOIPC<IPCParams2> recordChannel(kIpcParamChannel, 0);
  if (!spinLock(recordChannel)) return 4;
  IPCParams2& record = *recordChannel.getDataPtr();
  CZOIPC<unsigned char> maskChannel(kIpcMaskChannel, 0);
  if (!spinLock(maskChannel)) return 4;
  CZOIPC<unsigned char> imageChannel(kIpcArgbChannel, 0);
  if (!spinLock(imageChannel)) return 4;
  unsigned char* mask = maskChannel.getDataPtr();
  unsigned char* image = imageChannel.getDataPtr();
  const std::uint64_t maskNeeded = std::uint64_t(record.height) * record.maskRowBytes;
  const std::uint64_t imageNeeded = std::uint64_t(record.height) * record.argbRowBytes;
  if (record.width <= 0 || record.height <= 0 || maskChannel.getCount() < maskNeeded ||
      imageChannel.getCount() < imageNeeded || imageChannel.verifyMem() != zo::ipc::kDone) {
    ipcSetMessage(record, "IPC memory verify fail");
    ipcPublishStatus(record, kIpcStatusError);
    return 255;
  }
  if (const char* path = std::getenv("ZO_FAKEAPP_DUMP")) dump(path, record, mask, image);

  if (mode == "kill") raise(SIGKILL);
  if (mode == "hold") {
    sleep(60);
    return 3;
  }
  if (mode == "exit") return 3;

  std::uint8_t status = kIpcStatusDone;
  if (mode == "ok" || mode == "ok-colors") {
    for (int y = 0; y < record.height; ++y) {
      for (int x = 0; x < record.width; ++x) {
        mask[std::size_t(y) * record.maskRowBytes + x] = zo::fake::fakeMaskValue(x, y);
        unsigned char* pixel = image + std::size_t(y) * record.argbRowBytes + 4 * std::size_t(x);
        for (int c = 0; c < 3; ++c) pixel[2 - c] = zo::fake::fakeColour(x, y, c);
      }
    }
    record.colorsApplied = mode == "ok-colors" ? 1 : 0;
    record.filterParams.intParam = zo::fake::kFakeIntParam;
    record.filterParams.realParam = zo::fake::kFakeRealParam;
  } else if (mode == "cancel") {
    record.filterParams.intParam = zo::fake::kFakeIntParam;
    status = kIpcStatusCancelled;
  } else if (mode == "error") {
    ipcSetMessage(record, std::string(300, 'e').c_str());
    status = kIpcStatusError;
  } else if (mode == "error-unterminated") {
    std::memset(record.message, 'u', sizeof record.message);
    status = kIpcStatusError;
  } else if (mode == "status7") {
    status = 7;
  } else {
    ipcSetMessage(record, ("unknown fake mode " + mode).c_str());
    status = kIpcStatusError;
  }
  maskChannel.unlock();
  imageChannel.unlock();
  ipcPublishStatus(record, status);
  recordChannel.unlock();
  return 0;
}

}  // namespace

int main(int argc, char**)
{
  if (argc > 1) return 2;
  const char* mode = std::getenv("ZO_FAKEAPP_MODE");
  try {
    return run(mode ? mode : "ok");
  } catch (int code) {
    std::fprintf(stderr, "zo_fakeapp: channel error %d\n", code);
    return 5;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zo_fakeapp: %s\n", error.what());
    return 5;
  }
}
