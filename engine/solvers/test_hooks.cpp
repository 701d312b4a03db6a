/*
 * Holds the test overrides in process-wide atomics, so setters called by a test and queries made
 * by engine code on any thread need no lock; resetAll clears the memory flag, the failure count
 * and the buffer denial.
 */
#include "solvers/test_hooks.h"

#include <atomic>

namespace zo::test_hooks {

namespace {

std::atomic<bool> gMemoryOverridden{false};
std::atomic<double> gMemoryBytes{0.0};
std::atomic<int> gPendingFailures{0};
std::atomic<int> gFailureKind{static_cast<int>(AllocFailure::kStorage)};
std::atomic<bool> gBlasWorkBufferDenied{false};

}  // namespace

void setPhysicalMemoryBytes(double bytes)
{
  gMemoryBytes.store(bytes);
  gMemoryOverridden.store(true);
}

void clearPhysicalMemory()
{
  gMemoryOverridden.store(false);
}

void failNextImageAllocations(int count, AllocFailure kind)
{
  gFailureKind.store(static_cast<int>(kind));
  // A negative count is stored as 0, cancelling any pending failures.
  gPendingFailures.store(count > 0 ? count : 0);
}

int pendingImageAllocationFailures()
{
  return gPendingFailures.load();
}

void denyBlasWorkBuffer(bool deny)
{
  gBlasWorkBufferDenied.store(deny);
}

void resetAll()
{
  clearPhysicalMemory();
  gPendingFailures.store(0);
  gBlasWorkBufferDenied.store(false);
}

bool physicalMemoryOverride(double* bytes)
{
  if (!gMemoryOverridden.load()) return false;
  *bytes = gMemoryBytes.load();
  return true;
}

bool takeImageAllocationFailure(AllocFailure* kind)
{
  int pending = gPendingFailures.load(std::memory_order_relaxed);
  while (pending > 0) {
    // On a failed exchange, spurious or lost to another thread, pending is reloaded, so the loop
    // retries with the current count and never takes it below zero.
    if (gPendingFailures.compare_exchange_weak(pending, pending - 1)) {
      *kind = static_cast<AllocFailure>(gFailureKind.load());
      return true;
    }
  }
  return false;
}

bool blasWorkBufferDenied()
{
  return gBlasWorkBufferDenied.load(std::memory_order_relaxed);
}

}  // namespace zo::test_hooks
