// A list of the inputs a fuzz target runs, to compare two runs of one seed: with ZO_FUZZ_INPUT_LOG
// naming a file, each input the target is given adds a line "<n> <size> <hash>" to it (the hash
// is 64-bit FNV-1a of the input's bytes), in the order they ran. Two runs that tried the same
// inputs write the same file.
//
// The targets are linked with --wrap=LLVMFuzzerTestOneInput, so the fuzzer calls this first. It
// is built without the fuzzer's coverage and without the library calls whose arguments the fuzzer
// learns (no compare of strings or memory), so that a run that lists its inputs runs the same
// inputs as one that does not.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Without the fuzzer's coverage (clang's; other compilers build the targets without it).
#if defined(__clang__)
#define ZO_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define ZO_NO_COVERAGE
#endif

namespace {

int gLog = -2;  // -2: not opened yet; -1: no list asked for
uint64_t gCount = 0;

ZO_NO_COVERAGE int openLog()
{
  const char* path = std::getenv("ZO_FUZZ_INPUT_LOG");
  if (!path || !*path) return -1;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz: the list of inputs %s cannot be opened\n", path);
    std::abort();
  }
  return fd;
}

ZO_NO_COVERAGE void writeLine(const char* line, size_t length)
{
  while (length > 0) {
    const ssize_t n = ::write(gLog, line, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "fuzz: the list of inputs cannot be written\n");
      std::abort();
    }
    line += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" ZO_NO_COVERAGE int __wrap_LLVMFuzzerTestOneInput(
    const uint8_t* data, size_t size)
{
  if (gLog == -2) gLog = openLog();
  if (gLog >= 0) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%" PRIu64 " %zu %016" PRIx64 "\n",
                                     gCount++, size, hash);
    writeLine(line, static_cast<size_t>(length));
  }
  return __real_LLVMFuzzerTestOneInput(data, size);
}
