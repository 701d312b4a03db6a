// Allocation of the large working arrays of the sparse solvers and the closed-form solve.
//
// Fresh memory costs one page fault per 4 KB page the first time it is written, and on the
// virtualised 8-core machine the engine is benchmarked on a fault costs 30-45 us: writing 400 MB
// of fresh memory took 3.0-4.7 s, against 60 ms when the same region was backed by 2 MB
// transparent huge pages. Blocks of kLargeAllocationBytes and more are therefore mapped on their
// own and advised to use huge pages (the system's setting permitting; otherwise they behave as
// ordinary memory); smaller blocks come from malloc. Mapped blocks are returned to the system as
// soon as they are freed. Builds with the address sanitizer take every block from malloc, so the
// sanitizer sees all of them.
//
// The functions follow malloc's contracts and are thread-safe. largeFree and largeRealloc also
// accept pointers obtained from malloc, calloc or realloc, which makes them usable as the
// allocator of a C library that may hold blocks from either.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace zo::mem {

// Size from which a block gets a mapping of its own: one huge page.
inline constexpr std::size_t kLargeAllocationBytes = std::size_t{2} << 20;

// malloc: nullptr when the memory cannot be had (or for 0 bytes).
void* largeMalloc(std::size_t bytes) noexcept;
// calloc: zero-filled; nullptr on failure or when count * size overflows.
void* largeCalloc(std::size_t count, std::size_t size) noexcept;
// realloc: keeps the first min(old, new) bytes; on failure returns nullptr and leaves p intact.
void* largeRealloc(void* p, std::size_t bytes) noexcept;
// free: releases a block of the functions above or of malloc; nullptr is ignored.
void largeFree(void* p) noexcept;

// Bytes currently held in mapped blocks (a diagnostic for tests: 0 when nothing is outstanding).
std::size_t largeBytesMapped() noexcept;

// True when `bytes` of fresh private writable memory can be mapped now: maps that much without
// touching it and unmaps it again. The mapping is charged as a library's work buffer or a thread
// stack is (the address-space and data limits, the commit limit under strict overcommit), so it
// tells whether such an allocation would fail. Costs two system calls, no page faults.
bool canMapBytes(std::size_t bytes) noexcept;

struct LargeFree {
  void operator()(void* p) const noexcept { largeFree(p); }
};

// An owning array of a trivial type from largeMalloc.
template <class T>
using LargeArray = std::unique_ptr<T[], LargeFree>;

// n elements, uninitialised (zero-filled when `zeroed`); throws std::bad_alloc when the memory
// cannot be had. Fresh mappings are zero already, so `zeroed` costs nothing for large arrays.
template <class T>
LargeArray<T> makeLargeArray(std::size_t n, bool zeroed = false)
{
  static_assert(std::is_trivial_v<T>, "large arrays hold trivial types only");
  const std::size_t count = n == 0 ? 1 : n;
  void* p =
      zeroed ? largeCalloc(count, sizeof(T))
             : (count > static_cast<std::size_t>(-1) / sizeof(T) ? nullptr
                                                                 : largeMalloc(count * sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  return LargeArray<T>(static_cast<T*>(p));
}

// A standard allocator over largeMalloc, for containers that may grow large.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept
  {
  }
  T* allocate(std::size_t n)
  {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = largeMalloc(n == 0 ? 1 : n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { largeFree(p); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept
  {
    return true;
  }
  template <class U>
  bool operator!=(const LargeAllocator<U>&) const noexcept
  {
    return false;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace zo::mem
