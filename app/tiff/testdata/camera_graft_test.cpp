// Photos grafted around real cameras' EXIF blocks: for every block in testdata/cameras/, the photo
// keeps the block's bytes at their offsets and carries the old main-directory entries over byte for
// byte, and libtiff reads back the pixels given; layout entries of the old main directory are
// replaced or left out; what is not a TIFF start is refused. SOURCES.md names every block.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_graft.h"

// Fixture names in the messages of failed checks.
void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace {

// A file that cannot be opened reads as empty; a test's size check on the result then fails.
QByteArray readFile(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name, so the parameterised cases come in a fixed order; ZO_CAMERA_FIXTURES_DIR is
// defined by the build.
QStringList fixtureNames()
{
  return QDir(QStringLiteral(ZO_CAMERA_FIXTURES_DIR))
      .entryList({QStringLiteral("*.exif")}, QDir::Files, QDir::Name);
}

QByteArray fixture(const QString& name)
{
  return readFile(QStringLiteral(ZO_CAMERA_FIXTURES_DIR "/") + name);
}

// width x height RGB pixels, each byte different from its neighbours.
QByteArray pixels(int width, int height)
{
  QByteArray rgb(width * height * 3, '\0');
  // Neighbouring bytes differ by 7 modulo 256 and so never match: 3, 10, 17 and on.
  for (int i = 0; i < rgb.size(); ++i)
    rgb[i] = char((i * 7 + 3) & 0xff);
  return rgb;
}

// Integers of a TIFF in its own byte order.
struct TiffBytes {
  // Only a reference is held, so a TiffBytes must not outlive the array it reads; big() looks at
  // the first two bytes on every call.
  const QByteArray& bytes;
  bool big() const { return bytes.startsWith("MM"); }
  std::uint32_t read(qsizetype at, int size) const
  {
    // Bytes are taken most significant first, which for "II" means from the last byte back, so 08
    // 00 00 00 reads as 8. Callers keep `at` + `size` inside the array.
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
      value = (value << 8) |
              static_cast<unsigned char>(bytes[at + (big() ? i : size - 1 - i)]);
    return value;
  }
};

struct RawEntry {
  std::uint16_t tag = 0;
  QByteArray bytes;  // the entry's 12 bytes
};

// The entries of the directory at `offset` and its next-directory offset.
std::vector<RawEntry> directory(const QByteArray& tiff, std::uint32_t offset,
                                std::uint32_t* next = nullptr)
{
  // There is no bounds check, so `offset` must point at a whole directory inside `tiff`; the next
  // offset is read only when asked for.
  const TiffBytes in{tiff};
  std::vector<RawEntry> entries;
  const std::uint32_t count = in.read(offset, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const qsizetype at = offset + 2 + 12 * i;
    entries.push_back({static_cast<std::uint16_t>(in.read(at, 2)), tiff.mid(at, 12)});
  }
  if (next)
    *next = in.read(offset + 2 + 12 * count, 4);
  return entries;
}

// The old main-directory tags the graft sets itself or leaves out, as its header lists them.
bool replacedOrLeftOut(std::uint16_t tag)
{
  // The ten tags the graft writes itself, plus the tags leftOut drops, with its two ranges written
  // out one by one.
  static const QSet<int> tags = {256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 292, 293,
                                 317, 322, 323, 324, 325, 330, 338, 339, 340, 341, 347, 512, 513,
                                 514, 515, 516, 517, 518, 519, 520, 521, 530};
  return tags.contains(tag);
}

// libtiff over a photo in memory.
struct MemoryFile {
  // The bytes belong to this struct, and a seek may leave `position` past their end.
  QByteArray bytes;
  toff_t position = 0;
};

tsize_t memoryRead(thandle_t handle, tdata_t buffer, tsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  // From a position at or past the end, a read answers 0 bytes, which libtiff takes as the end of
  // the data.
  const toff_t left = file->position < toff_t(file->bytes.size())
                          ? toff_t(file->bytes.size()) - file->position : 0;
  const tsize_t n = tsize_t(std::min<toff_t>(left, toff_t(size)));
  std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
  file->position += toff_t(n);
  return n;
}
// The photo is opened only for reading, so every write is refused with -1.
tsize_t memoryWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
  auto* file = static_cast<MemoryFile*>(handle);
  // SEEK_SET and any other `whence` count from 0; memoryRead copes with a position outside the
  // array.
  const toff_t base = whence == SEEK_CUR ? file->position
                      : whence == SEEK_END ? toff_t(file->bytes.size()) : 0;
  file->position = base + offset;
  return file->position;
}
// Nothing is released here: the MemoryFile belongs to the caller and must outlive the TIFF handle.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return toff_t(static_cast<MemoryFile*>(handle)->bytes.size()); }

struct TiffCloser {
  // Lets TiffHandle close the TIFF when it goes out of scope, so early returns and failed ASSERTs
  // leave no handle open.
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openInMemory(MemoryFile* file)
{
  // A null handler turns libtiff's warnings off for the whole process, so warnings about the
  // camera blocks' tags stay out of the test output.
  TIFFSetWarningHandler(nullptr);
  // "r" opens for reading, and "m" keeps libtiff from mapping the file into memory, so every byte
  // comes through memoryRead; the two null callbacks are the map and unmap procedures.
  return TiffHandle(TIFFClientOpen("photo", "rm", file, memoryRead, memoryWrite, memorySeek,
                                   memoryClose, memorySize, nullptr, nullptr));
}

// What libtiff reads from a grafted photo's main directory and its only strip.
struct ReadBack {
  // Each field stays 0 or false when libtiff lacks the tag or fails, and the checks in the tests
  // then report it.
  bool opened = false;
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0;
  int directories = 0;
  QByteArray strip;
  bool exifReadable = false;
};

ReadBack readBack(const QByteArray& photo)
{
  ReadBack back;
  MemoryFile file{photo};
  TiffHandle tiff = openInMemory(&file);
  if (!tiff)
    return back;
  back.opened = true;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &back.width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &back.height);
  TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &back.bits);
  TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &back.samples);
  TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &back.compression);
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &back.photometric);
  TIFFGetField(tiff.get(), TIFFTAG_PLANARCONFIG, &back.planar);
  back.directories = TIFFNumberOfDirectories(tiff.get());
  // The strip stays empty unless there is exactly one strip and it decodes to its full size, so
  // comparing it with the pixels fails on any other layout.
  back.strip.resize(TIFFStripSize(tiff.get()));
  if (TIFFNumberOfStrips(tiff.get()) != 1 ||
      TIFFReadEncodedStrip(tiff.get(), 0, back.strip.data(), back.strip.size()) != back.strip.size())
    back.strip.clear();
  // This is read last because TIFFReadEXIFDirectory makes the EXIF directory the current one, and
  // after that TIFFGetField no longer answers for the main directory.
  toff_t exif = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exif))
    back.exifReadable = TIFFReadEXIFDirectory(tiff.get(), exif) != 0;
  return back;
}

class CameraGraft : public ::testing::TestWithParam<QString> {};

TEST_P(CameraGraft, KeepsTheBlockWhereItWasAndReadsBack)
{
  const QByteArray block = fixture(GetParam());
  ASSERT_GE(block.size(), 8);
  const TiffBytes oldOrder{block};
  const std::uint32_t oldIfd0 = oldOrder.read(4, 4);
  // 5 x 3 pixels make a 45-byte strip, small enough to keep the photo small.
  const int width = 5, height = 3;
  const QByteArray rgb = pixels(width, height);

  QString error;
  const QByteArray photo = zoGraftExifBlock(block, width, height, rgb, &error);
  ASSERT_FALSE(photo.isEmpty()) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());

  // Every byte of the block stays at its offset, but for the first-directory offset.
  EXPECT_EQ(photo.left(4), block.left(4));
  EXPECT_EQ(photo.mid(8, block.size() - 8), block.mid(8));
  const TiffBytes in{photo};
  const std::uint32_t newIfd0 = in.read(4, 4);
  EXPECT_EQ(newIfd0 % 2, 0u);
  // The pixels sit between the block and the new directory, so the directory cannot start before
  // their end.
  EXPECT_GE(newIfd0, block.size() + rgb.size());

  // The new main directory: sorted, alone, and holding each kept old entry as it was.
  std::uint32_t next = 1;
  // `next` starts at 1, so the check that follows fails unless directory() reads a real 0 after
  // the entries.
  const std::vector<RawEntry> entries = directory(photo, newIfd0, &next);
  EXPECT_EQ(next, 0u);
  // A pair whose second tag is not above the first stops the search, so a repeated tag or a wrong
  // order both fail.
  EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end(),
                               [](const RawEntry& a, const RawEntry& b) { return a.tag >= b.tag; }),
            entries.end())
      << "entries not in strictly rising tag order";
  std::map<std::uint16_t, QByteArray> byTag;
  for (const RawEntry& entry : entries)
    byTag.emplace(entry.tag, entry.bytes);
  QSet<int> oldTags;
  // The first entry of a repeated old tag is the one compared, as the graft keeps the first.
  for (const RawEntry& old : directory(block, oldIfd0)) {
    if (replacedOrLeftOut(old.tag) || oldTags.contains(old.tag))
      continue;
    oldTags.insert(old.tag);
    ASSERT_EQ(byTag.count(old.tag), 1u) << "old entry " << old.tag << " missing";
    EXPECT_EQ(byTag[old.tag], old.bytes) << "old entry " << old.tag << " changed";
  }
  // The thumbnail's JPEG pointer, its length and the chroma subsampling must be gone whatever the
  // camera wrote.
  for (std::uint16_t tag : {513, 514, 530})
    EXPECT_EQ(byTag.count(tag), 0u) << "entry " << tag << " kept";

  const ReadBack back = readBack(photo);
  ASSERT_TRUE(back.opened);
  EXPECT_EQ(back.width, std::uint32_t(width));
  EXPECT_EQ(back.height, std::uint32_t(height));
  EXPECT_EQ(back.bits, 8);
  EXPECT_EQ(back.samples, 3);
  EXPECT_EQ(back.compression, COMPRESSION_NONE);
  EXPECT_EQ(back.photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(back.planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(back.directories, 1);
  EXPECT_EQ(back.strip, rgb);
  // Only a photo whose main directory still points at an EXIF directory can be asked to read one.
  if (byTag.count(TIFFTAG_EXIFIFD)) {
    EXPECT_TRUE(back.exifReadable) << "the EXIF block no longer reads";
  }
}

std::string testName(const ::testing::TestParamInfo<QString>& info)
{
  QString name = info.param;
  // "a-b1.exif" becomes "a_b1", since gtest names take only letters, digits and underscores.
  name.chop(5);  // ".exif"
  return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"))
      .toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraGraft, ::testing::ValuesIn(fixtureNames()), testName);

TEST(CameraFixtures, AreListedInSourcesAndSmall)
{
  const QStringList names = fixtureNames();
  // At least 15 fixtures, so an empty or wrongly set folder fails here.
  ASSERT_GE(names.size(), 15);
  const QString sources =
      QString::fromUtf8(readFile(QStringLiteral(ZO_CAMERA_FIXTURES_DIR "/SOURCES.md")));
  QSet<QString> listed;
  // A row starts its line with "| ", a lowercase name ending in .exif, then " |". Comparing the
  // two sets catches fixtures nobody listed and listed names with no file.
  const QRegularExpression row(QStringLiteral("^\\| ([a-z0-9-]+\\.exif) \\|"),
                               QRegularExpression::MultilineOption);
  for (auto match = row.globalMatch(sources); match.hasNext();)
    listed.insert(match.next().captured(1));
  EXPECT_EQ(listed, QSet<QString>(names.begin(), names.end()));
  for (const QString& name : names)
    EXPECT_LE(fixture(name).size(), 64 * 1024) << name.toStdString();
}

TEST(CameraFixtures, CoverBothByteOrders)
{
  QSet<QByteArray> orders;
  for (const QString& name : fixtureNames())
    orders.insert(fixture(name).left(2));
  // Both orders must appear, and nothing else may appear as the first two bytes.
  EXPECT_EQ(orders, (QSet<QByteArray>{"II", "MM"}));
}

// A block whose IFD0 says what a camera JPEG's may: an old width and compression, a thumbnail's
// JPEG pointer, chroma subsampling, a text value stored out of line and a repeated tag.
QByteArray layoutBlock(bool big)
{
  QByteArray block(64, '\0');
  // The least significant byte goes first for II and last for MM, so each row reads back in the
  // block's own order.
  auto put = [&](int at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
      block[at + (big ? size - 1 - i : i)] = char((value >> (8 * i)) & 0xff);
  };
  block.replace(0, 4, big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
  // IFD0 starts right after the header, at offset 8.
  put(4, 8, 4);
  struct Row { std::uint16_t tag, type; std::uint32_t count, value; };
  // The rows are: an old width of 999 and compression 6; Make as six ASCII bytes stored out of
  // line; Orientation 6 and, later, 3; a thumbnail at offset 60 with length 4; subsampling 2, 2 in
  // the value field; positioning 2.
  const std::vector<Row> rows = {{256, 3, 1, 999}, {259, 3, 1, 6},  {271, 2, 6, 0},
                                 {274, 3, 1, 6},   {513, 4, 1, 60}, {514, 4, 1, 4},
                                 {530, 3, 2, 0},   {531, 3, 1, 2},  {274, 3, 1, 3}};
  // 8 + 2 + 9 x 12 + 4 = 122, the first byte after the next-directory offset; resizing to 130
  // leaves eight bytes there for the Make text.
  const int values = 8 + 2 + 12 * int(rows.size()) + 4;
  block.resize(values + 8);
  put(8, std::uint32_t(rows.size()), 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int at = 8 + 2 + 12 * int(i);
    put(at, rows[i].tag, 2);
    put(at + 2, rows[i].type, 2);
    put(at + 4, rows[i].count, 4);
    if (rows[i].tag == 271)
      put(at + 8, std::uint32_t(values), 4);
    else if (rows[i].type == 3 && rows[i].count == 1)
      put(at + 8, rows[i].value, 2);
    else if (rows[i].tag == 530) {
      put(at + 8, 2, 2);
      put(at + 10, 2, 2);
    } else
      put(at + 8, rows[i].value, 4);
  }
  put(8 + 2 + 12 * int(rows.size()), 52, 4);  // a next directory (the thumbnail's), unlinked later
  block.replace(values, 6, QByteArray("Maker\0", 6));
  return block;
}

TEST(CameraGraft, ReplacesTheLayoutAndKeepsTheRestOfIfd0)
{
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const QByteArray block = layoutBlock(big);
    // A 4 x 2 photo takes 24 pixel bytes.
    const QByteArray photo = zoGraftExifBlock(block, 4, 2, pixels(4, 2));
    ASSERT_FALSE(photo.isEmpty());
    EXPECT_EQ(photo.mid(8, block.size() - 8), block.mid(8));

    const ReadBack back = readBack(photo);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.width, 4u);
    EXPECT_EQ(back.compression, COMPRESSION_NONE);
    EXPECT_EQ(back.strip, pixels(4, 2));
    EXPECT_EQ(back.directories, 1);

    MemoryFile file{photo};
    TiffHandle tiff = openInMemory(&file);
    ASSERT_TRUE(tiff);
    char* make = nullptr;
    // Make is found only through its old out-of-line offset 122, so reading "Maker" shows the
    // block's bytes are still where they were.
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_MAKE, &make));
    EXPECT_STREQ(make, "Maker");
    std::uint16_t orientation = 0;
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation));
    EXPECT_EQ(orientation, 6) << "the first of a repeated tag wins";
    std::uint16_t positioning = 0;
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_YCBCRPOSITIONING, &positioning));
    EXPECT_EQ(positioning, 2);

    std::map<std::uint16_t, int> seen;
    for (const RawEntry& entry : directory(photo, TiffBytes{photo}.read(4, 4)))
      ++seen[entry.tag];
    for (std::uint16_t tag : {513, 514, 530})
      EXPECT_EQ(seen.count(tag), 0u) << "entry " << tag << " kept";
    // The old width and compression come out once each, as the graft's own entries, and Make,
    // Orientation and YCbCrPositioning once each, as kept.
    for (std::uint16_t tag : {256, 259, 271, 274, 531})
      EXPECT_EQ(seen[tag], 1) << "entry " << tag;
  }
}

TEST(CameraGraft, RefusesWhatIsNoTiffStartOrMismatchedPixels)
{
  const QByteArray good = layoutBlock(false);
  // In the little-endian block, an IFD0 offset of 200 lies beyond 130 - 2. A count of 40 entries
  // needs 8 + 2 + 480 + 4 = 494 bytes of a 130-byte block.
  QByteArray farIfd0 = good;
  farIfd0[4] = char(200);
  QByteArray longIfd0 = good;
  longIfd0[8] = char(40);
  struct Case {
    const char* what;
    QByteArray block;
    int width, height;
    QByteArray rgb;
  };
  // The header-only case fails because its IFD0 offset of 8 is above 8 - 2.
  const std::vector<Case> cases = {
      {"empty block", QByteArray(), 2, 2, pixels(2, 2)},
      {"JPEG, not TIFF", QByteArray("\xff\xd8\xff\xe1\0\0\0\0", 8), 2, 2, pixels(2, 2)},
      {"BigTIFF header", QByteArray("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16), 2, 2, pixels(2, 2)},
      {"header only", good.left(8), 2, 2, pixels(2, 2)},
      {"IFD0 past the end", farIfd0, 2, 2, pixels(2, 2)},
      {"IFD0 running past the end", longIfd0, 2, 2, pixels(2, 2)},
      {"too few pixels", good, 2, 2, pixels(2, 1)},
      {"zero width", good, 0, 2, QByteArray()},
      {"negative height", good, 2, -1, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    EXPECT_TRUE(zoGraftExifBlock(c.block, c.width, c.height, c.rgb, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
  }
}

}  // namespace
