// Maker notes whose entries point anywhere: every range they point at travels as a piece of its
// own, read back value by value by the tests' own walk of the note (zoWalkNoteEntries), and no
// note costs the saved photo more than its size.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "maker_note.h"
#include "stored_directories.h"
#include "tiff_file.h"
#include "tiff_listings.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"
#include "tiff_types.h"

using namespace zotifftest;

namespace {

// Where a crafted photo holds its note, the free bytes (nothing points at them but the note)
// between its pixels and its directories, and those behind its end, which the file ends with.
struct NotePlaces {
  std::uint32_t note;
  std::uint32_t freeAt;
  std::uint32_t behindAt;
  std::uint32_t end;
};

// The camera-info block of a Ricoh Caplio RR1's note, as the camera writes it: 226 bytes, the
// text "[Ricoh Camera Info]\0", then a big-endian directory of 12 entries whose offsets count
// from the block's first byte: two dates and two rationals behind the directory, from 0xaa on.
QByteArray ricohCameraInfo()
{
  QByteArray block(226, '\0');
  putBytes(block, 0, QByteArray("[Ricoh Camera Info]\0", 20));
  putNoteDirectory(block, 20,
                   {{0x0001, TIFF_UNDEFINED, 4, 0x30313030},
                    {0x0002, TIFF_SHORT, 1, 7},
                    {0x0003, TIFF_LONG, 1, 0x1234},
                    {0x0004, TIFF_ASCII, 20, 0xaa},
                    {0x0005, TIFF_ASCII, 20, 0xbe},
                    {0x0006, TIFF_UNDEFINED, 4, 0x01020304},
                    {0x0007, TIFF_LONG, 1, 99},
                    {0x0008, TIFF_SHORT, 1, 2},
                    {0x0009, TIFF_SHORT, 1, 3},
                    {0x000a, TIFF_RATIONAL, 1, 0xd2},
                    {0x000b, TIFF_RATIONAL, 1, 0xda},
                    {0x000c, TIFF_LONG, 1, 5}},
                   0, true);
  putBytes(block, 0xaa, QByteArray("2001:10:23 00:00:00\0", 20));
  putBytes(block, 0xbe, QByteArray("2001:11:02 12:30:00\0", 20));
  auto bigLongs = [](std::uint32_t a, std::uint32_t b) {
    QByteArray bytes(8, '\0');
    zotiff::writeNumber(reinterpret_cast<std::uint8_t*>(bytes.data()), a, 4, true);
    zotiff::writeNumber(reinterpret_cast<std::uint8_t*>(bytes.data()) + 4, b, 4, true);
    return bytes;
  };
  putBytes(block, 0xd2, bigLongs(749, 10000));
  putBytes(block, 0xda, bigLongs(3939, 10000));
  return block;
}

// A photo of `make` (and `model`, when given) whose EXIF block holds a note of `noteSize` bytes,
// `freeSize` free bytes between its pixels and directories and `behindSize` behind its end:
// `fill` writes the note and what it points at.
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
  // Listing lines that tell the note's place: exiftool's, and exiv2's of a pointer's value or
  // of a block holding offsets, which it lists as numbers.
  std::vector<std::string> changedLines = {};
  // More on the photo as built (e.g. its walk counted), given its bytes and places.
  std::function<void(const QByteArray&, const NotePlaces&)> more = nullptr;
  const char* model = nullptr;  // IFD0 Model
  // For a note keeping its place whose offsets lead outside it only to bytes nothing else in
  // the file holds: how many entries the walk lists, each to read as before after a save.
  size_t keepsWhatItPointsAt = 0;
};

QByteArray craftedNotePhoto(const CraftedNote& c, NotePlaces* places)
{
  QByteArray bytes = cameraFile(
      {}, false,
      [&](CameraEntries& e) {
        std::vector<std::uint64_t> text(c.make, c.make + std::strlen(c.make) + 1);
        e.main.push_back({271, TIFF_ASCII, text});
        if (c.model)
          e.main.push_back({272, TIFF_ASCII, std::vector<std::uint64_t>(
                                                 c.model, c.model + std::strlen(c.model) + 1)});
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
                                      const char* make, std::uint32_t noteSize,
                                      const char* model = "")
{
  return zotiff::analyseMakerNote(
      bytes.mid(int(p.note), int(noteSize)), p.note, make, false, std::uint64_t(bytes.size()),
      [&bytes](std::uint64_t at, std::uint64_t size, QByteArray* out) {
        if (at > std::uint64_t(bytes.size()) || size > std::uint64_t(bytes.size()) - at)
          return false;
        *out = bytes.mid(int(at), int(size));
        return true;
      },
      model);
}

// `listing` without its lines that hold one of `dropped`, and exiftool's guess at how far a
// note's offsets are off ("fix by 4140?") without its number: it counts from where the note's
// values lie to its directory's end, which changes when values lying apart from the note travel
// with it as pieces of their own.
std::string listed(const std::string& listing, const std::vector<std::string>& dropped)
{
  std::string kept;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = std::min(listing.find('\n', start), listing.size());
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (std::any_of(dropped.begin(), dropped.end(),
                    [&](const std::string& d) { return line.find(d) != std::string::npos; }))
      continue;
    const size_t guess = line.find("(fix by ");
    if (guess != std::string::npos) line = line.substr(0, guess) + "(fix by ...)";
    kept += line + "\n";
  }
  return kept;
}

// Makes the note's entry state `size` bytes, fewer than the crafted photo holds for it: the rest
// lies behind the note as padding.
void declareNoteSize(QByteArray& file, std::uint32_t size)
{
  const std::vector<int> entries = noteEntries(file);
  if (entries.size() == 1) file.replace(entries[0] + 4, 4, longs({size}));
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
  // A Ricoh note of the Caplio RR1: its camera info, a block at tag 0x2001, holds a big-endian
  // directory 20 bytes on that counts from the block's first byte.
  const ZoNoteShape ricohRr1{8, -1, false, {{0x2001, 20}}, true, true};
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
       fromFile, false, 3, {"is out of bounds: Offset"}},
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
       3,
       {"Olympus.Equipment"}},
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
      // Ricoh's Caplio RR1 counts its camera info's offsets from the block's own first byte:
      // moved whole, in the note or as a piece of its own, the block keeps them as they are.
      {"a Ricoh Caplio RR1 note whose camera info counts its offsets from the block",
       "RICOH",
       320,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Ricoh\0\0\0", 8));
         putNoteDirectory(f, p.note + 8,
                          {{0x0001, TIFF_ASCII, text(one), p.note + 40},
                           {0x2001, TIFF_UNDEFINED, 226, p.note + 90}});
         putBytes(f, p.note + 40, one);
         putBytes(f, p.note + 90, ricohCameraInfo());
       },
       ricohRr1,
       false,
       14,
       {},
       nullptr,
       "Caplio RR1"},
      {"a Ricoh Caplio RR1 note whose camera info lies in front of it, at an odd place",
       "RICOH",
       100,
       600,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("Ricoh\0\0\0", 8));
         putNoteDirectory(f, p.note + 8, {{0x2001, TIFF_UNDEFINED, 226, p.freeAt + 101}});
         putBytes(f, p.freeAt + 101, ricohCameraInfo());
       },
       ricohRr1,
       false,
       13,
       {},
       nullptr,
       "Caplio RR1"},
      // A pointer is a pointer whether or not something lies at its end: a sub-directory of no
      // entries moves with the note, also one lying in the padding just past the note's end.
      {"a Nikon E995 note without a header whose scan directory has no entries",
       "NIKON",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x0001, TIFF_UNDEFINED, 4, 0x30303130},
                           {0x0003, TIFF_ASCII, 6, p.note + 50},
                           {0x0e10, TIFF_LONG, 1, p.note + 80}});
         putBytes(f, p.note + 50, QByteArray("COLOR\0", 6));
         putNoteDirectory(f, p.note + 80, {});
       },
       {0, -1, false, {{0x0011, 0}, {0x0e10, 0}}, false},
       false,
       3,
       {"Nikon3.ScanIFD"},
       [](const QByteArray& bytes, const NotePlaces& p) {
         // The pointer moves with the note.
         const zotiff::MakerNoteLayout layout = craftedLayout(bytes, p, "NIKON", 100, "E995");
         EXPECT_EQ(zotiff::MakerNoteLayout::kFileRelative, layout.kind);
         const std::uint32_t pointer = 2 + 2 * 12 + 8;
         EXPECT_TRUE(std::any_of(layout.offsetFields.begin(), layout.offsetFields.end(),
                                 [&](const zotiff::MakerNoteOffset& o) { return o.at == pointer; }));
       },
       "E995"},
      {"a Nikon COOLPIX P6000 note whose empty scan directory lies in padding past its end",
       "NIKON CORPORATION",
       120,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         constexpr std::uint32_t kDeclared = 120 - 12;
         putBytes(f, p.note, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
         putNoteDirectory(f, p.note + 18,
                          {{0x0001, TIFF_UNDEFINED, 4, 0x30313230},
                           {0x0004, TIFF_ASCII, 8, 60 - 10},
                           {0x0e10, TIFF_LONG, 1, kDeclared + 4 - 10}});
         putBytes(f, p.note + 60, QByteArray("NORMAL \0", 8));
         putBytes(f, p.note + kDeclared, QByteArray(12, '\0'));
         declareNoteSize(f, kDeclared);
       },
       {18, 10, false, {{0x0011, 0}, {0x0e10, 0}}, false},
       false,
       3,
       {},
       [](const QByteArray& bytes, const NotePlaces& p) {
         // The empty directory travels with the note, the padding in front of it too, so that
         // its pointer still leads to it.
         const zotiff::MakerNoteLayout layout =
             craftedLayout(bytes, p, "NIKON CORPORATION", 120 - 12, "COOLPIX P6000");
         EXPECT_EQ(zotiff::MakerNoteLayout::kMovable, layout.kind);
         const QByteArray& carried = layout.carried;
         ASSERT_GE(carried.size(), 18 + 2 + 3 * 12);
         const auto pointer = std::uint32_t(
             zotiff::readNumber(carried.constData() + 18 + 2 + 2 * 12 + 8, 4, false));
         ASSERT_LE(10 + pointer + 6, std::uint32_t(carried.size()));
         EXPECT_EQ(QByteArray(6, '\0'), carried.mid(int(10 + pointer), 6));
       },
       "COOLPIX P6000"},
      // A Nikon D3 whose photo was edited holds its empty preview directory in the bytes of an
      // EXIF value (there, MaxApertureValue's): the directory is the note's all the same.
      {"a Nikon note whose empty preview directory lies in the bytes of a GPS value",
       "NIKON CORPORATION",
       100,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         // GPSLongitude 0/1 ...: an entry count of 0, and a next link past the file's end.
         const int longitude = subEntryAt(f, TIFFTAG_GPSIFD, 4);
         const auto at =
             std::uint32_t(zotiff::readNumber(f.constData() + longitude + 8, 4, false));
         putBytes(f, p.note, QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18));
         putNoteDirectory(f, p.note + 18,
                          {{0x0001, TIFF_UNDEFINED, 4, 0x30313230},
                           {0x0011, TIFF_LONG, 1, at - (p.note + 10)}});
       },
       {18, 10, false, {{0x0011, 0}, {0x0e10, 0}}, false},
       false,
       3,
       {"Exif.Nikon3.Preview "}},
      // Sony's DSLR-A100 keeps a Minolta-style directory inside its note, led to by 0xb028.
      {"a Sony DSLR-A100 note whose 0xb028 leads to a Minolta-style directory",
       "SONY",
       600,
       0,
       0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("SONY DSC \0\0\0", 12));
         putNoteDirectory(f, p.note + 12,
                          {{0xb020, TIFF_ASCII, 16, p.note + 60},
                           {0xb028, TIFF_LONG, 1, p.note + 80},
                           {0xb029, TIFF_LONG, 1, 3}});
         putBytes(f, p.note + 60, QByteArray("Standard").leftJustified(16, '\0'));
         putNoteDirectory(f, p.note + 80,
                          {{0x0000, TIFF_UNDEFINED, 4, 0x30544c4d},  // "MLT0"
                           {0x0010, TIFF_UNDEFINED, 256, p.note + 160},
                           {0x0040, TIFF_LONG, 1, 1234567},
                           {0x0100, TIFF_LONG, 1, 2},
                           {0x0104, TIFF_SRATIONAL, 1, p.note + 420}});
         QByteArray info(256, '\0');
         for (int i = 0; i < info.size(); ++i) info[i] = char(i * 37 + 11);
         putBytes(f, p.note + 160, info);
         putBytes(f, p.note + 420, longs({std::uint32_t(-2), 3}));
       },
       {12, -1, false, {{0xb028, 0}}, false},
       false,
       8,
       {"Sony1.MinoltaMakerNote"},
       nullptr,
       "DSLR-A100"},
      // Only Canon's notes end with a footer recording their place: in a Sony note the same
      // bytes are a value, kept as they are.
      {"a Sony note whose last value starts with a TIFF-like footer", "SONY", 100, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putBytes(f, p.note, QByteArray("SONY DSC \0\0\0", 12));
         putNoteDirectory(f, p.note + 12,
                          {{0x7701, TIFF_ASCII, text(two), p.note + 44},
                           {0x7702, TIFF_UNDEFINED, 8, p.note + 92}});
         putBytes(f, p.note + 44, two);
         putBytes(f, p.note + 92, QByteArray("II*\0", 4) + longs({p.note}));
       },
       {12, -1, false, {}, false}, false, 2},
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
      {"a Canon note whose value lies over another entry's array of sub-directory offsets",
       "Canon", 120, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x0002, TIFF_UNDEFINED, 8, p.note + 50},
                           {0x7001, TIFF_IFD, 2, p.note + 50}});
         putBytes(f, p.note + 50, longs({p.note + 60, p.note + 80}));
         putNoteDirectory(f, p.note + 60, {{1, TIFF_SHORT, 1, 7}});
         putNoteDirectory(f, p.note + 80, {{1, TIFF_SHORT, 1, 9}});
       },
       fromFile, true, 0},
      {"a Canon note kept in place by a value over its offsets, a text and a sub-directory "
       "in free bytes",
       "Canon", 120, 200, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note,
                          {{0x0002, TIFF_UNDEFINED, 8, p.note + 62},
                           {0x7001, TIFF_IFD, 2, p.note + 62},
                           {0x7702, TIFF_ASCII, text(one), p.freeAt + 10},
                           {0x7703, TIFF_IFD, 1, p.freeAt + 60}});
         putBytes(f, p.note + 62, longs({p.note + 70, p.note + 90}));
         putNoteDirectory(f, p.note + 70, {{1, TIFF_SHORT, 1, 7}});
         putNoteDirectory(f, p.note + 90, {{1, TIFF_SHORT, 1, 9}});
         putBytes(f, p.freeAt + 10, one);
         putNoteDirectory(f, p.freeAt + 60, {{1, TIFF_ASCII, text(two), p.freeAt + 100}});
         putBytes(f, p.freeAt + 100, two);
       },
       fromFile, true, 0, {}, nullptr, nullptr, 7},
      {"a Canon note whose value lies over its directory's next link", "Canon", 80, 0, 0,
       [&](QByteArray& f, const NotePlaces& p) {
         putNoteDirectory(f, p.note, {{0x0002, TIFF_UNDEFINED, 8, p.note + 14}}, p.note + 40);
         putNoteDirectory(f, p.note + 40, {{1, TIFF_SHORT, 1, 5}});
       },
       fromFile, true, 0},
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
  const bool exiv2 = zoHaveTool("exiv2");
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
    // exiftool's listing with its warnings, so that a save adds none, and exiv2's.
    const std::string exifBefore =
        exiftool ? listed(zoExiftoolListing(path, c.changedLines, "-a -G1 -s", true), {}) : "";
    const std::string exiv2Before = exiv2 ? listed(zoExiv2Listing(path), c.changedLines) : "";

    QString reason;
    ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
    const QByteArray after = readAll(path);
    const std::uint32_t movedTo = onlyNoteAt(after);
    ASSERT_NE(0u, movedTo);
    if (c.pinned) {
      // Kept whole where it was, its bytes as they were.
      EXPECT_EQ(places.note, movedTo);
      EXPECT_EQ(before.mid(int(places.note), int(c.noteSize)),
                after.mid(int(movedTo), int(c.noteSize)));
      if (c.keepsWhatItPointsAt) {
        // What its offsets lead to outside it lies where it lay: every value reads as before.
        const std::vector<ZoWalkedEntry> walkedAfter = zoWalkNoteEntries(after, c.shape);
        ASSERT_EQ(c.keepsWhatItPointsAt, walked.size());
        ASSERT_EQ(walked.size(), walkedAfter.size());
        for (size_t i = 0; i < walked.size(); ++i) {
          SCOPED_TRACE(walked[i].where + " " + std::to_string(walked[i].tag));
          EXPECT_EQ(walked[i].pointer, walkedAfter[i].pointer);
          EXPECT_EQ(walked[i].values, walkedAfter[i].values);
        }
      }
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
      EXPECT_EQ(exifBefore,
                listed(zoExiftoolListing(path, c.changedLines, "-a -G1 -s", true), {}));
    }
    if (exiv2) {
      EXPECT_EQ(exiv2Before, listed(zoExiv2Listing(path), c.changedLines));
    }
    // No larger than the picture with its alpha, the metadata without the free bytes, and one
    // strip (what a note keeping its place may leave in front of it).
    const int strip = kW * kH * 4;
    EXPECT_LE(after.size(), before.size() - int(c.freeSize + c.behindSize) + 2 * strip);

    // Saved again, the same bytes.
    EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
  }
}

// The few cameras whose blocks count from themselves are told by their Model's first words, so
// that a model whose name runs on (the RR10 after the RR1) is not taken for one of them.
TEST(ZoTiffPhoto, MakerNoteBlocksCountFromThemselvesOnlyForTheirOwnModel)
{
  const zotiff::SubDirectoryTag ricoh{0x2001, 20, true, "Caplio RR1"};
  const std::pair<QByteArray, bool> cases[] = {
      {QByteArray("Caplio RR1"), true},        {QByteArray("Caplio RR1\0", 11), true},
      {QByteArray("CAPLIO RR1 "), true},       {QByteArray("Caplio RR10"), false},
      {QByteArray("Caplio RR30\0", 12), false}, {QByteArray("Caplio"), false},
      {QByteArray(), false},
  };
  for (const auto& [model, fromBlock] : cases)
    EXPECT_EQ(fromBlock, zotiff::offsetsFromBlock(ricoh, model)) << model.toStdString();
  EXPECT_FALSE(zotiff::offsetsFromBlock({0x2001, 20, true}, QByteArray("Caplio RR1")));
}

// A photo whose EXIF block holds `entries` MakerNote entries that all name one Canon note, the
// k-th `shrink` * k bytes shorter than the first: the note's one IFD-type entry holds `offsets`
// sub-directory offsets, a probe each, aimed into the picture or, `atDirectory`, all at one
// directory of 1000 entries in free bytes behind it. `note` gets where the note lies.
QByteArray noteNamedManyTimes(int entries, std::uint32_t offsets, std::uint32_t shrink,
                              bool atDirectory, std::uint32_t* note)
{
  const std::uint32_t size = 18 + 4 * offsets;
  const std::uint32_t directory = 8 + kW * kH * 3 + 1;
  QByteArray free(1 + 2 + 12 * 1000 + 4, '\0');
  std::vector<NoteEntry> many;
  for (std::uint32_t i = 0; i < 1000; ++i) many.push_back({i + 1, TIFF_SHORT, 1, i});
  putNoteDirectory(free, 1, many);
  QByteArray bytes = cameraFile(
      {}, false,
      [&](CameraEntries& e) {
        e.main.push_back({271, TIFF_ASCII, {'C', 'a', 'n', 'o', 'n', 0}});
        e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(size, 0)});
        for (int k = 1; k < entries; ++k)
          e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(8, 0)});
      },
      free);
  const std::vector<int> named = noteEntries(bytes);
  if (named.size() != size_t(entries)) return QByteArray();
  *note = std::uint32_t(zotiff::readNumber(bytes.constData() + named[0] + 8, 4, false));
  putNoteDirectory(bytes, *note, {{0x7001, TIFF_IFD, offsets, *note + 18}});
  std::vector<std::uint32_t> aims;
  for (std::uint32_t k = 0; k < offsets; ++k)
    aims.push_back(atDirectory ? directory : 8 + (3 * k) % (kW * kH * 3 - 2));
  putBytes(bytes, *note + 18, longs(aims));
  for (int k = 0; k < entries; ++k) {
    auto* entry = reinterpret_cast<std::uint8_t*>(bytes.data()) + named[size_t(k)];
    zotiff::writeNumber(entry + 4, size - shrink * std::uint32_t(k), 4, false);
    zotiff::writeNumber(entry + 8, *note, 4, false);
  }
  return bytes;
}

TEST(ZoTiffPhoto, ANoteNamedManyTimesIsWalkedWithinOneBudgetOfTheFileFromMemory)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr int kEntries = 100;
  constexpr std::uint32_t kOffsets = 60;
  struct Row {
    const char* name;
    std::uint32_t shrink;  // each entry names the note this many bytes shorter than the last
    bool atDirectory;      // its offsets lead to a directory of 1000 entries, 3000 steps a look
  };
  for (const Row& row :
       {Row{"the same note named by every entry, probing the picture", 0, false},
        Row{"notes that start together, each shorter than the last, probing a large directory",
            2, true}}) {
    SCOPED_TRACE(row.name);
    std::uint32_t note = 0;
    const QByteArray bytes =
        noteNamedManyTimes(kEntries, kOffsets, row.shrink, row.atDirectory, &note);
    ASSERT_FALSE(bytes.isEmpty());
    const auto fileSize = std::uint64_t(bytes.size());

    // Read as the photo reads it, each read of the file counted.
    std::uint64_t reads = 0;
    const zotiff::StoredReader reader(
        [&](std::uint64_t at, void* data, std::uint64_t size) {
          ++reads;
          std::memcpy(data, bytes.constData() + at, size);
          return true;
        },
        fileSize, zotiff::TiffFormat{});
    std::set<std::uint64_t> seen;
    std::uint64_t kept = 2 * fileSize;
    zotiff::StoredTree tree;
    QString reason;
    ASSERT_TRUE(reader.readTree(reader.firstDirectory(), zotiff::kMainBlock, &seen, &kept, &tree,
                                &reason))
        << reason.toStdString();
    // The steps of each walk, counted once for the entries that share its layout.
    std::uint64_t steps = 0;
    int notes = 0;
    std::set<const zotiff::MakerNoteLayout*> walks;
    for (const zotiff::StoredDirectory& d : tree.directories) {
      for (const zotiff::StoredEntry& e : d.entries) {
        if (e.tag != 37500) continue;
        ++notes;
        if (walks.insert(&e.note()).second) steps += e.note().steps;
        // Walked once, it moves: its offsets are told apart within its own budget.
        if (row.shrink == 0) {
          EXPECT_EQ(zotiff::MakerNoteLayout::kFileRelative, e.note().kind);
        }
      }
    }
    ASSERT_EQ(kEntries, notes);
    // Each walk of a note probing the large directory goes to its own budget: 100 of them
    // would take some 7 times the file's. The notes lie over one another: together they cover
    // the bytes of the first.
    const std::uint32_t noteBytes = 18 + 4 * kOffsets;
    EXPECT_LE(steps, zotiff::makerNoteFileSteps(noteBytes));
    EXPECT_LE(zotiff::makerNoteFileSteps(noteBytes), zotiff::makerNoteFileSteps(fileSize));
    EXPECT_GE(steps, kOffsets);
    // The directories and their values a read each; the note's probes (6,000 of them, walked
    // afresh by each entry) none of their own.
    EXPECT_LE(reads, 4u * kEntries + 64u);

    // Opened and saved; saved again, the same bytes. Past the budget every note keeps its
    // place, and the large directory their offsets lead to, in free bytes, keeps its own: the
    // second save walks them as the first did.
    const QString path = dir.filePath(QStringLiteral("named.tif"));
    ASSERT_TRUE(writeFile(path, bytes));
    ASSERT_TRUE(openAndSave(path, path, &reason)) << reason.toStdString();
    const QByteArray after = readAll(path);
    EXPECT_EQ(size_t(kEntries), noteEntries(after).size());
    // Saved again, the same bytes.
    EXPECT_EQ("", resavedDifference(path, dir.filePath(QStringLiteral("again.tif"))));
    if (row.atDirectory) {
      // Its table, as far as the walks read it: its next link they never reach, and the save
      // keeps no zeros for it.
      const std::uint32_t directory = 8 + kW * kH * 3 + 1;
      const int directoryBytes = 2 + 12 * 1000;
      for (const int entry : noteEntries(after))
        EXPECT_EQ(note, zotiff::readNumber(after.constData() + entry + 8, 4, false));
      EXPECT_EQ(bytes.mid(int(directory), directoryBytes), after.mid(int(directory), directoryBytes));
    }
  }
}

// Whatever the save puts in front of a region it keeps in place (a maker note at its old place),
// the bytes it leaves free there hold 0xff, read as no directory in either byte order, the one
// byte of padding an even place leaves behind a value of odd size too: a note kept in place whose
// offset leads there finds no directory in a photo saved once or twice. (A fuzz run found a photo
// whose first save left that byte 0xff, free space of a larger gap, and whose second save kept a
// piece in the gap and left the byte 0.)
TEST(StoredWriter, BytesLeftFreeInFrontOfARegionKeptInPlaceReadAsNoDirectory)
{
  constexpr std::uint64_t kRegion = 20;
  for (std::uint64_t value = 1; value <= kRegion - 8; ++value) {
    SCOPED_TRACE("a value of " + std::to_string(value) + " bytes in front");
    QByteArray file(8, '\0');
    zotiff::StoredWriter writer(&file, zotiff::TiffFormat{});
    ASSERT_TRUE(writer.reserve(kRegion, 4));
    const std::uint64_t at = writer.place(value);
    ASSERT_EQ(8u, at);
    std::fill_n(file.begin() + qsizetype(at), qsizetype(value), 'v');
    writer.putReserved(kRegion, QByteArray(4, 'n'));
    writer.finishMakerNotes();
    ASSERT_EQ(qsizetype(kRegion + 4), file.size());
    EXPECT_EQ(QByteArray(8, '\0') + QByteArray(int(value), 'v') +
                  QByteArray(int(kRegion - 8 - value), '\xff') + QByteArray(4, 'n'),
              file);
  }
}

TEST(StoredWriter, NotesKeepingTheirPlaceCostStepsInProportionToTheirNumberTimesItsLogarithm)
{
  // 65,000 notes that keep their place, 12 bytes each with 8 free bytes between, reserved in an
  // order of their own; then as many pieces of 6 bytes, each of which leaves 2 free bytes in
  // front of a note, and pieces of 2 bytes that go there first-fit.
  constexpr std::uint64_t kNotes = 65000;
  constexpr std::uint64_t kFirst = 1000;
  QByteArray file(8, '\0');
  zotiff::StoredWriter writer(&file, zotiff::TiffFormat{});
  for (std::uint64_t k = 0; k < kNotes; ++k)
    ASSERT_TRUE(writer.reserve(kFirst + 20 * ((k * 40503) % kNotes), 12));
  // Overlapping a region kept, or the header: refused; touching one: kept.
  EXPECT_FALSE(writer.reserve(kFirst + 20 * 77 + 10, 4));
  EXPECT_FALSE(writer.reserve(kFirst + 20 * 77 - 2, 4));
  EXPECT_FALSE(writer.reserve(4, 2));
  EXPECT_TRUE(writer.reserve(kFirst + 20 * 77 + 12, 8));

  // What each byte holds: 0 nothing, 1 a reserved region, 2 a piece.
  std::vector<std::uint8_t> used(size_t(kFirst + 20 * kNotes + 64), 0);
  for (std::uint64_t i = 0; i < kNotes; ++i)
    std::fill_n(used.begin() + std::int64_t(kFirst + 20 * i), 12, std::uint8_t(1));
  std::fill_n(used.begin() + std::int64_t(kFirst + 20 * 77 + 12), 8, std::uint8_t(1));
  auto take = [&](std::uint64_t at, std::uint64_t size) {
    EXPECT_EQ(0u, at % 2);
    for (std::uint64_t b = at; b < at + size; ++b) {
      if (b >= used.size()) used.resize(size_t(b + 1), 0);
      EXPECT_EQ(0, used[size_t(b)]) << "byte " << b;
      used[size_t(b)] = 2;
    }
  };
  for (std::uint64_t i = 0; i < kNotes; ++i) take(writer.place(6), 6);
  for (int i = 0; i < 1000; ++i) {
    // The first even place that holds 2 bytes in front of the end of the file.
    std::uint64_t first = 8;
    while (first + 2 <= std::uint64_t(file.size()) && (used[size_t(first)] || used[size_t(first + 1)]))
      first += 2;
    const std::uint64_t at = writer.place(2);
    ASSERT_EQ(first, at);
    take(at, 2);
  }
  // Sorting the regions at each reservation, or looking at every free space for each piece,
  // would take some n * n = 4.2e9 steps; searches that halve what is left some n * 17.
  const double n = double(kNotes);
  EXPECT_LE(double(writer.steps()), 8 * n * std::log2(n));
}

}  // namespace
