// What a host hands in, against the filter's selectors: the two kept blocks at every size (each
// block ends at a guard page, so a byte read or written past it faults even in an optimised
// build), and 32-bit filter rectangles at and beyond what a run can hold.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "pellix_filter.h"
#include "plugin_test_env.h"
#include "test_host.h"

using zo::filter::FilterData;
using zo::filter::FilterParams;
using zo::host::TestHost;

// A handle of the guarded host: `size` bytes that end where an inaccessible page begins.
struct HostHandleBlock;

namespace {

struct GuardedBlock {
  char* map = nullptr;
  std::size_t mapSize = 0;
  char* bytes = nullptr;
  std::int32_t size = 0;
};

std::set<GuardedBlock*> gLive;

GuardedBlock* asBlock(HostHandle handle)
{
  return reinterpret_cast<GuardedBlock*>(handle);
}

HostHandle guardedNew(std::int32_t size)
{
  if (size < 0) return nullptr;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t dataPages = (static_cast<std::size_t>(size) + page - 1) / page;
  auto* block = new GuardedBlock;
  block->mapSize = (dataPages + 1) * page;
  void* map = mmap(nullptr, block->mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (map == MAP_FAILED) {
    delete block;
    return nullptr;
  }
  block->map = static_cast<char*>(map);
  char* guard = block->map + dataPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  block->bytes = guard - size;
  block->size = size;
  gLive.insert(block);
  return reinterpret_cast<HostHandle>(block);
}

void guardedDispose(HostHandle handle)
{
  GuardedBlock* block = asBlock(handle);
  if (!block) return;
  ASSERT_EQ(gLive.erase(block), 1u) << "a handle disposed of twice or never made";
  munmap(block->map, block->mapSize);
  delete block;
}

std::int32_t guardedSize(HostHandle handle)
{
  return handle ? asBlock(handle)->size : 0;
}

char* guardedLock(HostHandle handle, std::uint8_t)
{
  return handle ? asBlock(handle)->bytes : nullptr;
}

void guardedUnlock(HostHandle) {}

void releaseAll()
{
  for (GuardedBlock* block : gLive) {
    munmap(block->map, block->mapSize);
    delete block;
  }
  gLive.clear();
}

HostHandleProcs gGuardedProcs = {guardedNew, guardedDispose, guardedSize, guardedLock,
                                 guardedUnlock};

HostHandle guardedWith(const void* bytes, std::int32_t size)
{
  HostHandle handle = guardedNew(size);
  std::memcpy(asBlock(handle)->bytes, bytes, static_cast<std::size_t>(size));
  return handle;
}

// A block of `size` bytes, each 0x5A, as another build of the plug-in could have left it.
HostHandle foreignBlock(std::int32_t size)
{
  const std::string bytes(static_cast<std::size_t>(size), '\x5A');
  return guardedWith(bytes.data(), size);
}

class FilterBlocks : public ::testing::Test {
 protected:
  void SetUp() override
  {
    zo::plugintest::usePluginTestEnvironment();
    host.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
  }
  void TearDown() override { releaseAll(); }

  TestHost host;
};

TEST_F(FilterBlocks, BlocksOfAnySizeAreNeverUsedPastTheirEnd)
{
  const FilterParams mine{9, {1, 2, 3, 4}, 0.5};
  const FilterData myData{1, 2};
  struct Selector {
    std::int16_t selector;
    std::int16_t result;
    bool setsDefaults;  // the selector itself sets the parameter block and data word 0
  };
  // Start runs on a background layer: it reads both blocks, then refuses the layer.
  const Selector selectors[] = {{kFilterSelectorParameters, 0, true},
                                {kFilterSelectorPrepare, 0, false},
                                {kFilterSelectorStart, kHostUserCancelled, false},
                                {kFilterSelectorFinish, 0, false}};
  for (const Selector& s : selectors) {
    for (const std::int32_t size : {0, 4, 8, 15, 16, 64}) {
      SCOPED_TRACE("selector " + std::to_string(s.selector) + ", blocks of " +
                   std::to_string(size) + " bytes");
      TestHost fresh;
      fresh.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
      zo::host::Layer layer = zo::host::makeSyntheticLayer(8);
      layer.background = true;
      fresh.setLayer(std::move(layer));
      fresh.record().handleProcs = &gGuardedProcs;
      // Blocks of our sizes hold our values; others hold bytes of another build.
      const HostHandle params = size == 16 ? guardedWith(&mine, 16) : foreignBlock(size);
      const HostHandle data = size == 8 ? guardedWith(&myData, 8) : foreignBlock(size);
      fresh.record().parameters = params;
      fresh.setDataWord(reinterpret_cast<std::intptr_t>(data));

      testing::internal::CaptureStderr();
      const std::int16_t result = fresh.call(s.selector);
      const std::string alerts = testing::internal::GetCapturedStderr();
      EXPECT_EQ(result, s.result) << alerts;

      // Blocks of another size were replaced (and the host's disposed of); ours were kept.
      const HostHandle paramsAfter = fresh.record().parameters;
      const HostHandle dataAfter = fresh.dataHandle();
      EXPECT_EQ(guardedSize(paramsAfter), 16);
      EXPECT_EQ(guardedSize(dataAfter), 8);
      EXPECT_EQ(paramsAfter == params, size == 16);
      EXPECT_EQ(dataAfter == data, size == 8);
      EXPECT_EQ(gLive.size(), 2u);

      FilterParams p{};
      std::memcpy(&p, asBlock(paramsAfter)->bytes, sizeof p);
      FilterData d{};
      std::memcpy(&d, asBlock(dataAfter)->bytes, sizeof d);
      if (size == 16 && !s.setsDefaults) {
        EXPECT_EQ(p.intParam, mine.intParam);
        EXPECT_EQ(p.realParam, mine.realParam);
      } else {
        EXPECT_EQ(p.intParam, zo::filter::kDefaultIntParam);
        EXPECT_EQ(p.realParam, zo::filter::kDefaultRealParam);
      }
      // Word 1 (the handshake's answer) is kept in a block of ours; in a new one it starts
      // unknown (0), and a start call's handshake may answer "no automation plug-in" (1).
      if (size == 8) {
        EXPECT_EQ(d.autoAnswer, myData.autoAnswer);
      } else if (s.selector == kFilterSelectorStart) {
        EXPECT_TRUE(d.autoAnswer == 0 || d.autoAnswer == 1) << d.autoAnswer;
      } else {
        EXPECT_EQ(d.autoAnswer, 0);
      }
      if (s.selector == kFilterSelectorStart) {
        EXPECT_NE(alerts.find("Background layers cannot be used"), std::string::npos) << alerts;
      }
      releaseAll();
    }
  }
}

TEST_F(FilterBlocks, PrepareSizesOrRefusesThirtyTwoBitRectangles)
{
  const std::int32_t big = INT_MAX;
  const std::int32_t small = INT_MIN;
  struct Case {
    const char* name;
    HostRect32 rect;  // top, left, bottom, right
    bool refused;
    std::int64_t pixels;  // when not refused
  };
  const Case cases[] = {
      {"1000 x 800", {0, 0, 800, 1000}, false, 800000},
      {"empty", {5, 5, 5, 5}, false, 0},
      {"inverted", {10, 10, 0, 0}, false, 0},
      {"widest row that fits: 4 x width just below 2^31", {0, 0, 1, (1 << 29) - 1}, false,
       (1 << 29) - 1},
      {"a row of 2^31 bytes", {0, 0, 1, 1 << 29}, true, 0},
      {"a plane of just below 2^31 bytes", {0, 0, (1 << 21) - 1, 1 << 8}, false,
       std::int64_t((1 << 21) - 1) << 8},
      {"a plane of 2^31 bytes", {0, 0, 1 << 21, 1 << 8}, true, 0},
      {"width beyond 2^31 (32-bit subtraction overflows)", {0, small, 1, big}, true, 0},
      {"height beyond 2^31", {small, 0, big, 1}, true, 0},
      {"about 1.4e9 x 1.4e9", {0, 0, 1400000000, 1400000000}, true, 0},
      {"65536 x 65536 (pixel count wraps to 0 in 32 bits)", {0, 0, 65536, 65536}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost fresh;
    fresh.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
    fresh.setFilterRect(c.rect);
    fresh.record().maxSpace = INT_MAX;
    fresh.record().bufferSpace = 77;
    testing::internal::CaptureStderr();
    const std::int16_t result = fresh.call(kFilterSelectorPrepare);
    const std::string alerts = testing::internal::GetCapturedStderr();
    if (c.refused) {
      EXPECT_EQ(result, kHostUserCancelled);
      EXPECT_NE(alerts.find(zo::filter::kTooLargeText), std::string::npos) << alerts;
      EXPECT_EQ(fresh.record().maxSpace, INT_MAX);
      EXPECT_EQ(fresh.record().bufferSpace, 77);
    } else {
      EXPECT_EQ(result, 0) << alerts;
      const std::int64_t buffer = std::min<std::int64_t>(5 * c.pixels, INT_MAX);
      const std::int64_t space = std::min<std::int64_t>(2 * c.pixels, INT_MAX);
      EXPECT_EQ(fresh.record().bufferSpace, buffer);
      EXPECT_EQ(fresh.record().maxSpace, space);
    }
  }
}

}  // namespace
