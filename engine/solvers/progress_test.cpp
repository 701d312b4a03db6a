/*
 * Tests the three progress reporters from progress.h by handing them record, a callback that
 * appends each (done, total) pair to a Recorder and returns a chosen answer. The expected values
 * below are traced by hand from the rules in the header. Most tests build their own
 * CProgMsgGlobal, so the weighted sums start from a freshly armed object. The fixture's TearDown
 * disarms gProgressObj and clears the counter-style globals, so a test that sets them cannot leak
 * state into the next one.
 */
#include "solvers/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Collects every callback call in order, and supplies the answer the reporter must hand back to
// its caller.
struct Recorder {
  std::vector<std::pair<int, int>> calls;
  int answer = 1;
};

// The data pointer must be a Recorder. A reporter given any other pointer would misuse it.
int record(int32_t done, int32_t total, void* data)
{
  auto* r = static_cast<Recorder*>(data);
  r->calls.emplace_back(done, total);
  return r->answer;
}

// Two exception kinds, a standard exception and a plain int. Every reporter must turn both into
// the same const char* text.
int throwing(int32_t, int32_t, void*)
{
  throw std::runtime_error("host failed");
}
int throwingInt(int32_t, int32_t, void*)
{
  throw 7;
}

class ProgressTest : public ::testing::Test {
 protected:
  // Puts the globals back into their disarmed state after every test. The
  // ArmAndDestructorResetEveryLevel test relies on this for gProgressObj.
  void TearDown() override
  {
    gProgressObj.arm(nullptr, nullptr);
    initProgProc();
  }
  Recorder recorder;
};

TEST_F(ProgressTest, NothingIsReportedWithoutCallbackOrData)
{
  // Each half-armed pair must act like no callback at all: every report returns 1 and the recorder
  // stays empty.
  for (auto [cb, data] : {std::pair<ZoProgressCallback, void*>{record, nullptr},
                          std::pair<ZoProgressCallback, void*>{nullptr, &recorder}}) {
    CProgMsgGlobal p;
    p.arm(cb, data);
    p.openLevel(0.5f);
    p.fraction[1] = 0.5f;
    EXPECT_EQ(p.progress(), 1);
    EXPECT_EQ(p.progComplete(), 1);
    EXPECT_EQ(p.progDone(), 1.0f);
    EXPECT_EQ(p.progStep(), 1.0f);
  }
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ProgressTest, NestedLevelsReportTheWeightedSum)
{
  CProgMsgGlobal p;
  p.arm(record, &recorder);
  recorder.answer = 42;
  p.openLevel(0.25f);
  p.fraction[1] = 0.5f;
  EXPECT_EQ(p.progress(), 42);  // the callback's answer is handed back
  ASSERT_EQ(recorder.calls.size(), 1u);
  // Traced: weight[0] x fraction[0] = 1 x 0 = 0, plus weight[0] x weight[1] x fraction[1] = 1 x
  // 0.25 x 0.5 = 0.125, so the value is 125000.
  EXPECT_EQ(recorder.calls[0], std::make_pair(125000, 1000000));

  // A second level of half the first, a quarter done: + 0.25 x 0.5 x 0.25.
  p.openLevel(0.5f);
  p.fraction[2] = 0.25f;
  p.progress();
  // The new term is 1 x 0.25 x 0.5 x 0.25 = 0.03125, which adds 31250.
  EXPECT_EQ(recorder.calls.back().first, 125000 + 31250);

  // Closing level 2 adds its whole weight to level 1: fraction[1] = 0.5 + 0.5.
  p.progDone();
  EXPECT_EQ(p.level, 1);
  EXPECT_EQ(p.fraction[1], 1.0f);
  // Level 2 no longer counts. Level 1 now gives 0.25 x 1 = 0.25, so the value is 250000.
  EXPECT_EQ(recorder.calls.back().first, 250000);
  // Closing level 1 adds 0.25 to the top level.
  p.progDone();
  EXPECT_EQ(p.level, 0);
  EXPECT_EQ(p.fraction[0], 0.25f);
  // The value is unchanged because fraction[0] = 0.25 x weight[0] 1 carries exactly what level 1
  // held.
  EXPECT_EQ(recorder.calls.back().first, 250000);

  EXPECT_EQ(p.progComplete(), 42);
  EXPECT_EQ(recorder.calls.back(), std::make_pair(1000000, 1000000));
}

TEST_F(ProgressTest, DoneAtLevelZeroStaysAtZeroAndAddsWeightOne)
{
  CProgMsgGlobal p;
  p.arm(record, &recorder);
  // At level 0, progDone reads weight[1] even though no level is open. arm zeroed it, so it is set
  // here to see that share added: fraction[0] = min(1, 0 + 0.125).
  p.weight[1] = 0.125f;  // a stale share left by an earlier level
  p.progDone();
  EXPECT_EQ(p.level, 0);
  EXPECT_EQ(p.fraction[0], 0.125f);
  EXPECT_EQ(recorder.calls.back().first, 125000);
}

TEST_F(ProgressTest, LevelsStopAt126AndFractionsAtOne)
{
  CProgMsgGlobal p;
  p.arm(record, &recorder);
  for (int i = 0; i < 130; ++i) p.openLevel(1.0f);
  EXPECT_EQ(p.level, 126);
  // Re-arming drops all 126 levels, so the second part starts at level 0.
  p.arm(record, &recorder);
  // Ten levels of 0.1 closed in turn, then more: the parent's fraction is capped at 1.
  for (int i = 0; i < 12; ++i) {
    p.openLevel(0.1f);
    p.progDone();
  }
  EXPECT_EQ(p.fraction[0], 1.0f);
  EXPECT_EQ(recorder.calls.back().first, 1000000);
}

TEST_F(ProgressTest, StepsAddFiveThousandthsOfTheCurrentLevel)
{
  CProgMsgGlobal p;
  p.arm(record, &recorder);
  p.openLevel(0.5f);
  // Each step adds 0.005 to fraction[1], giving 0.02 after four. The report is 0.5 x 0.02 = 0.01,
  // or 10000, but single-precision truncation may yield 9999, hence the NEAR check.
  for (int i = 0; i < 4; ++i) p.progStep();
  EXPECT_EQ(p.level, 1);
  EXPECT_FLOAT_EQ(p.fraction[1], 0.02f);
  EXPECT_EQ(recorder.calls.size(), 4u);
  EXPECT_NEAR(recorder.calls.back().first, 10000, 1);
}

TEST_F(ProgressTest, CallbackExceptionsBecomeTheProgressText)
{
  using Report = void (*)(CProgMsgGlobal&);
  const Report reports[] = {
      [](CProgMsgGlobal& p) { p.progress(); },
      [](CProgMsgGlobal& p) { p.progComplete(); },
      [](CProgMsgGlobal& p) { p.progDone(); },
  };
  for (ZoProgressCallback cb : {throwing, throwingInt}) {
    for (Report report : reports) {
      CProgMsgGlobal p;
      p.arm(cb, &recorder);
      try {
        report(p);
        ADD_FAILURE() << "no exception";
      } catch (const char* text) {
        EXPECT_STREQ(text, "CProgMsg - proggress ");
      }
    }
  }
}

TEST_F(ProgressTest, ArmAndDestructorResetEveryLevel)
{
  CProgMsgGlobal p;
  p.arm(record, &recorder);
  p.openLevel(0.3f);
  p.fraction[1] = 0.7f;
  p.arm(record, &recorder);
  EXPECT_EQ(p.level, 0);
  EXPECT_EQ(p.weight[0], 1.0f);
  EXPECT_EQ(p.weight[1], 0.0f);
  EXPECT_EQ(p.fraction[1], 0.0f);

  // The global object starts disarmed.
  EXPECT_EQ(gProgressObj.callback, nullptr);
  EXPECT_EQ(gProgressObj.level, 0);
  EXPECT_EQ(gProgressObj.weight[0], 1.0f);
  EXPECT_EQ(gProgressObj.progress(), 1);
}

TEST_F(ProgressTest, CounterKicksFallBackToHalfTheTotal)
{
  // Traced with increment 3000 and total 20000: the counts run 3000 through 18000. The seventh
  // kick reaches 21000 ≥ 20000 and falls back to 10000, and the eighth gives 13000.
  EXPECT_EQ(setProgProc(record, &recorder, 20000, 3000), 1);
  std::vector<int> reported;
  for (int i = 0; i < 8; ++i) {
    progressKick();
    reported.push_back(recorder.calls.back().first);
  }
  EXPECT_EQ(reported, (std::vector<int>{3000, 6000, 9000, 12000, 15000, 18000, 10000, 13000}));
  EXPECT_EQ(recorder.calls.back().second, 20000);
  // Next kick: 13000 + 10 ≥ 100, so the current count becomes 100 / 2 = 50.
  EXPECT_EQ(setProgRange(100, 10), 13000);  // the current count stays
  progressKick();
  EXPECT_EQ(recorder.calls.back(), std::make_pair(50, 100));

  EXPECT_EQ(initProgProc(), 1);
  EXPECT_EQ(gProgProc, nullptr);
  EXPECT_EQ(gProgressCurrent, 0);
  const size_t before = recorder.calls.size();
  EXPECT_EQ(progressKick(), 1);  // nothing set: no call
  EXPECT_EQ(recorder.calls.size(), before);
}

TEST_F(ProgressTest, CounterKicksFromParallelLoopsAreCounted)
{
  // The total of 1000000 is never reached, so the halving never interferes. Each kick runs its
  // increment and callback inside the critical section, so 500 kicks must give exactly 500 counts
  // and 500 recorded calls.
  setProgProc(record, &recorder, 1000000, 1);
#pragma omp parallel for
  for (int i = 0; i < 500; ++i) progressKick();
  EXPECT_EQ(gProgressCurrent, 500);
  EXPECT_EQ(recorder.calls.size(), 500u);
}

TEST_F(ProgressTest, OlderReporterClaimsSharesOfTheSpan)
{
  ProgState state;
  state.span = 1000;
  state.total = 1000;
  state.proc = record;
  state.procData = &recorder;
  CProgMsg msg;
  msg.state = &state;
  // Traced: start 0, end min(0 + trunc(1000 x 0.5), 1000) = 500, inc = trunc(500 / 4 + 0.3) = 125.
  // The callback receives current + 1 = 1.
  EXPECT_EQ(msg.set(0.5f, 4), 125);  // end 500; (500 / 4 + 0.3) -> 125
  EXPECT_EQ(recorder.calls.back(), std::make_pair(1, 1000));
  msg.proggress();
  EXPECT_EQ(state.current, 125);
  // Saves inc 125 and current 125, then inc becomes 125 / 5 = 25.
  msg.startSubInc(5);
  EXPECT_EQ(msg.inc, 25);
  msg.proggress();
  msg.proggress();
  // The two sub-steps reached 175. endSubInc ignores that and sets current to the saved 125 plus
  // the saved 125.
  msg.endSubInc();
  EXPECT_EQ(state.current, 250);
  EXPECT_EQ(msg.inc, 125);
  for (int i = 0; i < 5; ++i) msg.proggress();
  // 250 + 5 x 125 = 875 is capped at the claimed end of 500.
  EXPECT_EQ(state.current, 500);  // never past the claimed end
  EXPECT_EQ(msg.done(), 1);
  EXPECT_EQ(recorder.calls.back(), std::make_pair(500, 1000));

  // Zero steps or a zero divisor count as one instead of dividing by zero.
  EXPECT_EQ(msg.set(0.1f, 0), 100);
  msg.startSubInc(0);
  EXPECT_EQ(msg.inc, 100);

  CProgMsg unset;
  // With a null state, set returns 0 and the other calls return 1 without touching anything.
  EXPECT_EQ(unset.set(0.5f, 3), 0);
  EXPECT_EQ(unset.proggress(), 1);
  EXPECT_EQ(unset.done(), 1);
}

TEST_F(ProgressTest, OlderReporterTexts)
{
  ProgState state;
  state.span = state.total = 100;
  state.proc = throwing;
  state.procData = &recorder;
  CProgMsg msg;
  msg.state = &state;
  // Every case calls the throwing callback, and each method must throw its own text.
  const std::pair<const char*, int (*)(CProgMsg&)> cases[] = {
      {"CProgMsg - set ", [](CProgMsg& m) { return m.set(0.5f, 2); }},
      {"CProgMsg - proggress ", [](CProgMsg& m) { return m.proggress(); }},
      {"CProgMsg - done ", [](CProgMsg& m) { return m.done(); }},
  };
  for (const auto& [expected, call] : cases) {
    try {
      call(msg);
      ADD_FAILURE() << expected;
    } catch (const char* text) {
      EXPECT_STREQ(text, expected);
    }
  }
}

}  // namespace
