/*
 * Tests each border and half-image helper against a known pattern: sources hold sourceValue(x, y),
 * destinations start at kUntouched, and every result pixel is compared with the source value it
 * should have received or with the marker. Region offsets are set with border() before a helper
 * runs, and restoreRect() comes before the whole image is read back in absolute coordinates. The
 * replication tests compare with replicated, a clamp-to-interior reference, and the half-image
 * tests check the sampling grid, the written pixel count and a put-then-get round trip.
 */
#include "image/border.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using zo::prim::Size;

// Value of a source pixel and of an untouched destination pixel.
template <class T>
T sourceValue(int x, int y)
{
  // Distinct for each pixel of the images here; the largest byte value used, 1 + 9 + 16 x 7 = 122
  // in the 10 x 8 band test, still fits in unsigned char.
  return static_cast<T>(1 + x + 16 * y);
}
template <class T>
constexpr T kUntouched = static_cast<T>(-3);

template <class T>
void fill(IMG<T, 1>& image, const std::function<T(int, int)>& value)
{
  // Fills only the region; every test calls it before moving a region, so that is the whole image.
  for (int y = 0; y < image.roiH; ++y) {
    for (int x = 0; x < image.roiW; ++x) image.roiRow(y)[x] = value(x, y);
  }
}

// Checks that exactly the pixels for which `inBand` holds were copied from the source pattern.
template <class T>
void expectCopiedWhere(const IMG<T, 1>& destination, const std::function<bool(int, int)>& inBand)
{
  // Walks the full size and stops at the first mismatch through ASSERT_EQ, so a wrong band reports
  // one pixel.
  for (int y = 0; y < destination.fullHeight; ++y) {
    for (int x = 0; x < destination.fullWidth; ++x) {
      const T expected = inBand(x, y) ? sourceValue<T>(x, y) : kUntouched<T>;
      ASSERT_EQ(destination.roiRow(y)[x], expected) << "pixel " << x << "," << y;
    }
  }
}

template <class T>
class CopyBorderTyped : public ::testing::Test {
};
using BorderTypes = ::testing::Types<unsigned char, short, unsigned short>;
TYPED_TEST_SUITE(CopyBorderTyped, BorderTypes);

TYPED_TEST(CopyBorderTyped, CopiesExactlyTheFourBands)
{
  using T = TypeParam;
  struct Case {
    int bx, by;
  };
  // Zero widths on one or both axes must copy nothing on that axis.
  for (Case c : {Case{0, 0}, Case{2, 3}, Case{1, 0}, Case{0, 4}}) {
    GIMG<T> source(10, 8), destination(10, 8);
    fill<T>(source, sourceValue<T>);
    fill<T>(destination, [](int, int) { return kUntouched<T>; });
    imageCopyBorder(source, destination, c.bx, c.by);
    expectCopiedWhere<T>(destination, [&](int x, int y) {
      // A pixel is in a band when it lies within bx columns of either side or by rows of top or
      // bottom; corners satisfy both.
      return x < c.bx || x >= 10 - c.bx || y < c.by || y >= 8 - c.by;
    });
  }
}

TEST(CopyBorder, RawShortBuffersUseTheirOwnSteps)
{
  // Strides are in elements; the helper takes them in bytes, hence the factor 2 for short below.
  const int w = 10, h = 8, srcStride = 13, dstStride = 11;  // in elements
  std::vector<short> source(srcStride * h), destination(dstStride * h, kUntouched<short>);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) source[y * srcStride + x] = sourceValue<short>(x, y);
  }
  imageCopyBorder(source.data(), srcStride * 2, destination.data(), dstStride * 2, Size{w, h}, 2,
                  3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < dstStride; ++x) {
      // Columns from w to the end of the stride lie outside every band and must stay untouched.
      const bool band = x < w && (x < 2 || x >= 8 || y < 3 || y >= 5);
      EXPECT_EQ(destination[y * dstStride + x], band ? sourceValue<short>(x, y) : kUntouched<short>)
          << x << "," << y;
    }
  }
}

TEST(CopyBorder, FloatBandsHaveSeparateWidthsAndSkipNonPositiveOnes)
{
  struct Case {
    int top, bottom, left, right;
  };
  // Negative widths must be skipped; in the predicate they make both comparisons false, e.g.
  // bottom -1 gives y >= 8 on a 7-row image.
  for (Case c : {Case{2, -1, -1, -1}, Case{1, 2, 3, 0}, Case{0, 0, 0, 1}, Case{-5, 1, 0, -2}}) {
    GIMG<float> source(9, 7), destination(9, 7);
    fill<float>(source, sourceValue<float>);
    fill<float>(destination, [](int, int) { return kUntouched<float>; });
    imageCopyBorder(source, destination, c.top, c.bottom, c.left, c.right);
    expectCopiedWhere<float>(destination, [&](int x, int y) {
      return y < c.top || y >= 7 - c.bottom || x < c.left || x >= 9 - c.right;
    });
  }
}

TEST(CopyBorder, BandsAreRelativeToTheRegionOriginWithTheSourceFullSize)
{
  // Destination is larger; its region starts at (1, 2): bands land shifted by that origin.
  GIMG<unsigned char> source(6, 5), destination(9, 9);
  fill<unsigned char>(source, sourceValue<unsigned char>);
  fill<unsigned char>(destination, [](int, int) { return kUntouched<unsigned char>; });
  // Moves the destination's region origin to (1, 2); the bands are then measured from there with
  // the source's 6 x 5 size.
  destination.border(1, 2);
  imageCopyBorder(source, destination, 1, 1);
  // Back to the whole image so the loop reads absolute positions.
  destination.restoreRect();
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      const int sx = x - 1, sy = y - 2;
      const bool inside = sx >= 0 && sx < 6 && sy >= 0 && sy < 5;
      const bool band = inside && (sx < 1 || sx >= 5 || sy < 1 || sy >= 4);
      EXPECT_EQ(destination.roiRow(y)[x],
                band ? sourceValue<unsigned char>(sx, sy) : kUntouched<unsigned char>)
          << x << "," << y;
    }
  }
}

TEST(SetBorder, SetsTheFourBands)
{
  GIMG<unsigned char> image(7, 6);
  fill<unsigned char>(image, [](int, int) { return static_cast<unsigned char>(9); });
  imageSetBorder(image, 200, 1, 2);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 7; ++x) {
      // With by 2 on 6 rows the bands are rows 0, 1, 4 and 5; with bx 1 columns 0 and 6.
      const bool band = x < 1 || x >= 6 || y < 2 || y >= 4;
      EXPECT_EQ(image.roiRow(y)[x], band ? 200 : 9) << x << "," << y;
    }
  }
}

// Reference edge replication: every pixel takes the interior pixel nearest to it, which is what
// replicating rows first and then columns gives.
template <class T>
T replicated(const std::vector<T>& original, int stride, int w, int h, int left, int top, int right,
             int bottom, int x, int y)
{
  // Clamps into columns left..w-1-right and rows top..h-1-bottom, negative widths counting as 0.
  // With w 7, left 3, right 1: x = 0 reads column 3 and x = 6 reads column 5.
  const int cx = std::min(std::max(x, std::max(left, 0)), w - 1 - std::max(right, 0));
  const int cy = std::min(std::max(y, std::max(top, 0)), h - 1 - std::max(bottom, 0));
  return original[cy * stride + cx];
}

TEST(ExtendBorder, SpecExampleFillsRowZeroThenTheLeftColumns)
{
  // imageExtendBorder(image, 2, 1, 0, 0) on a 5 x 3 region.
  GIMG<float> image(5, 3);
  fill<float>(image, sourceValue<float>);
  // Arguments in the order left, top, right, bottom: two left columns and one top row.
  imageExtendBorder(image, 2, 1, 0, 0);
  // Row 0 becomes a copy of row 1, then columns 0 and 1 of each row take column 2, so the top-left
  // corner holds pixel (2, 1).
  const float expected[3][5] = {
      {sourceValue<float>(2, 1), sourceValue<float>(2, 1), sourceValue<float>(2, 1),
       sourceValue<float>(3, 1), sourceValue<float>(4, 1)},
      {sourceValue<float>(2, 1), sourceValue<float>(2, 1), sourceValue<float>(2, 1),
       sourceValue<float>(3, 1), sourceValue<float>(4, 1)},
      {sourceValue<float>(2, 2), sourceValue<float>(2, 2), sourceValue<float>(2, 2),
       sourceValue<float>(3, 2), sourceValue<float>(4, 2)},
  };
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.roiRow(y)[x], expected[y][x]) << x << "," << y;
  }
}

TEST(ExtendBorder, AsymmetricWidthsInsideARegionLeaveTheRestAlone)
{
  struct Case {
    int left, top, right, bottom;
  };
  // The last case mixes in negative widths, which must act as 0.
  for (Case c : {Case{1, 2, 3, 0}, Case{0, 0, 2, 1}, Case{3, 1, 0, 2}, Case{-1, 1, 1, -4}}) {
    // 12 x 10 image, region 8 x 7 at (2, 1).
    GIMG<short> image(12, 10);
    fill<short>(image, sourceValue<short>);
    std::vector<short> original(12 * 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) original[y * 12 + x] = sourceValue<short>(x, y);
    }
    // Region 8 x 7 at (2, 1) inside a 12 x 10 image; pixels outside it must keep their pattern
    // values.
    image.border(2, 1);
    image.roiW = 8;
    image.roiH = 7;
    imageExtendBorder(image, c.left, c.top, c.right, c.bottom);
    image.restoreRect();
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool inRegion = x >= 2 && x < 10 && y >= 1 && y < 8;
        // Region-relative reference over the region's own pixels.
        std::vector<short> region(8 * 7);
        for (int ry = 0; ry < 7; ++ry) {
          for (int rx = 0; rx < 8; ++rx) region[ry * 8 + rx] = original[(ry + 1) * 12 + rx + 2];
        }
        // Region pixels are checked in region coordinates against the reference, all others
        // against the original.
        const short expected =
            inRegion ? replicated(region, 8, 8, 7, c.left, c.top, c.right, c.bottom, x - 2, y - 1)
                     : original[y * 12 + x];
        ASSERT_EQ(image.roiRow(y)[x], expected)
            << "widths " << c.left << c.top << c.right << c.bottom << " at " << x << "," << y;
      }
    }
  }
}

TEST(ExtendBorder, ThreeChannelPixelsAreReplicatedWhole)
{
  IMG3<float> image(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int k = 0; k < 3; ++k)
        image.roiPixel(x, y)[k] = static_cast<float>(100 * k + 10 * y + x);
    }
  }
  imageExtendBorder(image, 1, 1, 1, 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Width 4 with left and right 1 clamps x into 1..2; height 3 with top and bottom 1 leaves
      // only row 1, so every row reads it.
      const int cx = std::min(std::max(x, 1), 2);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image.roiPixel(x, y)[k], static_cast<float>(100 * k + 10 * 1 + cx))
            << x << "," << y;
      }
    }
  }
}

TEST(ExtendBorder, RawBuffersTakeTopBottomLeftRight)
{
  const int w = 7, h = 6, stride = 9;
  // (top, bottom, left, right) chosen all different to catch an argument-order mix-up.
  const int top = 1, bottom = 2, left = 3, right = 1;
  std::vector<unsigned char> bytes(stride * h);
  std::vector<float> floats(stride * h);
  std::vector<unsigned char> rgb(stride * 3 * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride; ++x) {
      bytes[y * stride + x] = sourceValue<unsigned char>(x, y);
      floats[y * stride + x] = sourceValue<float>(x, y);
      for (int k = 0; k < 3; ++k)
        rgb[y * stride * 3 + 3 * x + k] =
            static_cast<unsigned char>(sourceValue<unsigned char>(x, y) + k);
    }
  }
  const std::vector<unsigned char> bytes0 = bytes, rgb0 = rgb;
  const std::vector<float> floats0 = floats;
  extendBorder(bytes.data(), stride, Size{w, h}, top, bottom, left, right);
  // The float buffer's step is stride x 4 bytes and the three-channel one's stride x 3; the byte
  // buffer's step equals its stride.
  extendBorder(floats.data(), stride * 4, Size{w, h}, top, bottom, left, right);
  extendBorder3C(rgb.data(), stride * 3, Size{w, h}, top, bottom, left, right);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride; ++x) {
      if (x >= w) {  // padding past the width is never touched
        EXPECT_EQ(bytes[y * stride + x], bytes0[y * stride + x]);
        continue;
      }
      EXPECT_EQ(bytes[y * stride + x],
                replicated(bytes0, stride, w, h, left, top, right, bottom, x, y));
      EXPECT_EQ(floats[y * stride + x],
                replicated(floats0, stride, w, h, left, top, right, bottom, x, y));
      // The same clamp applied to whole three-channel pixels.
      const int cx = std::min(std::max(x, left), w - 1 - right);
      const int cy = std::min(std::max(y, top), h - 1 - bottom);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rgb[y * stride * 3 + 3 * x + k], rgb0[cy * stride * 3 + 3 * cx + k]);
      }
    }
  }
  // A height of 0 touches nothing.
  std::vector<unsigned char> one(4, 5);
  // A height of 0 skips the column steps, so left and right widths of 1 leave the row unchanged.
  extendBorder(one.data(), 4, Size{4, 0}, 0, 0, 1, 1);
  EXPECT_EQ(one, std::vector<unsigned char>(4, 5));
}

TEST(CopyExt, LargerDestinationRepeatsLastRowAndColumn)
{
  GIMG<float> source(3, 2), destination(5, 4);
  fill<float>(source, sourceValue<float>);
  fill<float>(destination, [](int, int) { return kUntouched<float>; });
  // cw 3 and ch 2: rows 2 and 3 repeat row 1, then columns 3 and 4 repeat column 2, so each pixel
  // reads source(min(x, 2), min(y, 1)).
  imageCopyExt(source, destination);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(destination.roiRow(y)[x], sourceValue<float>(std::min(x, 2), std::min(y, 1)))
          << x << "," << y;
    }
  }
  // A smaller destination receives only the common block.
  GIMG<float> small(2, 1);
  // The common block, 2 x 1, is the whole destination, so nothing remains to replicate.
  imageCopyExt(source, small);
  EXPECT_EQ(small.roiRow(0)[0], sourceValue<float>(0, 0));
  EXPECT_EQ(small.roiRow(0)[1], sourceValue<float>(1, 0));
  // A destination taller but narrower: rows below repeat, no column fill beyond the width.
  GIMG<float> tall(2, 4);
  // cw 2 and ch 2: rows 2 and 3 repeat row 1; the width already equals cw, so the column fill is
  // empty.
  imageCopyExt(source, tall);
  EXPECT_EQ(tall.roiRow(3)[1], sourceValue<float>(1, 1));
}

TEST(HalfImage, GetSamplesEverySecondPixelFromTheOffset)
{
  // Offsets (1, 1) on a 5 x 5 image into a 3 x 3 image fill only 2 x 2 pixels (5 / 2 = 2).
  GIMG<unsigned char> full(5, 5), half(3, 3);
  fill<unsigned char>(full, sourceValue<unsigned char>);
  fill<unsigned char>(half, [](int, int) { return kUntouched<unsigned char>; });
  // rows = min(5 / 2, 3) = 2 and columns likewise 2, so the third row and column of half stay
  // untouched.
  EXPECT_EQ(getHalfImage(full, 1, 1, half), 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const unsigned char expected = (i < 2 && j < 2)
                                         ? sourceValue<unsigned char>(1 + 2 * j, 1 + 2 * i)
                                         : kUntouched<unsigned char>;
      EXPECT_EQ(half.roiRow(i)[j], expected) << j << "," << i;
    }
  }
  // Float form, half image smaller than full / 2 bounds the loop.
  GIMG<float> ffull(9, 8), fhalf(2, 3);
  fill<float>(ffull, sourceValue<float>);
  // Both bounds come from fhalf here: min(8 / 2, 3) = 3 rows and min(9 / 2, 2) = 2 columns.
  EXPECT_EQ(getHalfImage(ffull, 0, 0, fhalf), 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_EQ(fhalf.roiRow(i)[j], sourceValue<float>(2 * j, 2 * i));
  }
}

TEST(HalfImage, PutWritesExactlyOnePixelPerBlockAndRoundTrips)
{
  struct Case {
    int ox, oy;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{1, 0}, Case{0, 1}}) {
    // 8 / 2 = 4 and 6 / 2 = 3 cover the whole 4 x 3 half image for every offset, since the offset
    // does not enter the bound.
    GIMG<float> full(8, 6), half(4, 3);
    fill<float>(full, [](int, int) { return kUntouched<float>; });
    fill<float>(half, [](int x, int y) { return static_cast<float>(100 + x + 10 * y); });
    EXPECT_EQ(putHalfImage(half, full, c.ox, c.oy), 1);
    int written = 0;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Targets lie at even distances right of and below the offset; with offset 1 they are
        // columns 1, 3, 5, 7 and rows 1, 3, 5.
        const bool target = (x - c.ox) % 2 == 0 && (y - c.oy) % 2 == 0 && x >= c.ox && y >= c.oy;
        const float v = full.roiRow(y)[x];
        if (target) {
          ++written;
          EXPECT_EQ(v, 100.0f + (x - c.ox) / 2 + 10.0f * ((y - c.oy) / 2));
        } else {
          EXPECT_EQ(v, kUntouched<float>) << x << "," << y;
        }
      }
    }
    // 4 x 3 = 12 pixels, one in each 2 x 2 block.
    EXPECT_EQ(written, 12);
    GIMG<float> back(4, 3);
    // Reading back from the same offset must give the half image again.
    getHalfImage(full, c.ox, c.oy, back);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(back.roiRow(y)[x], half.roiRow(y)[x]);
    }
  }
  // 8-bit form.
  GIMG<unsigned char> full(4, 4), half(2, 2);
  fill<unsigned char>(full, [](int, int) { return static_cast<unsigned char>(0); });
  fill<unsigned char>(half, [](int x, int y) { return static_cast<unsigned char>(1 + x + 2 * y); });
  putHalfImage(half, full, 0, 0);
  // half(1, 1) = 1 + 1 + 2 = 4 lands at full(2, 2); full(1, 1) is off the grid and keeps 0.
  EXPECT_EQ(full.roiRow(2)[2], 4);
  EXPECT_EQ(full.roiRow(1)[1], 0);
}

}  // namespace
