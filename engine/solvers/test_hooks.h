// Test seams of the engine: a way to pretend the machine has a given amount of physical memory
// and a way to make image allocations fail, so the memory-budget branches and the out-of-memory
// paths can be exercised on a machine with plenty of memory.
//
// These functions are internal: they are not exported from libzoipellix40.so and only tests (which
// link the static engine) call the setters. The engine itself only calls the two queries at the
// bottom. Every setter is undone by resetAll(); a test that uses a hook should call it when done
// (the ScopedTestHooks guard does so on every exit).
#pragma once

namespace zo::test_hooks {

// Replaces the physical memory size that the memory budget reads from the system by `bytes`
// (see checkMemInBytes and usableMemInMB in solvers/limits.h) until clearPhysicalMemory or
// resetAll. The budget's clamp still applies to the figure.
void setPhysicalMemoryBytes(double bytes);
// Goes back to the figure the system reports.
void clearPhysicalMemory();

// How an image allocation made to fail by failNextImageAllocations fails.
enum class AllocFailure {
  kStorage,      // neither the aligned allocator nor the heap supplies storage: the image
                 // constructor throws the integer 102
  kAlignedOnly,  // only the aligned allocator fails: the constructor takes the heap fallback
  kBadAlloc,     // the constructor throws std::bad_alloc, as a failing plain allocation would
};

// Makes the next `count` image allocations (image constructors that allocate pixel storage, on any
// thread) fail in the given way; later allocations succeed again. A count of 0 or less cancels a
// pending request. Headers over caller memory and empty images do not count.
void failNextImageAllocations(int count, AllocFailure kind = AllocFailure::kStorage);

// Number of forced failures still pending.
int pendingImageAllocationFailures();

// While `deny` is true the direct solver behaves as if the BLAS work buffer could not be had (see
// cholmod_factor.cpp): supernodal factorisations are done as simplicial ones.
void denyBlasWorkBuffer(bool deny);

// Clears every override above.
void resetAll();

// Clears every override when it goes out of scope.
struct ScopedTestHooks {
  ScopedTestHooks() = default;
  ~ScopedTestHooks() { resetAll(); }
  ScopedTestHooks(const ScopedTestHooks&) = delete;
  ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;
};

// ---- Queries used by the engine ----

// True, with the figure in *bytes, while setPhysicalMemoryBytes is in force.
bool physicalMemoryOverride(double* bytes);

// Called once by every image allocation: when a forced failure is pending it uses one up and
// returns true with its kind in *kind; otherwise returns false. Safe to call from several threads.
bool takeImageAllocationFailure(AllocFailure* kind);

// True while denyBlasWorkBuffer(true) is in force.
bool blasWorkBufferDenied();

}  // namespace zo::test_hooks
