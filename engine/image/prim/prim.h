// The engine's image primitives: one module of our own that supplies the small pixel-plane
// operations the engine is written against (allocate, copy, set, add, multiply, convert, ...).
//
// Layout. Each family lives in its own file pair under engine/image/prim/ (alloc.h, arith.h, ...)
// and everything is in namespace zo::prim. Anyone who needs a primitive that is not here adds a
// NEW file pair for it (e.g. prim/morphology.h/.cpp) and includes this header for the shared
// conventions below; existing file pairs are left to their authors.
//
// Conventions shared by every primitive in the module:
// - Planes are described by a pointer to their first element, a step in BYTES between the starts
//   of consecutive rows (int, never negative) and a Size in PIXELS. Channels are interleaved.
// - Every primitive that can fail returns a Status: kOk (0) on success, a negative code otherwise.
//   Checks made once at the top, before anything is written, in this order: a width or height
//   of 0 or less gives kErrSize, a null pointer kErrNull, a step smaller than one row of the
//   given width kErrStep (the step is not looked at for a single row). A failing primitive
//   writes nothing.
// - Integer results are saturated to the range of the destination type.
// - Rounding to an integer is "round half to even" (nearest; ties go to the even neighbour) unless
//   a primitive's contract says "truncate". A scale factor 2^-k applied to an integer result is
//   rounded the same way before the result is saturated.
// - Float arithmetic is plain IEEE single precision in the order the contract states, so results
//   do not depend on the compiler fusing operations (the engine builds with -ffp-contract=off).
// - Primitives run on the calling thread; several of them may run at once on disjoint rows.
#pragma once

#include <cstdint>
#include <type_traits>

namespace zo::prim {

// Result of a primitive. Values other than these are never returned.
enum Status : int {
  kOk = 0,
  kErrBadArg = -5,  // an argument outside its documented range (e.g. a channel count)
  kErrSize = -6,    // width or height of 0 or less
  kErrNull = -8,    // a required pointer is null
  kErrMemory = -9,  // storage could not be obtained
  kErrStep = -14,   // a row step smaller than one row of pixels
};

// Width and height of a plane or of a region, in pixels.
struct Size {
  int width = 0;
  int height = 0;
};

// A pixel position, x to the right and y downwards.
struct Point {
  int x = 0;
  int y = 0;
};

// The common argument check of a plane: kOk, kErrNull, kErrSize or kErrStep as described above.
// `elementBytes` is the size of one pixel (all channels) in bytes.
inline Status checkPlane(const void* plane, int step, Size size, int elementBytes)
{
  if (size.width <= 0 || size.height <= 0) return kErrSize;
  if (plane == nullptr) return kErrNull;
  if (size.height > 1 &&
      static_cast<int64_t>(step) < static_cast<int64_t>(size.width) * elementBytes) {
    return kErrStep;
  }
  return kOk;
}

// Byte-offset helper: the element at `bytes` past `p`. Keeps row arithmetic in 64 bits.
template <class T>
inline T* byteOffset(T* p, int64_t bytes)
{
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + bytes);
}

}  // namespace zo::prim
