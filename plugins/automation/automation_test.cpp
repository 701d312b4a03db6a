// The automation handshake and the automation plug-in, with the built modules: the filter from
// build/plugins/filter/fake/ (zo_fakeapp plays the application) and PellixAutomation.so, in a
// test host of this process, under this test's own USER and XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pellix_event_id.h"
#include "../filter/plugin_test_env.h"
#include "test_host.h"
#include "zo_prefs.h"

using zo::host::Descriptor;
using zo::host::Document;
using zo::host::TestHost;
using zo::host::Value;

namespace {

// Key the filter writes into the recorded descriptor when it defers: the deferred cases expect it
// to hold boolean true, and every other case expects it to be absent.
constexpr std::uint32_t kAtWg = 0x41745767;
// Key the deferred record carries as 36-character text, the length of a hyphenated UUID string;
// the notifier test also replaces it with other text or removes it.
constexpr std::uint32_t kUuID = 0x75754944;
// Key the test puts in the incoming descriptor: absent or true still lets the filter defer, false
// stops it, and a run that does not defer never records it.
constexpr std::uint32_t kAtWt = 0x41745774;
// The first three keys are the announcement that keysLeft reports, in that order; the last two are
// the preferences read while a run is prepared. SetUp and TearDown remove all five so no test
// starts from another test's values.
const char* const kKeys[] = {kPrefAutoPluginExists, kPrefAutoPluginListeningID,
                             kPrefAutoPluginHostPid, kPrefCreateNewLayer, kPrefUseLayerMask};

class Automation : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Runs first so the preference calls below act under the environment this test sets up, not
    // the user's own.
    zo::plugintest::usePluginTestEnvironment();
    // Overwrites on every SetUp, so the "cancel" mode set by one test does not carry into the
    // next.
    setenv("ZO_FAKEAPP_MODE", "ok", 1);
    for (const char* key : kKeys) zo::prefs::remove(key);
  }
  void TearDown() override
  {
    // A run must leave no channel files and no child process, including when it is cancelled or
    // fails.
    EXPECT_EQ(zo::plugintest::channelFiles(), 0);
    EXPECT_FALSE(zo::plugintest::hasChildLeft());
    for (const char* key : kKeys) zo::prefs::remove(key);
  }
  // Writes the three keys as an automation plug-in's announcement, with the pid as decimal text;
  // the handshake cases pass getpid() for the filter's own host and getppid() for another process.
  static void announce(const std::string& id, long pid)
  {
    zo::prefs::writeBool(kPrefAutoPluginExists, true);
    zo::prefs::writeText(kPrefAutoPluginListeningID, id.c_str());
    zo::prefs::writeText(kPrefAutoPluginHostPid, std::to_string(pid).c_str());
  }
  // Gives one digit per announcement key, EXISTS, LISTENING_ID and HOST_PID in that order, '1'
  // while the key is still stored; for example "100" means only EXISTS remains.
  static std::string keysLeft()
  {
    std::string left;
    for (int i = 0; i < 3; ++i) left += zo::prefs::contains(kKeys[i]) ? "1" : "0";
    return left;
  }
  // Reads the 32-bit integer at bytes 4 to 7 of the filter's data handle, or -1 when the handle
  // has fewer than 8 bytes; memcpy avoids an unaligned read. The cases expect 0, 1 or 2 here.
  static std::intptr_t word1(TestHost& host)
  {
    const std::vector<char> bytes = host.handleBytes(host.dataHandle());
    if (bytes.size() < 8) return -1;
    std::int32_t word = 0;
    std::memcpy(&word, bytes.data() + 4, 4);
    return word;
  }
};

Value boolean(bool b)
{
  Value v;
  v.type = Value::kBoolean;
  v.boolean = b;
  return v;
}

// ---- The filter alone ------------------------------------------------------------------------

struct HandshakeCase {
  const char* name;
  // Case 3 writes the whole announcement for this process and then sets EXISTS false; case 4
  // announces this pid under an identifier other than kPellixEventID.
  int announcement;      // 0 none, 1 ours, 2 another process's, 3 EXISTS false, 4 other identifier
  const char* withhold;  // suite withheld, or null
  // Passed to withholdSuite with the suite; the cases show that withholding version 3 of the
  // descriptor suite still defers, while withholding version 0 does not.
  std::int32_t withheldVersion;
  int descriptor;  // 0 none, 1 no 'AtWt', 2 'AtWt' true, 3 'AtWt' false, 4 no parameters
  bool deferred;
  const char* keysLeft;  // EXISTS, LISTENING_ID, HOST_PID
  std::intptr_t word1;
};

TEST_F(Automation, FilterDefersOnlyToTheAutomationPluginOfItsOwnHost)
{
  // For example, "descriptor suite withheld" still finds the announcement, but the filter does not
  // defer: all three keys stay ("111") and word1 reads 0. "EXISTS false" removes the two other
  // keys but leaves EXISTS ("100").
  const HandshakeCase cases[] = {
      {"absent", 0, nullptr, 0, 0, false, "000", 1},
      {"ours", 1, nullptr, 0, 0, true, "000", 2},
      {"another process", 2, nullptr, 0, 0, false, "000", 1},
      {"EXISTS false", 3, nullptr, 0, 0, false, "100", 1},
      {"other identifier", 4, nullptr, 0, 0, false, "000", 1},
      {"descriptor v3 withheld", 1, kHostActionDescriptorSuite, 3, 0, true, "000", 2},
      {"descriptor suite withheld", 1, kHostActionDescriptorSuite, 0, 0, false, "111", 0},
      {"action list withheld", 1, kHostActionListSuite, 0, 0, false, "111", 0},
      {"no 'AtWt'", 1, nullptr, 0, 1, true, "000", 2},
      {"'AtWt' true", 1, nullptr, 0, 2, true, "000", 2},
      {"'AtWt' false", 1, nullptr, 0, 3, false, "000", 2},
      {"no descriptor parameters", 1, nullptr, 0, 4, false, "000", 2},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case clears the keys itself before it writes
    // its own announcement.
    for (const char* key : kKeys) zo::prefs::remove(key);
    if (c.announcement == 1) announce(kPellixEventID, getpid());
    if (c.announcement == 2) announce(kPellixEventID, getppid());
    if (c.announcement == 3) {
      announce(kPellixEventID, getpid());
      zo::prefs::writeBool(kPrefAutoPluginExists, false);
    }
    if (c.announcement == 4) announce("00000000-0000-0000-0000-000000000000", getpid());

    // A fresh host per case, so no handle, lock or recorded descriptor leaks between cases.
    TestHost host;
    host.loadPlugin(ZO_FAKE_PLUGIN);
    host.setLayer(zo::host::makeSyntheticLayer(8));
    if (c.withhold) host.withholdSuite(c.withhold, c.withheldVersion);
    // Copied before Start so the mask comparison below can tell a run that filtered at once from
    // one that deferred.
    const zo::host::Layer before = host.layer();
    ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
    ASSERT_EQ(host.call(kFilterSelectorPrepare), 0);
    // Case 4 removes the descriptor parameters altogether; case 0 keeps them but disposes and
    // nulls their descriptor, so the filter sees parameters with no descriptor in them.
    if (c.descriptor == 4) {
      host.record().descriptorParameters = nullptr;
    } else {
      Descriptor d;
      if (c.descriptor == 2) d.put(kAtWt, boolean(true));
      if (c.descriptor == 3) d.put(kAtWt, boolean(false));
      if (c.descriptor == 0) {
        host.setDescriptor(kHostPlayDontDisplay, {});
        host.disposeHandle(host.descriptorParameters()->descriptor);
        host.descriptorParameters()->descriptor = nullptr;
      } else {
        host.setDescriptorValues(kHostPlayDontDisplay, d);
      }
    }
    ASSERT_EQ(host.call(kFilterSelectorStart), 0);
    // A deferred run leaves the data handle locked and the layer's mask untouched; a run that does
    // not defer filters at once, which changes the mask.
    EXPECT_EQ(host.isLocked(host.dataHandle()), c.deferred);
    EXPECT_EQ(zo::host::countMaskChanges(before, host.layer()) == 0, c.deferred);
    if (c.deferred) {
      ASSERT_EQ(host.call(kFilterSelectorContinue), 0);
      // Continue in a deferred run asks for an empty rectangle, so no pixels are requested.
      EXPECT_EQ(host.inRect().right - host.inRect().left, 0);
    }
    ASSERT_EQ(host.call(kFilterSelectorFinish), 0);
    EXPECT_EQ(keysLeft(), c.keysLeft);
    EXPECT_EQ(word1(host), c.word1);

    // With no descriptor parameters there is no recorded descriptor to read back.
    if (c.descriptor == 4) continue;
    const Descriptor recorded = host.descriptorOf(host.descriptorParameters()->descriptor);
    if (c.deferred) {
      ASSERT_NE(recorded.find(kAtWg), nullptr);
      EXPECT_TRUE(recorded.find(kAtWg)->boolean);
      ASSERT_NE(recorded.find(kUuID), nullptr);
      EXPECT_EQ(recorded.find(kUuID)->text.size(), 36u);
    } else {
      EXPECT_FALSE(recorded.has(kAtWg));
      EXPECT_FALSE(recorded.has(kAtWt));
    }
  }
}

// Even when the descriptor writes fail, the menu run returns 0 and records one call without the
// deferral mark, and it leaves only the filter's own two handles alive.
TEST_F(Automation, DescriptorWriteErrorsLeaveTheRunWithoutMarks)
{
  announce(kPellixEventID, getpid());
  TestHost host;
  host.loadPlugin(ZO_FAKE_PLUGIN);
  host.setLayer(zo::host::makeSyntheticLayer(8));
  host.failDescriptorWrites(true);
  EXPECT_EQ(host.runMenu(), 0);  // the deferred call, recorded without marks
  ASSERT_EQ(host.recorded().size(), 1u);
  EXPECT_FALSE(host.recorded()[0].has(kAtWg));
  EXPECT_EQ(host.liveHandles(), 2);  // nothing left behind but the filter's two handles
}

// With the announcement present, a lock that fails during Start returns kHostOutOfMemory, leaves
// word1 at 0, keeps all three keys and leaves the handle unlocked.
TEST_F(Automation, AFailedLockDefersNothingAndLeavesTheAnswerUnknown)
{
  announce(kPellixEventID, getpid());
  TestHost host;
  host.loadPlugin(ZO_FAKE_PLUGIN);
  ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
  ASSERT_EQ(host.call(kFilterSelectorPrepare), 0);
  host.failNextLocks(1);
  EXPECT_EQ(host.call(kFilterSelectorStart), kHostOutOfMemory);
  EXPECT_EQ(word1(host), 0);
  EXPECT_EQ(keysLeft(), "111");
  EXPECT_FALSE(host.isLocked(host.dataHandle()));
}

// ---- Sessions with both plug-ins ---------------------------------------------------------

struct Session {
  TestHost host;
  Document before;
  // The fake filter is loaded before the layer is set, in the same order the filter-only tests
  // use.
  explicit Session(zo::host::Layer layer)
  {
    host.loadPlugin(ZO_FAKE_PLUGIN);
    host.setLayer(std::move(layer));
  }
  // Registers the automation plug-in with the host; without it a menu run is never deferred and
  // the filter runs at once.
  std::int32_t start() { return host.startAutomation(ZO_AUTOMATION_PLUGIN); }
  std::int16_t run()
  {
    // Snapshot taken just before the menu run, so tests compare the whole run against the document
    // it started from.
    before = host.document();
    return host.runMenu();
  }
};

TEST_F(Automation, OneMenuRunIsOneHistoryStepPreparedAsThePreferencesAsk)
{
  struct Case {
    const char* createNewLayer;  // null: absent
    const char* useLayerMask;
    bool layerMask;
    int layers;
    bool maskAdded;
  };
  // Absent preferences and "1","0" both give a duplicated layer and no mask. A requested mask is
  // added only when the layer had none. "true"/"false" are written as booleans and behave like 1
  // and 0.
  const Case cases[] = {
      {nullptr, nullptr, false, 2, false}, {"1", "0", false, 2, false},
      {"1", "1", false, 2, true},          {"0", "1", false, 1, true},
      {"0", "0", false, 1, false},         {"1", "1", true, 2, false},
      {"0", "1", true, 1, false},          {"true", "false", false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.createNewLayer ? c.createNewLayer : "-") + " " +
                 (c.useLayerMask ? c.useLayerMask : "-") + (c.layerMask ? " masked" : ""));
    for (const char* key : kKeys) zo::prefs::remove(key);
    // As the application's preferences dialog writes them: integers (or booleans).
    auto write = [](const char* key, const char* text) {
      if (!text) return;
      if (text[0] == 't' || text[0] == 'f') {
        zo::prefs::writeBool(key, text[0] == 't');
      } else {
        zo::prefs::writeInt(key, std::atoi(text));
      }
    };
    write(kPrefCreateNewLayer, c.createNewLayer);
    write(kPrefUseLayerMask, c.useLayerMask);
    zo::host::Layer layer = zo::host::makeSyntheticLayer(8);
    if (c.layerMask) {
      // The layer mask marks the band as the transparency does.
      zo::host::addLayerMask(layer, 0);
      for (int y = 0; y < layer.height; ++y)
        for (int x = 0; x < layer.width; ++x) layer.at(4, x, y) = layer.at(3, x, y);
    }
    Session s(layer);
    ASSERT_EQ(s.start(), 0);
    ASSERT_EQ(s.run(), 0);
    const Document after = s.host.document();
    // The whole menu run, including the duplicate and mask steps, appears in the history as a
    // single step.
    EXPECT_EQ(s.host.history(), std::vector<std::string>{"Quarn Pellix 4"});
    ASSERT_EQ(static_cast<int>(after.layers.size()), c.layers);
    const zo::host::Layer& result = after.layers[after.target].layer;
    // With a duplicated layer the copy becomes the target at index 1, and the original layer keeps
    // its mask and pixels.
    if (c.layers == 2) {
      EXPECT_EQ(after.target, 1);
      EXPECT_EQ(after.layers[1].name, "Layer 1 copy");
      EXPECT_EQ(zo::host::countMaskChanges(s.before.layers[0].layer, after.layers[0].layer), 0);
      EXPECT_EQ(after.layers[0].layer.planes, s.before.layers[0].layer.planes);
    }
    EXPECT_EQ(result.hasLayerMask, c.layerMask || c.maskAdded);
    if (c.maskAdded) {
      // A mask was made and the composite channel selected again; the filter's result went
      // into the new mask.
      EXPECT_TRUE(after.compositeSelected);
      EXPECT_GT(
          std::count(s.host.playedEvents().begin(), s.host.playedEvents().end(), kHostEventMake),
          0);
    }
    // The result lies in the layer that ran: the band's mask changed.
    EXPECT_GT(zo::host::countMaskChanges(s.before.layers[0].layer, result), 0);
    EXPECT_EQ(keysLeft(), "000");
    // Two calls are recorded: the deferred call carries the mark, and the replay carries neither
    // the mark nor the key from the incoming descriptor.
    ASSERT_EQ(s.host.recorded().size(), 2u);
    EXPECT_TRUE(s.host.recorded()[0].has(kAtWg));
    EXPECT_FALSE(s.host.recorded()[1].has(kAtWg));
    EXPECT_FALSE(s.host.recorded()[1].has(kAtWt));
  }
}

TEST_F(Automation, TheNotifierPreparesEachDeferredCallOnce)
{
  Session s(zo::host::makeSyntheticLayer(8));
  ASSERT_EQ(s.start(), 0);
  ASSERT_EQ(s.run(), 0);
  const std::size_t layers = s.host.document().layers.size();
  const std::vector<std::string> history = s.host.history();
  const std::size_t played = s.host.playedEvents().size();
  const Descriptor deferred = s.host.recorded()[0];
  const Descriptor replayed = s.host.recorded()[1];

  // The host calls the notifier again for the deferred call, and for the replayed one: nothing.
  s.host.notify(deferred);
  s.host.notify(replayed);
  EXPECT_EQ(s.host.playedEvents().size(), played);
  EXPECT_EQ(s.host.document().layers.size(), layers);
  EXPECT_EQ(s.host.history(), history);

  // A deferred call whose 'uuID' is not a UUID (or is missing) is still prepared.
  for (bool withText : {true, false}) {
    Descriptor odd = deferred;
    if (withText) {
      Value text;
      text.type = Value::kText;
      text.text = "not a uuid";
      odd.put(kUuID, text);
    } else {
      odd.erase(kUuID);
    }
    s.host.notify(odd);
    EXPECT_GT(s.host.playedEvents().size(), played);
  }
}

// Both registrations return 0; only the text on stderr shows that a second one was seen.
TEST_F(Automation, ASecondRegistrationIsReported)
{
  Session s(zo::host::makeSyntheticLayer(8));
  testing::internal::CaptureStderr();
  ASSERT_EQ(s.start(), 0);
  ASSERT_EQ(s.start(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Need to code for more than one listenedID\n"), std::string::npos);
}

TEST_F(Automation, ModuleExportsOnlyItsTwoEntries)
{
  // Lists the module's exported defined dynamic symbols; each line ends with the name, so the text
  // after its last space (newline included) is kept.
  const std::string command =
      std::string("nm -D --defined-only ") + ZO_AUTOMATION_PLUGIN + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) {
      std::string line = buffer.data();
      const std::size_t space = line.rfind(' ');
      out += line.substr(space + 1);
    }
    pclose(pipe);
  }
  // The names come back in nm's sorted order. If nm cannot run, the output is empty and the test
  // fails.
  EXPECT_EQ(out, "AutoPluginMain\nPluginDescribe\n");
}

TEST_F(Automation, CancelLeavesDocumentAndHistoryAsBefore)
{
  // Overrides the "ok" mode from SetUp for this test only, since SetUp sets it again before the
  // next test.
  setenv("ZO_FAKEAPP_MODE", "cancel", 1);
  Session s(zo::host::makeSyntheticLayer(8));
  ASSERT_EQ(s.start(), 0);
  // The cancel code reaches the host, and the document keeps one layer with its pixels unchanged
  // and an empty history.
  EXPECT_EQ(s.run(), kHostUserCancelled);
  const Document after = s.host.document();
  EXPECT_TRUE(s.host.history().empty());
  ASSERT_EQ(after.layers.size(), 1u);
  EXPECT_EQ(after.layers[0].layer.planes, s.before.layers[0].layer.planes);
}

TEST_F(Automation, TwoLayersOfOneNameTheTargetOneRuns)
{
  for (bool withIDs : {true, false}) {
    SCOPED_TRACE(withIDs ? "identifiers" : "names only");
    Session s(zo::host::makeSyntheticLayer(8));
    s.host.addLayer("Layer 1", zo::host::makeSyntheticLayer(8));  // same name, now the target
    s.host.addLayer("Other", zo::host::makeSyntheticLayer(8));
    s.host.selectLayer(1);
    s.host.omitLayerIDs(!withIDs);
    ASSERT_EQ(s.start(), 0);
    ASSERT_EQ(s.run(), 0);
    const Document after = s.host.document();
    ASSERT_EQ(after.layers.size(), 4u);
    // By identifier the second layer is duplicated; by name the host finds the first one.
    const int duplicated = withIDs ? 1 : 0;
    EXPECT_EQ(after.target, duplicated + 1);
    EXPECT_EQ(after.layers[duplicated + 1].name, "Layer 1 copy");
    EXPECT_GT(zo::host::countMaskChanges(s.before.layers[duplicated].layer,
                                         after.layers[after.target].layer),
              0);
  }
}

TEST_F(Automation, BadInputAndHostFailures)
{
  {
    SCOPED_TRACE("a missing suite: start-up answers 'S!Fd', no key, the filter runs at once");
    Session s(zo::host::makeSyntheticLayer(8));
    // Start answers kHostSuiteNotFound and writes no announcement, so the menu run filters the
    // layer in place: one layer, one history step.
    s.host.withholdSuite(kHostTextSuite);
    EXPECT_EQ(s.start(), kHostSuiteNotFound);
    EXPECT_EQ(keysLeft(), "000");
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.host.history(), std::vector<std::string>{"Quarn Pellix 4"});
    EXPECT_EQ(s.host.layerCount(), 1);
    EXPECT_GT(zo::host::countMaskChanges(s.before.layers[0].layer, s.host.layer()), 0);
  }
  {
    // A preparing step that fails stops the run before the filter is played: the user never
    // does a cut-out the host then reverts.
    SCOPED_TRACE("failing preparing steps: the filter is never played, the host gets the code");
    for (const std::uint32_t failing : {kHostEventDuplicate, kHostEventMake, kHostEventSelect}) {
      SCOPED_TRACE(failing);
      Session s(zo::host::makeSyntheticLayer(8));
      s.host.failPlayOf(failing);
      // Setting USE_LAYER_MASK to 1 adds the Make and Select events to the preparation, so each of
      // the three listed events is actually played and can fail.
      zo::prefs::writeInt(kPrefUseLayerMask, 1);
      ASSERT_EQ(s.start(), 0);
      ASSERT_EQ(s.run(), 0);
      const auto& played = s.host.playedEvents();
      // The filter's own event is never played once any preparing step has failed.
      EXPECT_EQ(std::find(played.begin(), played.end(), s.host.typeIDOf(kPellixEventID)),
                played.end());
      EXPECT_NE(std::find(played.begin(), played.end(), failing), played.end());
      EXPECT_EQ(s.host.lastSuspendedResult(), kHostBadParameter);
      // The suspended history state answered the failure: the layer and the history are as
      // they were before the menu run.
      EXPECT_TRUE(s.host.history().empty());
      EXPECT_EQ(s.host.layerCount(), 1);
      EXPECT_EQ(s.host.document().layers[0].layer.planes, s.before.layers[0].layer.planes);
      // Removed after each pass because the loop stays within one test and SetUp does not run
      // between passes.
      zo::prefs::remove(kPrefUseLayerMask);
    }
  }
  {
    SCOPED_TRACE("a failing suspended history: no replay");
    Session s(zo::host::makeSyntheticLayer(8));
    // Only the deferred call is recorded, so the filter is not played again and the pixels are
    // unchanged.
    s.host.failSuspendHistory(kHostBadParameter);
    ASSERT_EQ(s.start(), 0);
    ASSERT_EQ(s.run(), 0);
    EXPECT_TRUE(s.host.history().empty());
    EXPECT_EQ(s.host.recorded().size(), 1u);
    EXPECT_EQ(s.host.document().layers[0].layer.planes, s.before.layers[0].layer.planes);
  }
  {
    SCOPED_TRACE("an empty layer name and no identifier: not selected again, still prepared");
    Session s(zo::host::makeSyntheticLayer(8));
    // Without a name or an identifier the layer cannot be selected again by reference, yet the run
    // still duplicates it and records one history step.
    s.host.setLayerName(0, "");
    s.host.omitLayerIDs(true);
    ASSERT_EQ(s.start(), 0);
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.host.layerCount(), 2);
    EXPECT_EQ(s.host.history(), std::vector<std::string>{"Quarn Pellix 4"});
  }
}

// Runs the test host as a separate process, discarding its stderr, and returns its stdout. The
// child inherits this process's environment, so it uses the same preference store that keysLeft
// reads.
std::string runSession(const std::string& extra, const char* filter = ZO_FAKE_PLUGIN)
{
  const std::string command = std::string(ZO_TESTHOST) + " session --automation " +
                              ZO_AUTOMATION_PLUGIN + " --filter " + filter + " --layer synthetic " +
                              extra + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

TEST_F(Automation, TestHostSession)
{
  std::string out = runSession("");
  // The "prepared" line carries the result the suspended history state received, and "filter
  // replays" counts how many times the filter was played again.
  EXPECT_NE(out.find("layers: 2\nhistory: Quarn Pellix 4\nresult: 0\nprepared: 0\n"
                     "filter replays: 1\n"),
            std::string::npos)
      << out;
  out = runSession("--pref CREATE_NEW_LAYER=0");
  EXPECT_NE(out.find("layers: 1\nhistory: Quarn Pellix 4\nresult: 0\n"), std::string::npos) << out;
  EXPECT_EQ(keysLeft(), "000");
  // The editor fails to duplicate the layer, or to add the mask asked for: the filter is not
  // played again, the document and its history stay as they were, the failure is answered.
  const std::string failed = "layers: 1\nhistory: \nresult: 0\nprepared: " +
                             std::to_string(kHostBadParameter) + "\nfilter replays: 0\n";
  out = runSession("--pref CREATE_NEW_LAYER=1 --fail duplicate");
  EXPECT_NE(out.find(failed), std::string::npos) << out;
  out = runSession("--pref USE_LAYER_MASK=1 --fail mask");
  EXPECT_NE(out.find(failed), std::string::npos) << out;
}

#ifdef ZO_DRIVEN_PLUGIN
// With the real application, driven by its scripted user: compute and OK.
TEST_F(Automation, TestHostSessionWithTheApplication)
{
  // Offscreen platform so the application can draw its window without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("ZO_TEST_SCRIPT", "compute-ok", 1);
  std::string out = runSession("", ZO_DRIVEN_PLUGIN);
  EXPECT_NE(out.find("layers: 2\nhistory: Quarn Pellix 4\nresult: 0\n"), std::string::npos) << out;
  out = runSession("--pref CREATE_NEW_LAYER=0", ZO_DRIVEN_PLUGIN);
  EXPECT_NE(out.find("layers: 1\nhistory: Quarn Pellix 4\nresult: 0\n"), std::string::npos) << out;
  // Clears the script so later tests do not inherit it; QT_QPA_PLATFORM stays set.
  unsetenv("ZO_TEST_SCRIPT");
}
#endif

}  // namespace
