// Memory budget and thread limits of the engine.
//
// The memory budget sizes tiles, cells and the pyramid depth: it is the physical memory less
// 3e8 bytes, clamped to 5e8 .. 2.9e9 bytes, and never refuses work. The thread functions keep the
// engine's parallel loops, the image library and the BLAS from stacking thread pools on top of
// each other. Everything here is meant for the caller's one thread and does not lock.
#pragma once

#include <cstdint>

// Usable memory in bytes for a machine with `physicalBytes` of physical memory:
// min(2.9e9, max(5e8, physicalBytes - 3e8)), in double precision.
double usableMemoryBytes(double physicalBytes);

// Reads the physical memory size from the system (or the test override of
// test_hooks::setPhysicalMemoryBytes), stores the usable memory in bytes into both references and
// returns 1. When the system query fails, 4 GB is assumed (the clamp then gives 2.9e9).
int checkMemInBytes(double& first, double& second);

// The memory budget: the usable memory divided by 1250, truncated, so 400000 to 2320000. The tiling
// formulas multiply it by 1000 (the unit is not a megabyte).
int usableMemInMB();

// ---- Thread limits ----
//
// Policy: the engine's own loops run in OpenMP with the runtime's default team size (one thread a
// core). Nested parallel regions are not opened (max active levels 1), so a BLAS or solver call
// made from inside a parallel loop runs on that loop's thread instead of starting a second team.
// The image library (OpenCV) runs its operations on the calling thread: the engine's primitives are
// single-threaded and are themselves called from the engine's parallel loops. The direct solver
// sets its own BLAS threads. Threads of the engine's teams that wait (for the next loop, or for the
// other threads at a loop's end) sleep instead of spinning, so that programs running beside the
// engine keep their cores and the engine keeps its speed on a busy machine (see
// EngineThreadsScope).
//
// applyEngineThreadPolicy applies the policy once per process (later calls do nothing). The engine
// calls it when the library is loaded; calling it again is harmless.
void applyEngineThreadPolicy();

// Makes sure the calling thread's OpenMP team exists before a compute, so that the compute's
// parallel loops never have to create threads: the OpenMP runtime ends the whole process when it
// cannot create one (a thread stack that does not fit under an address-space cap). The first scope
// on a thread (or the first after the thread count was raised) checks that the stacks of the
// missing threads can be mapped and, if so, starts the team with a parallel region; its threads
// then wait between regions and serve every later loop of that thread. When the stacks cannot be
// had, the scope runs its parallel loops on the calling thread alone (as a team of one, which
// creates no thread) and puts the thread count back when it ends; the next scope tries again.
// Scopes may nest; cost after the first: one thread-local test.
//
// The first scope of the process that starts a team also parks a small OpenMP team on a thread of
// its own (its stacks are part of the same address-space check), asleep for the life of the
// process: the GNU runtime then counts more threads than processors and lets every waiting thread
// spin only briefly before it sleeps, whatever the environment's wait policy was when the runtime
// started. Every exported entry that runs parallel loops opens a scope first.
class EngineThreadsScope {
 public:
  EngineThreadsScope();
  ~EngineThreadsScope();
  EngineThreadsScope(const EngineThreadsScope&) = delete;
  EngineThreadsScope& operator=(const EngineThreadsScope&) = delete;

 private:
  int restoreThreads_ = 0;  // the thread count to put back, 0 when nothing was changed
};

// Saves the current maximum number of OpenMP threads (omp_get_max_threads) and sets the number of
// threads to min(n, that maximum), at least 1. resetMaxOMPThreads sets the saved number back.
// No compute path calls them.
void setMaxOMPThreads(int n);
void resetMaxOMPThreads();
// The OpenMP thread count saved by setMaxOMPThreads (0 before the first call).
extern int32_t gSavedMaxOMPThreads;

// ---- Out-of-core switches of the direct solver ----
// The out-of-core mode is never enabled; only gMKL_PARDISO_OOC_OK is ever written (cleared).
extern int32_t gMKL_PARDISO_OOC_OK;
extern const char* gMKL_PARDISO_OOC_PATH;
extern int32_t gMKL_PARDISO_OOC_MAX_CORE_SIZE;
extern int32_t gMKL_PARDISO_OOC_KEEP_FILE;
extern const char* gTempPath;

// Always 0: out-of-core solving is never allowed.
int isPardisoOOCOk();
// Clears gMKL_PARDISO_OOC_OK and returns 1.
int setZOEnvVars();
// Returns 1 and changes nothing.
int restoreZOEnvVars();
