#include "zo_trimap_hist.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

// An 8-bit map over caller-owned bytes, as the document wraps it.
struct Map {
  Map(int w, int h, int bpl)
      : bytes(static_cast<size_t>(h) * bpl, 0xEE),
        image(bytes.data(), w, h, bpl, QImage::Format_Indexed8)
  {
  }
  void fill(unsigned char v)
  {
    for (int y = 0; y < image.height(); ++y) {
      std::fill_n(image.scanLine(y), image.width(), v);
    }
  }
  // Every pixel holds v, and the padding bytes after each row are untouched.
  bool holds(unsigned char v) const
  {
    for (int y = 0; y < image.height(); ++y) {
      const unsigned char* row = bytes.data() + static_cast<size_t>(y) * image.bytesPerLine();
      for (int x = 0; x < image.bytesPerLine(); ++x) {
        if (row[x] != (x < image.width() ? v : 0xEE)) {
          return false;
        }
      }
    }
    return true;
  }
  std::vector<unsigned char> bytes;
  QImage image;
};

// One step of a history sequence: an operation and what it must leave.
struct Step {
  char op;              // 'a' add (the map holds `value` first), 'u' undo, 'r' redo, 'c' clearAll
  unsigned char value;  // for 'a' the map's value; for 'u'/'r' the value expected afterwards
  bool result;          // for 'u'/'r'
  int status;           // status() afterwards
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

void runSequence(const Sequence& seq)
{
  SCOPED_TRACE(seq.name);
  ZoTrimapHist hist(7, 3);
  Map map(7, 3, 12);
  for (size_t i = 0; i < seq.steps.size(); ++i) {
    const Step& s = seq.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " '" << s.op << "'");
    switch (s.op) {
      case 'a':
        map.fill(s.value);
        hist.add(&map.image);
        break;
      case 'u':
      case 'r': {
        map.fill(0x55);  // any value the ring never held
        const bool ok = s.op == 'u' ? hist.undo(&map.image) : hist.redo(&map.image);
        EXPECT_EQ(ok, s.result);
        EXPECT_TRUE(map.holds(s.result ? s.value : 0x55));
        break;
      }
      case 'c':
        hist.clearAll();
        break;
    }
    EXPECT_EQ(hist.status(), s.status);
  }
}

TEST(ZoTrimapHist, Sequences)
{
  const std::vector<Sequence> sequences = {
      {"one snapshot: nothing to undo or redo",
       {{'a', 1, false, 0}, {'u', 0, false, 0}, {'r', 0, false, 0}}},
      {"two snapshots: undo, then redo",
       {{'a', 1, false, 0},
        {'a', 2, false, 1},
        {'u', 1, true, 2},
        {'r', 2, true, 1},
        {'r', 0, false, 1}}},
      {"an add after an undo drops the undone snapshot",
       {{'a', 1, false, 0},
        {'a', 2, false, 1},
        {'u', 1, true, 2},
        {'a', 3, false, 1},
        {'r', 0, false, 1},
        {'u', 1, true, 2},
        {'u', 0, false, 2},
        {'r', 3, true, 1}}},
      {"eight adds: six undos, the first snapshot is gone",
       {{'a', 1, false, 0},
        {'a', 2, false, 1},
        {'a', 3, false, 1},
        {'a', 4, false, 1},
        {'a', 5, false, 1},
        {'a', 6, false, 1},
        {'a', 7, false, 1},
        {'a', 8, false, 1},
        {'u', 7, true, 3},
        {'u', 6, true, 3},
        {'u', 5, true, 3},
        {'u', 4, true, 3},
        {'u', 3, true, 3},
        {'u', 2, true, 2},
        {'u', 0, false, 2}}},
      {"clearAll then add is a fresh ring",
       {{'a', 1, false, 0},
        {'a', 2, false, 1},
        {'a', 3, false, 1},
        {'c', 0, false, 0},
        {'a', 4, false, 0},
        {'u', 0, false, 0},
        {'a', 5, false, 1},
        {'u', 4, true, 2}}},
      {"the ring wraps many times",
       {{'a', 1, false, 0},  {'a', 2, false, 1},  {'a', 3, false, 1},  {'a', 4, false, 1},
        {'a', 5, false, 1},  {'a', 6, false, 1},  {'a', 7, false, 1},  {'a', 8, false, 1},
        {'a', 9, false, 1},  {'a', 10, false, 1}, {'a', 11, false, 1}, {'a', 12, false, 1},
        {'a', 13, false, 1}, {'a', 14, false, 1}, {'a', 15, false, 1}, {'a', 16, false, 1},
        {'a', 17, false, 1}, {'u', 16, true, 3},  {'u', 15, true, 3},  {'u', 14, true, 3},
        {'u', 13, true, 3},  {'u', 12, true, 3},  {'u', 11, true, 2},  {'u', 0, false, 2},
        {'r', 12, true, 3}}},
  };
  for (const Sequence& seq : sequences) {
    runSequence(seq);
  }
}

TEST(ZoTrimapHist, StrideRoundsUpAndRowsCopyWidthBytes)
{
  ZoTrimapHist hist(5, 4);
  EXPECT_EQ(hist.stride, 8);
  EXPECT_EQ(ZoTrimapHist(8, 1).stride, 8);
  EXPECT_EQ(ZoTrimapHist(1, 1).stride, 4);
  ASSERT_NE(hist.slotBuffers[7], nullptr);
  EXPECT_EQ(hist.slotBuffers[8], nullptr);

  // Maps with 8 and 12 bytes per line both restore exactly; padding bytes stay untouched.
  for (int bpl : {8, 12}) {
    SCOPED_TRACE(bpl);
    Map map(5, 4, bpl);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        map.image.scanLine(y)[x] = static_cast<unsigned char>(10 * y + x);
      }
    }
    hist.clearAll();
    hist.add(&map.image);
    const std::vector<unsigned char> recorded = map.bytes;
    map.fill(200);
    hist.add(&map.image);
    ASSERT_TRUE(hist.undo(&map.image));
    EXPECT_EQ(map.bytes, recorded);
    // The slot holds the rows at its own stride.
    const unsigned char* slot = hist.slotBuffers[hist.current].get();
    EXPECT_EQ(slot[8], 10);
    EXPECT_EQ(slot[3 * 8 + 4], 34);
  }
}

TEST(ZoTrimapHist, CopiesIntoTheCallersBytes)
{
  ZoTrimapHist hist(3, 2);
  Map map(3, 2, 4);
  map.fill(9);
  hist.add(&map.image);
  map.fill(1);
  hist.add(&map.image);
  const uchar* before = map.image.constBits();
  ASSERT_TRUE(hist.undo(&map.image));
  EXPECT_EQ(map.image.constBits(), before);
  EXPECT_TRUE(map.holds(9));
}

TEST(ZoTrimapHist, SmallerOrNullMapIsLeftAlone)
{
  ZoTrimapHist hist(6, 4);
  Map map(6, 4, 8);
  map.fill(3);
  hist.add(&map.image);
  map.fill(4);
  hist.add(&map.image);
  Map small(5, 4, 8);
  small.fill(7);
  EXPECT_TRUE(hist.undo(&small.image));
  EXPECT_TRUE(small.holds(7));
  EXPECT_TRUE(hist.redo(nullptr));
  EXPECT_TRUE(hist.undo(&map.image));
  EXPECT_TRUE(map.holds(3));
}

// Each snapshot keeps its owner's value: a new snapshot starts with the current one's, setTag
// changes only the current one's, and undo and redo bring each back with its map, also across the
// ring's wrap.
TEST(ZoTrimapHist, TagsTravelWithTheirSnapshots)
{
  ZoTrimapHist hist(4, 2);
  Map map(4, 2, 4);
  map.fill(0);
  hist.add(&map.image);
  EXPECT_EQ(hist.tag(), 0);
  map.fill(1);
  hist.add(&map.image);
  EXPECT_EQ(hist.tag(), 0);  // carried
  hist.setTag(5);
  map.fill(2);
  hist.add(&map.image);
  EXPECT_EQ(hist.tag(), 5);  // carried
  hist.setTag(9);
  ASSERT_TRUE(hist.undo(&map.image));
  EXPECT_TRUE(map.holds(1));
  EXPECT_EQ(hist.tag(), 5);
  ASSERT_TRUE(hist.undo(&map.image));
  EXPECT_EQ(hist.tag(), 0);
  ASSERT_TRUE(hist.redo(&map.image));
  ASSERT_TRUE(hist.redo(&map.image));
  EXPECT_TRUE(map.holds(2));
  EXPECT_EQ(hist.tag(), 9);
  // Ten more snapshots wrap the ring; the six reachable undo steps keep their own values.
  for (int i = 0; i < 10; ++i) {
    map.fill(static_cast<unsigned char>(10 + i));
    hist.add(&map.image);
    hist.setTag(100 + i);
  }
  for (int i = 8; i >= 3; --i) {
    ASSERT_TRUE(hist.undo(&map.image)) << i;
    EXPECT_TRUE(map.holds(static_cast<unsigned char>(10 + i))) << i;
    EXPECT_EQ(hist.tag(), 100 + i);
  }
  EXPECT_FALSE(hist.undo(&map.image));
}

}  // namespace
