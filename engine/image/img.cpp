/*
 * Allocates and releases the pixel storage behind the engine's images, and implements the wrappers
 * that run over an image's region of interest. allocateImageStorage first rejects sizes that can
 * never be allocated, then asks the test hook whether to force a failure, then tries the aligned
 * row allocator, and finally falls back to the heap. The aligned flag it returns must stay with
 * the pointer, because releaseImageStorage uses it to choose the matching free. Each wrapper sizes
 * its primitive from the destination's region only, passes each image's own step, and stores the
 * returned status in the destination before returning it.
 */
#include "image/img.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "image/prim/alloc.h"
#include "image/prim/arith.h"
#include "solvers/test_hooks.h"

namespace zo::detail {

namespace {

// Integer thrown when an image cannot be allocated.
constexpr int kImageAllocFailed = 102;

}  // namespace

ImageStorage allocateImageStorage(int64_t rowBytes, int64_t height)
{
  // Negative sizes are rejected before the empty-image branch, so a zero height cannot hide a
  // negative width.
  if (rowBytes < 0 || height < 0) throw kImageAllocFailed;
  ImageStorage s;
  if (rowBytes == 0 || height == 0) {
    // Empty image: no storage. The step still describes the (empty) line so loops stay trivial.
    const int64_t step = zo::prim::alignedStep(rowBytes);
    // A negative step from prim::alignedStep counts as a size that cannot be allocated, even
    // though nothing would be allocated here.
    if (step < 0) throw kImageAllocFailed;
    s.step = static_cast<int>(step);
    return s;
  }
  // The heap fallback's step (row bytes rounded down to 16, plus 16) is the larger of the two
  // rules' steps only by at most 16 bytes; refuse any size whose line does not fit an int.
  const int64_t heapStep = (rowBytes & ~int64_t{15}) + 16;
  // Example: 100 row bytes give 96 + 16 = 112. About 2.4e9 row bytes give a step above 2^31 - 1,
  // so 102 is thrown before any allocator is tried.
  if (heapStep > std::numeric_limits<int>::max()) throw kImageAllocFailed;

  zo::test_hooks::AllocFailure forced{};
  // The hook is asked once per call. A forced failure of kind kBadAlloc comes out as
  // std::bad_alloc instead of 102.
  const bool fail = zo::test_hooks::takeImageAllocationFailure(&forced);
  if (fail && forced == zo::test_hooks::AllocFailure::kBadAlloc) throw std::bad_alloc();

  // A forced failure of any kind skips the aligned allocator. Without one, a null from
  // allocateRows falls through to the heap.
  if (!fail) {
    int step = 0;
    if (void* p = zo::prim::allocateRows(rowBytes, height, &step)) {
      s.data = p;
      s.step = step;
      s.aligned = true;
      return s;
    }
  }
  // Only kAlignedOnly lets a forced failure still reach the heap, which lets tests see the
  // fallback step. Any other forced kind goes straight to the throw.
  if (!fail || forced == zo::test_hooks::AllocFailure::kAlignedOnly) {
    // Keeps heapStep * height within half the size_t range, so the 64-bit product and its cast to
    // size_t cannot wrap.
    if (height <= static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2) / heapStep) {
      if (void* p = std::malloc(static_cast<size_t>(heapStep * height))) {
        s.data = p;
        s.step = static_cast<int>(heapStep);
        return s;
      }
    }
  }
  throw kImageAllocFailed;
}

void releaseImageStorage(void* data, bool aligned) noexcept
{
  // The aligned flag must be the one returned with this pointer. Otherwise aligned rows would
  // reach std::free, or heap memory would reach freeRows.
  if (data == nullptr) return;
  if (aligned) {
    zo::prim::freeRows(data);
  } else {
    std::free(data);
  }
}

}  // namespace zo::detail

namespace {

// The extent of every operation comes from the destination's region alone, so a source needs at
// least that many pixels from its own roiData.
zo::prim::Size roiSize(const IMG<float, 1>& image)
{
  return {image.roiW, image.roiH};
}
zo::prim::Size roiSize(const IMG<unsigned char, 1>& image)
{
  return {image.roiW, image.roiH};
}

}  // namespace

template <>
int Mul<float>(const IMG<float, 1>& source, IMG<float, 1>& destination)
{
  // The assignment stores the status in the image and also yields it, so the image and the caller
  // see the same value.
  return destination.status = zo::prim::mulInPlace(source.roiData, source.step, destination.roiData,
                                                   destination.step, roiSize(destination));
}

template <>
int Div<float>(const IMG<float, 1>& source, IMG<float, 1>& destination)
{
  return destination.status = zo::prim::divInPlace(source.roiData, source.step, destination.roiData,
                                                   destination.step, roiSize(destination));
}

template <>
int Add<float>(const IMG<float, 1>& source, IMG<float, 1>& destination)
{
  return destination.status = zo::prim::addInPlace(source.roiData, source.step, destination.roiData,
                                                   destination.step, roiSize(destination));
}

template <>
int Add<unsigned char>(const IMG<unsigned char, 1>& source, IMG<unsigned char, 1>& destination,
                       int scale)
{
  return destination.status =
             zo::prim::addInPlaceScaled(source.roiData, source.step, destination.roiData,
                                        destination.step, roiSize(destination), scale);
}

template <>
int Set<unsigned char, int>(int value, IMG<unsigned char, 1>& destination)
{
  // Only the low byte is written: 263 becomes 7, 256 becomes 0 and -1 becomes 255.
  return destination.status =
             zo::prim::set(static_cast<unsigned char>(value & 0xff), destination.roiData,
                           destination.step, roiSize(destination));
}

template <>
int Set<float, float>(float value, IMG<float, 1>& destination)
{
  return destination.status =
             zo::prim::set(value, destination.roiData, destination.step, roiSize(destination));
}

template <>
int Set<float, int>(int value, IMG<float, 1>& destination)
{
  return destination.status = zo::prim::set(static_cast<float>(value), destination.roiData,
                                            destination.step, roiSize(destination));
}

template <>
int Copy<float>(const IMG<float, 1>& source, IMG<float, 1>& destination)
{
  return destination.status = zo::prim::copy(source.roiData, source.step, destination.roiData,
                                             destination.step, roiSize(destination));
}

template <>
int Convert<unsigned char, float>(const IMG<unsigned char, 1>& source, IMG<float, 1>& destination)
{
  return destination.status = zo::prim::convert(source.roiData, source.step, destination.roiData,
                                                destination.step, roiSize(destination));
}
