/*
 * Tests the image headers and wrappers. It covers ownership and stride of wrapped versus allocated
 * buffers, moves of the region, the virtual slot order that callers rely on, and the allocation
 * rule under failures forced through the test hooks. It also covers size limits, moves, and
 * exactly which pixels each wrapper writes. Forced failures are queued with
 * failNextImageAllocations inside a ScopedTestHooks scope, and each allocating constructor takes
 * one; wrapping caller memory takes none. Most checks read pixels back through roiRow, so they
 * also depend on its byte-step arithmetic.
 */
#include "image/img.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "image/prim/prim.h"
#include "solvers/test_hooks.h"

namespace {

using zo::test_hooks::AllocFailure;

static_assert(!std::is_copy_constructible_v<GIMG<float>>, "images own their buffers");
static_assert(!std::is_copy_assignable_v<GIMG<float>>, "images own their buffers");
static_assert(!std::is_copy_constructible_v<IMG<unsigned char, 1>>, "images own their buffers");
static_assert(std::is_nothrow_move_constructible_v<GIMG<float>>, "images can be moved");
static_assert(std::is_nothrow_move_constructible_v<IMG3<unsigned char>>, "images can be moved");

// Recovers the region origin from its byte offset into the buffer. The remainder by step is the
// byte column, divided by sizeof(float) to give pixels. Example: after border(2, 3) the offset is
// 3 * step + 8, which gives x = 2 and y = 3.
int roiX(const IMG<float, 1>& im)
{
  return static_cast<int>(
      (reinterpret_cast<const char*>(im.roiData) - reinterpret_cast<const char*>(im.data)) %
      im.step / sizeof(float));
}
int roiY(const IMG<float, 1>& im)
{
  return static_cast<int>(
      (reinterpret_cast<const char*>(im.roiData) - reinterpret_cast<const char*>(im.data)) /
      im.step);
}

TEST(Img, HeaderOverCallerMemoryKeepsStrideAndLeavesMemoryAlone)
{
  // Seven lines of 40 bytes hold 10 three-byte pixels (30 bytes) plus 10 bytes of padding. The
  // 0xA5 fill reveals any write by the header.
  std::vector<unsigned char> buffer(7 * 40, 0xA5);
  {
    IMG<unsigned char, 3> header(10, 7, buffer.data(), 40);
    EXPECT_TRUE(header.external);
    EXPECT_FALSE(header.ippAllocated);
    EXPECT_EQ(header.step, 40);
    EXPECT_EQ(header.data, buffer.data());
    EXPECT_EQ(header.roiData, buffer.data());
    EXPECT_EQ(header.roiW, 10);
    EXPECT_EQ(header.roiH, 7);
    EXPECT_EQ(header.status, 1);
    // Pixel (2, 3) lies 3 lines of 40 bytes plus 2 pixels of 3 bytes in, at byte 126.
    EXPECT_EQ(header.roiPixel(2, 3), buffer.data() + 3 * 40 + 2 * 3);
  }
  // The header released nothing (ASan would report a bad free) and wrote nothing.
  for (unsigned char b : buffer) ASSERT_EQ(b, 0xA5);

  std::vector<float> plane(5 * 8);
  GIMG<float> wrapped(5, 4, plane.data(), 8 * sizeof(float));
  EXPECT_TRUE(wrapped.external);
  EXPECT_EQ(wrapped.roiRow(2), plane.data() + 16);
}

TEST(Img, AllocatedImageHasAlignedWholeRegionAndStatusOne)
{
  // With no forced failure the aligned allocator serves the request. A line of 25 three-float
  // pixels needs 300 bytes, and the checks below require both the base and the step to be
  // multiples of 64.
  IMG3<float> image(25, 9);
  EXPECT_TRUE(image.ippAllocated);
  EXPECT_FALSE(image.external);
  EXPECT_EQ(image.roiData, image.data);
  EXPECT_EQ(image.fullWidth, 25);
  EXPECT_EQ(image.fullHeight, 9);
  EXPECT_EQ(image.roiW, 25);
  EXPECT_EQ(image.roiH, 9);
  EXPECT_EQ(image.status, 1);
  EXPECT_GE(image.step, static_cast<int>(25 * 3 * sizeof(float)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data) % 64, 0u);
  EXPECT_EQ(image.step % 64, 0);
  // Every byte of every line is writable (checked under ASan).
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 25 * 3; ++x) image.roiRow(y)[x] = static_cast<float>(x + y);
  }
  // Planes of equal width get equal steps.
  GIMG<unsigned char> a(333, 2), b(333, 5);
  // The step depends on the width only, not on the height.
  EXPECT_EQ(a.step, b.step);
}

TEST(Img, BorderRestoreRectAndRoiRect)
{
  GIMG<float> image(10, 10);
  image.border(2, 3);
  EXPECT_EQ(image.roiW, 8);
  EXPECT_EQ(image.roiH, 7);
  EXPECT_EQ(roiX(image), 2);
  EXPECT_EQ(roiY(image), 3);
  // From origin (2, 3) and size 8 x 7, moving by (-1, -2) gives origin (1, 1) and size 9 x 9.
  image.border(-1, -2);  // negative values move the origin back and enlarge the region
  EXPECT_EQ(image.roiW, 9);
  EXPECT_EQ(image.roiH, 9);
  EXPECT_EQ(roiX(image), 1);
  EXPECT_EQ(roiY(image), 1);
  image.restoreRect();
  EXPECT_EQ(image.roiData, image.data);
  EXPECT_EQ(image.roiW, 10);
  EXPECT_EQ(image.roiH, 10);

  // From the whole 10 x 10 image, border(1, 1) leaves 9 x 9, and then dw = dh = -1 gives 8 x 8.
  image.roiRect(1, 1, -1, -1);
  EXPECT_EQ(image.roiW, 8);
  EXPECT_EQ(image.roiH, 8);
  EXPECT_EQ(roiX(image), 1);
  EXPECT_EQ(roiY(image), 1);

  // Through the base class the virtual border moves a three-channel region by whole pixels.
  IMG3<unsigned char> rgb(6, 4);
  IMG<unsigned char, 3>& base = rgb;
  base.border(1, 2);
  // Two lines plus one three-byte pixel: the offset is 2 * step + 3 bytes.
  EXPECT_EQ(rgb.roiData, rgb.data + 2 * rgb.step + 3);
}

#if defined(__GXX_ABI_VERSION)
// Callers built against the engine's images call the virtual operations by slot: border first,
// restoreRect second, then the destructor's two forms (complete, deleting).
template <class Image, class Base>
void checkVirtualSlots()
{
  using Border = void (*)(Base*, int, int);
  using Restore = void (*)(Base*);
  using Deleting = void (*)(Base*);
  Image img(10, 10);
  Base* base = &img;
  // Under the Itanium ABI the object's first word points to its virtual table. Slots 0 and 1 are
  // border and restoreRect, slot 2 is the complete destructor and slot 3 is the deleting one.
  void* const* slots = *reinterpret_cast<void* const* const*>(base);
  reinterpret_cast<Border>(slots[0])(base, 2, 3);
  EXPECT_EQ(img.roiW, 8);
  EXPECT_EQ(img.roiH, 7);
  // Only the three-channel float base moves by 3 elements per pixel; the one-channel bases move by
  // 1.
  const size_t pixelBytes = sizeof(*img.data) * (std::is_same_v<Base, IMG<float, 3>> ? 3 : 1);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(img.roiData),
            reinterpret_cast<unsigned char*>(img.data) + 3 * img.step + 2 * pixelBytes);
  reinterpret_cast<Restore>(slots[1])(base);
  EXPECT_EQ(img.roiData, img.data);
  EXPECT_EQ(img.roiW, 10);
  EXPECT_EQ(img.roiH, 10);
  // The deleting destructor releases a heap image and its buffer (the sanitizer build sees both).
  Base* heap = new Image(4, 4);
  void* const* heapSlots = *reinterpret_cast<void* const* const*>(heap);
  // The deleting destructor both destroys and frees the object, so no delete follows.
  reinterpret_cast<Deleting>(heapSlots[3])(heap);
}

TEST(Img, VirtualSlotsAreBorderRestoreRectThenTheDestructor)
{
  checkVirtualSlots<GIMG<unsigned char>, IMG<unsigned char, 1>>();
  checkVirtualSlots<GIMG<float>, IMG<float, 1>>();
  checkVirtualSlots<IMG3<float>, IMG<float, 3>>();
}
#endif

TEST(Img, HeapFallbackStepWhenAlignedAllocatorFails)
{
  struct Case {
    int width;
    int bytesPerPixel;
    int expectedStep;
  };
  // Row bytes rounded down to 16, plus 16: 100 -> 112, 96 -> 112, 15 -> 16, 16 -> 32.
  const Case cases[] = {{25, 4, 112}, {24, 4, 112}, {5, 3, 16}, {16, 1, 32}};
  zo::test_hooks::ScopedTestHooks hooks;
  for (const Case& c : cases) {
    // One kAlignedOnly failure per case skips the aligned allocator but still allows the heap, so
    // the fallback step becomes visible.
    zo::test_hooks::failNextImageAllocations(1, AllocFailure::kAlignedOnly);
    if (c.bytesPerPixel == 4) {
      GIMG<float> image(c.width, 3);
      EXPECT_FALSE(image.ippAllocated);
      EXPECT_FALSE(image.external);
      EXPECT_EQ(image.step, c.expectedStep) << "width " << c.width;
      // Writing the last pixel of each line checks that the heap step covers the full row.
      for (int y = 0; y < 3; ++y) image.roiRow(y)[c.width - 1] = 1.0f;
    } else if (c.bytesPerPixel == 3) {
      IMG3<unsigned char> image(c.width, 3);
      EXPECT_FALSE(image.ippAllocated);
      EXPECT_EQ(image.step, c.expectedStep) << "width " << c.width;
    } else {
      GIMG<unsigned char> image(c.width, 3);
      EXPECT_FALSE(image.ippAllocated);
      EXPECT_EQ(image.step, c.expectedStep) << "width " << c.width;
    }
  }
  // Each queued failure was consumed by exactly one constructor.
  EXPECT_EQ(zo::test_hooks::pendingImageAllocationFailures(), 0);
}

TEST(Img, AllocationFailureThrows102AndLaterAllocationsSucceed)
{
  zo::test_hooks::ScopedTestHooks hooks;
  // Two failures of the default kind make the next two allocations throw 102; the third allocation
  // succeeds.
  zo::test_hooks::failNextImageAllocations(2);
  for (int i = 0; i < 2; ++i) {
    try {
      GIMG<float> image(8, 8);
      ADD_FAILURE() << "allocation " << i << " should have failed";
    } catch (int code) {
      EXPECT_EQ(code, 102);
    }
  }
  GIMG<float> ok(8, 8);
  EXPECT_NE(ok.data, nullptr);

  // Wrapping caller memory never counts as an allocation.
  zo::test_hooks::failNextImageAllocations(1);
  float plane[4] = {};
  GIMG<float> header(2, 2, plane, 8);
  // The pending count is still 1, because the wrapping constructor never asked the hook.
  EXPECT_EQ(zo::test_hooks::pendingImageAllocationFailures(), 1);

  zo::test_hooks::failNextImageAllocations(1, AllocFailure::kBadAlloc);
  // kBadAlloc surfaces as std::bad_alloc, not as the integer 102.
  EXPECT_THROW(IMG3<float>(4, 4), std::bad_alloc);
}

TEST(Img, SizesThatCannotBeAllocatedThrow102)
{
  struct Case {
    int w, h;
  };
  // Negative sizes, and a float line of 2.4e9 bytes whose step cannot be an int32.
  const Case cases[] = {{-1, 5}, {5, -1}, {600000000, 1}, {600000000, 0}};
  for (const Case& c : cases) {
    // The first check confirms that an int is thrown, and the try below confirms its value is 102.
    EXPECT_THROW(GIMG<float>(c.w, c.h), int) << c.w << " x " << c.h;
    try {
      GIMG<float> image(c.w, c.h);
    } catch (int code) {
      EXPECT_EQ(code, 102);
    }
  }
}

TEST(Img, LargeImageIsSizedIn64Bits)
{
  // 70000 x 70000 bytes = 4.9e9 bytes: a 32-bit size computation would wrap to 6e8. The image is
  // either fully sized or not created; only its first and last bytes are touched.
  try {
    // 70000 * 70000 = 4.9e9, which wraps in 32 bits to about 6.05e8. Either outcome, a full buffer
    // or a throw of 102, passes.
    GIMG<unsigned char> image(70000, 70000);
    ASSERT_NE(image.data, nullptr);
    EXPECT_GE(image.step, 70000);
    EXPECT_GE(static_cast<int64_t>(image.step) * image.fullHeight, int64_t{70000} * 70000);
    image.roiRow(0)[0] = 1;
    // roiRow computes 69999 * step in 64 bits, so the last line is addressed without wrapping.
    image.roiRow(69999)[69999] = 2;
    EXPECT_EQ(image.roiRow(69999)[69999], 2);
  } catch (int code) {
    EXPECT_EQ(code, 102);
  }
}

TEST(Img, EmptyImagesHoldNoBuffer)
{
  // A zero width gives null data, but the height is still recorded in roiH.
  GIMG<float> zeroWidth(0, 5);
  EXPECT_EQ(zeroWidth.data, nullptr);
  EXPECT_EQ(zeroWidth.roiW, 0);
  EXPECT_EQ(zeroWidth.roiH, 5);
  IMG3<unsigned char> zeroHeight(7, 0);
  EXPECT_EQ(zeroHeight.data, nullptr);
  EXPECT_EQ(zeroHeight.status, 1);
  // Wrappers on an empty region report a size error and write nothing.
  EXPECT_LT((Set<float, int>(1, zeroWidth)), 0);
  EXPECT_EQ(zeroWidth.status, zo::prim::kErrSize);
}

TEST(Img, MoveTransfersOwnershipAndEmptiesTheSource)
{
  GIMG<float> a(6, 4);
  a.border(1, 1);
  float* buffer = a.data;
  // b takes the buffer and also the shrunken region (roiW 5). a is left null, 0 x 0 and owning
  // nothing.
  GIMG<float> b(std::move(a));
  EXPECT_EQ(b.data, buffer);
  EXPECT_EQ(b.roiW, 5);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.roiData, nullptr);
  EXPECT_EQ(a.fullWidth, 0);

  GIMG<float> c(2, 2);
  c = std::move(b);  // c's old buffer is released, b's is taken over (ASan checks both)
  EXPECT_EQ(c.data, buffer);
  EXPECT_EQ(b.data, nullptr);

  std::vector<float> caller(4);
  GIMG<float> header(2, 2, caller.data(), 8);
  // The external flag moves with the buffer, so the new header still never frees the caller's
  // vector.
  GIMG<float> moved(std::move(header));
  EXPECT_TRUE(moved.external);  // still never released
}

// A 6 x 6 float image filled with `value`.
GIMG<float> filled(float value)
{
  // Returned by value, which relies on images being movable since they cannot be copied.
  GIMG<float> image(6, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) image.roiRow(y)[x] = value;
  }
  return image;
}

TEST(ImgWrappers, SetWritesLowByteOrConvertedValue)
{
  GIMG<unsigned char> bytes(3, 2);
  struct ByteCase {
    int value;
    unsigned char expected;
  };
  // Each case keeps only value & 0xff: 256 gives 0, 263 gives 7 and -1 gives 255.
  for (ByteCase c : {ByteCase{256, 0}, ByteCase{263, 7}, ByteCase{-1, 255}, ByteCase{200, 200}}) {
    EXPECT_EQ((Set<unsigned char, int>(c.value, bytes)), 0);
    EXPECT_EQ(bytes.status, 0);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(bytes.roiRow(y)[x], c.expected) << c.value;
    }
  }
  GIMG<float> floats(3, 2);
  EXPECT_EQ((Set<float, int>(3, floats)), 0);
  EXPECT_EQ(floats.roiRow(1)[2], 3.0f);
  EXPECT_EQ((Set<float, float>(-2.5f, floats)), 0);
  EXPECT_EQ(floats.roiRow(0)[0], -2.5f);
}

TEST(ImgWrappers, ProcessExactlyTheDestinationRegion)
{
  // Source: whole 6 x 6 region with distinct values; destination: 2 x 3 region at (2, 1).
  GIMG<float> source(6, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) source.roiRow(y)[x] = static_cast<float>(1 + x + 10 * y);
  }
  using Op = int (*)(const IMG<float, 1>&, IMG<float, 1>&);
  struct Case {
    const char* name;
    Op op;
    float (*expect)(float dst, float src);
  };
  const Case cases[] = {
      {"Mul", Mul<float>, [](float d, float s) { return d * s; }},
      {"Div", Div<float>, [](float d, float s) { return d / s; }},
      {"Add", Add<float>, [](float d, float s) { return d + s; }},
      {"Copy", Copy<float>, [](float, float s) { return s; }},
  };
  const float sentinel = -7.0f;
  for (const Case& c : cases) {
    GIMG<float> destination = filled(sentinel);
    // The destination region is 2 x 3 at (2, 1), while the source region starts at (0, 0).
    // Destination pixel (x, y) therefore pairs with source pixel (x - 2, y - 1).
    destination.border(2, 1);
    destination.roiW = 2;
    destination.roiH = 3;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 2; ++x) destination.roiRow(y)[x] = 6.0f;
    }
    EXPECT_EQ(c.op(source, destination), 0) << c.name;
    EXPECT_EQ(destination.status, 0) << c.name;
    destination.restoreRect();
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 2 && x < 4 && y >= 1 && y < 4;
        // Example: destination (2, 1) pairs with source (0, 0), whose value is 1, so Mul gives 6 *
        // 1 = 6. Pixels outside the region must keep the sentinel.
        const float expected = inside ? c.expect(6.0f, source.roiRow(y - 1)[x - 2]) : sentinel;
        EXPECT_EQ(destination.roiRow(y)[x], expected) << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(ImgWrappers, ByteAddScalesRoundsHalfToEvenAndSaturates)
{
  struct Case {
    unsigned char dst, src;
    int scale;
    unsigned char expected;
  };
  // (d + s) * 2^-scale with ties to even: (3 + 2) / 2 = 2.5 gives 2, 201 / 4 gives 50, and 510 /
  // 4096 rounds to 0. Negative scales double, so 400 saturates to 255.
  const Case cases[] = {
      {200, 100, 0, 255},  // saturating add
      {3, 2, 1, 2},        // 2.5 -> 2
      {3, 4, 1, 4},        // 3.5 -> 4
      {1, 0, 1, 0},        // 0.5 -> 0
      {3, 0, 1, 2},        // 1.5 -> 2
      {255, 255, 1, 255},  // 255 exactly
      {100, 101, 2, 50},   // 50.25 -> 50
      {3, 3, -1, 12},      // negative scale multiplies
      {200, 0, -1, 255},   // and saturates
      {255, 255, 12, 0},
  };
  for (const Case& c : cases) {
    GIMG<unsigned char> source(2, 1), destination(2, 1);
    source.roiRow(0)[0] = source.roiRow(0)[1] = c.src;
    destination.roiRow(0)[0] = destination.roiRow(0)[1] = c.dst;
    EXPECT_EQ(Add<unsigned char>(source, destination, c.scale), 0);
    // Both pixels receive the same inputs; only the second is checked.
    EXPECT_EQ(destination.roiRow(0)[1], c.expected)
        << int(c.dst) << " + " << int(c.src) << " scale " << c.scale;
  }
}

TEST(ImgWrappers, ConvertBytesToFloat)
{
  GIMG<unsigned char> source(4, 2);
  const unsigned char values[4] = {0, 1, 128, 255};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) source.roiRow(y)[x] = values[x];
  }
  GIMG<float> destination(4, 2);
  EXPECT_EQ((Convert<unsigned char, float>(source, destination)), 0);
  // Every byte value, including 255, converts exactly to float.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(destination.roiRow(1)[x], static_cast<float>(values[x]));
}

}  // namespace
