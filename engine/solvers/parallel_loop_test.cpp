#include "solvers/parallel_loop.h"

#include <omp.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace zo::parallel {
namespace {

struct LoopCase {
  bool parallel;
  Schedule schedule;
};

const LoopCase kLoops[] = {
    {true, Schedule::kStatic},
    {true, Schedule::kDynamic},
    {false, Schedule::kStatic},
    {false, Schedule::kDynamic},
};

// Counts of how often each iteration ran and on which thread.
struct Record {
  std::unique_ptr<std::atomic<int>[]> runs;
  std::vector<int> thread;
  explicit Record(int count) : runs(new std::atomic<int>[count]), thread(count, -1)
  {
    for (int i = 0; i < count; ++i) runs[i] = 0;
  }
  void ran(int i)
  {
    runs[i].fetch_add(1);
    thread[i] = omp_get_thread_num();
  }
};

TEST(ParallelFor, RunsEveryIterationOnceWhenNothingThrows)
{
  for (const LoopCase& loop : kLoops) {
    for (int count : {-3, 0, 1, 7, 1000}) {
      const int n = count > 0 ? count : 1;
      Record record(n);
      parallelFor(
          count, [&](int i) { record.ran(i); }, loop.parallel, loop.schedule);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(record.runs[i].load(), count > 0 ? 1 : 0)
            << "iteration " << i << " of " << count << ", parallel " << loop.parallel;
    }
  }
  // The team really shares the loop (the failure tests below rely on it).
  if (omp_get_max_threads() > 1) {
    Record record(64);
    parallelFor(64, [&](int i) { record.ran(i); });
    EXPECT_NE(record.thread.front(), record.thread.back());
  }
}

// The exception of a failing iteration reaches the caller as it was thrown: the engine's integer
// codes, std::bad_alloc and the image library's errors keep their type and value.
TEST(ParallelFor, RethrowsTheExceptionOfAFailingIterationAfterTheRegion)
{
  const int count = 4 * omp_get_max_threads() + 3;
  for (const LoopCase& loop : kLoops) {
    for (int failing : {0, count / 2, count - 1}) {
      SCOPED_TRACE(::testing::Message() << "failing " << failing << ", parallel " << loop.parallel);
      auto at = [&](auto thrown) {
        return [failing, thrown](int i) {
          if (i == failing) throw thrown;
        };
      };
      try {
        parallelFor(count, at(102), loop.parallel, loop.schedule);
        ADD_FAILURE() << "nothing thrown";
      } catch (int code) {
        EXPECT_EQ(code, 102);
      }
      EXPECT_THROW(parallelFor(count, at(std::bad_alloc()), loop.parallel, loop.schedule),
                   std::bad_alloc);
      try {
        parallelFor(
            count,
            [failing](int i) {
              if (i == failing) CV_Error(cv::Error::StsNoMem, "no memory");
            },
            loop.parallel, loop.schedule);
        ADD_FAILURE() << "nothing thrown";
      } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsNoMem);
      }
    }
  }
}

// With every iteration failing, one exception of them leaves (not a second, which would end the
// process), and every iteration that ran failed on its own.
TEST(ParallelFor, EveryIterationFailingGivesOneException)
{
  const int count = 8 * omp_get_max_threads();
  for (const LoopCase& loop : kLoops) {
    Record record(count);
    try {
      parallelFor(
          count,
          [&](int i) {
            record.ran(i);
            throw std::runtime_error(std::to_string(i));
          },
          loop.parallel, loop.schedule);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      const int i = std::stoi(e.what());
      ASSERT_GE(i, 0);
      ASSERT_LT(i, count);
      EXPECT_EQ(record.runs[i].load(), 1);
    }
  }
}

// After an iteration has thrown, the iterations that thread would run next are not started: a
// thread takes its iterations in order, so its own later ones see the flag it raised. (Those of
// other threads stop as soon as they see it; when that is depends on the threads' timing.)
TEST(ParallelFor, IterationsAfterAFailureAreNotStarted)
{
  const int count = 16 * omp_get_max_threads();
  for (const LoopCase& loop : kLoops) {
    for (int failing : {0, count / 3}) {
      Record record(count);
      EXPECT_THROW(parallelFor(
                       count,
                       [&](int i) {
                         record.ran(i);
                         if (i == failing) throw std::bad_alloc();
                       },
                       loop.parallel, loop.schedule),
                   std::bad_alloc);
      ASSERT_EQ(record.runs[failing].load(), 1);
      int skipped = 0;
      for (int i = 0; i < count; ++i) {
        EXPECT_LE(record.runs[i].load(), 1) << "iteration " << i;
        skipped += record.runs[i].load() == 0;
      }
      // A static block (or the calling thread alone) runs its iterations in order, and the
      // thrower's block goes on past `failing`; a dynamic team's other threads may have taken
      // every later iteration before the flag went up.
      if (loop.parallel && loop.schedule == Schedule::kDynamic) continue;
      EXPECT_GT(skipped, 0) << "failing " << failing << ", parallel " << loop.parallel;
      for (int i = failing + 1; i < count; ++i) {
        if (record.runs[i].load() == 1) {
          EXPECT_NE(record.thread[i], record.thread[failing])
              << "iteration " << i << " ran on the thread that had failed before it";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zo::parallel
