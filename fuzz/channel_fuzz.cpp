// The channel opener: a channel is created, its two segment files are damaged as the input says
// (cut short, grown, their bytes overwritten), and the channel is opened by name. The opener either
// refuses with kNotThere (or a mapping failure) or gives a channel whose elements and guard bytes
// all lie inside the data segment, whose lock can be taken and given back, and whose data can be
// read from end to end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "ipc_params.h"
#include "zoipc.h"

using zo::fuzz::Input;

namespace {

const char kName[] = "ZoFuzzChannel";

std::string segmentPath(const char* name)
{
  return zo::ipc::userFolderPath() + "/Quarn_IPC/" + name;
}

uint64_t fileSizeAt(const std::string& path)
{
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void damage(Input& in, const std::string& path, uint64_t typical)
{
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  switch (in.u8() % 4) {
    case 0:
      if (::ftruncate(fd, static_cast<off_t>(in.u32() % (2 * typical + 64))) != 0) break;
      break;
    case 1: {
      const uint64_t value = in.u64();
      if (::pwrite(fd, &value, sizeof value, static_cast<off_t>(in.u8() % 40)) < 0) break;
      break;
    }
    case 2: {
      const uint8_t value = in.u8();
      if (::pwrite(fd, &value, 1, static_cast<off_t>(in.u32() % (typical + 32))) < 0) break;
      break;
    }
    default: {
      // The element count of the information segment: near the real one or anything.
      uint64_t count = in.u8() < 200 ? typical + static_cast<int8_t>(in.u8()) : in.u64();
      if (::pwrite(fd, &count, sizeof count, 0) < 0) break;
      break;
    }
  }
  ::close(fd);
}

template <class T>
void openDamaged(Input& in)
{
  const uint64_t count = 1 + in.u16() % 4096;
  CZOIPC<T> creator(kName, count);
  const std::string dataPath = segmentPath(kName);
  const std::string infoPath = dataPath + zo::ipc::kInfoSuffix;
  for (int i = 0, n = in.u8() % 6; i < n; ++i) {
    if (in.u8() & 1)
      damage(in, dataPath, count * sizeof(T) + zo::ipc::kGuardSize);
    else
      damage(in, infoPath, zo::ipc::kInfoSize);
  }
  const uint64_t dataSize = fileSizeAt(dataPath);
  try {
    CZOIPC<T> opened(kName, 0);
    const uint64_t n = opened.getCount();
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(n <= (dataSize - zo::ipc::kGuardSize) / sizeof(T));
    const auto* bytes = reinterpret_cast<const volatile uint8_t*>(opened.getDataPtr());
    unsigned sum = 0;
    for (uint64_t i = 0; i < n * sizeof(T); ++i) sum += bytes[i];
    (void)sum;
    const int verified = opened.verifyMem();
    FUZZ_CHECK(verified == zo::ipc::kDone || verified == zo::ipc::kGuardDamaged);
    int locked = zo::ipc::kLockBusy;
    try {
      locked = opened.lock();
    } catch (const std::system_error&) {
      return;  // the holder's recursion count is at its limit, as documented
    }
    FUZZ_CHECK(locked == zo::ipc::kDone || locked == zo::ipc::kLockBusy);
    if (locked == zo::ipc::kDone) FUZZ_CHECK(opened.unlock() == zo::ipc::kDone);
  } catch (int code) {
    FUZZ_CHECK(code == zo::ipc::kNotThere);
  } catch (const std::system_error&) {
    // A segment that cannot be mapped.
  }
}

void removeUserFolder()
{
  std::filesystem::remove_all(zo::ipc::userFolderPath());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // A user of its own, so the channel's folder is not that of any other run; removed at exit.
  // The id is written in ten digits, so that the folder's name is as long in every run.
  char user[32];
  std::snprintf(user, sizeof user, "zofuzz%010ld", zo::fuzz::realProcessId());
  ::setenv("USER", user, 1);
  ::unsetenv("ZOTRACE");
  std::atexit(removeUserFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Input in(data, size);
  if (in.u8() & 1)
    openDamaged<unsigned char>(in);
  else
    openDamaged<IPCParams2>(in);
  return 0;
}
