/*
 * Tests the error-message ring. Appends join with no separator, and null or empty appends change
 * nothing. Text longer than the ring wraps and keeps only its newest bytes, and reading leaves
 * that text in order in the ring's own storage. The last test checks that the engine's error codes
 * are thrown and caught as their own type, not as int.
 */
#include "solvers/last_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class LastErrorRing : public ::testing::Test {
 protected:
  // The ring is process-wide, so it is cleared on both sides of each test to keep text from
  // leaking between them.
  void SetUp() override { clearErrMsg(); }
  void TearDown() override { clearErrMsg(); }
};

// A text of n bytes cycling through the letters, starting at `first`.
std::string letters(size_t n, int first = 0)
{
  std::string s(n, ' ');
  // For example, letters(3, 25) gives "zab".
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (first + i) % 26);
  return s;
}

TEST_F(LastErrorRing, AppendsWithoutSeparatorsAndReadsRepeatably)
{
  copyErrMsg("abc");
  EXPECT_STREQ(getErrMsg(), "abc");
  EXPECT_STREQ(getErrMsg(), "abc");
  copyErrMsg("de");
  copyErrMsg("");
  copyErrMsg(nullptr);  // ignored
  EXPECT_STREQ(getErrMsg(), "abcde");
  // The position counts the bytes written: 3 + 2 = 5.
  EXPECT_EQ(g_zoLastErrEnd, 5);
  clearErrMsg();
  EXPECT_STREQ(getErrMsg(), "");
  EXPECT_EQ(g_zoLastErrEnd, 0);
  EXPECT_EQ(getErrMsg(), g_zoLastErrMsg_p);  // the ring's own storage
}

TEST_F(LastErrorRing, WrappingKeepsTheNewestBytesInOrder)
{
  const std::string all = letters(kZoLastErrSize + 5);
  copyErrMsg(all.c_str());
  EXPECT_EQ(g_zoLastErrIsWrap, 1);
  // With kZoLastErrSize + 5 bytes, the position passes the end once, stops at 5 and raises the
  // wrap flag.
  EXPECT_EQ(g_zoLastErrEnd, 5);
  const std::string text = getErrMsg();
  // One byte of the ring is held back, so only the newest kZoLastErrSize - 1 bytes survive.
  EXPECT_EQ(text, all.substr(all.size() - (kZoLastErrSize - 1)));
  // Reading rotates the text to start at byte 0, which puts the position at its end and clears the
  // wrap flag.
  EXPECT_EQ(g_zoLastErrEnd, kZoLastErrSize - 1);
  EXPECT_EQ(g_zoLastErrIsWrap, 0);

  // Appends continue at the last position and wrap to 0 after it.
  copyErrMsg("XY");
  EXPECT_EQ(g_zoLastErrIsWrap, 1);
  // 'X' fills the last position, and 'Y' wraps to byte 0, leaving the position at 1.
  EXPECT_EQ(g_zoLastErrEnd, 1);
  const std::string after = getErrMsg();
  ASSERT_EQ(after.size(), static_cast<size_t>(kZoLastErrSize - 1));
  EXPECT_EQ(after.substr(after.size() - 2), "XY");
  // Two new bytes push out the two oldest, so the old text shows shifted by two.
  EXPECT_EQ(after.substr(0, 10), text.substr(2, 10));
}

TEST_F(LastErrorRing, WrapWithPositionAtTheLastByteStartsAtByteZero)
{
  // Exactly 2 x 40960 - 1 bytes: the ring wraps and the position ends at 40959.
  const std::string all = letters(2 * kZoLastErrSize - 1, 3);
  copyErrMsg(all.c_str());
  ASSERT_EQ(g_zoLastErrEnd, kZoLastErrSize - 1);
  ASSERT_EQ(g_zoLastErrIsWrap, 1);
  const char firstByte = g_zoLastErrMsg_p[0];
  const std::string text = getErrMsg();
  // With the position already at the last byte, the oldest kept byte sits at 0 and the read does
  // not move it.
  EXPECT_EQ(text[0], firstByte);
  EXPECT_EQ(text, all.substr(all.size() - (kZoLastErrSize - 1)));
}

TEST(ZoBaseCodes, AreNotCaughtAsIntegers)
{
  bool caughtAsInt = false;
  bool caughtAsCode = false;
  try {
    try {
      throw ZoBase::kTransposeTooLarge;
    } catch (int) {
      caughtAsInt = true;
    }
  } catch (ZoBase::ZORC code) {
    // ZORC is caught by value, and kTransposeTooLarge compares equal to 11.
    caughtAsCode = code == 11;
  }
  EXPECT_FALSE(caughtAsInt);
  EXPECT_TRUE(caughtAsCode);
  EXPECT_EQ(ZoBase::kWorkImageAlloc, 1);
  EXPECT_EQ(ZoBase::kDifferenceFilter, 6);
  EXPECT_EQ(ZoBase::kWorkVectorAlloc, 9);
}

}  // namespace
