#include "solvers/limits.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core/utility.hpp>

#include <mutex>
#include <set>
#include <thread>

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

TEST(OutOfCore, IsNeverAllowed)
{
  gMKL_PARDISO_OOC_OK = 1;
  EXPECT_EQ(setZOEnvVars(), 1);
  EXPECT_EQ(gMKL_PARDISO_OOC_OK, 0);
  EXPECT_EQ(restoreZOEnvVars(), 1);
  EXPECT_EQ(isPardisoOOCOk(), 0);
}

}  // namespace
