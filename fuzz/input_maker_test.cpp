// The inputs of a fixed-seed fuzz run: the same for the same seeds wherever they lie, within the
// longest length, changed from their seeds, and in a TIFF changed where its directories say where
// and how much.
#include "input_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zo::fuzz::Bytes;
using zo::fuzz::makeInput;
using zo::fuzz::readSeeds;
using zo::fuzz::Seed;

namespace {

class InputMakerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const char* tmp = std::getenv("TMPDIR");
    root_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
            ("input_maker_test_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const Bytes& bytes)
  {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

  fs::path root_;
};

TEST(SplitMix64Test, GivesThePublishedSequence)
{
  // The reference sequence of splitmix64 from the seed 1234567.
  zo::fuzz::SplitMix64 random(1234567);
  const std::uint64_t expected[] = {6457827717110365317u, 3203168211198807973u,
                                    9817491932198370423u, 4593380528125082431u,
                                    16408922859458223821u};
  for (std::uint64_t value : expected) EXPECT_EQ(random.next(), value);
}

TEST_F(InputMakerTest, SameInputsWhateverFolderHoldsTheSeedsAndInWhichOrderTheyWereWritten)
{
  // One set of seeds, written in opposite orders into two folders at paths of other lengths.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"a_first", text("the first seed, in lower case")},
      {"B_upper", text("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")},
      {"_under", Bytes(40, 0)},
      {"z\xc3\xa9", text("a name past every ASCII one")},
      {"m_middle", Bytes{0xff, 0x00, 0x7f, 0x80}}};
  const fs::path one = root_ / "one";
  const fs::path two = root_ / "a" / "much" / "longer" / "path" / "two";
  for (const auto& [name, bytes] : files) write(one / name, bytes);
  for (auto it = files.rbegin(); it != files.rend(); ++it) write(two / it->first, it->second);

  const std::vector<Seed> first = readSeeds({one.string()}, 4096);
  const std::vector<Seed> second = readSeeds({two.string()}, 4096);
  // The byte order of the names, as `LC_ALL=C sort` gives it.
  const std::vector<std::string> order = {"B_upper", "_under", "a_first", "m_middle", "z\xc3\xa9"};
  ASSERT_EQ(first.size(), order.size());
  ASSERT_EQ(second.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(first[i].path, (one / order[i]).string());
    EXPECT_EQ(second[i].path, (two / order[i]).string());
    EXPECT_EQ(first[i].bytes, second[i].bytes);
  }
  for (std::uint64_t n = 0; n < 300; ++n)
    ASSERT_EQ(makeInput(first, 7, n, 4096), makeInput(second, 7, n, 4096)) << "input " << n;
}

TEST_F(InputMakerTest, InputsStayWithinTheLongestLengthAndDifferFromTheirSeeds)
{
  write(root_ / "seeds" / "long", Bytes(6000, 0x55));
  write(root_ / "seeds" / "short", text("ab"));
  write(root_ / "seeds" / "empty", {});
  for (const size_t longest : {size_t(1), size_t(16), size_t(4096)}) {
    SCOPED_TRACE("longest " + std::to_string(longest));
    const std::vector<Seed> seeds = readSeeds({(root_ / "seeds").string()}, longest);
    ASSERT_EQ(seeds.size(), 3u);
    // As libFuzzer cuts a longer file it is given to -max_len.
    EXPECT_EQ(seeds[1].bytes.size(), std::min<size_t>(6000, longest));
    std::set<Bytes> made;
    size_t changed = 0;
    for (std::uint64_t n = 0; n < 500; ++n) {
      const Bytes input = makeInput(seeds, 1, n, longest);
      ASSERT_LE(input.size(), longest) << "input " << n;
      changed +=
          std::none_of(seeds.begin(), seeds.end(), [&](const Seed& s) { return s.bytes == input; });
      made.insert(input);
    }
    // Mutations that cancel out (a byte flipped twice) leave a few inputs as their seeds; a
    // longest length of one byte leaves only 257 inputs to make.
    EXPECT_GT(changed, longest == 1 ? 250u : 450u);
    EXPECT_GT(made.size(), longest == 1 ? 100u : 400u);
  }
  // Input n does not depend on how many a run makes, and another seed number gives others.
  const std::vector<Seed> seeds = readSeeds({(root_ / "seeds").string()}, 4096);
  size_t same = 0;
  for (std::uint64_t n = 0; n < 200; ++n)
    same += makeInput(seeds, 1, n, 4096) == makeInput(seeds, 2, n, 4096);
  EXPECT_LT(same, 20u);
}

// A classic TIFF whose one directory lies behind 2000 bytes of picture: `bigEndian` or not.
Bytes tiffSeed(bool bigEndian, size_t* directoryStart, size_t* directoryEnd)
{
  Bytes bytes;
  auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
      bytes.push_back(std::uint8_t(value >> (8 * (bigEndian ? width - 1 - i : i))));
  };
  bytes = {bigEndian ? std::uint8_t('M') : std::uint8_t('I'),
           bigEndian ? std::uint8_t('M') : std::uint8_t('I')};
  put(42, 2);
  put(2008, 4);
  bytes.resize(2008, 0x80);
  *directoryStart = bytes.size();
  const std::uint16_t tags[][3] = {{256, 3, 40}, {257, 3, 50}, {273, 4, 8}, {279, 4, 2000}};
  put(4, 2);
  for (const auto& [tag, type, value] : tags) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    put(value, type == 3 ? 2 : 4);
    if (type == 3) put(0, 2);
  }
  put(0, 4);
  *directoryEnd = bytes.size();
  return bytes;
}

TEST_F(InputMakerTest, ATiffsDirectoryWordsAreChangedFarMoreOftenThanItsOtherBytes)
{
  // The directory's 54 bytes are under 3% of the file: changed at random, they would be the
  // only bytes changed in about one input of a hundred.
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    size_t start = 0, end = 0;
    write(root_ / (bigEndian ? "mm" : "ii") / "photo.tif", tiffSeed(bigEndian, &start, &end));
    const std::vector<Seed> seeds = readSeeds({(root_ / (bigEndian ? "mm" : "ii")).string()}, 4096);
    const Bytes& seed = seeds.at(0).bytes;
    size_t onlyDirectory = 0;
    for (std::uint64_t n = 0; n < 2000; ++n) {
      const Bytes input = makeInput(seeds, 3, n, 4096);
      if (input.size() != seed.size() || input == seed) continue;
      bool inside = true;
      for (size_t i = 0; i < seed.size() && inside; ++i)
        inside = input[i] == seed[i] || (i >= start && i < end);
      onlyDirectory += inside;
    }
    EXPECT_GT(onlyDirectory, 40u);
  }
}

TEST_F(InputMakerTest, SeedsThatCannotBeListedAreRefused)
{
  EXPECT_THROW(readSeeds({(root_ / "missing").string()}, 4096), std::runtime_error);
  write(root_ / "lines" / "two\nlines", text("x"));
  EXPECT_THROW(readSeeds({(root_ / "lines").string()}, 4096), std::runtime_error);
}

}  // namespace
