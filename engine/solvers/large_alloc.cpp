#include "solvers/large_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define ZO_LARGE_ALLOC_MAPS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZO_LARGE_ALLOC_MAPS 0
#endif
#endif
#ifndef ZO_LARGE_ALLOC_MAPS
#define ZO_LARGE_ALLOC_MAPS 1
#endif

namespace zo::mem {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A mapped block: the mapping and the bytes the caller asked for.
struct Mapping {
  std::size_t length;  // bytes mapped, a multiple of kHugePage
  std::size_t bytes;   // bytes requested
};

class Registry {
 public:
  void add(void* p, Mapping m)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace(p, m);
    mapped_ += m.length;
  }
  // Removes p and returns its mapping; false when p is not a mapped block.
  bool take(void* p, Mapping& m)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = blocks_.find(p);
    if (it == blocks_.end()) return false;
    m = it->second;
    mapped_ -= m.length;
    blocks_.erase(it);
    return true;
  }
  // Records a new requested size for the mapped block p (which must be registered).
  void resize(void* p, std::size_t bytes)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.at(p).bytes = bytes;
  }
  bool find(void* p, Mapping& m)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = blocks_.find(p);
    if (it == blocks_.end()) return false;
    m = it->second;
    return true;
  }
  std::size_t mapped()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<void*, Mapping> blocks_;
  std::size_t mapped_ = 0;
};

Registry& registry()
{
  static Registry* r = new Registry;  // never destroyed: blocks may be freed during exit
  return *r;
}

// Maps `bytes` (>= kLargeAllocationBytes) on huge-page boundaries and registers the block.
void* mapLarge(std::size_t bytes) noexcept
{
  if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // Map one huge page more and trim, so that the block starts on a huge-page boundary.
  const std::size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, length, MADV_HUGEPAGE);  // advice only: without huge pages the block still works
  try {
    registry().add(p, Mapping{length, bytes});
  } catch (...) {
    munmap(p, length);
    return nullptr;
  }
  return p;
}

}  // namespace

void* largeMalloc(std::size_t bytes) noexcept
{
  if (bytes == 0) return nullptr;
  if (ZO_LARGE_ALLOC_MAPS && bytes >= kLargeAllocationBytes) return mapLarge(bytes);
  return std::malloc(bytes);
}

void* largeCalloc(std::size_t count, std::size_t size) noexcept
{
  if (count == 0 || size == 0) return nullptr;
  if (count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  if (ZO_LARGE_ALLOC_MAPS && bytes >= kLargeAllocationBytes) return mapLarge(bytes);  // zero
  return std::calloc(count, size);
}

void* largeRealloc(void* p, std::size_t bytes) noexcept
{
  if (p == nullptr) return largeMalloc(bytes);
  Mapping m{};
  if (!registry().find(p, m)) {
    // A block from malloc stays with malloc.
    if (bytes == 0) {
      std::free(p);
      return nullptr;
    }
    return std::realloc(p, bytes);
  }
  if (bytes == 0) {
    largeFree(p);
    return nullptr;
  }
  if (bytes <= m.length && bytes >= kLargeAllocationBytes) {
    registry().resize(p, bytes);  // the mapping has room: keep it
    return p;
  }
  void* q = largeMalloc(bytes);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, bytes < m.bytes ? bytes : m.bytes);
  largeFree(p);
  return q;
}

void largeFree(void* p) noexcept
{
  if (p == nullptr) return;
  Mapping m{};
  if (registry().take(p, m)) {
    munmap(p, m.length);
    return;
  }
  std::free(p);
}

std::size_t largeBytesMapped() noexcept
{
  return registry().mapped();
}

bool canMapBytes(std::size_t bytes) noexcept
{
  if (bytes == 0) return true;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, bytes);
  return true;
}

}  // namespace zo::mem
