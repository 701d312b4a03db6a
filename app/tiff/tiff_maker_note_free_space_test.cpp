// Maker notes that keep their place and lead to, or lie by, the file's own bytes: the save writes
// those bytes elsewhere and free space (bytes of all ones) or other values where they lay, and
// the saved photo's walk of the note must find there what the first walk found, so that a saved
// photo saved again gives the same bytes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiff_resave_support.h"
#include "tiff_test_bytes.h"

using namespace zotifftest;

namespace {

// The photos here are tinyCanonPhoto's: the note at 62, named for 52 bytes (its bytes may run on
// past those, bytes nothing names), and 20 free bytes in front of the main directory.
constexpr std::uint32_t kNoteAt = 62;
constexpr std::uint32_t kFree = 20;

// Where tinyCanonPhoto puts the EXIF block, the BitsPerSample values, the free bytes and the main
// directory, for a note of `bytes` bytes named once.
struct Places {
  std::uint32_t exif, bits, free, main;
};
Places placesFor(std::uint32_t bytes)
{
  const std::uint32_t exif = kNoteAt + bytes + bytes % 2;
  return {exif, exif + 18, exif + 24, exif + 24 + kFree};
}

// A note of `size` bytes of the kind `make` names: Canon's directory at its start, offsets
// counting from the file's start; Nikon's behind its own TIFF header at 10 in it, offsets counting
// from that header (at 72 in the file). The values of `entries` are file offsets, made the
// kind's here.
QByteArray noteOf(const char* make, std::uint32_t size, std::vector<NoteEntry> entries)
{
  QByteArray note(int(size), '\0');
  const bool nikon = std::string(make) == "NIKON";
  if (!nikon) {
    putNoteDirectory(note, 0, entries);
    return note;
  }
  putBytes(note, 0, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
  for (NoteEntry& e : entries) e[3] -= kNoteAt + 10;
  putNoteDirectory(note, 18, entries);
  return note;
}

// A directory of one SHORT entry and no next link: 14 bytes.
QByteArray oneEntryDirectory()
{
  QByteArray table(18, '\0');
  putNoteDirectory(table, 0, {{0x0001, TIFF_SHORT, 1, 7}});
  return table.left(14);
}

}  // namespace

// A sub-directory offset of a note leading to a directory in the note's own last bytes, or in
// bytes nothing names behind it, whose next link lies in the file's own bytes (the EXIF block),
// all of it or half of it: the directory is none of the note's, which keeps its place, and so
// does the directory another offset of it leads to further on, in bytes nothing else names. The
// save writes the EXIF block in front of the note and leaves free space behind the directory;
// the saved photo's walk read a link of all ones there, took the directory for the note's, and
// moved the note: its second save differed from its first. And the photo the fuzz target found
// so (the link lay in an entry's value there).
TEST(ZoTiffPhoto, ADirectoryWhoseLinkLiesInTheFilesOwnBytesIsNoneOnceSavedEither)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 52;
  for (const char* make : {"Canon", "NIKON"}) {
    const bool nikon = std::string(make) == "NIKON";
    // How many bytes nothing names lie behind the note: none (the directory is the note's last
    // 14 bytes), 14 (the directory), 16 (the directory, then half its link).
    for (const std::uint32_t behind : {0u, 14u, 16u}) {
      SCOPED_TRACE(std::string(make) + ", " + std::to_string(behind) + " bytes behind the note");
      const std::uint32_t bytes = kNote + behind;
      const Places at = placesFor(bytes);
      const std::uint32_t table = behind ? kNoteAt + kNote : kNoteAt + kNote - 14;
      const std::vector<NoteEntry> entries = {
          nikon ? NoteEntry{0x0011, TIFF_LONG, 1, table} : NoteEntry{0x0001, TIFF_IFD, 1, table},
          nikon ? NoteEntry{0x0e10, TIFF_LONG, 1, at.free}
                : NoteEntry{0x0002, TIFF_IFD, 1, at.free}};
      QByteArray note = noteOf(make, bytes, entries);
      putBytes(note, table - kNoteAt, oneEntryDirectory());
      QByteArray free(int(kFree), '\0');
      putBytes(free, 0, oneEntryDirectory());
      const QByteArray file = tinyCanonPhoto(note, {kNote}, false, make, free);
      expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("link_in_own.tif"));
    }
  }
  expectSeedSavedTwiceTheSame(dir,
                              "maker_note_kept_in_place_its_directory_linking_into_a_value.tif");
}

// A note that keeps its place (an offset of it leads to free bytes holding no directory) whose
// array of sub-directory offsets (Canon) or block holding a sub-directory (Nikon) lies in the
// file's own bytes: the picture, the Make value running on into the note, the EXIF block, the
// BitsPerSample values running on into free bytes, the main directory. That array or block is
// none of the note's; once saved, the save writes other bytes there (free space among them),
// and the saved photo's walk must lay the note out as the first did.
TEST(ZoTiffPhoto, AnArrayOrBlockOfANoteKeptInPlaceLyingInTheFilesOwnBytesSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 52;
  const Places at = placesFor(kNote);
  for (const char* make : {"Canon", "NIKON"}) {
    const bool nikon = std::string(make) == "NIKON";
    for (const std::uint32_t array :
         {8u, 56u, at.exif, at.exif + 6, at.bits, at.main, at.main + 6, at.main + 100}) {
      // A Nikon note's offsets count from its header at 72: none leads in front of it.
      if (nikon && array < kNoteAt + 10) continue;
      SCOPED_TRACE(std::string(make) + ", lying at " + std::to_string(array));
      const std::vector<NoteEntry> entries = {nikon ? NoteEntry{0x0011, TIFF_LONG, 1, at.free}
                                                    : NoteEntry{0x0001, TIFF_IFD, 1, at.free},
                                              nikon ? NoteEntry{0x0e10, TIFF_UNDEFINED, 32, array}
                                                    : NoteEntry{0x7001, TIFF_IFD, 8, array}};
      const QByteArray note = noteOf(make, kNote, entries);
      const QByteArray file =
          tinyCanonPhoto(note, {kNote}, false, make, QByteArray(int(kFree), '\x5a'));
      expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("array_in_own.tif"));
    }
  }
}

// A sub-directory offset leading to a note's last byte, so that the entry count it leads to is
// that byte and the first behind the note: the EXIF block (the file's own bytes, which the save
// writes elsewhere, leaving free space there), or bytes nothing names, of all ones (as free
// space reads) or not; the note's last byte of all ones too or not; the note kept in place for
// another offset or not. Whatever the row, the saved photo's walk finds what the first did.
TEST(ZoTiffPhoto, AnEntryCountAcrossTheNotesLastByteSavesTwiceTheSame)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::uint32_t kNote = 52;
  for (const char* make : {"Canon", "NIKON"}) {
    const bool nikon = std::string(make) == "NIKON";
    for (const char last : {'\xff', '\0'}) {
      for (const int behind : {0, 0xff, 0x5a}) {  // 0: the EXIF block
        for (const bool pinned : {false, true}) {
          SCOPED_TRACE(std::string(make) + ", last byte " + std::to_string(std::uint8_t(last)) +
                       ", behind " + std::to_string(behind) + (pinned ? ", kept in place" : ""));
          const std::uint32_t bytes = behind ? kNote + 8 : kNote;
          const Places at = placesFor(bytes);
          std::vector<NoteEntry> entries = {nikon ? NoteEntry{0x0011, TIFF_LONG, 1, 0}
                                                  : NoteEntry{0x0002, TIFF_IFD, 1, 0}};
          entries[0][3] = kNoteAt + kNote - 1;
          if (pinned)
            entries.push_back(nikon ? NoteEntry{0x0e10, TIFF_LONG, 1, at.free}
                                    : NoteEntry{0x0003, TIFF_IFD, 1, at.free});
          QByteArray note = noteOf(make, bytes, entries);
          note[int(kNote) - 1] = last;
          for (std::uint32_t k = kNote; k < bytes; ++k) note[int(k)] = char(behind);
          const QByteArray file =
              tinyCanonPhoto(note, {kNote}, false, make, QByteArray(int(kFree), '\x5a'));
          expectOpenedAndSavedTwiceTheSame(dir, file, QStringLiteral("across_last.tif"));
        }
      }
    }
  }
}
