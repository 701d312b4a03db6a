/*
 * Checks the 8-bit HLS conversions of hls.h in three ways. Single pixels are compared with
 * hand-worked hexcone values, including the halves-to-even cases. Round trips are run over a
 * sampled grid of the colour cube and over every grey. The plane functions are checked on padded
 * rows: the fourth byte and the padding must stay as they were, and a failed argument check must
 * write nothing.
 */
#include "image/prim/hls.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace zo::prim {
namespace {

// One expected conversion: an RGB input and the exact H, L, S bytes it must produce.
struct HlsCase {
  uint8_t rgb[3];
  uint8_t hls[3];
};

TEST(Hls, KnownColoursFollowTheHexconeModel)
{
  // H = degrees * 255 / 360, L = (max + min) / 2, S by the lightness half; halves to even.
  const HlsCase cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255}, {0, 255, 0}},
      {{90, 90, 90}, {0, 90, 0}},
      {{255, 0, 0}, {0, 128, 255}},       // L = 127.5 -> 128
      {{0, 255, 0}, {85, 128, 255}},      // 120 degrees
      {{0, 0, 255}, {170, 128, 255}},     // 240 degrees
      {{255, 255, 0}, {42, 128, 255}},    // 60 degrees -> 42.5 -> 42
      {{200, 100, 100}, {0, 150, 121}},   // S = 100 / 210 * 255 = 121.4
      {{50, 100, 150}, {149, 100, 128}},  // 210 degrees -> 148.75; S = 100/200*255 = 127.5
  };
  // Each channel is checked on its own, and the failure message prints the input colour so a bad
  // case can be found.
  for (const HlsCase& c : cases) {
    uint8_t hls[3];
    rgbToHlsPixel(c.rgb, hls);
    EXPECT_EQ(hls[0], c.hls[0]) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    EXPECT_EQ(hls[1], c.hls[1]) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    EXPECT_EQ(hls[2], c.hls[2]) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
  }
}

TEST(Hls, RoundTripIsExactForGreysAndCloseForColours)
{
  int worst = 0;
  // The steps 5, 3 and 7 sample 52 x 86 x 37 colours, enough to reach both ends of the red and
  // green ranges without trying all 2^24.
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 3) {
      for (int b = 0; b < 256; b += 7) {
        const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        uint8_t hls[3], back[3];
        rgbToHlsPixel(rgb, hls);
        hlsToRgbPixel(hls, back);
        // The difference is taken as int after promotion, so a channel that comes back lower gives
        // a positive error and does not wrap as a byte would.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(back[c] - rgb[c]));
      }
    }
  }
  // Four levels is the tolerance this test allows for "within a few levels"; it covers the loss
  // from 256 hue steps.
  EXPECT_LE(worst, 4);
  // A grey has S 0 and L equal to its value, so every grey from 0 to 255 must come back to exactly
  // the same three bytes.
  for (int v = 0; v < 256; ++v) {
    const uint8_t grey[3] = {uint8_t(v), uint8_t(v), uint8_t(v)};
    uint8_t hls[3], back[3];
    rgbToHlsPixel(grey, hls);
    hlsToRgbPixel(hls, back);
    EXPECT_EQ(back[0], v);
    EXPECT_EQ(back[1], v);
    EXPECT_EQ(back[2], v);
  }
}

TEST(Hls, PlanesKeepTheFourthByteAndRejectBadArguments)
{
  // 2 x 2 pixels, rows 12 bytes apart (4 bytes of padding that must stay).
  std::vector<uint8_t> src = {255, 0, 0, 11, 0, 255, 0,   22, 1, 1, 1, 1,
                              9,   9, 9, 33, 0, 0,   255, 44, 1, 1, 1, 1};
  // Seven is a marker: any destination byte still 7 afterwards was never written.
  std::vector<uint8_t> dst(src.size(), 7);
  // Pixel (0, 0) is pure red, and must give the same 0, 128, 255 as in the known-colour test.
  ASSERT_EQ(rgbToHls8uAC4(src.data(), 12, dst.data(), 12, Size{2, 2}), kOk);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 128);
  EXPECT_EQ(dst[2], 255);
  EXPECT_EQ(dst[3], 7);   // fourth byte untouched
  EXPECT_EQ(dst[8], 7);   // padding untouched
  // Bytes 12 to 14 are row 1's first pixel, whose source is the grey 9, 9, 9, so L is 9 and S is
  // 0.
  EXPECT_EQ(dst[13], 9);  // grey: H 0, L 9, S 0
  EXPECT_EQ(dst[14], 0);

  std::vector<uint8_t> back(src.size(), 5);
  ASSERT_EQ(hlsToRgb8uAC4(dst.data(), 12, back.data(), 12, Size{2, 2}), kOk);
  EXPECT_EQ(back[3], 5);
  // Converting back turns that grey into 9 again, and byte 3 keeps its marker 5.
  EXPECT_EQ(back[12], 9);
  EXPECT_EQ(back[13], 9);

  std::vector<uint8_t> untouched(src.size(), 3);
  EXPECT_EQ(rgbToHls8uAC4(nullptr, 12, untouched.data(), 12, Size{2, 2}), kErrNull);
  // Step 7 is less than two pixels of 4 bytes, and the height is 2, so the step is checked and
  // fails.
  EXPECT_EQ(rgbToHls8uAC4(src.data(), 7, untouched.data(), 12, Size{2, 2}), kErrStep);
  // A width of 0 fails the size check, which comes before the null and step checks.
  EXPECT_EQ(hlsToRgb8uAC4(src.data(), 12, untouched.data(), 12, Size{0, 2}), kErrSize);
  EXPECT_EQ(untouched, std::vector<uint8_t>(src.size(), 3));
}

}  // namespace
}  // namespace zo::prim
