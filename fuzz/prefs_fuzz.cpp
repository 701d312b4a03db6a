// The preferences file: any text as the settings file. The check finds the lines whose values
// cannot be decoded within their own size; the text without them holds no such line (the lines
// are found the same way again), and every line found lies inside the text, in order. With
// QtCore (ZO_FUZZ_WITH_QT) the file is then read and written through the plug-ins' preferences,
// as the filter and the automation plug-in do: libFuzzer's memory limit ends any read that asks
// for more than the file can describe.
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "zo_prefs_check.h"

#ifdef ZO_FUZZ_WITH_QT
#include <filesystem>
#include <fstream>

#include "zo_prefs.h"
#endif

using zo::prefs::LineSpan;

namespace {

#ifdef ZO_FUZZ_WITH_QT
std::string gSettingsFile;
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
#ifdef ZO_FUZZ_WITH_QT
  const char* tmp = std::getenv("TMPDIR");
  // Named alike in every run (not after the process's id, whose digits vary): the fuzzer learns
  // the paths the code compares. run_fuzz_target.sh gives each run a temporary folder of its own.
  const std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/zo_prefs_fuzz";
  std::filesystem::create_directories(home + "/QuarnLabs");
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  gSettingsFile = home + "/QuarnLabs/quarnpellix4.conf";
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const char* text = reinterpret_cast<const char*>(data);
  const std::vector<LineSpan> lines = zo::prefs::unusableValueLines(text, size);
  std::string kept;
  std::size_t from = 0;
  for (const LineSpan& line : lines) {
    FUZZ_CHECK(line.begin >= from && line.begin < line.end && line.end <= size);
    kept.append(text + from, line.begin - from);
    from = line.end;
  }
  kept.append(text + from, size - from);
  FUZZ_CHECK(zo::prefs::unusableValueLines(kept.data(), kept.size()).empty());

#ifdef ZO_FUZZ_WITH_QT
  {
    std::ofstream file(gSettingsFile, std::ios::binary | std::ios::trunc);
    file.write(text, static_cast<std::streamsize>(size));
  }
  bool exists = false;
  zo::prefs::readBool("CREATE_NEW_LAYER", &exists);
  char buffer[256];
  const bool found = zo::prefs::readText("AUTO_PLUGIN_LISTENING_ID", buffer, sizeof buffer);
  FUZZ_CHECK(found || buffer[0] == '\0');
  zo::prefs::writeBool("AUTO_PLUGIN_EXISTS", true);
  zo::prefs::remove("AUTO_PLUGIN_EXISTS");
#endif
  return 0;
}
