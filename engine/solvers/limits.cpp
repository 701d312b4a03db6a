#include "solvers/limits.h"

#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

EngineThreadsScope::EngineThreadsScope()
{
  const int wanted = omp_get_max_threads();
  if (wanted <= tStartedTeam || omp_in_parallel()) return;
  const std::size_t missing = static_cast<std::size_t>(wanted - tStartedTeam);
  if (zo::mem::canMapBytes(missing * bytesPerThread() + kTeamSlackBytes)) {
#pragma omp parallel
    {
    }
    tStartedTeam = wanted;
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
