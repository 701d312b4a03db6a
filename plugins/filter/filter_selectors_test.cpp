// The filter's entry and small selectors through the test host, with the core linked in: the
// handles and their defaults, prepare, continue, about, and the handle failures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "alerts.h"
#include "pellix_filter.h"
#include "plugin_test_env.h"
#include "test_host.h"

using zo::filter::FilterData;
using zo::filter::FilterParams;
using zo::host::TestHost;

namespace {

class FilterSelectors : public ::testing::Test {
 protected:
  // Each test gets the per-process user and settings folder, a host wired to the filter's entry
  // and description, and the layer from makeSyntheticLayer(8).
  void SetUp() override
  {
    zo::plugintest::usePluginTestEnvironment();
    host.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
    host.setLayer(zo::host::makeSyntheticLayer(8));
  }
  // Puts the canned alert answer back to -1 after every test, so an answer set by the about test
  // does not carry into the next one.
  void TearDown() override { zo::filter::setAlertAnswerForTesting(-1); }

  // A missing or shorter handle yields an all-zero block rather than a read past its bytes; data()
  // below does the same for the data handle.
  FilterParams params() const
  {
    FilterParams p{};
    const std::vector<char> bytes = host.handleBytes(host.parametersHandle());
    if (bytes.size() >= sizeof p) std::memcpy(&p, bytes.data(), sizeof p);
    return p;
  }
  FilterData data() const
  {
    FilterData d{};
    const std::vector<char> bytes = host.handleBytes(host.dataHandle());
    if (bytes.size() >= sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
    return d;
  }

  TestHost host;
};

TEST_F(FilterSelectors, FirstRunMakesBothHandlesWithDefaultsAndUnlocksThem)
{
  // Either selector may be the host's first call, so each runs on a fresh host with no handles
  // yet; 16 and 8 bytes are the sizes the core's static_asserts fix for the two blocks.
  for (std::int16_t selector : {kFilterSelectorParameters, kFilterSelectorPrepare}) {
    TestHost fresh;
    fresh.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
    ASSERT_EQ(fresh.call(selector), 0) << selector;
    ASSERT_NE(fresh.parametersHandle(), nullptr);
    ASSERT_NE(fresh.dataHandle(), nullptr);
    EXPECT_EQ(fresh.handleBytes(fresh.parametersHandle()).size(), 16u);
    EXPECT_EQ(fresh.handleBytes(fresh.dataHandle()).size(), 8u);
    FilterParams p{};
    std::memcpy(&p, fresh.handleBytes(fresh.parametersHandle()).data(), sizeof p);
    EXPECT_EQ(p.intParam, 1);
    EXPECT_EQ(p.realParam, 2.0);
    FilterData d{};
    std::memcpy(&d, fresh.handleBytes(fresh.dataHandle()).data(), sizeof d);
    EXPECT_EQ(d.autoAnswer, 0);
    // The host keeps both handles between calls and their addresses hold only while locked, so the
    // selector must return them unlocked.
    EXPECT_FALSE(fresh.isLocked(fresh.parametersHandle()));
    EXPECT_FALSE(fresh.isLocked(fresh.dataHandle()));
  }
  // The description names the exported entry PluginMain and carries the event identifier as
  // 36-character text.
  EXPECT_STREQ(host.description()->entryName, "PluginMain");
  EXPECT_EQ(std::strlen(host.description()->eventId), 36u);
}

TEST_F(FilterSelectors, LaterRunsKeepTheHandshakeWordAndTheParameters)
{
  ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
  const HostHandle paramsHandle = host.parametersHandle();
  const HostHandle dataHandle = host.dataHandle();
  // Seeds the blocks as a later run finds them: showDialogDefault 1, cached answer 2, and
  // parameters 9 with a padding pattern and 0.5.
  const FilterData cached{1, 2};
  host.setHandleBytes(dataHandle, &cached, sizeof cached);
  const FilterParams mine{9, {1, 2, 3, 4}, 0.5};
  host.setHandleBytes(paramsHandle, &mine, sizeof mine);

  ASSERT_EQ(host.call(kFilterSelectorPrepare), 0);
  EXPECT_EQ(params().intParam, 9);  // prepare keeps what is there
  // Prepare leaves every byte of the parameter block alone, padding included.
  EXPECT_EQ(std::memcmp(params().padding, mine.padding, 4), 0);
  EXPECT_EQ(data().autoAnswer, 2);
  // Parameters rewrites the defaults and clears word 0 but keeps the cached answer in word 1,
  // reusing both handles, so only two stay alive.
  ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
  EXPECT_EQ(params().intParam, 1);  // parameters sets the defaults again
  EXPECT_EQ(data().autoAnswer, 2);
  EXPECT_EQ(data().showDialogDefault, 0);
  EXPECT_EQ(host.parametersHandle(), paramsHandle);
  EXPECT_EQ(host.dataHandle(), dataHandle);
  EXPECT_EQ(host.liveHandles(), 2);
}

TEST_F(FilterSelectors, PrepareAsksForMemoryByThePixelCountWithoutOverflow)
{
  struct Case {
    int width;
    int height;
    std::int32_t maxSpace;
    std::int32_t wantMax;
    std::int32_t wantBuffer;
    std::int16_t result;
  };
  // For 1000 x 800 = 800,000 pixels, maxSpace becomes the smaller of the host's offer and 2 x
  // pixels (1,600,000, or 1,000,000 when that is all offered) and bufferSpace 5 x pixels =
  // 4,000,000. At 23000 x 23000 = 529,000,000 pixels, 5 x pixels is 2,645,000,000, above INT_MAX,
  // so bufferSpace stops at INT_MAX; a zero width gives 0 for both.
  const std::vector<Case> cases = {
      {1000, 800, 1 << 30, 1600000, 4000000, 0},
      {1000, 800, 1000000, 1000000, 4000000, 0},
      {20000, 20000, INT_MAX, 800000000, 2000000000, 0},
      {23000, 23000, INT_MAX, 1058000000, INT_MAX, 0},  // 5 x pixels passes 2^31
      // Planes of 2^31 bytes or more cannot be run: refused, the record left as it was.
      {30000, 30000, INT_MAX, INT_MAX, 0, kHostUserCancelled},
      {100000, 100000, INT_MAX, INT_MAX, 0, kHostUserCancelled},  // pixels pass 2^31 too
      {0, 800, 1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    host.setFilterRect(HostRect32{0, 0, c.height, c.width});
    // Both fields are set before each case, so a refused case shows them unchanged: maxSpace still
    // the offer, bufferSpace still 0.
    host.record().maxSpace = c.maxSpace;
    host.record().bufferSpace = 0;
    ASSERT_EQ(host.call(kFilterSelectorPrepare), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(host.record().maxSpace, c.wantMax) << c.width << "x" << c.height;
    EXPECT_EQ(host.record().bufferSpace, c.wantBuffer) << c.width << "x" << c.height;
  }
}

TEST_F(FilterSelectors, ContinueEmptiesTheRectanglesInEitherForm)
{
  // Runs with and without the host's 32-bit coordinates; parameters first makes the handles, then
  // continue must zero the input, output and mask rectangles in whichever form the host reads
  // back.
  for (bool big : {true, false}) {
    host.offerBigDocument(big);
    host.bigDocument().inRect32 = HostRect32{1, 2, 3, 4};
    host.bigDocument().outRect32 = HostRect32{1, 2, 3, 4};
    host.record().inRect = HostRect16{1, 2, 3, 4};
    host.record().maskRect = HostRect16{1, 2, 3, 4};
    ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
    ASSERT_EQ(host.call(kFilterSelectorContinue), 0);
    const HostRect32 in = host.inRect();
    const HostRect32 out = host.outRect();
    const HostRect32 mask = host.maskRect();
    for (const HostRect32& r : {in, out, mask}) {
      EXPECT_EQ(r.top | r.left | r.bottom | r.right, 0) << (big ? "32-bit" : "16-bit");
    }
    // The core switches to 32-bit coordinates only when the host offers them.
    EXPECT_EQ(host.bigDocument().PluginUsing32BitCoordinates, big ? 1 : 0);
  }
}

TEST_F(FilterSelectors, AboutShowsThreeButtonsAndOnlyTheWebButtonsBrowse)
{
  struct Case {
    int answer;
    std::size_t urls;
    const char* log;
  };
  // The canned answer picks the about box's button: 0 logs the ok line and browses nothing, 1 and
  // 2 each browse one address; browsedUrls accumulates over the loop, hence the totals 0, 1, 2.
  for (const Case& c :
       std::vector<Case>{{0, 0, "DoAbout ok clicked."}, {1, 1, nullptr}, {2, 2, nullptr}}) {
    zo::filter::setAlertAnswerForTesting(c.answer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.callAbout(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DoAbout is: 16000"), std::string::npos);
    EXPECT_NE(err.find("About Quarn Pellix: Quarn Pellix - quick and easy masking."),
              std::string::npos);
    // Only whether `log` is set matters: the ok line must appear for answer 0 and for no other.
    EXPECT_EQ(c.log != nullptr, err.find("DoAbout ok clicked.") != std::string::npos) << c.answer;
    ASSERT_EQ(host.browsedUrls().size(), c.urls);
  }
  // The two web buttons open different addresses, the first over plain http.
  EXPECT_NE(host.browsedUrls()[0], host.browsedUrls()[1]);
  EXPECT_EQ(host.browsedUrls()[0].rfind("http://", 0), 0u);
}

TEST_F(FilterSelectors, UnknownSelectorDoesNothing)
{
  ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
  const zo::host::Layer before = host.layer();
  // Selector 9 is none of the known ones: it answers 0, keeps the layer's planes and leaves no
  // handle locked.
  EXPECT_EQ(host.call(9), 0);
  EXPECT_EQ(host.layer().planes, before.planes);
  EXPECT_FALSE(host.isLocked(host.parametersHandle()));
}

// A handle that cannot be made or locked stops the selector with its code; nothing of the
// record, the layer or the blocks is touched.
TEST_F(FilterSelectors, HandleFailuresStopTheSelectorTouchingNothing)
{
  enum Failure { kAllocate, kLock, kNoHandles };
  struct Case {
    const char* name;
    std::int16_t selector;
    Failure failure;
    std::int16_t result;
  };
  const std::vector<Case> cases = {
      {"parameters, allocation", kFilterSelectorParameters, kAllocate, kHostOutOfMemory},
      {"parameters, lock", kFilterSelectorParameters, kLock, kHostOutOfMemory},
      {"prepare, allocation", kFilterSelectorPrepare, kAllocate, kHostOutOfMemory},
      {"prepare, lock", kFilterSelectorPrepare, kLock, kHostOutOfMemory},
      {"start, lock", kFilterSelectorStart, kLock, kHostOutOfMemory},
      {"start, no handles", kFilterSelectorStart, kNoHandles, kHostMissingHandle},
      {"finish, lock", kFilterSelectorFinish, kLock, kHostOutOfMemory},
      {"finish, no handles", kFilterSelectorFinish, kNoHandles, kHostMissingHandle},
  };
  for (const Case& c : cases) {
    TestHost fresh;
    fresh.usePlugin(&zo::filter::pluginMain, &zo::filter::describe);
    fresh.setLayer(zo::host::makeSyntheticLayer(8));
    // A lock can only fail on handles that exist, so lock cases first run parameters and write
    // intParam 5 to check it survives; allocation and missing-handle cases start from a host with
    // no handles.
    const bool needHandles = c.failure == kLock;
    if (needHandles) {
      ASSERT_EQ(fresh.call(kFilterSelectorParameters), 0);
      const FilterParams mine{5, {}, 4.0};
      fresh.setHandleBytes(fresh.parametersHandle(), &mine, sizeof mine);
      // Parameters is made to fail its next two locks, every other selector its next one.
      fresh.failNextLocks(c.selector == kFilterSelectorParameters ? 2 : 1);
    }
    if (c.failure == kAllocate) fresh.failNextAllocations(1);
    const zo::host::Layer before = fresh.layer();
    // 12345 is a marker: a selector stopped by a handle failure must leave maxSpace at it and
    // bufferSpace at 0, print nothing, and leave no channel file or child behind.
    fresh.record().maxSpace = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fresh.call(c.selector), c.result) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << c.name;
    EXPECT_EQ(fresh.record().maxSpace, 12345) << c.name;
    EXPECT_EQ(fresh.record().bufferSpace, 0) << c.name;
    EXPECT_EQ(fresh.layer().planes, before.planes) << c.name;
    EXPECT_EQ(zo::plugintest::channelFiles(), 0) << c.name;
    EXPECT_FALSE(zo::plugintest::hasChildLeft()) << c.name;
    if (needHandles) {
      FilterParams p{};
      std::memcpy(&p, fresh.handleBytes(fresh.parametersHandle()).data(), sizeof p);
      EXPECT_EQ(p.intParam, 5) << c.name;
      EXPECT_FALSE(fresh.isLocked(fresh.parametersHandle())) << c.name;
    }
  }
}

}  // namespace
