/*
 * Tests the plane primitives and the row allocator: rounding of scaled integers and of floats to
 * bytes, argument checks that must fail before anything is written, the destination-first order of
 * in-place arithmetic, interleaved channels in set and copy, and the alignment, step and size
 * limits of allocateRows. Each table test prints the failing case's input.
 */
#include "image/prim/arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "image/prim/alloc.h"

namespace {

using namespace zo::prim;

TEST(PrimRounding, ScaledIntegersRoundHalfToEven)
{
  struct Case {
    int64_t v;
    int scale;
    int64_t expected;
  };
  // 5 at scale 1 is 2.5 and ties to 2; 7 is 3.5 and ties to 4; 510 at scale 9 is about 0.996 and
  // rounds to 1; scale -2 multiplies 9 by 4.
  const Case cases[] = {
      {5, 1, 2},   {7, 1, 4},    {1, 1, 0},   {3, 1, 2},   {6, 2, 2},    {10, 2, 2},
      {14, 2, 4},  {-5, 1, -2},  {-7, 1, -4}, {-3, 1, -2}, {9, 0, 9},    {9, -2, 36},
      {510, 9, 1}, {510, 10, 0}, {256, 9, 0}, {768, 9, 2}, {510, 40, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaleRoundHalfEven(c.v, c.scale), c.expected) << c.v << " scale " << c.scale;
  }
}

TEST(PrimRounding, FloatToByteRoundsOrTruncatesAndSaturates)
{
  struct Case {
    float v;
    uint8_t nearest;
    uint8_t truncated;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 2.5 and 254.5 tie to the even neighbour under kNearestEven; infinity saturates to 255 and NaN
  // gives 0 in both modes.
  const Case cases[] = {
      {0.5f, 0, 0},       {1.5f, 2, 1},       {2.5f, 2, 2},       {2.51f, 3, 2}, {254.5f, 254, 254},
      {254.9f, 255, 254}, {255.5f, 255, 255}, {300.0f, 255, 255}, {-0.6f, 0, 0}, {-20.0f, 0, 0},
      {nan, 0, 0},        {inf, 255, 255},    {-inf, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatToByte(c.v, Round::kNearestEven), c.nearest) << c.v;
    EXPECT_EQ(floatToByte(c.v, Round::kTowardZero), c.truncated) << c.v;
  }
  // The plane form applies the same rule element by element and keeps the steps.
  const float src[2][4] = {{0.5f, 1.5f, nan, 256.0f}, {99.5f, 100.5f, 7.2f, -1.0f}};
  // The destination rows are one byte wider than the region, so the fifth column must stay 0.
  uint8_t dst[2][5] = {};
  EXPECT_EQ(convert(&src[0][0], sizeof src[0], &dst[0][0], sizeof dst[0], Size{4, 2},
                    Round::kNearestEven),
            kOk);
  const uint8_t expected[2][5] = {{0, 2, 0, 255, 0}, {100, 100, 7, 0, 0}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst[y][x], expected[y][x]) << x << "," << y;
  }
}

TEST(PrimArguments, BadArgumentsGiveAStatusAndWriteNothing)
{
  std::vector<float> a(16, 1.0f), b(16, 2.0f);
  const int step = 4 * sizeof(float);
  struct Case {
    const char* name;
    const float* src;
    float* dst;
    int srcStep, dstStep;
    Size size;
    Status expected;
  };
  // A row of 4 floats needs 16 bytes, so steps of 12 and 8 are too short.
  const Case cases[] = {
      {"null source", nullptr, b.data(), step, step, {4, 4}, kErrNull},
      {"null destination", a.data(), nullptr, step, step, {4, 4}, kErrNull},
      {"zero width", a.data(), b.data(), step, step, {0, 4}, kErrSize},
      {"negative height", a.data(), b.data(), step, step, {4, -1}, kErrSize},
      {"short source step", a.data(), b.data(), step - 4, step, {4, 4}, kErrStep},
      {"short destination step", a.data(), b.data(), step, 8, {4, 4}, kErrStep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addInPlace(c.src, c.srcStep, c.dst, c.dstStep, c.size), c.expected) << c.name;
    EXPECT_EQ(copy(c.src, c.srcStep, c.dst, c.dstStep, c.size), c.expected) << c.name;
    // Every case fails its argument check, so b must keep its 2.0 fill.
    EXPECT_EQ(b, std::vector<float>(16, 2.0f)) << c.name;
  }
  EXPECT_EQ(set(1.0f, b.data(), step, Size{4, 4}, 0), kErrBadArg);
  // A single row needs no step.
  EXPECT_EQ(set(3.0f, b.data(), 0, Size{4, 1}), kOk);
  // Step 0 is accepted because the single row is never offset; only b[0..3] are written.
  EXPECT_EQ(b[3], 3.0f);
  EXPECT_EQ(b[4], 2.0f);
}

TEST(PrimArith, InPlaceOperationsTakeDestinationFirst)
{
  const float src[3] = {2.0f, 4.0f, 0.0f};
  float dst[3] = {8.0f, 2.0f, 1.0f};
  // dst / src element by element: 8 / 2 = 4, 2 / 4 = 0.5, 1 / 0 = infinity.
  EXPECT_EQ(divInPlace(src, 0, dst, 0, Size{3, 1}), kOk);
  EXPECT_EQ(dst[0], 4.0f);
  EXPECT_EQ(dst[1], 0.5f);
  EXPECT_TRUE(std::isinf(dst[2]));
  float m[2] = {3.0f, -1.5f};
  EXPECT_EQ(mulInPlace(src, 0, m, 0, Size{2, 1}), kOk);
  EXPECT_EQ(m[0], 6.0f);
  EXPECT_EQ(m[1], -6.0f);
}

TEST(PrimArith, SetAndCopyHandleInterleavedChannels)
{
  uint8_t plane[3][8] = {};
  // Starting one byte in, 2 pixels of 3 channels fill bytes 1 to 6 of rows 0 and 1, leaving the
  // edges and row 2 at 0.
  EXPECT_EQ(set<uint8_t>(9, &plane[0][0] + 1, 8, Size{2, 2}, 3), kOk);
  const uint8_t row[8] = {0, 9, 9, 9, 9, 9, 9, 0};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(plane[0][x], row[x]);
    EXPECT_EQ(plane[1][x], row[x]);
    EXPECT_EQ(plane[2][x], 0);
  }
  uint16_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
  uint16_t dst[2][4] = {};
  // Source rows are 6 bytes and destination rows 8, so 3 elements a row are copied and dst[1][3]
  // stays 0.
  EXPECT_EQ(copy(&src[0][0], sizeof src[0], &dst[0][0], sizeof dst[0], Size{3, 2}), kOk);
  EXPECT_EQ(dst[1][2], 6);
  EXPECT_EQ(dst[1][3], 0);
}

TEST(PrimAlloc, RowsAreAlignedAndSizedIn64Bits)
{
  for (int64_t rowBytes : {1, 63, 64, 65, 1000}) {
    int step = 0;
    void* p = allocateRows(rowBytes, 3, &step);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kRowAlignment, 0u);
    EXPECT_EQ(step % kRowAlignment, 0);
    EXPECT_GE(step, rowBytes);
    EXPECT_LT(step, rowBytes + kRowAlignment);
    // Writing the last byte of the third row checks that the buffer covers the full height at this
    // step.
    static_cast<unsigned char*>(p)[2 * step + rowBytes - 1] = 1;
    freeRows(p);
  }
  int step = 77;
  EXPECT_EQ(allocateRows(0, 3, &step), nullptr);
  EXPECT_EQ(allocateRows(8, 0, &step), nullptr);
  EXPECT_EQ(allocateRows(int64_t{3} << 30, 1, &step), nullptr);  // a line too long for an int step
  // A failed call leaves *step untouched.
  EXPECT_EQ(step, 77);
  // 2^31 already exceeds int, so alignedStep rejects it before rounding.
  EXPECT_EQ(alignedStep(int64_t{1} << 31), -1);
  freeRows(nullptr);
}

}  // namespace
