#include "solvers/limits.h"

#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <opencv2/core/utility.hpp>

#include "solvers/large_alloc.h"
#include "solvers/test_hooks.h"

namespace {

// Physical memory assumed when the system cannot tell.
constexpr double kFallbackPhysicalBytes = 4294967296.0;

double physicalMemoryBytes()
{
  double bytes = 0.0;
  if (zo::test_hooks::physicalMemoryOverride(&bytes)) return bytes;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kFallbackPhysicalBytes;
  return static_cast<double>(pages) * static_cast<double>(pageSize);
}

}  // namespace

double usableMemoryBytes(double physicalBytes)
{
  return std::min(2.9e9, std::max(5e8, physicalBytes - 3e8));
}

int checkMemInBytes(double& first, double& second)
{
  const double usable = usableMemoryBytes(physicalMemoryBytes());
  first = usable;
  second = usable;
  return 1;
}

int usableMemInMB()
{
  double usable = 0.0;
  double unused = 0.0;
  checkMemInBytes(usable, unused);
  return static_cast<int>(usable / 1250.0);
}

// ---- Thread limits ----

int32_t gSavedMaxOMPThreads = 0;

void applyEngineThreadPolicy()
{
  static std::once_flag once;
  std::call_once(once, [] {
    // One team of OpenMP threads at a time: a parallel region inside a parallel loop runs on the
    // loop's thread.
    omp_set_max_active_levels(1);
    // OpenCV runs its operations sequentially on the calling thread (0 disables its own pool), so
    // calls made from inside the engine's parallel loops add no threads.
    cv::setNumThreads(0);
  });
}

namespace {

// Applies the thread policy when the engine is loaded.
const bool gThreadPolicyApplied = (applyEngineThreadPolicy(), true);

}  // namespace

namespace {

// Team size already started on this thread (1: none yet).
thread_local int tStartedTeam = 1;

// Address space a new OpenMP thread takes: its stack (the default thread stack, 8 MB on this
// machine; a team of 8 grew the address space by 56 MB) and its guard and thread storage.
std::size_t bytesPerThread()
{
  std::size_t stack = std::size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > 0) stack = size;
    pthread_attr_destroy(&attr);
  }
  return stack + (std::size_t{256} << 10);
}

// Room kept beyond the stacks for the runtime's own team records and the first allocations of the
// new threads.
constexpr std::size_t kTeamSlackBytes = std::size_t{8} << 20;

// Starts the calling thread's team of `wanted` threads; returns how many took part. The region
// must do some work: the compiler drops an empty parallel region, and then no team starts.
int startTeam(int wanted)
{
  int started = 0;
#pragma omp parallel num_threads(wanted) reduction(+ : started)
  started += 1;
  return started;
}

// ---- Waiting without spinning ----
//
// A thread of an OpenMP team that waits (for the next loop, or at the barrier that ends a loop for
// the others) first spins and then sleeps. The GNU runtime spins 300000 turns (a few milliseconds)
// unless the wait policy was set in the environment before the runtime started, which a library
// loaded after it cannot do. When the runtime manages more threads than there are processors, it
// spins only 100 turns (a microsecond or so) and then sleeps: that is its documented behaviour
// for an oversubscribed machine. The engine therefore keeps a small team parked, asleep, on a
// thread of its own, so that the runtime counts one thread more than the processors and every
// waiting thread of the engine's teams sleeps almost at once.
//
// Measured on an otherwise quiet 8-core machine, hq compute of the 20 alphamatting photos, mean
// seconds a photo (bench/busy.sh): with the long spin 0.29 s idle and 0.86 s with two cores kept
// busy by other processes; with the parked team 0.25 to 0.31 s idle and 0.28 to 0.32 s with two
// busy cores. The compute makes about 500 parallel regions a photo; CHOLMOD's many more regions
// run as teams of one, which never wait.
//
// The parked team never runs engine work and adds no load: its threads sleep in the kernel for
// the life of the process.

// Name of the parked team's threads.
constexpr char kParkedThreadName[] = "zo-parked";

// Stack of the parking thread: it only starts the parked team and then sleeps.
constexpr std::size_t kParkingStackBytes = std::size_t{256} << 10;

struct ParkedTeam {
  std::mutex mutex;
  std::condition_variable started;
  int size = 0;        // threads asked for
  bool ready = false;  // the parked team stands
};

// Process-wide: one parked team serves every team of every thread.
ParkedTeam gParked;
bool gParkTried = false;

void* parkingThreadMain(void*)
{
  // The team's threads take the parking thread's name: they show as such in a debugger or in
  // /proc.
  pthread_setname_np(pthread_self(), kParkedThreadName);
  startTeam(gParked.size);
  {
    const std::lock_guard<std::mutex> lock(gParked.mutex);
    gParked.ready = true;
    gParked.started.notify_all();
  }
  for (;;) pause();  // asleep for the life of the process; its team waits asleep in the runtime
}

// Size of the parked team that lifts the runtime's thread count above the processors, given that
// the calling thread runs a team of `team` threads: 0 when the count is above the processors
// already or when no team waits at all. The runtime counts the process's first thread and every
// thread it created (the team's other threads, the parked team's threads other than the parking
// thread), so team + size - 1 threads, and compares them with the processors it may run on, not
// with the team size OMP_NUM_THREADS asks for. The size is the least that passes: measured on 8
// cores with OMP_NUM_THREADS=2 (40 regions whose first thread sleeps 20 ms), the waiting thread
// took 0.45 s of processor time with 7 parked threads and 0.013 s with 8.
int parkedTeamSize(int team)
{
  const int processors = omp_get_num_procs();
  if (team < 2) return 0;
  const int size = processors - team + 2;
  return size >= 2 ? size : 0;
}

// Address space the parked team of `size` threads takes.
std::size_t parkedTeamBytes(int size)
{
  if (size < 2) return 0;
  return kParkingStackBytes + static_cast<std::size_t>(size - 1) * bytesPerThread();
}

// Starts the parked team of `size` threads once per process and waits until it stands, so that
// its threads are counted and their address space is taken before the caller goes on. Nothing
// happens when the parking thread cannot be created: waits then spin as the runtime chooses.
void parkTeam(int size)
{
  std::unique_lock<std::mutex> lock(gParked.mutex);
  if (gParkTried || size < 2) return;
  gParkTried = true;
  gParked.size = size;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kParkingStackBytes);
  pthread_t thread;
  const bool created = pthread_create(&thread, &attr, &parkingThreadMain, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return;
  gParked.started.wait(lock, [] { return gParked.ready; });
}

bool parkTried()
{
  const std::lock_guard<std::mutex> lock(gParked.mutex);
  return gParkTried;
}

}  // namespace

EngineThreadsScope::EngineThreadsScope()
{
  const int wanted = omp_get_max_threads();
  if (wanted <= tStartedTeam || omp_in_parallel()) return;
  const std::size_t missing = static_cast<std::size_t>(wanted - tStartedTeam);
  const int parked = parkTried() ? 0 : parkedTeamSize(wanted);
  if (zo::mem::canMapBytes(missing * bytesPerThread() + parkedTeamBytes(parked) +
                           kTeamSlackBytes)) {
    startTeam(wanted);
    tStartedTeam = wanted;
    parkTeam(parked);
    return;
  }
  restoreThreads_ = wanted;
  omp_set_num_threads(1);
}

EngineThreadsScope::~EngineThreadsScope()
{
  if (restoreThreads_ > 0) omp_set_num_threads(restoreThreads_);
}

void setMaxOMPThreads(int n)
{
  gSavedMaxOMPThreads = omp_get_max_threads();
  omp_set_num_threads(std::max(1, std::min(n, static_cast<int>(gSavedMaxOMPThreads))));
}

void resetMaxOMPThreads()
{
  if (gSavedMaxOMPThreads > 0) omp_set_num_threads(gSavedMaxOMPThreads);
}

// ---- Out-of-core switches ----

int32_t gMKL_PARDISO_OOC_OK = 0;
const char* gMKL_PARDISO_OOC_PATH = nullptr;
int32_t gMKL_PARDISO_OOC_MAX_CORE_SIZE = 0;
int32_t gMKL_PARDISO_OOC_KEEP_FILE = 0;
const char* gTempPath = nullptr;

int isPardisoOOCOk()
{
  return 0;
}

int setZOEnvVars()
{
  gMKL_PARDISO_OOC_OK = 0;
  return 1;
}

int restoreZOEnvVars()
{
  return 1;
}
