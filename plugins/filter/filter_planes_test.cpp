// Plane exchange without an application: the conversion tables, the request set-up and the
// copies through the test host (rows wider than the layer, sub-rectangles, bands).
#include "filter_planes.h"

#include <gtest/gtest.h>

#include <vector>

#include "pellix_filter.h"
#include "plugin_test_env.h"
#include "test_host.h"

using namespace zo::filter;
using zo::host::Layer;
using zo::host::TestHost;

namespace {

// Values below 255 lose bit 0, so 127 becomes 126 and 129 becomes 128; in the 16-bit table 32640
// >> 7 is 255, above 254, giving 255, while 32639 >> 7 is 254 and stays 254, and 128 >> 7 is 1,
// which clears to 0.
TEST(FilterConversions, MaskInKeepsOnlyFullValueOdd)
{
  struct Case {
    std::uint16_t in;
    std::uint8_t out8;
  };
  for (const Case& c :
       std::vector<Case>{{255, 255}, {254, 254}, {127, 126}, {1, 0}, {0, 0}, {129, 128}}) {
    EXPECT_EQ(maskIn8(static_cast<std::uint8_t>(c.in)), c.out8) << c.in;
  }
  struct Case16 {
    std::uint16_t in;
    std::uint8_t out;
  };
  for (const Case16& c : std::vector<Case16>{
           {32768, 255}, {32640, 255}, {32639, 254}, {256, 2}, {128, 0}, {0, 0}, {65535, 255}}) {
    EXPECT_EQ(maskIn16(c.in), c.out) << c.in;
  }
  // Checks every value 0 ... 254 at once: none of them reaches the caller with bit 0 set, which
  // leaves 255 as the only odd mask value.
  for (int v = 0; v < 255; ++v) EXPECT_EQ(maskIn8(static_cast<std::uint8_t>(v)) & 1, 0) << v;
}

// 32767 >> 7 is 255 and 32768 >> 7 is 256, saturated to 255; 65535, outside the host's 16-bit
// range, also saturates rather than wrapping.
TEST(FilterConversions, ColourIn16ShiftsAndSaturates)
{
  EXPECT_EQ(colourIn16(32768), 255);
  EXPECT_EQ(colourIn16(32767), 255);
  EXPECT_EQ(colourIn16(128), 1);
  EXPECT_EQ(colourIn16(127), 0);
  EXPECT_EQ(colourIn16(65535), 255);
}

TEST(FilterConversions, MaskOutStretchesToFullRange)
{
  struct Case {
    std::uint8_t s;
    std::uint8_t out8;
    std::uint16_t out16;
  };
  // Worked rows: s = 200 gives 199 * 1.007905 + 0.45, about 201.02, so 201, and 199 * 129.51779 +
  // 0.45, about 25774.49, so 25774; s = 253 gives 254 and 32638.
  for (const Case& c : std::vector<Case>{{0, 0, 0},
                                         {1, 0, 0},
                                         {2, 1, 129},
                                         {128, 128, 16449},
                                         {200, 201, 25774},
                                         {253, 254, 32638},
                                         {254, 255, 32768},
                                         {255, 255, 32768}}) {
    EXPECT_EQ(maskOut8(c.s), c.out8) << int(c.s);
    EXPECT_EQ(maskOut16(c.s), c.out16) << int(c.s);
  }
  int last8 = 0;
  int last16 = 0;
  // Besides the sampled values, every one of the 256 inputs is checked to map monotonically and to
  // stay within 32768 in 16 bits.
  for (int s = 0; s < 256; ++s) {
    const int v8 = maskOut8(static_cast<std::uint8_t>(s));
    const int v16 = maskOut16(static_cast<std::uint8_t>(s));
    EXPECT_GE(v8, last8);
    EXPECT_GE(v16, last16);
    EXPECT_LE(v16, 32768);
    last8 = v8;
    last16 = v16;
  }
}

TEST(FilterConversions, MergeWeightsFadeAtTheMaskEdges)
{
  struct Case {
    std::uint8_t k;
    float w;
  };
  // The fade edges are the exact boundaries of mergeWeight: 4 and 251 keep the host sample, 5 and
  // 250 get 5/32, and 31 and 224 get 31/32, while 32 and 223 already reach full weight.
  for (const Case& c : std::vector<Case>{{0, -1},
                                         {4, -1},
                                         {5, 5 / 32.0f},
                                         {16, 0.5f},
                                         {31, 31 / 32.0f},
                                         {32, 1},
                                         {100, 1},
                                         {223, 1},
                                         {224, 31 / 32.0f},
                                         {250, 5 / 32.0f},
                                         {251, -1},
                                         {255, -1}}) {
    EXPECT_FLOAT_EQ(mergeWeight(c.k), c.w) << int(c.k);
  }
  EXPECT_EQ(merge8(200, 100, mergeWeight(16)), 150);
  EXPECT_EQ(merge8(200, 100, mergeWeight(100)), 200);
  // At weight 1 the host sample drops out entirely: 255 * 128 = 32640, and merge16(200, 100, 0.5)
  // gives 12800 + 50 = 12850.
  EXPECT_EQ(merge16(255, 1000, mergeWeight(100)), 32640);
  EXPECT_EQ(merge16(200, 100, mergeWeight(16)), 12850);
}

TEST(FilterConversions, BandHeight)
{
  // 1 and 10 rows give 0 by integer division and are raised to 1; 100 / 16 = 6 and 4000 / 16 =
  // 250.
  EXPECT_EQ(mergeBandHeight(1), 1);
  EXPECT_EQ(mergeBandHeight(10), 1);
  EXPECT_EQ(mergeBandHeight(100), 6);
  EXPECT_EQ(mergeBandHeight(4000), 250);
}

// A layer whose samples cover every mask value and distinct colours.
Layer patternLayer(int width, int height, int depth, bool layerMask)
{
  // Colour planes 0 to 2 get a ramp in x, y and plane, reduced modulo full + 1 to stay in range;
  // plane 3 and, when asked, the added plane 4 get different patterns, multiplied by 131 or 129 in
  // 16 bits so their values spread across the whole range.
  Layer layer = zo::host::makeLayer(width, height, depth);
  const int full = depth == 16 ? 32768 : 255;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        layer.at(c, x, y) =
            static_cast<std::uint16_t>((x * 11 + y * 5 + c * 60) * full / 300 % (full + 1));
      layer.at(3, x, y) =
          static_cast<std::uint16_t>(((x + 13 * y) * (depth == 16 ? 131 : 1)) % (full + 1));
    }
  }
  if (layerMask) {
    zo::host::addLayerMask(layer, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        layer.at(4, x, y) =
            static_cast<std::uint16_t>(((3 * x + y) * (depth == 16 ? 129 : 1)) % (full + 1));
      }
    }
  }
  return layer;
}

class FilterPlanes : public ::testing::TestWithParam<int> {
 protected:
  // Points the plug-in's global record at the test host's record, since every plane function reads
  // gFilterRecord; TearDown clears it again so no test reaches a destroyed host.
  void SetUp() override
  {
    zo::plugintest::usePluginTestEnvironment();
    gFilterRecord = &host.record();
    host.setLayer(patternLayer(29, 21, GetParam(), true));
  }
  void TearDown() override { gFilterRecord = nullptr; }

  // Writes any pending output into the layer, as the host does at the next request.
  void flush()
  {
    emptyHostRectsForTest();
    host.record().advanceState();
  }
  void emptyHostRectsForTest() { setHostRects(kEmptyRect, kEmptyRect, kEmptyRect); }

  int depth() const { return GetParam(); }
  TestHost host;
  // Top 4, left 3, bottom 19, right 26 inside a 29 x 21 layer, so each side has untouched pixels
  // for the outside checks.
  const HostRect32 rect{4, 3, 19, 26};  // 23 x 15 pixels, away from every edge
};

TEST_P(FilterPlanes, ReadsMaskAndColourPlanesOverTheRectangle)
{
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // Five spare bytes per row, preset to 0xEE, show that the copy writes only w bytes per row of
  // `out`.
  const int stride = w + 5;
  const Layer& layer = host.layer();
  for (int plane : {3, 4}) {
    std::vector<unsigned char> mask(std::size_t(stride) * h, 0xEE);
    ASSERT_TRUE(getMaskPlane(plane, rect, mask.data(), stride));
    // Proves the copy follows inRowBytes rather than the pixel width, since the host's rows are
    // longer than the rectangle.
    EXPECT_GT(host.record().inRowBytes, w * (depth() / 8));  // the host's rows are wider
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < stride; ++x) {
        const unsigned char got = mask[std::size_t(y) * stride + x];
        if (x >= w) {
          EXPECT_EQ(got, 0xEE) << "row padding written at " << x;
          continue;
        }
        const std::uint16_t v = layer.at(plane, rect.left + x, rect.top + y);
        EXPECT_EQ(got, depth() == 16 ? maskIn16(v) : maskIn8(static_cast<std::uint8_t>(v)));
      }
    }
  }
  std::vector<unsigned char> image(std::size_t(w) * 4 * h, 0xFF);
  // Offsetting by 2 - c with step 4 puts plane c in byte 2 - c; the untouched byte 3 must keep its
  // 0xFF.
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(getAInPlane(c, rect, image.data() + 2 - c, w * 4, 4));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* pixel = &image[(std::size_t(y) * w + x) * 4];
      EXPECT_EQ(pixel[3], 0xFF);
      for (int c = 0; c < 3; ++c) {
        const std::uint16_t v = layer.at(c, rect.left + x, rect.top + y);
        EXPECT_EQ(pixel[2 - c], depth() == 16 ? colourIn16(v) : v);
      }
    }
  }
  // Requests go out as the exchange needs them.
  EXPECT_EQ(host.record().inputPadding, kHostPaddingRefuse);
  EXPECT_EQ(host.record().inputRate, 0x10000);
}

TEST_P(FilterPlanes, WritesMaskAndMergesColoursOnlyInsideTheRectangle)
{
  const Layer before = host.layer();
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // The mask stride is rounded up to a multiple of 4, 24 for the 23-pixel width, so its rows carry
  // padding too.
  const int maskStride = (w + 3) / 4 * 4;
  std::vector<unsigned char> mask(std::size_t(maskStride) * h);
  std::vector<unsigned char> image(std::size_t(w) * 4 * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The mask pattern cycles through all byte values, covering the keep, fade and full-weight
      // cases of mergeWeight; the image bytes are truncated to unsigned char.
      mask[std::size_t(y) * maskStride + x] = static_cast<unsigned char>((x * 17 + y * 29) & 0xFF);
      for (int b = 0; b < 4; ++b)
        image[(std::size_t(y) * w + x) * 4 + b] =
            static_cast<unsigned char>(x * 9 + y * 3 + b * 70);
    }
  }
  ASSERT_TRUE(saveMaskPlane(4, rect, mask.data(), maskStride));
  ASSERT_TRUE(saveOutRGBMerge(rect, image.data(), w * 4, 4, mask.data(), maskStride));
  flush();
  const Layer& after = host.layer();
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      // Pixels outside the rectangle must match `before` in every plane, including planes 3 and 4.
      const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      if (!inside) {
        for (int p = 0; p < after.planeCount(); ++p)
          ASSERT_EQ(after.at(p, x, y), before.at(p, x, y));
        continue;
      }
      const int mx = x - rect.left;
      const int my = y - rect.top;
      const std::uint8_t k = mask[std::size_t(my) * maskStride + mx];
      EXPECT_EQ(after.at(4, x, y), depth() == 16 ? maskOut16(k) : maskOut8(k));
      // Only plane 4 was written as a mask, so plane 3 must keep its old values inside the
      // rectangle as well.
      EXPECT_EQ(after.at(3, x, y), before.at(3, x, y));
      const float weight = mergeWeight(k);
      for (int c = 0; c < 3; ++c) {
        const std::uint16_t host8or16 = before.at(c, x, y);
        const std::uint8_t a = image[(std::size_t(my) * w + mx) * 4 + 2 - c];
        std::uint16_t expected = host8or16;
        if (weight >= 0) {
          expected = depth() == 16 ? merge16(a, host8or16, weight)
                                   : merge8(a, static_cast<std::uint8_t>(host8or16), weight);
        }
        EXPECT_EQ(after.at(c, x, y), expected) << x << "," << y << " k " << int(k);
      }
    }
  }
}

TEST_P(FilterPlanes, MergeGoesInBandsOfASixteenth)
{
  struct Case {
    int rows;
    std::vector<int> bands;
  };
  // Ten rows give ten bands of one row; a hundred rows give sixteen bands of 6, 96 rows, then a
  // last band of 4.
  const std::vector<Case> cases = {{10, std::vector<int>(10, 1)},
                                   {100, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4}}};
  for (const Case& c : cases) {
    host.setLayer(zo::host::makeLayer(5, c.rows, depth()));
    // Deliveries from earlier cases are counted first, so only the bands of this call are
    // compared.
    const int before = static_cast<int>(host.deliveredRows().size());
    ASSERT_TRUE(saveOutRGBMerge(HostRect32{0, 0, c.rows, 5}, nullptr, 20, 4, nullptr, 8));
    const std::vector<int> rows(host.deliveredRows().begin() + before, host.deliveredRows().end());
    EXPECT_EQ(rows, c.bands) << c.rows << " rows";
  }
}

TEST_P(FilterPlanes, RefusesWrongPlaneCountsAndStepsWithoutAsking)
{
  std::vector<unsigned char> buffer(4096);
  // Each call below must fail on its step or plane count before asking the host, leaving the count
  // of advanceState calls unchanged.
  const int calls = host.advanceCalls();
  EXPECT_FALSE(saveOutRGBMerge(rect, buffer.data(), 100, 2, buffer.data(), 28));
  host.record().inLayerPlanes = 1;
  host.record().outLayerPlanes = 1;
  EXPECT_FALSE(getMaskPlane(1, rect, buffer.data(), 28));
  EXPECT_FALSE(getAInPlane(0, rect, buffer.data(), 100, 4));
  EXPECT_FALSE(saveMaskPlane(1, rect, buffer.data(), 28));
  EXPECT_FALSE(saveOutRGBMerge(rect, buffer.data(), 100, 4, buffer.data(), 28));
  EXPECT_EQ(host.advanceCalls(), calls);
}

TEST_P(FilterPlanes, HostRefusalFailsAndKeepsBandsWritten)
{
  const Layer before = host.layer();
  std::vector<unsigned char> buffer(std::size_t(21) * 29 * 4, 100);
  // With every request refused from the first, both single-plane calls fail.
  host.failAdvanceFrom(0);
  EXPECT_FALSE(getMaskPlane(3, rect, buffer.data(), 32));
  EXPECT_FALSE(saveMaskPlane(3, rect, buffer.data(), 32));
  // The third band is refused: the first two stay written.
  host.failAdvanceFrom(2);
  const HostRect32 all{0, 0, 21, 29};
  // The buffer is all 100, so the mask value 100 gives weight 1 and each written pixel takes 100,
  // or 100 * 128 = 12800 in 16 bits.
  EXPECT_FALSE(saveOutRGBMerge(all, buffer.data(), 29 * 4, 4, buffer.data(), 29 * 4));
  host.failAdvanceFrom(-1);
  flush();
  // 21 / 16 = 1, so only rows 0 and 1, the two accepted bands, hold the merged value; every later
  // row keeps its old sample.
  const int band = mergeBandHeight(21);
  for (int y = 0; y < 21; ++y) {
    const bool written = y < 2 * band;
    EXPECT_EQ(host.layer().at(0, 0, y) == 100 * (depth() == 16 ? 128 : 1), written) << y;
    if (!written) {
      EXPECT_EQ(host.layer().at(0, 0, y), before.at(0, 0, y));
    }
  }
}

TEST_P(FilterPlanes, DepthFollowsTheImageMode)
{
  struct Case {
    std::int16_t mode;
    int answer;
  };  // -1: refused
  // A negative answer means is16Bits must throw kHostUnsupportedMode as an int; grey, Lab and
  // RGB96 all do.
  for (const Case& c : std::vector<Case>{{kHostModeBitmap, 0},
                                         {kHostModeRGB, 0},
                                         {kHostModeRGB48, 1},
                                         {kHostModeGrey, -1},
                                         {kHostModeLab, -1},
                                         {kHostModeRGB96, -1}}) {
    host.record().imageMode = c.mode;
    if (c.answer < 0) {
      try {
        is16Bits();
        ADD_FAILURE() << "mode " << c.mode << " accepted";
      } catch (int code) {
        EXPECT_EQ(code, kHostUnsupportedMode);
      }
    } else {
      EXPECT_EQ(is16Bits(), c.answer == 1) << c.mode;
    }
  }
}

TEST_P(FilterPlanes, RectanglesUseTheFormTheHostOffers)
{
  // With the 32-bit flag set the rectangles go only to bigDocumentData, so the 16-bit inRect keeps
  // right = 0.
  host.bigDocument().PluginUsing32BitCoordinates = 1;
  setHostRects(rect, kEmptyRect, rect);
  EXPECT_EQ(host.bigDocument().inRect32.right, rect.right);
  EXPECT_EQ(host.bigDocument().maskRect32.bottom, rect.bottom);
  EXPECT_EQ(host.record().inRect.right, 0);

  // Once the host offers no big-document data, the 16-bit fields take the rectangles and
  // filterRect reads the 16-bit filter rectangle, whose right edge equals the layer width here.
  host.offerBigDocument(false);
  setHostRects(rect, kEmptyRect, rect);
  EXPECT_EQ(host.record().inRect.right, rect.right);
  EXPECT_EQ(host.record().maskRect.bottom, rect.bottom);
  EXPECT_EQ(filterRect().right, host.layer().width);
}

// Runs every plane test once with 8-bit and once with 16-bit layers, named bits8 and bits16.
INSTANTIATE_TEST_SUITE_P(Depths, FilterPlanes, ::testing::Values(8, 16),
                         [](const auto& info) { return "bits" + std::to_string(info.param); });

}  // namespace
