#include "solvers/limits.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core/utility.hpp>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "solvers/test_hooks.h"

namespace {

TEST(MemoryBudget, UsableMemoryIsClampedAndScaled)
{
  struct Case {
    double physical;
    double usable;
    int budget;
  };
  const Case cases[] = {
      {4294967296.0, 2.9e9, 2320000},  // 4 GB
      {536870912.0, 5e8, 400000},      // 512 MB
      {1.5e9, 1.2e9, 960000},
      {0.0, 5e8, 400000},
      {64e9, 2.9e9, 2320000},
      {3.2e9, 2.9e9, 2320000},
      {1.00000125e9, 7.0000125e8, 560001},
  };
  zo::test_hooks::ScopedTestHooks hooks;
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(usableMemoryBytes(c.physical), c.usable) << c.physical;
    zo::test_hooks::setPhysicalMemoryBytes(c.physical);
    double first = 0.0, second = 0.0;
    EXPECT_EQ(checkMemInBytes(first, second), 1);
    EXPECT_DOUBLE_EQ(first, c.usable);
    EXPECT_DOUBLE_EQ(second, c.usable);
    EXPECT_EQ(usableMemInMB(), c.budget) << c.physical;
  }
}

TEST(MemoryBudget, SystemFigureLiesInsideTheClamp)
{
  zo::test_hooks::resetAll();
  const int budget = usableMemInMB();
  EXPECT_GE(budget, 400000);
  EXPECT_LE(budget, 2320000);
}

TEST(ThreadLimits, CapIsAtMostTheCurrentMaximumAndResets)
{
  const int max = omp_get_max_threads();
  setMaxOMPThreads(max + 56);
  EXPECT_EQ(omp_get_max_threads(), max);
  EXPECT_EQ(gSavedMaxOMPThreads, max);
  resetMaxOMPThreads();

  setMaxOMPThreads(2);
  EXPECT_EQ(omp_get_max_threads(), std::min(2, max));
  resetMaxOMPThreads();
  EXPECT_EQ(omp_get_max_threads(), max);

  setMaxOMPThreads(0);  // never below one thread
  EXPECT_EQ(omp_get_max_threads(), 1);
  resetMaxOMPThreads();
  EXPECT_EQ(omp_get_max_threads(), max);
}

TEST(ThreadLimits, PolicyAvoidsNestedPools)
{
  applyEngineThreadPolicy();
  EXPECT_EQ(omp_get_max_active_levels(), 1);
  // OpenCV's own loops run on the calling thread only.
  std::set<std::thread::id> ids;
  std::mutex m;
  cv::parallel_for_(
      cv::Range(0, 64),
      [&](const cv::Range&) {
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
      },
      64);
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  int inner = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp parallel
    {
#pragma omp single
      {
#pragma omp atomic write
        inner = omp_get_num_threads();
      }
    }
  }
  EXPECT_EQ(inner, 1);
}

// This process's threads named `name`, each with its scheduler state ('R' running, 'S' asleep...),
// from /proc/self/task.
std::vector<char> threadStates(const std::string& name)
{
  std::vector<char> states;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return states;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const std::size_t close = stat.rfind(')');  // the state follows the parenthesised name
    if (close != std::string::npos && close + 2 < stat.size()) states.push_back(stat[close + 2]);
  }
  closedir(dir);
  return states;
}

// The first scope on a thread starts that thread's team itself, before any loop runs; the process
// then keeps a parked team beyond it, so that the OpenMP runtime counts more threads than
// processors (its waits then sleep at once instead of spinning), and the parked threads sleep.
TEST(ThreadLimits, FirstScopeStartsTheTeamAndParksASleepingTeam)
{
  // A thread's name passes to the threads it creates, its team's among them.
  const char* const kCaller = "zo-scope-test";
  int wanted = 0;
  std::size_t team = 0;
  std::thread caller([&] {
    pthread_setname_np(pthread_self(), kCaller);
    wanted = omp_get_max_threads();
    const EngineThreadsScope scope;
    team = threadStates(kCaller).size();
  });
  caller.join();
  if (wanted < 2 || omp_get_num_procs() < 2) GTEST_SKIP() << "no team on one processor";
  EXPECT_EQ(team, static_cast<std::size_t>(wanted));

  // The runtime counts the caller's team and the parked threads other than the parking thread:
  // one thread more than the processors, and no more.
  const std::vector<char> parked = threadStates("zo-parked");
  if (static_cast<int>(team) > omp_get_num_procs())
    EXPECT_TRUE(parked.empty());
  else
    EXPECT_EQ(static_cast<int>(team + parked.size()) - 1, omp_get_num_procs() + 1);
  // Parked threads fall asleep and stay so; wait for it (a spinning thread shows 'R'). The bound
  // is a watchdog far beyond any scheduling delay: only a thread that never sleeps reaches it.
  std::vector<char> states = parked;
  for (int poll = 0; poll < 6000; ++poll) {
    if (std::count(states.begin(), states.end(), 'S') == static_cast<long>(states.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    states = threadStates("zo-parked");
  }
  EXPECT_EQ(std::count(states.begin(), states.end(), 'S'), static_cast<long>(parked.size()));
}

TEST(OutOfCore, IsNeverAllowed)
{
  gMKL_PARDISO_OOC_OK = 1;
  EXPECT_EQ(setZOEnvVars(), 1);
  EXPECT_EQ(gMKL_PARDISO_OOC_OK, 0);
  EXPECT_EQ(restoreZOEnvVars(), 1);
  EXPECT_EQ(isPardisoOOCOk(), 0);
}

}  // namespace
