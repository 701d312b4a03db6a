// Progress reporting of long engine calls.
//
// The caller of a compute puts a callback into its request. The engine keeps one process-wide
// progress object, gProgressObj, that turns nested work shares into one number out of 1000000:
// a stage opens a sub-level with its share of its parent, raises the sub-level's completed
// fraction while it works, and closes the level again, which adds the whole share to the parent.
// The "progress step" used throughout the solvers is a level of weight 0.005 opened and closed at
// once. Progress never cancels work: every caller ignores the callback's answer.
//
// Beside it live a simple counter-style reporter with C-style functions (setProgProc ...
// progressKick), used by the recovery after a compute, and the older sub-range reporter CProgMsg.
//
// All of this is meant for the caller's one thread, except progressKick, which may run inside
// parallel regions (it takes the process-wide unnamed OpenMP critical section).
#pragma once

#include <cstdint>

// The caller's progress callback: (done, total, data) -> answer (ignored by the engine).
using ZoProgressCallback = int (*)(int32_t done, int32_t total, void* data);

// The nested progress object. Fields are public: the stages set and raise fraction[level] directly.
class CProgMsgGlobal {
 public:
  static constexpr int kLevels = 128;           // slots of weight and fraction
  static constexpr int kMaxLevel = 126;         // highest level that can be opened
  static constexpr int32_t kTotal = 1000000;    // the total handed to the callback
  static constexpr float kStepWeight = 0.005f;  // weight of one progress step

  ZoProgressCallback callback = nullptr;  // the caller's callback, or null
  void* data = nullptr;                   // handed to the callback; null disables reporting
  int32_t level = 0;                      // index of the innermost open level, 0 at the top
  float weight[kLevels] = {1.0f};         // weight[k]: share of level k in level k - 1
  float fraction[kLevels] = {};           // fraction[k]: completed part of level k, 0 to 1

  CProgMsgGlobal() = default;
  // Clears callback and data, sets level 0, every weight and fraction 0 and weight[0] 1.
  ~CProgMsgGlobal();
  CProgMsgGlobal(const CProgMsgGlobal&) = delete;
  CProgMsgGlobal& operator=(const CProgMsgGlobal&) = delete;

  // Re-arms the object for a new call: callback and data from the request, level 0, all weights
  // and fractions 0, weight[0] = 1.
  void arm(ZoProgressCallback cb, void* cbData);

  // Opens a sub-level: level becomes level + 1 but at most 126, weight[level] = share (its part of
  // the parent, 0 to 1, not checked), fraction[level] = 0. Reports nothing.
  void openLevel(float share);

  // Reports the current value without changing anything. When callback or data is null, returns 1
  // without a call. Otherwise value = trunc(1000000 x S) with S = sum over k = 0..level of
  // (weight[0] x ... x weight[k]) x fraction[k] in single precision (0 for a negative level),
  // calls callback(value, 1000000, data) and returns its answer.
  // An exception thrown by the callback leaves as the text "CProgMsg - proggress " (const char*).
  int progress();

  // Reports completion: callback(1000000, 1000000, data) when both are set, else returns 1.
  // Exceptions of the callback are converted as in progress().
  int progComplete();

  // Closes the innermost level: level becomes max(level - 1, 0), fraction[level] becomes
  // min(1, fraction[level] + weight[level + 1]); then reports like progress() and returns the
  // answer as a float (1.0 when nothing is called).
  float progDone();

  // One progress step: openLevel(0.005) immediately followed by progDone(), which adds 0.005 of
  // the current level and reports. Returns progDone()'s answer.
  float progStep();
};

// The one progress object of the engine (no callback and level 0 until a compute arms it).
extern CProgMsgGlobal gProgressObj;

// ---- Counter-style reporter --------------------------------------------------------------------

extern ZoProgressCallback gProgProc;  // its callback (nothing in the system sets one today)
extern void* gProgDatap;              // the callback's data
extern int32_t gProgressTotal;
extern int32_t gProgressCurrent;
extern int32_t gProgressInc;

// Stores callback, data, total and increment and sets the current count to 0. Returns 1.
int setProgProc(ZoProgressCallback proc, void* data, int32_t total, int32_t inc);
// Stores a new total and increment (the current count stays) and returns the current count.
int setProgRange(int32_t total, int32_t inc);
// When gProgProc or gProgDatap is null returns 1. Otherwise, inside the process-wide unnamed OpenMP
// critical section: current += inc; when current reaches or passes total it becomes total / 2;
// then calls gProgProc(current, total, data) and returns its answer. Safe in parallel regions.
int progressKick();
// Clears the five values above and returns 1.
int initProgProc();

// ---- Older sub-range reporter (kept for the older paths; no current caller) ---------------------

// Shared state of the CProgMsg reporters that work on one callback.
struct ProgState {
  int32_t span = 0;   // the amount that shares are fractions of
  int32_t total = 0;  // the total handed to the callback
  ZoProgressCallback proc = nullptr;
  void* procData = nullptr;
  int32_t current = 0;  // the count reported so far
};

class CProgMsg {
 public:
  ProgState* state = nullptr;
  int32_t start = 0;
  int32_t end = 0;
  int32_t inc = 0;
  int32_t savedCurrent = 0;
  int32_t savedInc = 0;

  // Claims `share` of the span for `steps` steps. Returns 0 without a call when state, its callback
  // or its data is null. Otherwise start = current, end = min(start + trunc(span x share), total),
  // inc = max(1, trunc((end - start) / steps + 0.3)) (a steps count of 0 or less counts as 1),
  // calls the callback with (current + 1, total, data) and returns inc. A callback exception leaves
  // as the text "CProgMsg - set ".
  int set(float share, int32_t steps);
  // When state is set: saves inc and the current count, then inc = max(1, inc / n) (n of 0 or less
  // counts as 1).
  void startSubInc(int32_t n);
  // current = saved current + saved inc; inc = saved inc. Nothing when state is null.
  void endSubInc();
  // When state, callback and data are set: current = min(current + inc, end) and returns the
  // callback's answer for (current, total, data); else 1. Exceptions: "CProgMsg - proggress ".
  int proggress();
  // When set: current = end, then reports like proggress(); else 1. Exceptions: "CProgMsg - done ".
  int done();
};
