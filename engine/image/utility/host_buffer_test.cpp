// Host-buffer packing: the scale rules at both depths, the channel clamp, centring of the
// three-channel functions against the top-left area of the one-channel ones, and round trips.
#include <omp.h>

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "image/img.h"
#include "zoipellix40.h"

namespace {

// Three planes of w x h plus their pointers in `list`, the array form the three-channel entries
// take. `list` is declared after the planes, so they exist when it is built.
struct Planes {
  GIMG<short> p0, p1, p2;
  GIMG<short>* list[3];
  Planes(int w, int h) : p0(w, h), p1(w, h), p2(w, h), list{&p0, &p1, &p2}
  {
    // Every pixel starts at -9. Neither conversion can give that value, since both give 0 or more,
    // so a pixel still at -9 was never written.
    for (GIMG<short>* p : list)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = -9;
  }
};

TEST(HostBuffer, ScaleRulesAtBothDepths)
{
  // 8-bit: 255 <-> 32640 through both families; -5 and 32767 on the way back.
  uint8_t b8[6] = {255, 1, 0, 7, 8, 9};
  Planes p(2, 1);
  // These are two pixels, (255,1,0) and (7,8,9), with a 6-byte step. Region and buffer are both 2
  // x 1, so the centring offset is 0. Each 8-bit sample is shifted left by 7: 255 gives 32640 and
  // 1 gives 128.
  EXPECT_EQ(zoRGBPSToP3(0, b8, 6, 2, 1, p.list), 1);
  EXPECT_EQ(p.p0.roiRow(0)[0], 32640);
  EXPECT_EQ(p.p1.roiRow(0)[0], 128);
  EXPECT_EQ(p.p2.roiRow(0)[1], 9 * 128);
  GIMG<short> one(2, 1);
  EXPECT_EQ(zoPSGet1Ch(0, b8, 6, 2, 1, one, 0), 1);
  EXPECT_EQ(one.roiRow(0)[0], 32640);
  p.p0.roiRow(0)[0] = -5;
  p.p1.roiRow(0)[0] = 32767;
  uint8_t back8[6] = {};
  // -5 is raised to 0 before the shift right by 7, 32767 >> 7 is 255, and 9 * 128 comes back as 9.
  EXPECT_EQ(zoRGBP3ToPS(p.list, 0, back8, 6, 2, 1), 1);
  EXPECT_EQ(back8[0], 0);
  EXPECT_EQ(back8[1], 255);
  EXPECT_EQ(back8[5], 9);
  // `one` holds channel 0, which is 32640 and 7 * 128. So byte 2 becomes 255 and byte 5 becomes 7,
  // while bytes 0 and 1 keep what the three-channel write left.
  EXPECT_EQ(zoPSSet1Ch(0, back8, 6, 2, 1, one, 2), 1);
  EXPECT_EQ(back8[2], 255);
  EXPECT_EQ(back8[0], 0);  // other channels kept
  EXPECT_EQ(back8[1], 255);

  // 16-bit (any non-zero depth): 40000 reads as 32767, -5 writes 0, 32768 comes back 32767.
  uint16_t b16[3] = {40000, 32768, 1234};
  Planes q(1, 1);
  // Depth 16 here and depth 1 below both take the 16-bit path, with 6 bytes for one pixel of three
  // samples.
  EXPECT_EQ(zoRGBPSToP3(16, b16, 6, 1, 1, q.list), 1);
  EXPECT_EQ(q.p0.roiRow(0)[0], 32767);
  EXPECT_EQ(q.p1.roiRow(0)[0], 32767);
  EXPECT_EQ(q.p2.roiRow(0)[0], 1234);
  q.p2.roiRow(0)[0] = -5;
  EXPECT_EQ(zoRGBP3ToPS(q.list, 1, b16, 6, 1, 1), 1);
  EXPECT_EQ(b16[1], 32767);
  EXPECT_EQ(b16[2], 0);
}

TEST(HostBuffer, ChannelIndexIsClamped)
{
  uint8_t b[3] = {10, 20, 30};
  GIMG<short> plane(1, 1);
  // 7 clamps to channel 2 and -1 clamps to channel 0.
  for (auto [channel, value] : {std::pair{7, 30}, std::pair{-1, 10}, std::pair{1, 20}}) {
    EXPECT_EQ(zoPSGet1Ch(0, b, 3, 1, 1, plane, channel), 1);
    EXPECT_EQ(plane.roiRow(0)[0], value * 128) << channel;
  }
  // 12672 >> 7 is 99, written only to the clamped channel.
  plane.roiRow(0)[0] = 128 * 99;
  EXPECT_EQ(zoPSSet1Ch(0, b, 3, 1, 1, plane, 7), 1);
  EXPECT_EQ(b[2], 99);
  EXPECT_EQ(zoPSSet1Ch(0, b, 3, 1, 1, plane, -1), 1);
  EXPECT_EQ(b[0], 99);
  EXPECT_EQ(b[1], 20);
}

TEST(HostBuffer, ThreeChannelsCentreOneChannelStartsAtTheOrigin)
{
  const int w = 100, h = 80;
  std::vector<uint8_t> buf(3 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        buf[3 * (y * w + x) + k] = static_cast<uint8_t>(1 + (x + y + k) % 200);
  // The region is 110 wide for a 100-wide buffer, so the three-channel copy starts at column (110
  // - 100) / 2 = 5 and at row (80 - 80) / 2 = 0.
  Planes p(110, 80);
  EXPECT_EQ(zoRGBPSToP3(0, buf.data(), 3 * w, w, h, p.list), 1);
  GIMG<short> one(110, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 110; ++x) one.roiRow(y)[x] = -9;
  // The one-channel copy starts at column 0 and fills columns 0..99.
  EXPECT_EQ(zoPSGet1Ch(0, buf.data(), 3 * w, w, h, one, 1), 1);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 110; ++x) {
      const bool inside3 = x >= 5 && x < 105;
      ASSERT_EQ(p.p1.roiRow(y)[x], inside3 ? buf[3 * (y * w + x - 5) + 1] * 128 : -9) << x;
      ASSERT_EQ(one.roiRow(y)[x], x < 100 ? buf[3 * (y * w + x) + 1] * 128 : -9) << x;
    }
  // A buffer wider than the region: its leftmost columns only.
  Planes narrow(60, 80);
  // The moved width is min(100, 60) = 60 and the offset is (60 - 60) / 2 = 0.
  EXPECT_EQ(zoRGBPSToP3(0, buf.data(), 3 * w, w, h, narrow.list), 1);
  EXPECT_EQ(narrow.p0.roiRow(3)[59], buf[3 * (3 * w + 59)] * 128);
  // Round trip of every 8-bit sample.
  std::vector<uint8_t> back(buf.size(), 0);
  // This reads back the centred columns 5..104. The samples run 1..200 and never 0, so a sample
  // not written back would differ from the zeroed buffer. (v << 7) >> 7 is v for every 8-bit
  // sample.
  EXPECT_EQ(zoRGBP3ToPS(p.list, 0, back.data(), 3 * w, w, h), 1);
  EXPECT_EQ(back, buf);
}

TEST(HostBuffer, OneAndManyThreadsGiveTheSameBytes)
{
  const int w = 300, h = 200;
  std::vector<uint16_t> buf(3 * w * h);
  // The index times a fixed constant, wrapped to 16 bits, gives values spread over the whole
  // range.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>(i * 2654435761u);
  std::vector<short> out[2];
  for (int run = 0; run < 2; ++run) {
    const int saved = omp_get_max_threads();
    // Run 0 uses one thread and run 1 at least two. The previous count is restored after each run.
    omp_set_num_threads(run == 0 ? 1 : std::max(2, omp_get_num_procs()));
    Planes p(w, h);
    zoRGBPSToP3(1, buf.data(), 6 * w, w, h, p.list);
    for (GIMG<short>* q : p.list)
      for (int y = 0; y < h; ++y) out[run].insert(out[run].end(), q->roiRow(y), q->roiRow(y) + w);
    omp_set_num_threads(saved);
  }
  EXPECT_EQ(out[0], out[1]);
}

}  // namespace
