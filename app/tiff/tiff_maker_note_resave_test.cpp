// Maker notes whose offsets lead into the file's own structures, or anywhere at all: a note
// never takes what is the file's for its own, and whatever each note turns out to be, a saved
// photo saved again gives the same bytes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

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
      // What the offset leads to is the file's, not the note's: it stays as it is, and nothing
      // of the file comes along with the note (the alpha plane is all the photo grows by, give
      // or take the padding to even places).
      EXPECT_EQ(noteBytes, after.mid(int(movedTo), int(noteSize)));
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
