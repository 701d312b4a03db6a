/*
 * Reports compute progress to a host callback in three independent ways. CProgMsgGlobal keeps
 * nested levels, each with a weight and a completed fraction, and reports their weighted sum. A
 * global counter is advanced by a fixed increment on each kick, inside an OpenMP critical section.
 * CProgMsg hands out a share of a shared state's span in steps. In the level and CProgMsg paths,
 * any exception from the callback is replaced by a fixed C string.
 */
#include "solvers/progress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kProgressText = "CProgMsg - proggress ";
constexpr const char* kSetText = "CProgMsg - set ";
constexpr const char* kDoneText = "CProgMsg - done ";

// Calls the callback; any exception it throws leaves as the given text.
int callGuarded(ZoProgressCallback cb, int32_t done, int32_t total, void* data, const char* text)
{
  try {
    return cb(done, total, data);
  } catch (...) {
    // The original exception is dropped, and a const char* naming the reporting step is thrown in
    // its place.
    throw text;
  }
}

}  // namespace

CProgMsgGlobal gProgressObj;

CProgMsgGlobal::~CProgMsgGlobal()
{
  callback = nullptr;
  data = nullptr;
  level = 0;
  std::fill(weight, weight + kLevels, 0.0f);
  std::fill(fraction, fraction + kLevels, 0.0f);
  // A weight of 1 at level 0 lets the top level's fraction count in full.
  weight[0] = 1.0f;
}

void CProgMsgGlobal::arm(ZoProgressCallback cb, void* cbData)
{
  callback = cb;
  data = cbData;
  level = 0;
  std::fill(weight, weight + kLevels, 0.0f);
  std::fill(fraction, fraction + kLevels, 0.0f);
  weight[0] = 1.0f;
}

void CProgMsgGlobal::openLevel(float share)
{
  // Levels deeper than kMaxLevel reuse the last slot, overwriting its weight.
  level = std::min(level + 1, static_cast<int32_t>(kMaxLevel));
  weight[level] = share;
  fraction[level] = 0.0f;
}

int CProgMsgGlobal::progress()
{
  if (callback == nullptr || data == nullptr) return 1;
  float sum = 0.0f;
  float product = 1.0f;
  const int32_t top = std::min(level, static_cast<int32_t>(kLevels - 1));
  // Example: weight 1 with fraction 0.5 at level 0, plus weight 0.2 with fraction 0.5 at level 1,
  // gives a sum of 0.5 + 0.2 × 0.5 = 0.6, which is scaled to 600000.
  for (int32_t k = 0; k <= top; ++k) {
    product *= weight[k];
    sum += product * fraction[k];
  }
  // Rounding in the sum may carry it a hair above the whole: the report stays within its total.
  const float scaled = std::min(1000000.0f * sum, static_cast<float>(kTotal));
  // Values outside int32 cannot come from valid weights; clamp instead of converting blindly.
  const int32_t value = std::isnan(scaled) || scaled <= 0.0f
                            ? 0
                            : (scaled >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(scaled));
  return callGuarded(callback, value, kTotal, data, kProgressText);
}

int CProgMsgGlobal::progComplete()
{
  if (callback == nullptr || data == nullptr) return 1;
  return callGuarded(callback, kTotal, kTotal, data, kProgressText);
}

float CProgMsgGlobal::progDone()
{
  level = std::max(level - 1, 0);
  // Closing a level adds its share to the parent's fraction, capped at 1. At level 0, the level
  // stays 0 and weight[1] is added.
  fraction[level] = std::min(1.0f, fraction[level] + weight[level + 1]);
  return static_cast<float>(progress());
}

float CProgMsgGlobal::progStep()
{
  // A step opens a level and closes it at once, adding kStepWeight to the current fraction.
  openLevel(kStepWeight);
  return progDone();
}

// ---- Counter-style reporter ----

ZoProgressCallback gProgProc = nullptr;
void* gProgDatap = nullptr;
int32_t gProgressTotal = 0;
int32_t gProgressCurrent = 0;
int32_t gProgressInc = 0;

int setProgProc(ZoProgressCallback proc, void* data, int32_t total, int32_t inc)
{
  gProgProc = proc;
  gProgDatap = data;
  gProgressTotal = total;
  gProgressInc = inc;
  gProgressCurrent = 0;
  return 1;
}

int setProgRange(int32_t total, int32_t inc)
{
  gProgressTotal = total;
  gProgressInc = inc;
  return gProgressCurrent;
}

int progressKick()
{
  if (gProgProc == nullptr || gProgDatap == nullptr) return 1;
  int answer = 1;
#pragma omp critical
  {
    gProgressCurrent += gProgressInc;
    // Reaching the total drops the counter back to half of it. Example: total 100 and increment 30
    // give 30, 60, 90, then 120 falls back to 50.
    if (gProgressCurrent >= gProgressTotal) gProgressCurrent = gProgressTotal / 2;
    answer = gProgProc(gProgressCurrent, gProgressTotal, gProgDatap);
  }
  return answer;
}

int initProgProc()
{
  gProgProc = nullptr;
  gProgDatap = nullptr;
  gProgressTotal = 0;
  gProgressCurrent = 0;
  gProgressInc = 0;
  return 1;
}

// ---- CProgMsg ----

int CProgMsg::set(float share, int32_t steps)
{
  // Returns 0 when there is no callback, unlike the other methods, which return 1.
  if (state == nullptr || state->proc == nullptr || state->procData == nullptr) return 0;
  start = state->current;
  // Example: span 1000, share 0.25 and start 200 give end 450; with 10 steps, perStep is 25 and
  // inc is 25. Adding 0.3 rounds fractions of 0.7 and above up.
  end =
      std::min(start + static_cast<int32_t>(static_cast<float>(state->span) * share), state->total);
  const float perStep = static_cast<float>(end - start) / static_cast<float>(steps > 0 ? steps : 1);
  inc = std::max(1, static_cast<int32_t>(perStep + 0.3f));
  // The callback's answer is ignored here.
  callGuarded(state->proc, state->current + 1, state->total, state->procData, kSetText);
  return inc;
}

void CProgMsg::startSubInc(int32_t n)
{
  if (state == nullptr) return;
  savedInc = inc;
  savedCurrent = state->current;
  inc = std::max(1, inc / (n > 0 ? n : 1));
}

void CProgMsg::endSubInc()
{
  if (state == nullptr) return;
  // Jumps to one full increment past the saved position, however many sub-steps ran.
  state->current = savedCurrent + savedInc;
  inc = savedInc;
}

int CProgMsg::proggress()
{
  if (state == nullptr || state->proc == nullptr || state->procData == nullptr) return 1;
  // Steps never pass this call's end.
  state->current = std::min(state->current + inc, end);
  return callGuarded(state->proc, state->current, state->total, state->procData, kProgressText);
}

int CProgMsg::done()
{
  if (state == nullptr || state->proc == nullptr || state->procData == nullptr) return 1;
  state->current = end;
  return callGuarded(state->proc, state->current, state->total, state->procData, kDoneText);
}
