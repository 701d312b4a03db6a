// Maker notes whose entries point anywhere: every range they point at travels as a piece of its
// own, read back value by value by the tests' own walk of the note (zoWalkNoteEntries), and no
// note costs the saved photo more than its size.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "maker_note.h"
#include "tiff_file.h"
#include "tiff_listings.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"
#include "tiff_types.h"

using namespace zotifftest;

namespace {

// An entry of a crafted note's directory: tag, type, count, and the value or offset it holds.
using NoteEntry = std::array<std::uint32_t, 4>;

// Writes at file offset `at` of `file` a directory of `entries` and its next link, in the given
// order (a SHORT held in the entry lies in its first two bytes).
void putNoteDirectory(QByteArray& file, std::uint32_t at, const std::vector<NoteEntry>& entries,
                      std::uint32_t next = 0, bool bigEndian = false)
{
  QByteArray table(int(2 + 12 * entries.size() + 4), '\0');
  auto* t = reinterpret_cast<std::uint8_t*>(table.data());
  zotiff::writeNumber(t, entries.size(), 2, bigEndian);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = t + 2 + 12 * i;
    const auto& [tag, type, count, value] = entries[i];
    zotiff::writeNumber(e, tag, 2, bigEndian);
    zotiff::writeNumber(e + 2, type, 2, bigEndian);
    zotiff::writeNumber(e + 4, count, 4, bigEndian);
    const bool shortHeld = type == TIFF_SHORT && count == 1 && bigEndian;
    zotiff::writeNumber(e + 8, shortHeld ? std::uint64_t(value) << 16 : value, 4, bigEndian);
  }
  zotiff::writeNumber(t + 2 + 12 * entries.size(), next, 4, bigEndian);
  file.replace(int(at), table.size(), table);
}

void putBytes(QByteArray& file, std::uint32_t at, const QByteArray& bytes)
{
  file.replace(int(at), bytes.size(), bytes);
}

// Where a crafted photo holds its note, the free bytes (nothing points at them but the note)
// between its pixels and its directories, and those behind its end, which the file ends with.
struct NotePlaces {
  std::uint32_t note;
  std::uint32_t freeAt;
  std::uint32_t behindAt;
  std::uint32_t end;
};

// A photo of `make` whose EXIF block holds a note of `noteSize` bytes, `freeSize` free bytes
// between its pixels and directories and `behindSize` behind its end: `fill` writes the note and
// what it points at. The note states `runsPast` bytes fewer than it holds.
struct CraftedNote {
  const char* name;
  const char* make;
  std::uint32_t noteSize;
  std::uint32_t freeSize;
  std::uint32_t behindSize;
  std::function<void(QByteArray&, const NotePlaces&)> fill;
  ZoNoteShape shape;
  bool pinned;     // the note keeps its place and bytes, and nothing else
  size_t entries;  // how many entries the walk of the note lists
  std::vector<std::string> changedLines = {};  // exiftool lines that tell the note's place
  // More on the photo as built (e.g. its walk counted), given its bytes and places.
  std::function<void(const QByteArray&, const NotePlaces&)> more = nullptr;
};

QByteArray craftedNotePhoto(const CraftedNote& c, NotePlaces* places)
{
  QByteArray bytes = cameraFile(
      {}, false,
      [&](CameraEntries& e) {
        std::vector<std::uint64_t> text(c.make, c.make + std::strlen(c.make) + 1);
        e.main.push_back({271, TIFF_ASCII, text});
        e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(c.noteSize, 0)});
      },
      QByteArray(int(c.freeSize), '\x5a'));
  const std::vector<int> entries = noteEntries(bytes);
  if (entries.size() != 1) return QByteArray();
  places->note = std::uint32_t(zotiff::readNumber(bytes.constData() + entries[0] + 8, 4, false));
  places->freeAt = 8 + kW * kH * 3;
  if (bytes.size() % 2) bytes.append('\0');
  places->behindAt = std::uint32_t(bytes.size());
  bytes += QByteArray(int(c.behindSize), '\x66');
  places->end = std::uint32_t(bytes.size());
  c.fill(bytes, *places);
  return bytes;
}

// The MakerNote layout the photo code tells for the note of a crafted photo.
zotiff::MakerNoteLayout craftedLayout(const QByteArray& bytes, const NotePlaces& p,
                                      const char* make, std::uint32_t noteSize)
{
  return zotiff::analyseMakerNote(
      bytes.mid(int(p.note), int(noteSize)), p.note, make, false, std::uint64_t(bytes.size()),
      [&bytes](std::uint64_t at, std::uint64_t size, QByteArray* out) {
        if (at > std::uint64_t(bytes.size()) || size > std::uint64_t(bytes.size()) - at)
          return false;
        *out = bytes.mid(int(at), int(size));
        return true;
      });
}

TEST(ZoTiffPhoto, MakerNoteRangesTravelAsPiecesOfTheirOwnAndNoNoteCostsMoreThanItsSize)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray one("a value of the note's own directory");
  const QByteArray two("a value of one of its sub-directories");
  auto text = [](const QByteArray& t) { return std::uint32_t(t.size()); };
  const ZoNoteShape fromFile{0, -1, false, {}, false};  // a directory at its start, file offsets
  constexpr std::uint32_t kOneMb = 1u << 20;
  // A Canon note of many sub-directories, reached through offset arrays: `entries` IFD-type
  // entries of `offsets` offsets each, all of one array (`shared`) or each its own, one offset
  // further on, so that they overlap; the offsets lead to distinct sub-directories.
  auto arrays = [](std::uint32_t entries, std::uint32_t offsets, bool shared) {
    return [=](QByteArray& file, const NotePlaces& p) {
      const std::uint32_t array = p.note + 2 + 12 * entries + 4;
      const std::uint32_t subs = array + 4 * (offsets + (shared ? 0 : entries));
      std::vector<NoteEntry> root;
      for (std::uint32_t i = 0; i < entries; ++i)
        root.push_back({0x7000 + i, TIFF_IFD, offsets, array + (shared ? 0 : 4 * i)});
      putNoteDirectory(file, p.note, root);
      std::vector<std::uint32_t> targets;
      for (std::uint32_t k = 0; k < offsets + (shared ? 0 : entries); ++k)
        targets.push_back(subs + 18 * (k % offsets));
      putBytes(file, array, longs(targets));
      for (std::uint32_t k = 0; k < offsets; ++k)
        putNoteDirectory(file, subs + 18 * k, {{1, TIFF_SHORT, 1, k}});
    };
  };

  const std::vector<CraftedNote> rows = {
      {"an IFD-type entry holding 0 beside one leading to a sub-directory", "Canon", 200, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.note + 100},
                           {0x7702, TIFF_IFD, 1, 0},
                           {0x7703, TIFF_IFD, 1, p.note + 140}});
         putBytes(f, p.note + 100, one);
         putNoteDirectory(f, p.note + 140, {{1, TIFF_ASCII, text(two), p.note + 160}});
         putBytes(f, p.note + 160, two);
       },
       fromFile, false, 4},
      {"a sub-directory and a value in front of the note, free bytes between", "Canon", 60, 8000, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.freeAt + 4001},
                           {0x7702, TIFF_IFD, 1, p.freeAt + 1}});
         putBytes(f, p.freeAt + 4001, one);
         putNoteDirectory(f, p.freeAt + 1, {{1, TIFF_ASCII, text(two), p.freeAt + 41}});
         putBytes(f, p.freeAt + 41, two);
       },
       fromFile, false, 3},
      {"a value and a sub-directory just past the end of the file", "Canon", 100, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, 40, p.end + 100},
                           {0x7702, TIFF_IFD, 1, p.end + 300},
                           {0x7703, TIFF_ASCII, text(one), p.note + 50}});
         putBytes(f, p.note + 50, one);
       },
       fromFile, false, 3},
      {"values more than 1 MB in front of and behind the note", "Canon", 60, kOneMb + 4000,
       kOneMb + 4000,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x7701, TIFF_ASCII, text(one), p.freeAt + 1},
                           {0x7702, TIFF_ASCII, text(two), p.end - 64}});
         putBytes(f, p.freeAt + 1, one);
         putBytes(f, p.end - 64, two);
       },
       fromFile, false, 2},
      {"an entry claiming the whole file", "Canon", 60, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(
             f, p.note,
             {{0x7701, TIFF_UNDEFINED, p.end - 8, 8}, {0x7702, TIFF_ASCII, 8, p.note + 42}});
         putBytes(f, p.note + 42, "in note");
       },
       fromFile, true, 0},
      {"an Olympus E-1 note whose Equipment section is an UNDEFINED block holding a directory",
       "OLYMPUS OPTICAL CO.,LTD",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("OLYMP\0\x01\0", 8));
         // As the E-1 writes it: the block's count two bytes short of its directory, and the
         // directory's values behind the block.
         putNoteDirectory(f, p.note + 8, {{0x2010, TIFF_UNDEFINED, 2 * 12 + 4, p.note + 60}});
         putNoteDirectory(
             f, p.note + 60,
             {{0x0101, TIFF_ASCII, 32, p.note + 110}, {0x0202, TIFF_ASCII, 32, p.note + 150}});
         putBytes(f, p.note + 110, QByteArray("B12345678").leftJustified(32, '\0'));
         putBytes(f, p.note + 150, QByteArray("LENS-98765").leftJustified(32, '\0'));
       },
       {8, -1, false, {{0x2010, 0}}, false},
       false,
       3},
      {"a Ricoh Caplio note whose camera info is a block holding a big-endian directory",
       "RICOH",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Ricoh\0\0\0", 8));
         putNoteDirectory(f, p.note + 8, {{0x2001, TIFF_UNDEFINED, 20 + 18, p.note + 40}});
         putBytes(f, p.note + 40, QByteArray("[Ricoh Camera Info]\0", 20));
         putNoteDirectory(f, p.note + 60, {{0x0004, TIFF_ASCII, 20, p.note + 120}}, 0, true);
         putBytes(f, p.note + 120, QByteArray("2004:05:06 07:08:09\0", 20));
       },
       {8, -1, false, {{0x2001, 20}}, true},
       false,
       2},
      {"a Nikon note without a header whose preview and scan directories are LONGs",
       "NIKON",
       200,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         const QByteArray preview("\xff\xd8 a preview the note points at \xff\xd9");
         putNoteDirectory(
             f, p.note,
             {{0x0011, TIFF_LONG, 1, p.note + 60}, {0x0e10, TIFF_LONG, 1, p.note + 120}});
         putNoteDirectory(f, p.note + 60,
                          {{0x0103, TIFF_SHORT, 1, 6},
                           {0x0201, TIFF_LONG, 1, p.note + 160},
                           {0x0202, TIFF_LONG, 1, text(preview)}});
         putNoteDirectory(f, p.note + 120, {{0x0002, TIFF_ASCII, 15, p.note + 140}});
         putBytes(f, p.note + 140, QByteArray("Color Negative\0", 15));
         putBytes(f, p.note + 160, preview);
       },
       {0, -1, false, {{0x0011, 0}, {0x0e10, 0}}, false},
       false,
       6,
       {"PreviewImageStart"}},
      {"70 sub-directories", "Canon", 2 + 70 * 12 + 4 + 70 * 26, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         std::vector<NoteEntry> root;
         const std::uint32_t subs = p.note + 2 + 70 * 12 + 4;
         for (std::uint32_t i = 0; i < 70; ++i) {
           root.push_back({0x7000 + i, TIFF_IFD, 1, subs + 26 * i});
           putNoteDirectory(f, subs + 26 * i, {{1, TIFF_ASCII, 8, subs + 26 * i + 18}});
           putBytes(f, subs + 26 * i + 18, QByteArray::number(1000000 + i).left(7) + '\0');
         }
         putNoteDirectory(f, p.note, root);
       },
       fromFile, false, 140},
      {"one array of 400 sub-directory offsets shared by 200 entries",
       "Canon",
       2 + 200 * 12 + 4 + 400 * 4 + 400 * 18,
       0,
       0,
       arrays(200, 400, true),
       fromFile,
       false,
       600,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         const std::uint32_t size = 2 + 200 * 12 + 4 + 400 * 4 + 400 * 18;
         const zotiff::MakerNoteLayout layout = craftedLayout(bytes, p, "Canon", size);
         EXPECT_EQ(zotiff::MakerNoteLayout::kFileRelative, layout.kind);
         // Each offset looked at once, however many entries share the array.
         EXPECT_LE(layout.steps, zotiff::makerNoteSteps(size));
         EXPECT_GE(layout.offsetFields.size(), 200u + 400u);
       }},
      {"300 entries of 800 offsets each, overlapping one another: past the walk's budget",
       "Canon",
       2 + 300 * 12 + 4 + 1100 * 4 + 800 * 18,
       0,
       0,
       arrays(300, 800, false),
       fromFile,
       true,
       0,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         const std::uint32_t size = 2 + 300 * 12 + 4 + 1100 * 4 + 800 * 18;
         const zotiff::MakerNoteLayout layout = craftedLayout(bytes, p, "Canon", size);
         EXPECT_EQ(zotiff::MakerNoteLayout::kPinned, layout.kind);
         // The walk stops at its budget: 240,000 offsets would take more.
         EXPECT_LE(layout.steps, zotiff::makerNoteSteps(size));
         EXPECT_GT(layout.steps, zotiff::makerNoteSteps(size) / 2);
       }},
      {"a Panasonic note whose offset array runs over its signature and directory",
       "Panasonic",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Panasonic\0\0\0", 12));
         putNoteDirectory(
             f, p.note + 12,
             {{0x7701, TIFF_ASCII, text(one), p.note + 50}, {0x7702, TIFF_IFD, 6, p.note + 4}});
         putBytes(f, p.note + 50, one);
       },
       {12, -1, false, {}, false},
       true,
       0},
      {"an Olympus note counting from its start whose value lies over its own directory",
       "OLYMPUS IMAGING CORP.",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("OLYMPUS\0II\x03\0", 12));
         // Moved as it is, its offsets need not change: the overlap harms nothing.
         putNoteDirectory(f, p.note + 12,
                          {{0x7701, TIFF_UNDEFINED, 20, 12}, {0x7702, TIFF_ASCII, text(two), 44}});
         putBytes(f, p.note + 44, two);
       },
       {12, 0, false, {}, false},
       false,
       2,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         EXPECT_EQ(zotiff::MakerNoteLayout::kMovable,
                   craftedLayout(bytes, p, "OLYMPUS IMAGING CORP.", 100).kind);
       }},
      {"a FUJIFILM note counting from its start, a value far behind it, one past the file's end",
       "FUJIFILM",
       100,
       0,
       8000,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("FUJIFILM\x0c\0\0\0", 12));
         putNoteDirectory(f, p.note + 12,
                          {{0x7701, TIFF_ASCII, text(one), p.behindAt + 4000 - p.note},
                           {0x7702, TIFF_ASCII, text(two), 56},
                           {0x7703, TIFF_ASCII, 40, p.end + 100 - p.note}});
         putBytes(f, p.behindAt + 4000, one);
         putBytes(f, p.note + 56, two);
       },
       {12, 0, false, {}, false},
       false,
       3},
  };

  const bool exiftool = zoHaveTool("exiftool");
  for (const CraftedNote& c : rows) {
    SCOPED_TRACE(c.name);
    NotePlaces places;
    const QByteArray before = craftedNotePhoto(c, &places);
    ASSERT_FALSE(before.isEmpty());
    if (c.more) c.more(before, places);
    const QString path = dir.filePath(QStringLiteral("note.tif"));
    ASSERT_TRUE(writeFile(path, before));
    const std::vector<ZoWalkedEntry> walked = zoWalkNoteEntries(before, c.shape);
    if (!c.pinned) {
      ASSERT_EQ(c.entries, walked.size());
    }
    const std::string exifBefore = exiftool ? zoExiftoolListing(path, c.changedLines) : "";

    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    ASSERT_TRUE(photo->save(photo->image().convertToFormat(QImage::Format_Alpha8), path, &reason))
        << reason.toStdString();
    const QByteArray after = readAll(path);
    const std::vector<int> noteAfter = noteEntries(after);
    ASSERT_EQ(1u, noteAfter.size());
    const auto movedTo =
        std::uint32_t(zotiff::readNumber(after.constData() + noteAfter[0] + 8, 4, false));
    if (c.pinned) {
      // Kept whole where it was, its bytes as they were.
      EXPECT_EQ(places.note, movedTo);
      EXPECT_EQ(before.mid(int(places.note), int(c.noteSize)),
                after.mid(int(movedTo), int(c.noteSize)));
    } else {
      // Every value read where the note's offsets now lead, as it read before.
      const std::vector<ZoWalkedEntry> walkedAfter = zoWalkNoteEntries(after, c.shape);
      ASSERT_EQ(walked.size(), walkedAfter.size());
      for (size_t i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(walked[i].where + " " + std::to_string(walked[i].tag));
        EXPECT_EQ(walked[i].tag, walkedAfter[i].tag);
        EXPECT_EQ(walked[i].where, walkedAfter[i].where);
        EXPECT_EQ(walked[i].pointer, walkedAfter[i].pointer);
        EXPECT_EQ(walked[i].values, walkedAfter[i].values);
      }
    }
    if (exiftool) {
      EXPECT_EQ(exifBefore, zoExiftoolListing(path, c.changedLines));
    }
    // No larger than the picture with its alpha, the metadata without the free bytes, and one
    // strip (what a note keeping its place may leave in front of it).
    const int strip = kW * kH * 4;
    EXPECT_LE(after.size(), before.size() - int(c.freeSize + c.behindSize) + 2 * strip);

    // Saved again, the same bytes.
    const auto again = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(again) << reason.toStdString();
    const QString second = dir.filePath(QStringLiteral("again.tif"));
    ASSERT_TRUE(again->save(again->image().convertToFormat(QImage::Format_Alpha8), second, &reason))
        << reason.toStdString();
    EXPECT_TRUE(after == readAll(second))
        << "saved again: " << readAll(second).size() << " bytes, " << after.size() << " before";
  }
}

}  // namespace
