// The last-error ring: copyErrMsg, clearErrMsg and getErrMsg in any order and with texts of any
// length. The ring's text is always the tail of what was appended since it was last emptied: all
// of it, or its last 40959 bytes once more was appended, zero-terminated.
#include <string>

#include "fuzz_support.h"
#include "zoipellix40.h"

using zo::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  constexpr size_t kKept = 40959;
  Input in(data, size);
  clearErrMsg();
  std::string appended;
  while (!in.empty()) {
    switch (in.u8() % 4) {
      case 0: {
        // A text of up to 64 KiB: its bytes repeat a short pattern from the input.
        const size_t length = in.u16();
        std::string pattern;
        for (int i = 0; i < 1 + in.u8() % 8; ++i) pattern.push_back(static_cast<char>(in.u8() | 1));
        std::string text;
        for (size_t i = 0; i < length; ++i) text.push_back(pattern[i % pattern.size()]);
        copyErrMsg(text.c_str());
        appended += text;
        break;
      }
      case 1:
        copyErrMsg(nullptr);
        break;
      case 2:
        clearErrMsg();
        appended.clear();
        break;
      default: {
        const char* ring = getErrMsg();
        FUZZ_CHECK(ring != nullptr);
        const std::string got(ring);
        const size_t keep = std::min(appended.size(), kKept);
        FUZZ_CHECK(got == appended.substr(appended.size() - keep));
        // Only the tail matters from here on.
        if (appended.size() > 2 * kKept) appended.erase(0, appended.size() - kKept);
        break;
      }
    }
    if (appended.size() > 4 * kKept) appended.erase(0, appended.size() - kKept);
  }
  return 0;
}
