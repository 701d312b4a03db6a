// Maker notes whose offsets lead into the file's own structures, or anywhere at all: a note
// never takes what is the file's for its own, and whatever each note turns out to be, a saved
// photo saved again gives the same bytes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "maker_note.h"
#include "tiff_listings.h"
#include "tiff_resave_support.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"
#include "tiff_types.h"

using namespace zotifftest;

namespace {

// A note of a kind that counts its offsets from one of the bases a kind may count from.
struct NoteOfKind {
  const char* name;
  const char* make;
  QByteArray start;         // its signature, and its own TIFF header where it has one
  std::uint32_t directory;  // where its directory starts in it
  std::int64_t base;        // where in it its offsets count from; -1: the file's start
};

const std::vector<NoteOfKind>& notesOfEveryBase()
{
  static const std::vector<NoteOfKind> kinds = {
      {"an old-style Olympus note, counting from the file's start", "OLYMPUS",
       QByteArray("OLYMP\0\x01\0", 8), 8, -1},
      {"a Canon note, counting from the file's start", "Canon", QByteArray(), 0, -1},
      {"a Panasonic note, counting from the file's start", "Panasonic",
       QByteArray("Panasonic\0\0\0", 12), 12, -1},
      {"an Olympus note counting from its start", "OLYMPUS", QByteArray("OLYMPUS\0II\x03\0", 12),
       12, 0},
      {"a FUJIFILM note pointing at its directory", "FUJIFILM",
       QByteArray("FUJIFILM\x0c\0\0\0", 12), 12, 0},
      {"a Leica M8 note counting from behind its signature", "Leica Camera AG",
       QByteArray("LEICA\0\0\0", 8), 8, 8},
      {"a Nikon note counting from its own TIFF header", "NIKON",
       QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18), 18, 10},
  };
  return kinds;
}

// A Canon photo whose EXIF block names two maker notes of `size` zero bytes, one behind the
// other; `named` gets the offsets of the two MakerNote entries in it.
QByteArray canonPhotoOfTwoNotes(std::uint32_t size, std::vector<int>* named)
{
  const QByteArray file = cameraFile({}, false, [&](CameraEntries& e) {
    e.main.push_back({271, TIFF_ASCII, {'C', 'a', 'n', 'o', 'n', 0}});
    e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(size, 0)});
    e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(size, 0)});
  });
  *named = noteEntries(file);
  return file;
}

}  // namespace

TEST(ZoTiffPhoto, ANoteNeverTakesTheFilesOwnHeaderOrDirectoriesForItsOwnAndSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A note of each base, whose IFD-type entry's offset leads to a part of the file itself; its
  // other entry holds its value in itself.
  auto pointer = [](const QByteArray& f, std::uint32_t directory, std::uint16_t tag) {
    const auto n = std::uint32_t(zotiff::readNumber(f.constData() + directory, 2, false));
    for (std::uint32_t i = 0; i < n; ++i)
      if (zotiff::readNumber(f.constData() + directory + 2 + 12 * i, 2, false) == tag)
        return std::uint32_t(
            zotiff::readNumber(f.constData() + directory + 2 + 12 * i + 8, 4, false));
    return 0u;
  };
  auto mainDirectory = [](const QByteArray& f) {
    return std::uint32_t(zotiff::readNumber(f.constData() + 4, 4, false));
  };
  struct Aim {
    const char* name;
    std::function<std::uint32_t(const QByteArray&)> at;
  };
  const std::vector<Aim> aims = {
      {"the TIFF header", [](const QByteArray&) { return 2u; }},
      {"the picture", [](const QByteArray&) { return 8u + 3u * kW; }},
      {"the main directory", mainDirectory},
      {"a value of the main directory",
       [&](const QByteArray& f) { return pointer(f, mainDirectory(f), 306); }},
      {"the EXIF block", [&](const QByteArray& f) { return pointer(f, mainDirectory(f), 34665); }},
      {"the GPS block", [&](const QByteArray& f) { return pointer(f, mainDirectory(f), 34853); }},
      {"the interoperability block",
       [&](const QByteArray& f) { return pointer(f, pointer(f, mainDirectory(f), 34665), 40965); }},
  };
  const std::uint32_t noteSize = 60;
  for (const NoteOfKind& kind : notesOfEveryBase()) {
    size_t tried = 0;
    for (const Aim& aim : aims) {
      SCOPED_TRACE(std::string(kind.name) + ", aimed at " + aim.name);
      QByteArray before = cameraFile({}, false, [&](CameraEntries& e) {
        e.main.push_back(
            {271, TIFF_ASCII,
             std::vector<std::uint64_t>(kind.make, kind.make + std::strlen(kind.make) + 1)});
        e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(noteSize, 0)});
      });
      const std::uint32_t note = onlyNoteAt(before);
      ASSERT_NE(0u, note);
      const std::uint32_t target = aim.at(before);
      ASSERT_NE(0u, target);
      // Counted from inside the note, an offset reaches only what lies behind its base.
      const std::uint32_t base = kind.base < 0 ? 0 : note + std::uint32_t(kind.base);
      if (target < base) continue;
      ++tried;
      putBytes(before, note, kind.start);
      putNoteDirectory(before, note + kind.directory,
                       {{0x0200, TIFF_SHORT, 1, 3}, {0x7001, TIFF_IFD, 1, target - base}});
      const QByteArray noteBytes = before.mid(int(note), int(noteSize));

      const QString path = dir.filePath(QStringLiteral("aimed.tif"));
      ASSERT_TRUE(writeFile(path, before));
      QString reason;
      ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
      const QByteArray after = readAll(path);
      const std::uint32_t movedTo = onlyNoteAt(after);
      ASSERT_NE(0u, movedTo);
      // What the offset leads to is the file's, not the note's, and the save writes other bytes
      // there: the offset leads past the end of the file written instead, to nothing, as it led
      // to nothing of the note's. The rest of the note stays as it was, and nothing of the file
      // comes along with it (the alpha plane is all the photo grows by, give or take the
      // padding to even places).
      const std::uint32_t field = kind.directory + 2 + 12 + 8;
      QByteArray expected = noteBytes;
      putBytes(expected, field, after.mid(int(movedTo + field), 4));
      EXPECT_EQ(expected, after.mid(int(movedTo), int(noteSize)));
      const std::uint32_t movedBase = kind.base < 0 ? 0 : movedTo + std::uint32_t(kind.base);
      EXPECT_GE(movedBase + zotiff::readNumber(after.constData() + movedTo + field, 4, false),
                std::uint64_t(after.size()));
      EXPECT_LE(after.size(), before.size() + kW * kH + 64);

      // Saved again, the same bytes.
      EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
    }
    // Each kind is aimed at the directories behind it at least.
    EXPECT_GE(tried, 3u) << kind.name;
  }
}

// Notes of each base whose entries point anywhere (inside the note, free bytes, the file's own
// structures, past the end, nowhere), drawn at random from fixed seeds: whatever each note
// turns out to be, a saved photo saved again gives the same bytes.
TEST(ZoTiffPhoto, NotesPointingAnywhereSaveTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 200;
  constexpr std::uint32_t kFree = 600;
  const std::uint16_t types[] = {TIFF_SHORT, TIFF_ASCII, TIFF_LONG, TIFF_IFD, TIFF_UNDEFINED};
  size_t saved = 0;
  for (const NoteOfKind& kind : notesOfEveryBase()) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
      SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      auto below = [&](std::uint32_t n) { return std::uint32_t(random() % n); };
      QByteArray before = cameraFile(
          {}, false,
          [&](CameraEntries& e) {
            e.main.push_back(
                {271, TIFF_ASCII,
                 std::vector<std::uint64_t>(kind.make, kind.make + std::strlen(kind.make) + 1)});
            e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(kNote, 0)});
          },
          QByteArray(int(kFree), '\x5a'));
      const std::uint32_t note = onlyNoteAt(before);
      ASSERT_NE(0u, note);
      const std::uint32_t freeAt = 8 + kW * kH * 3;
      const auto end = std::uint32_t(before.size());
      const std::uint32_t base = kind.base < 0 ? 0 : note + std::uint32_t(kind.base);
      putBytes(before, note, kind.start);
      // A place for an entry's offset to lead to, as a file offset.
      auto place = [&]() -> std::uint32_t {
        switch (below(6)) {
          case 0:
            return note + kind.directory + below(kNote - kind.directory);
          case 1:
            return freeAt + 2 * below(kFree / 2 - 8);
          case 2:
            return 2 + below(end - 2);  // anything, the file's own too
          case 3:
            return end + below(64);  // past the end
          case 4:
            return base;  // the base itself
          default:
            return note + kNote + 2 * below(8);  // just past the note
        }
      };
      // Directories in free bytes and in the note for offsets to lead to.
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t at = freeAt + 40 * std::uint32_t(k);
        putNoteDirectory(before, at,
                         {{1, TIFF_SHORT, 1, below(100)}, {2, TIFF_ASCII, 6, place() - base}});
      }
      std::vector<NoteEntry> entries;
      const std::uint32_t count = 2 + below(6);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t type = types[below(5)];
        const std::uint32_t values = type == TIFF_SHORT ? 1 + below(2) : 1 + below(12);
        std::uint32_t target = below(3) == 0 ? freeAt + 40 * below(3) : place();
        if (target < base) target = base;
        entries.push_back({0x7000 + i, type, values, below(8) == 0 ? 0 : target - base});
      }
      putNoteDirectory(before, note + kind.directory, entries, below(3) == 0 ? place() - base : 0);

      const QString path = dir.filePath(QStringLiteral("anywhere.tif"));
      ASSERT_TRUE(writeFile(path, before));
      QString reason;
      ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
      ++saved;
      EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
    }
  }
  EXPECT_EQ(150 * notesOfEveryBase().size(), saved);
}

// A Canon note named by two entries, or by two that start together, the second naming it 8 bytes
// shorter (its array of offsets then runs on past its end) or 2 bytes longer (bytes nothing
// points at), whose offsets lead into the file's header and past its end:
// written once, both entries naming the one copy, so that no offset leads into another copy of
// it once the photo is saved, and a saved photo saved again gives the same bytes.
TEST(ZoTiffPhoto, ANoteNamedByTwoEntriesIsWrittenOnceAndSavesTheSameTheSecondTime)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kOffsets = 8;
  constexpr std::uint32_t kNote = 18 + 4 * kOffsets;
  for (const int shorter : {0, 8, -2}) {
    SCOPED_TRACE("the second entry " + std::to_string(shorter) + " bytes shorter");
    std::vector<int> named;
    QByteArray before = canonPhotoOfTwoNotes(kNote, &named);
    ASSERT_EQ(2u, named.size());
    const auto note = std::uint32_t(zotiff::readNumber(before.constData() + named[0] + 8, 4, false));
    putNoteDirectory(before, note, {{0x7001, TIFF_IFD, kOffsets, note + 18}});
    std::vector<std::uint32_t> aims;
    const auto end = std::uint32_t(before.size());
    // Into the header, which any file written holds where this one does, and past the end.
    for (std::uint32_t k = 0; k < kOffsets; ++k)
      aims.push_back(k % 2 ? end + 8 * k : 2 + 2 * (k % 3));
    putBytes(before, note + 18, longs(aims));
    before.replace(named[1] + 4, 8, longs({std::uint32_t(int(kNote) - shorter), note}));

    const QString path = dir.filePath(QStringLiteral("twice.tif"));
    ASSERT_TRUE(writeFile(path, before));
    QString reason;
    ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
    const QByteArray after = readAll(path);
    const std::vector<int> namedAfter = noteEntries(after);
    ASSERT_EQ(2u, namedAfter.size());
    const auto at = std::uint32_t(zotiff::readNumber(after.constData() + namedAfter[0] + 8, 4, false));
    EXPECT_EQ(at, zotiff::readNumber(after.constData() + namedAfter[1] + 8, 4, false));
    EXPECT_EQ(std::uint32_t(int(kNote) - shorter),
              zotiff::readNumber(after.constData() + namedAfter[1] + 4, 4, false));
    // The bytes nothing points at, behind the offsets, as they were.
    if (shorter < 0) {
      EXPECT_EQ(before.mid(int(note + kNote), 2), after.mid(int(at + kNote), 2));
    }
    EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
  }
}

// A Nikon note that moves as it is (a value of it lies over its own TIFF header, so its ranges
// cannot travel apart), one of whose offsets leads 8 bytes past the file's end: it still does
// after the save, however the file grew, and not into what the file written holds there.
TEST(ZoTiffPhoto, ANoteMovedAsItIsKeepsAnOffsetPastTheEndPastTheEnd)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 64;
  constexpr std::uint32_t kBase = 10;  // its offsets count from its own TIFF header
  // Where tag 1's value lies in the saved file, counted from the file's end.
  auto pastEnd = [&](const QByteArray& file) -> std::int64_t {
    const std::uint32_t note = onlyNoteAt(file);
    const std::uint32_t directory = note + kBase + 8;
    const auto count = std::uint32_t(zotiff::readNumber(file.constData() + directory, 2, true));
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* e = file.constData() + directory + 2 + 12 * i;
      if (zotiff::readNumber(e, 2, true) == 1)
        return std::int64_t(note + kBase + zotiff::readNumber(e + 8, 4, true)) - file.size();
    }
    return -1;
  };
  QByteArray before = cameraFile({}, false, [&](CameraEntries& e) {
    e.main.push_back({271, TIFF_ASCII, {'N', 'I', 'K', 'O', 'N', 0}});
    e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(kNote, 0)});
  });
  const std::uint32_t note = onlyNoteAt(before);
  ASSERT_NE(0u, note);
  putBytes(before, note, QByteArray("Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", 18));
  const auto outside = std::uint32_t(before.size()) + 8 - (note + kBase);
  putNoteDirectory(before, note + kBase + 8,
                   {{0x0001, TIFF_SHORT, 4, outside}, {0x0007, TIFF_SRATIONAL, 2, 0}}, 0, true);
  ASSERT_EQ(8, pastEnd(before));

  const QString path = dir.filePath(QStringLiteral("outside.tif"));
  ASSERT_TRUE(writeFile(path, before));
  QString reason;
  ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
  const QByteArray after = readAll(path);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(8, pastEnd(after));
  EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
}

// What a note's walk costs does not hang on where the file ends: a sub-directory offset leading to
// what reads as a directory of 1000 entries near the file's end costs the same whether its table
// runs past the end or, the file longer (as once saved, with its alpha), lies inside it. Else the
// saved photo's walk could run out of steps where the first did not, and the note kept in place
// by the second save only would lose what the first save carried behind it.
TEST(ZoTiffPhoto, ANotesWalkCostsTheSameWhereverTheFileEnds)
{
  constexpr std::uint32_t kNoteAt = 16;
  constexpr std::uint32_t kProbes = 2;
  // Large enough that its budget holds both probes, in both byte orders.
  QByteArray note(4000, '\0');
  putNoteDirectory(note, 0, {{0x7001, TIFF_IFD, kProbes, kNoteAt + 18}});
  const std::uint32_t probed = kNoteAt + std::uint32_t(note.size()) + 6;
  putBytes(note, 18, longs(std::vector<std::uint32_t>(kProbes, probed)));
  std::vector<std::uint64_t> steps;
  for (const int behind : {100, 20000}) {
    QByteArray file(int(kNoteAt), '\0');
    file += note;
    file += QByteArray(6, '\0');
    // Counts of 1000 (0x03e8, 0xe803, ...), then entries of a type TIFF does not define.
    file += QByteArray(8, '\x03') + QByteArray(behind, '\xe8');
    const zotiff::MakerNoteLayout layout = zotiff::analyseMakerNote(
        note, kNoteAt, "Canon", false, std::uint64_t(file.size()),
        [&file](std::uint64_t at, std::uint64_t size, QByteArray* out) {
          if (at > std::uint64_t(file.size()) || size > std::uint64_t(file.size()) - at)
            return false;
          *out = file.mid(int(at), int(size));
          return true;
        });
    // Walked within its budget (it keeps its place all the same: its offsets lead to bytes it
    // read but does not carry, which are no directory).
    EXPECT_FALSE(layout.pastFileBudget);
    EXPECT_LE(layout.steps, zotiff::makerNoteSteps(std::uint64_t(note.size())));
    steps.push_back(layout.steps);
  }
  EXPECT_GT(steps[0], 3000u * kProbes);
  EXPECT_EQ(steps[0], steps[1]);
}

// A note counting from the file's start, one counting from its start and one from its own TIFF
// header, whose sub-directory offset leads to every sixth place of the file in turn (its header,
// picture, directories, values, the note itself, past its end): whatever each note turns out to
// be, a saved photo saved again gives the same bytes. An offset that a save leaves as it is (one
// leading into the file's own bytes) leads elsewhere once the photo is saved, into the values
// of a block written where the picture lay too; it must be none of the note's there either.
TEST(ZoTiffPhoto, ANoteAimedAtEachPlaceOfTheFileSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 40;
  size_t saved = 0;
  for (const NoteOfKind& kind : notesOfEveryBase()) {
    if (std::strcmp(kind.make, "Canon") != 0 && kind.base != 0 && kind.base != 10) continue;
    if (kind.base == 0 && std::strcmp(kind.make, "OLYMPUS") != 0) continue;
    QByteArray plain = cameraFile({}, false, [&](CameraEntries& e) {
      e.main.push_back(
          {271, TIFF_ASCII,
           std::vector<std::uint64_t>(kind.make, kind.make + std::strlen(kind.make) + 1)});
      e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(kNote, 0)});
    });
    const std::uint32_t note = onlyNoteAt(plain);
    ASSERT_NE(0u, note);
    const std::uint32_t base = kind.base < 0 ? 0 : note + std::uint32_t(kind.base);
    const auto end = std::uint32_t(plain.size());
    for (std::uint32_t target = std::max(base, 2u); target < end + 16; target += 6) {
      SCOPED_TRACE(std::string(kind.name) + ", aimed at " + std::to_string(target));
      QByteArray before = plain;
      putBytes(before, note, kind.start);
      putNoteDirectory(before, note + kind.directory,
                       {{0x0200, TIFF_SHORT, 1, 3}, {0x7001, TIFF_IFD, 1, target - base}});
      const QString path = dir.filePath(QStringLiteral("aimed.tif"));
      ASSERT_TRUE(writeFile(path, before));
      QString reason;
      ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
      ++saved;
      EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
    }
  }
  EXPECT_GT(saved, 800u);
}

// A Canon note whose own directory, read big-endian, counts 5 entries, the last running on past
// the note's end, and little-endian more entries than any directory holds: a directory that
// is none, told by the note's bytes alone. The note lies over the picture near the file's
// start, so that the save keeps its place and writes the EXIF block in front of it and another
// Canon note, which it moves, right behind it (or, the note further on, leaves a gap there). A
// walk that took the entry past the note's end for the picture's, which it never reads, found
// no directory; the saved photo's walk found one in the moved note's bytes, and laid the note
// out otherwise.
TEST(ZoTiffPhoto, ANoteWhoseDirectoryRunsPastItsEndSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 50;
  for (const std::uint32_t at : {282u, 290u, 300u, 330u}) {
    SCOPED_TRACE("the note at " + std::to_string(at));
    std::vector<int> named;
    QByteArray before = canonPhotoOfTwoNotes(kNote, &named);
    ASSERT_EQ(2u, named.size());
    const auto moved =
        std::uint32_t(zotiff::readNumber(before.constData() + named[0] + 8, 4, false));
    putNoteDirectory(before, moved, {{0x0001, TIFF_SHORT, 8, moved + 30}});
    putBytes(before, moved + 30, QByteArray("\x01\x00\x02\x00\x03\x00\x04\x00", 8));
    // Four SHORT entries in the note, big-endian; the fifth's bytes lie past its end.
    ASSERT_LT(at + kNote, 8u + 3u * kW * kH);
    QByteArray note(int(kNote), '\0');
    note[1] = 5;
    for (int k = 0; k < 4; ++k) {
      note[2 + 12 * k + 1] = char(k + 1);  // tag
      note[2 + 12 * k + 3] = 3;            // SHORT
      note[2 + 12 * k + 7] = 1;            // one value
    }
    putBytes(before, at, note);
    before.replace(named[1] + 8, 4, longs({at}));

    expectOpenedAndSavedTwiceTheSame(dir, before, QStringLiteral("runs_on.tif"));
  }
}

namespace {

// The layout told for the Nikon note `note` that tinyCanonPhoto laid at 62 in `file`, whose own
// ranges are `own`.
zotiff::MakerNoteLayout nikonLayoutIn(const QByteArray& file, const QByteArray& note,
                                      const zotiff::FileRanges& own = {})
{
  return zotiff::analyseMakerNote(
      note, 62, "NIKON", false, std::uint64_t(file.size()),
      [&file](std::uint64_t at, std::uint64_t size, QByteArray* out) {
        if (at > std::uint64_t(file.size()) || size > std::uint64_t(file.size()) - at)
          return false;
        *out = file.mid(int(at), int(size));
        return true;
      },
      QByteArray(), own);
}

}  // namespace

// A Canon note whose offsets count from the file's start and lead, past the sub-directory it
// carries, to bytes that hold no directory: its own bytes, the file's strip and directories, and
// past the file's end. Moved, such an offset stays as it is and leads, once the photo is saved,
// to whatever the save put there (the note's own copy, written near the file's start, among
// them), where the saved photo's walk found directories the first did not. The note keeps its
// place instead: saved again, the same bytes. And the note's own bytes are its own, though an
// entry of the file claims them as its value: its array of offsets lying there is read as the
// note's, as the saved photo's walk reads it in the note's copy, which no entry claims.
TEST(ZoTiffPhoto, ANoteLeadingToBytesItDoesNotCarrySavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The note at 62: a directory of one IFD-type entry whose 8 offsets lie behind it, aimed 60
  // bytes apart from the strip on: into the note (68), the EXIF block and main directory, a
  // sub-directory the note carries, and past the file's end.
  const std::vector<std::vector<std::uint32_t>> namings = {{52}, {52, 52}, {206, 52}, {52, 206}};
  for (const std::vector<std::uint32_t>& named : namings) {
    for (const std::uint32_t carried : {0u, 1u, 2u}) {
      SCOPED_TRACE("named " + std::to_string(named.size()) + " times, first " +
                   std::to_string(named[0]) + " bytes, " +
                   (carried == 2 ? std::string("its bytes claimed")
                                 : std::to_string(carried) + " sub-directory carried"));
      QByteArray note(52, '\0');
      putNoteDirectory(note, 0, {{0x7001, TIFF_IFD, 8, 62 + 18}});
      std::vector<std::uint32_t> aims;
      for (std::uint32_t k = 0; k < 8; ++k) aims.push_back(8 + 60 * k);
      if (carried == 2) aims[2] = 0x260080;  // far past the end
      putBytes(note, 18, longs(aims));
      QByteArray file = tinyCanonPhoto(note, named, carried == 2);
      if (carried == 1) {
        // A sub-directory in bytes nothing else names, behind the main directory.
        const auto at = std::uint32_t(file.size());
        file += QByteArray(20, '\0');
        putNoteDirectory(file, at, {{1, TIFF_SHORT, 1, 7}});
        putBytes(file, 62 + 18 + 4 * 7, longs({at}));
      }
      expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("not_carried.tif"));
    }
  }
}

// A Nikon note counting from its own TIFF header whose IFD-type entry leads past its declared
// end, to bytes behind it that hold no directory. Moved as it is, the offset would lead as far
// behind its new place, to whatever the save put there: the note keeps its place, and what its
// walk read there with it.
TEST(ZoTiffPhoto, ANoteLeadingPastItsEndToBytesItDoesNotCarrySavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kDeclared = 52;
  for (std::uint32_t behind = 0; behind < 28; behind += 2) {
    SCOPED_TRACE("aimed " + std::to_string(behind) + " bytes past its end");
    QByteArray note(int(kDeclared + 28), '\x5a');
    putBytes(note, 0, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
    putNoteDirectory(note, 18, {{0x0001, TIFF_UNDEFINED, 4, 0x30313030},
                                {0x7001, TIFF_IFD, 1, kDeclared + behind - 10}});
    const QByteArray file = tinyCanonPhoto(note, {kDeclared}, false, "NIKON");
    const zotiff::MakerNoteLayout layout =
        nikonLayoutIn(file, file.mid(62, int(kDeclared)));
    EXPECT_EQ(zotiff::MakerNoteLayout::kPinned, layout.kind);
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("past_end.tif"));
  }
}

// A Nikon note counting from its own TIFF header, kept in place: its value runs on past its end
// over the file's EXIF block into free bytes, and its IFD-type entry leads into that value where
// the EXIF block lay. The save keeps the value's free bytes in place and leaves a gap where the
// EXIF block lay; the saved photo's walk found a directory of no entries in the gap's zeros,
// could no longer tell the note's ranges apart, and moved the note as it is. A note whose walk
// reads outside it now keeps its place whenever its ranges cannot be told apart.
TEST(ZoTiffPhoto, ANoteKeptInPlaceLeadingWhereTheSaveLeavesAGapSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 60;
  constexpr std::uint32_t kBase = 62 + 10;  // its offsets count from its own TIFF header
  for (const std::uint32_t into : {2u, 6u, 10u}) {
    SCOPED_TRACE("aimed " + std::to_string(into) + " bytes into the EXIF block");
    QByteArray note(int(kNote), '\0');
    putBytes(note, 0, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
    // The value runs from the note's end over the EXIF block (18 bytes) and the BitsPerSample
    // values (6) into 40 free bytes.
    putNoteDirectory(note, 18, {{0x0001, TIFF_UNDEFINED, 4, 0x30313030},
                                {0x0085, TIFF_UNDEFINED, 18 + 6 + 40, 62 + kNote - kBase},
                                {0x7001, TIFF_IFD, 1, 62 + kNote + into - kBase}});
    const QByteArray file = tinyCanonPhoto(note, {kNote}, false, "NIKON", QByteArray(40, '\x5a'));
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("gap.tif"));
  }
}

// A Nikon note counting from its own TIFF header whose ranges cannot be told apart (a value lies
// over its own directory's entries) and whose IFD-type entry leads into the file's EXIF block,
// which its walk does not read. Moved as it is, the offset would lead as far from the note's new
// place, to bytes the saved photo's walk reads: the note keeps its place instead.
TEST(ZoTiffPhoto, ANoteMovedAsItIsLookingOutsideItselfKeepsItsPlace)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 60;
  constexpr std::uint32_t kBase = 62 + 10;
  for (const std::uint32_t into : {0u, 4u, 8u}) {
    SCOPED_TRACE("aimed " + std::to_string(into) + " bytes into the EXIF block");
    QByteArray note(int(kNote), '\0');
    putBytes(note, 0, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
    putNoteDirectory(note, 18, {{0x0001, TIFF_UNDEFINED, 4, 0x30313030},
                                {0x0002, TIFF_UNDEFINED, 8, 18 + 2 - 10},
                                {0x7001, TIFF_IFD, 1, 62 + kNote + into - kBase}});
    const QByteArray file = tinyCanonPhoto(note, {kNote}, false, "NIKON");
    const zotiff::MakerNoteLayout layout =
        nikonLayoutIn(file, note, {{0, 8}, {62 + kNote, std::uint64_t(file.size())}});
    EXPECT_EQ(zotiff::MakerNoteLayout::kPinned, layout.kind);
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("looked.tif"));
  }
}

// Two Canon notes that start together, named 206 and 52 bytes (the longer running on over the
// EXIF block and the main directory, which claims the file's bytes from 1 on as a value), as a
// fuzz run made them: the shorter's array of 8 sub-directory offsets starts at an odd place in
// it and runs on past its end, its offsets leading into the longer's bytes. Walked apart, each
// moved to a place of its own, one copy held bytes the other's offsets led to, and the saved
// photo's walks laid them out otherwise: its second save differed from its first. Notes whose
// bytes overlap keep their place, where the file holds their bytes once: the entries name the
// place they named, and a saved photo saved again gives the same bytes.
TEST(ZoTiffPhoto, NotesWhoseBytesOverlapKeepTheirPlaceAndSaveTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray note = QByteArray::fromHex(
      "010001700d00080000005b00000000000000080000004400000080000000bc070000080000003401000070010000"
      "ac0100005a5a");
  for (const bool claimed : {true, false}) {
    SCOPED_TRACE(claimed ? "the file's bytes claimed as a value" : "no bytes claimed");
    const QByteArray file = tinyCanonPhoto(note, {206, 52}, claimed);
    const QString path = dir.filePath(QStringLiteral("overlapping.tif"));
    ASSERT_TRUE(writeFile(path, file));
    QString reason;
    ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
    const QByteArray after = readAll(path);
    const std::vector<int> named = noteEntries(after);
    ASSERT_EQ(2u, named.size());
    EXPECT_EQ(62u, zotiff::readNumber(after.constData() + named[0] + 8, 4, false));
    EXPECT_EQ(62u, zotiff::readNumber(after.constData() + named[1] + 8, 4, false));
    EXPECT_EQ(note, after.mid(62, note.size()));
    expectSavedAgainTheSame(path, dir.filePath(QStringLiteral("again.tif")));
  }
}

// A Canon note whose sub-directory offset leads into the file's main directory, which its walk
// does not read, and a second Canon note behind that directory, whose own directory cannot be
// read, so that it keeps its place: the save writes the file's own blocks in front of it, where
// they fit, and leaves free space there, as likely where the main directory lay as anywhere.
// The note moved with its offset as it was; where that led to free space, the saved photo's
// walk found a directory of no entries in its zeros, carried it, and the second save aimed the
// offset at its copy. An offset that leads into the file's own bytes now leads past the end of
// the file written, where it leads to nothing of the note's as it did: whatever the save writes
// where it led, a saved photo saved again gives the same bytes.
TEST(ZoTiffPhoto, ANoteLeadingIntoTheFilesOwnBytesSavesTwiceTheSameWhereverTheSaveWritesThem)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QByteArray probe = tinyCanonPhoto(QByteArray(20, '\0'), {20, 20});
  const auto main = std::uint32_t(zotiff::readNumber(probe.constData() + 4, 4, false));
  const std::uint32_t mainEnd = main + 2 + 11 * 12 + 4;
  ASSERT_EQ(std::uint32_t(probe.size()), mainEnd);
  size_t tried = 0;
  for (std::uint32_t aim = main; aim + 2 <= mainEnd; aim += 2) {
    SCOPED_TRACE("aimed " + std::to_string(aim - main) + " bytes into the main directory");
    QByteArray note(20, '\0');
    putNoteDirectory(note, 0, {{0x7001, TIFF_IFD, 1, aim}});
    QByteArray file = tinyCanonPhoto(note, {20, 20});
    // The second entry names a note of no directory at the file's end.
    const std::vector<int> named = noteEntries(file);
    ASSERT_EQ(2u, named.size());
    file.replace(named[1] + 8, 4, longs({std::uint32_t(file.size())}));
    file += QByteArray(20, '\0');
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("into_own.tif"));
    ++tried;
  }
  EXPECT_EQ(69u, tried);
}

// Two Canon notes as fuzz runs made them, each holding an array of sub-directory offsets some of
// which lead into the file's own bytes. In the first photo the first note moves and the second,
// which cannot be read, keeps its place behind the main directory: the second save aimed the
// offset that led into the main directory at a copy of the zeros the first save left there. In
// the second the first note keeps its place and the other moved: its offset into the EXIF block
// led, once saved, into the moved note's copy, and the second save kept both notes in place.
// Once a note that keeps its place leads to nothing of its own, every note keeps its place. In
// the third two notes start together and keep their place; an offset leads into the Make value
// in front of them, free space once saved, which the saved photo's walk reads: the second save
// kept those bytes in place, and left the byte of padding in front of them 0 where the first
// save had left it 0xff.
TEST(ZoTiffPhoto, TwoCanonNotesLeadingIntoTheFilesOwnBytesSaveTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"maker_notes_one_aimed_where_the_save_leaves_free_space.tif",
                           "maker_notes_one_kept_in_place_leading_where_the_other_moves.tif",
                           "maker_notes_kept_in_place_leading_in_front_of_themselves.tif"}) {
    expectSeedSavedTwiceTheSame(dir, name);
  }
}

// A Nikon note counting from its own TIFF header, kept in place (a value of it lies over its own
// directory's entries, and its walk looks outside it) over the start of the picture, whose
// preview directory's pointer leads into the file's own bytes behind it, aimed at each even place
// of them in turn. The walk reads nothing there, but for a directory of no entries in the bytes
// of a value (a camera may keep its empty preview directory there). The save writes the file's
// own bytes elsewhere, and its directories and values behind the note. Where the zeros of a value
// landed under the pointer, the saved photo's walk found a directory of no entries the first walk
// had not found, kept it in place with the note, and the second save moved that value on. The
// save now puts bytes that read as no directory where such a pointer leads.
TEST(ZoTiffPhoto, ANoteKeptInPlaceLeadingIntoTheFilesOwnBytesSavesTwiceTheSameWhateverValueLandsThere)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 60;
  constexpr std::uint32_t kNoteAt = 8;  // over the picture
  constexpr std::uint32_t kBase = kNoteAt + 10;
  QByteArray probe = cameraFile({}, false, [](CameraEntries& e) {
    e.main.push_back({271, TIFF_ASCII, {'N', 'I', 'K', 'O', 'N', 0}});
    e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(kNote, 0)});
  });
  const std::vector<int> named = noteEntries(probe);
  ASSERT_EQ(1u, named.size());
  ASSERT_GT(onlyNoteAt(probe), kNoteAt + kNote);
  putBytes(probe, onlyNoteAt(probe), QByteArray(int(kNote), '\x5a'));
  putBytes(probe, std::uint32_t(named[0] + 8), longs({kNoteAt}));
  size_t tried = 0;
  for (std::uint32_t aim = kNoteAt + kNote; aim < kNoteAt + kNote + 600; aim += 2) {
    SCOPED_TRACE("aimed " + std::to_string(aim - kNoteAt - kNote) + " bytes past the note");
    QByteArray file = probe;
    putBytes(file, kNoteAt, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
    putNoteDirectory(file, kNoteAt + 18, {{0x0001, TIFF_UNDEFINED, 4, 0x30313030},
                                          {0x0002, TIFF_UNDEFINED, 8, 18 + 2 - 10},
                                          {0x0011, TIFF_LONG, 1, aim - kBase}});
    const zotiff::MakerNoteLayout layout = zotiff::analyseMakerNote(
        file.mid(int(kNoteAt), int(kNote)), kNoteAt, "NIKON", false, std::uint64_t(file.size()),
        [&file](std::uint64_t at, std::uint64_t size, QByteArray* out) {
          *out = file.mid(int(at), int(size));
          return at + size <= std::uint64_t(file.size());
        });
    ASSERT_EQ(zotiff::MakerNoteLayout::kPinned, layout.kind);
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("kept_leading_into_own.tif"));
    ++tried;
  }
  EXPECT_EQ(300u, tried);
  // The photo a fuzz run made, where a value of the EXIF block landed under such a pointer.
  expectSeedSavedTwiceTheSame(dir,
                              "maker_note_kept_in_place_leading_where_the_save_writes_a_value.tif");
}

// A Canon note whose offsets count from the file's start, its IFD-type entry leading to a
// directory of one entry at the very end of the file, of whose next link the file holds none to
// all four bytes. A link cut by the file's end cannot be read: the walk took the directory for
// the note's, moved the note and carried the directory behind it with the part of the link the
// file held. In the saved photo the link runs on into whatever the save wrote behind it (the
// file's own bytes), and the saved photo's walk took the directory for none of the note's, kept
// the note in place and laid the file out otherwise. A directory whose link the file does not
// hold whole is none of the note's, as one running into the file's own bytes. Also the photos
// fuzz runs found.
TEST(ZoTiffPhoto, ANoteLeadingToADirectoryWhoseLinkTheFileEndsInSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 20;
  const QByteArray link("\x00\xf2\xfd\x0d", 4);
  for (int held = 0; held <= 4; ++held) {
    SCOPED_TRACE(std::to_string(held) + " bytes of the link in the file");
    QByteArray file = tinyCanonPhoto(QByteArray(int(kNote), '\0'), {kNote});
    if (file.size() % 2) file.append('\0');
    const auto directory = std::uint32_t(file.size());
    QByteArray note(int(kNote), '\0');
    putNoteDirectory(note, 0, {{0x0001, TIFF_IFD, 1, directory}});
    putBytes(file, 62, note);
    file.append("\x01\x00", 2);
    file.append(QByteArray("\x02\x00\x03\x00\x01\x00\x00\x00\x07\x00\x00\x00", 12));
    file.append(link.left(held));
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("link_cut.tif"));
  }
  for (const char* name : {"maker_notes_leading_to_a_directory_whose_link_the_file_ends_in.tif",
                           "maker_notes_kept_in_place_leading_to_a_directory_cut_by_the_file_end.tif"}) {
    expectSeedSavedTwiceTheSame(dir, name);
  }
}

// A Nikon note counting from its own TIFF header, one of whose values begins at that header and
// lies over the note's own directory (its ranges cannot be told apart: it moves as it is), and
// another value of which lies behind it; the file may end in bytes nothing points at, which the
// save drops. Where the value over the directory ended inside the file read but past the end of
// the file written, the saved photo's walk took it for a range outside the file, left it out of
// the ranges it told apart, and carried the other value behind the note: the second save came out
// longer. A range running on past the file's end now counts as the ranges inside it do; and one
// over the note's directory stays where it is, as far into the note: aimed as far past the end
// of the file written, it would begin elsewhere, and the saved photo's walk would tell the
// note's ranges apart.
TEST(ZoTiffPhoto, ANoteMovedAsItIsWhoseValueRunsPastTheFilesEndSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 56;
  constexpr std::uint32_t kBase = 62 + 10;  // its offsets count from its own TIFF header
  struct Row {
    const char* what;
    int dropped;  // bytes nothing points at, ending the file
    int past;     // how far past the end of the file read the value ends
  };
  const Row rows[] = {
      {"inside the file read and the file written", 0, -100},
      {"inside the file read, past the end of the file written", 1000, -300},
      {"just past the end of the file read", 0, 2},
      {"past the end of the file read, inside the file written", 0, 16},
      {"past the end of both", 0, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QByteArray note(int(kNote), '\0');
    putBytes(note, 0, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
    const int size = tinyCanonPhoto(note, {kNote}, false, "NIKON").size() + row.dropped;
    putNoteDirectory(note, 18, {{0x0001, TIFF_UNDEFINED, 8, 130 - kBase},
                                {0x0007, TIFF_UNDEFINED, std::uint32_t(size + row.past) - kBase, 0}});
    QByteArray file = tinyCanonPhoto(note, {kNote}, false, "NIKON");
    file.append(QByteArray(row.dropped, '\x5a'));
    ASSERT_EQ(size, file.size());
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("value_past_end.tif"));
  }
  expectSeedSavedTwiceTheSame(
      dir, "maker_note_moved_as_it_is_its_value_running_past_the_end_once_saved.tif");
}

// Canon notes that overlap keep their place; in the photo a fuzz run found, the longer runs on
// over the file's Make value and EXIF block, and the shorter's offsets lead into them. In the
// photo read those are the file's own bytes, which no walk reads; once saved, the file's own
// directories lie elsewhere and the longer note's copy of them is the note's, which the saved
// photo's walk read: it kept other bytes in place, and the second save came out 333 bytes
// shorter. The bytes of notes that overlap are theirs in the photo read too. Walked there, the
// file's main directory (an IFD-type entry of the shorter note aimed at it, at its EXIF block or
// between its entries) leads on to what the notes hold already, which is not counted again
// against what a save may keep: the save does not refuse such a photo.
TEST(ZoTiffPhoto, NotesOverlappingTheFilesOwnDirectoriesSaveTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 52;
  const QByteArray probe = tinyCanonPhoto(QByteArray(int(kNote), '\0'), {kNote, kNote});
  const auto longer = std::uint32_t(probe.size()) - 62;  // over everything behind the notes
  const auto exif = std::uint32_t(62 + kNote);
  const auto main = std::uint32_t(zotiff::readNumber(probe.constData() + 4, 4, false));
  for (const std::uint32_t aim : {exif, main, main + 14}) {
    SCOPED_TRACE("aimed at " + std::to_string(aim));
    QByteArray note(int(kNote), '\0');
    putNoteDirectory(note, 0, {{0x0001, TIFF_IFD, 1, aim}});
    const QByteArray file = tinyCanonPhoto(note, {kNote, longer});
    ASSERT_EQ(probe.size(), file.size());
    expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("overlapping.tif"));
  }
  expectSeedSavedTwiceTheSame(dir,
                              "maker_notes_overlapping_over_the_files_own_directories.tif");
}
