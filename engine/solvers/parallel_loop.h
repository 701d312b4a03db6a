// The engine's parallel loop for iterations that may throw. An exception must not leave an OpenMP
// parallel region: the runtime then ends the whole process (std::terminate), and the catch of the
// entry or of the host never runs. Loops whose body allocates or calls the image library (work
// planes, filters, containers that grow) therefore run through parallelFor, which catches inside
// the region, lets the iterations not yet started fall through, and rethrows the first exception
// on the calling thread once the region has ended. Loops of plain arithmetic over planes made
// before the loop cannot throw and keep their own `omp parallel for`.
#pragma once

#include <atomic>
#include <exception>

namespace zo::parallel {

// How the iterations are dealt to the team's threads.
enum class Schedule {
  kStatic,   // one contiguous block of about count / team iterations a thread
  kDynamic,  // one iteration at a time, to whichever thread is free
};

// Runs body(i) for i = 0 .. count - 1 on the calling thread's OpenMP team, or on the calling
// thread alone when `parallel` is false (nothing happens when count is not above 0). When an
// iteration throws, the exception is caught inside the region and a shared flag is raised; every
// iteration tests the flag before it starts and does nothing once it is up, while the iterations
// already running end as they would. After the region (all threads stopped) the first exception
// caught is rethrown on the calling thread, as it was thrown; which other iterations ran is then
// unspecified. Without an exception it is an ordinary OpenMP loop: the threads wait at its end as
// the runtime makes them wait (the engine keeps them from spinning, see EngineThreadsScope), and
// a body that calls a BLAS or the image library runs it on its own thread (limits.h). Cost: one
// relaxed atomic load an iteration.
template <class Body>
void parallelFor(int count, const Body& body, bool parallel = true,
                 Schedule schedule = Schedule::kStatic)
{
  if (count <= 0) return;
  std::atomic<bool> failed{false};
  std::exception_ptr first;  // written once, by the thread that raised the flag
  const auto run = [&](int i) noexcept {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      body(i);
    } catch (...) {
      if (!failed.exchange(true)) first = std::current_exception();
    }
  };
  if (schedule == Schedule::kDynamic) {
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int i = 0; i < count; ++i) run(i);
  } else {
#pragma omp parallel for schedule(static) if (parallel)
    for (int i = 0; i < count; ++i) run(i);
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace zo::parallel
