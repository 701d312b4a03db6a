/*
 * Checks the record helpers against the layouts ipc_params.h describes: both planes' row sizes for
 * small and extreme widths, how messages are cut and terminated without touching neighbouring
 * fields, and that status sits at byte 1 of the record.
 */
#include "ipc_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(IpcParams, RowBytesFollowThePlaneLayouts)
{
  struct Case {
    int width;
    std::int64_t mask;
    std::int64_t argb;
  };
  // Widths 1, 5 and 9 round the mask row up to the next multiple of 4. Width 0x7FFFFFFF gives
  // results that exceed what the record's 32-bit fields can hold.
  const Case cases[] = {{1, 4, 4},  {4, 4, 16},  {5, 8, 20},
                        {8, 8, 32}, {9, 12, 36}, {0x7FFFFFFF, 0x80000000LL, 0x1FFFFFFFCLL}};
  for (const Case& c : cases) {
    EXPECT_EQ(ipcMaskRowBytes(c.width), c.mask) << c.width;
    EXPECT_EQ(ipcArgbRowBytes(c.width), c.argb) << c.width;
  }
}

TEST(IpcParams, MessageIsCutTo257CharactersAndTerminated)
{
  struct Case {
    std::string text;
    std::string stored;
  };
  const std::string long300(300, 'x');
  const Case cases[] = {{"", ""},
                        {"IPC memory verify fail", "IPC memory verify fail"},
                        {std::string(257, 'y'), std::string(257, 'y')},
                        {long300, long300.substr(0, 257)}};
  for (const Case& c : cases) {
    IPCParams2 record;
    // Filling the record with 0x5A shows whether the terminator was written and whether status or
    // width changed.
    std::memset(&record, 0x5A, sizeof record);
    ipcSetMessage(record, c.text.c_str());
    EXPECT_EQ(std::string(record.message), c.stored);
    EXPECT_EQ(record.message[257], '\0');
    // Neighbouring fields stay untouched.
    EXPECT_EQ(record.status, 0x5A);
    EXPECT_EQ(record.width, 0x5A5A5A5A);
  }
  IPCParams2 record;
  std::memset(&record, 0x5A, sizeof record);
  ipcSetMessage(record, nullptr);
  EXPECT_EQ(std::string(record.message), "");
}

TEST(IpcParams, StatusIsWrittenAndReadInPlace)
{
  IPCParams2 record{};
  ipcPublishStatus(record, kIpcStatusPending);
  EXPECT_EQ(record.status, 0xFF);
  EXPECT_EQ(ipcReadStatus(record), kIpcStatusPending);
  ipcPublishStatus(record, kIpcStatusError);
  // Reads byte 1 directly, the offset the other process reads, rather than going through the field
  // name.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record)[1], 2);
  EXPECT_EQ(ipcReadStatus(record), kIpcStatusError);
}

}  // namespace
