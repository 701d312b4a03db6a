// Trace functions: one line a call into the trace file while ZOTRACE is set.
#include "zotrace.h"

#include "zotrace_file.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zo::trace {
namespace {

// printf-style formatting into a string; an encoding error gives an empty text.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: vsnprintf with no buffer only measures, then the string is sized and
// filled. For "%s - %d\n" with "x" and 42 the measure is 7, the buffer 8, trimmed back to 7.
std::string format(const char* fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  // The measuring pass consumes args, so the writing pass needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (needed > 0) {
    // The extra byte holds the null that vsnprintf writes; the resize below drops it.
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
  return text;
}

const char* orNull(const char* text)
{
  return text ? text : "(null)";
}

bool writeWith(const char* path, int extraFlags, const std::string& text)
{
  if (!path) return false;
  int fd;
  do {
    // O_NOFOLLOW fails the open on a symbolic link, O_CLOEXEC keeps the descriptor from exec'd
    // programs, and 0600 applies only on creation; an open cut short by a signal is retried.
    fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // One write per call, so that lines of several processes appending at once stay whole.
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  // A failed (-1) or partial write returns false; an empty text writes zero bytes and returns
  // true.
  return written == static_cast<ssize_t>(text.size());
}

// The value of the first "key : value" line of a /proc-style text file, or an empty text.
std::string procField(const char* path, const std::string& key)
{
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix match, so the first line starting with key wins, e.g. the first processor's in
    // /proc/cpuinfo.
    if (line.compare(0, key.size(), key) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // For "model name\t: X" this returns "X"; nothing after the colon gives an empty text.
    const auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

std::string firstLine(const char* path)
{
  std::ifstream in(path);
  std::string line;
  // A missing file leaves line empty, which callers read as not available.
  std::getline(in, line);
  return line;
}

}  // namespace

bool tracingEnabled()
{
  return std::getenv(kTraceSwitch) != nullptr;
}

bool appendToFile(const char* path, const std::string& text)
{
  return writeWith(path, O_APPEND, text);
}

bool replaceFile(const char* path, const std::string& text)
{
  return writeWith(path, O_TRUNC, text);
}

std::string sessionHeader(const char* title)
{
  utsname names{};
  const bool haveNames = ::uname(&names) == 0;
  std::string model = firstLine("/sys/devices/virtual/dmi/id/product_name");
  if (model.empty()) model = procField("/proc/cpuinfo", "model name");
  long long frequencyHz = 0;
  const std::string maxKHz = firstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  if (!maxKHz.empty()) {
    // cpuinfo_max_freq is in kHz: "3600000" becomes 3,600,000,000 Hz.
    frequencyHz = std::atoll(maxKHz.c_str()) * 1000;
  } else {
    // Otherwise the first "cpu MHz" value is used, e.g. "2400.000" gives 2,400,000,000 Hz.
    frequencyHz =
        static_cast<long long>(std::atof(procField("/proc/cpuinfo", "cpu MHz").c_str()) * 1e6);
  }
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // In long long, 4,194,304 pages of 4096 bytes give 17,179,869,184; a failing sysconf (-1) gives
  // 0.
  const long long physical =
      pages > 0 && pageSize > 0 ? static_cast<long long>(pages) * pageSize : 0;
  struct sysinfo info {};
  // totalram counts in mem_unit-byte units; this value goes on the second "Physical Memory" line.
  const long long usable =
      ::sysinfo(&info) == 0 ? static_cast<long long>(info.totalram) * info.mem_unit : 0;
  const long cpus = ::sysconf(_SC_NPROCESSORS_CONF);

  std::string text;
  text += format("%s new session\n", orNull(title));
  text += "System Information\n";
  text += "==================\n";
  text += format("Processor Architecture: %s\n", haveNames ? names.machine : "");
  text += format("Model: %s\n", model.c_str());
  text += format("OS Release: %s\n", haveNames ? names.release : "");
  text += format("Number of CPUs: %ld\n", cpus > 0 ? cpus : 0L);
  text += format("CPU Frequency: %lld\n", frequencyHz);
  text += format("Physical Memory: %lld\n", physical);
  text += format("Physical Memory: %lld\n", usable);
  text += "==================\n";
  return text;
}

}  // namespace zo::trace

namespace {

// Formats one trace line and appends it while tracing is on. Tracing never fails its caller: a
// line that cannot be formatted or written is dropped.
template <class Value>
void traceLine(const char* fmt, const char* name, Value value) noexcept
{
  if (!zo::trace::tracingEnabled()) return;
  // Building or writing the line can throw, e.g. on allocation failure; an exception leaving a
  // noexcept function would end the program.
  try {
    zo::trace::appendToFile(zo::trace::kTraceFilePath,
                            zo::trace::format(fmt, zo::trace::orNull(name), value));
  } catch (...) {
  }
}

}  // namespace

void ZOTRACE(const char* name, const void* value)
{
  traceLine("%s - %p\n", name, value);
}

void ZOTRACE(const char* name, double value)
{
  traceLine("%s - %e\n", name, value);
}

void ZOTRACE(const char* name, const char* value)
{
  // value is made non-null here because traceLine hands it to %s unchanged.
  traceLine("%s - %s\n", name, zo::trace::orNull(value));
}

void ZOTRACE(const char* name, int value)
{
  traceLine("%s - %d\n", name, value);
}

void ZOTRACE_INIT(const char* title)
{
  if (!zo::trace::tracingEnabled()) return;
  try {
    // O_TRUNC empties an existing file, so the file then holds only this session's header.
    zo::trace::replaceFile(zo::trace::kTraceFilePath, zo::trace::sessionHeader(title));
  } catch (...) {
  }
}
