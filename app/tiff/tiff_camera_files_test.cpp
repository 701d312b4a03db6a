// Files that lie about their size, camera files, previews, and the tags libtiff keeps apart: a
// table of files, most written byte by byte, each either kept (every tag and stored number as
// it was, the maker notes readable where their offsets now lead) or refused with its reason.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "stored_directories.h"
#include "tiff_file.h"
#include "tiff_listings.h"
#include "tiff_test_bytes.h"
#include "tiff_test_fixtures.h"
#include "tiff_types.h"

using namespace zotifftest;

namespace {

// Changes value `index` of the SHORT or LONG entry `tag`.
bool patchValue(QByteArray& bytes, std::uint16_t tag, int index, std::uint32_t value)
{
  const int entry = entryAt(bytes, tag);
  if (entry < 0) return false;
  const int type = int(quint8(bytes[entry + 2]));
  const int size = type == 3 ? 2 : 4;
  const std::uint32_t count = std::uint32_t(quint8(bytes[entry + 4])) |
                              std::uint32_t(quint8(bytes[entry + 5])) << 8;
  int at = entry + 8;
  if (count * size > 4)
    at = int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8 | int(quint8(bytes[at + 2])) << 16;
  at += index * size;
  for (int i = 0; i < size; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
  return true;
}

std::uint32_t fieldOf(const QString& path, std::uint32_t tag)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  std::uint32_t value = 0;
  if (tif) {
    TIFFGetField(tif, tag, &value);
    TIFFClose(tif);
  }
  return value;
}

int directoriesOf(const QString& path)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return 0;
  const int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

// A photo of kW x kH fixture pixels whose main directory's private entry of type IFD starts a
// chain of `below` directories, each leading on to the next by the same entry and holding its
// place in the chain as a SHORT.
QByteArray directoryChain(int below)
{
  constexpr std::uint16_t kChainTag = 65010;
  StoredFile file({}, rgbSamples(kW, kH));
  std::uint64_t next = 0;
  for (int place = below; place > 0; --place) {
    std::vector<NumberEntry> entries = {{65011, TIFF_SHORT, {std::uint64_t(place)}}};
    if (next) entries.push_back({kChainTag, TIFF_IFD, {next}});
    next = file.directory(entries);
  }
  std::vector<NumberEntry> main = fixtureStrip(file);
  main.push_back({kChainTag, TIFF_IFD, {next}});
  return file.finish(file.directory(main));
}

// The main directory's pointers and every entry of the directories they lead to, as a plain
// walk of the file's bytes finds them (the pointers without their values), sorted.
std::vector<std::string> entriesBelowMain(const QByteArray& bytes)
{
  std::vector<std::string> lines;
  for (const ZoWalkedEntry& e : zoWalkEntries(bytes)) {
    if (e.where == "main" && !e.pointer) continue;
    lines.push_back(e.where + " " + std::to_string(e.tag) + " " + std::to_string(e.type) + " " +
                    std::to_string(e.count) + " " +
                    (e.pointer ? std::string("pointer") : e.values.toHex().toStdString()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --- Maker notes built byte by byte, and read back by a walk of their own.

// How a test note counts its offsets: from its note position `base`, or from the file's start.
struct NoteShape {
  const char* make;     // IFD0 Make
  QByteArray prefix;    // the signature (and header) in front of the directory
  std::uint32_t root;   // where the directory starts in the note
  std::uint32_t base;   // the note position offsets count from
  bool fileBased;       // offsets count from the file's start instead
};

// The texts a test note's directories lead to.
const QByteArray kRootText("a value of the note's own directory");
const QByteArray kSubText("a value of its sub-directory");
const QByteArray kLinkedText("a value of the directory its next link leads to");

// A little-endian note of `shape` for the file offset `at`: its directory holds a text and a
// sub-directory (an IFD-type entry) holding another, and links to a third directory holding a
// third; each text lies behind its directory, every offset points past the note's start. The
// tags are none the makers use, so that metadata tools list no value of them.
QByteArray shapedNote(const NoteShape& shape, std::uint32_t at)
{
  QByteArray note = shape.prefix;
  note.resize(int(shape.root), '\0');
  auto offset = [&](std::uint32_t position) {
    return shape.fileBased ? at + position : position - shape.base;
  };
  auto directory = [&](std::uint32_t where, std::vector<std::array<std::uint32_t, 4>> entries,
                       std::uint32_t next) {
    QByteArray bytes = shorts({std::uint16_t(entries.size())});
    for (const auto& e : entries)
      bytes += shorts({std::uint16_t(e[0]), std::uint16_t(e[1])}) + longs({e[2], e[3]});
    bytes += longs({next});
    note.replace(int(where), bytes.size(), bytes);
  };
  const std::uint32_t rootText = shape.root + 2 + 2 * 12 + 4;
  const std::uint32_t sub = rootText + std::uint32_t(kRootText.size()) + 1;
  const std::uint32_t subText = sub + 2 + 12 + 4;
  const std::uint32_t linked = subText + std::uint32_t(kSubText.size()) + 1;
  const std::uint32_t linkedText = linked + 2 + 12 + 4;
  note.resize(int(linkedText + kLinkedText.size()), '\0');
  directory(shape.root,
            {{{0x7701, TIFF_ASCII, std::uint32_t(kRootText.size()), offset(rootText)}},
             {{0x7702, TIFF_IFD, 1, offset(sub)}}},
            offset(linked));
  note.replace(int(rootText), kRootText.size(), kRootText);
  directory(sub, {{{1, TIFF_ASCII, std::uint32_t(kSubText.size()), offset(subText)}}}, 0);
  note.replace(int(subText), kSubText.size(), kSubText);
  directory(linked, {{{1, TIFF_ASCII, std::uint32_t(kLinkedText.size()), offset(linkedText)}}}, 0);
  note.replace(int(linkedText), kLinkedText.size(), kLinkedText);
  return note;
}

// A camera photo of `make` whose EXIF block holds the notes `notes(at)` gives for where each
// lies; `declared` bytes fewer than the note holds are its stated size (the rest runs past it).
QByteArray photoWithNotes(const char* make, int count, int size,
                          const std::function<QByteArray(std::uint32_t at)>& notes, int declared = 0)
{
  QByteArray bytes = cameraFile({}, false, [&](CameraEntries& e) {
    std::vector<std::uint64_t> text(make, make + std::strlen(make) + 1);
    e.main.push_back({271, TIFF_ASCII, text});
    for (int i = 0; i < count; ++i)
      e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(size_t(size), 0)});
  });
  for (const int entry : noteEntries(bytes)) {
    const auto at = std::uint32_t(zotiff::readNumber(bytes.constData() + entry + 8, 4, false));
    const QByteArray note = notes(at);
    bytes.replace(int(at), note.size(), note);
    bytes.replace(entry + 4, 4, longs({std::uint32_t(size - declared)}));
  }
  return bytes;
}

// The text of the first entry of the directory at `at` in a note of `shape` that the file holds
// at `note`, read by following the offsets as the shape counts them.
QByteArray noteText(const QByteArray& bytes, const NoteShape& shape, std::uint32_t note, std::uint32_t at)
{
  auto u = [&](std::uint32_t where, unsigned width) {
    return where + width <= std::uint32_t(bytes.size())
               ? std::uint32_t(zotiff::readNumber(bytes.constData() + where, width, false))
               : 0;
  };
  const std::uint32_t offset = u(at + 2 + 8, 4);
  const std::uint32_t where = shape.fileBased ? offset : note + shape.base + offset;
  return bytes.mid(int(where), int(u(at + 2 + 4, 4)));
}

// Reads a saved photo's note of `shape` back: its three texts where its offsets now lead.
void expectNoteTexts(const QByteArray& bytes, const NoteShape& shape)
{
  const std::vector<int> entries = noteEntries(bytes);
  ASSERT_EQ(1u, entries.size());
  const auto note = std::uint32_t(zotiff::readNumber(bytes.constData() + entries[0] + 8, 4, false));
  auto resolve = [&](std::uint32_t offset) {
    return shape.fileBased ? offset : note + shape.base + offset;
  };
  const std::uint32_t root = note + shape.root;
  EXPECT_EQ(kRootText, noteText(bytes, shape, note, root));
  const auto sub = std::uint32_t(zotiff::readNumber(bytes.constData() + root + 2 + 12 + 8, 4, false));
  EXPECT_EQ(kSubText, noteText(bytes, shape, note, resolve(sub)));
  const auto linked = std::uint32_t(zotiff::readNumber(bytes.constData() + root + 2 + 24, 4, false));
  EXPECT_EQ(kLinkedText, noteText(bytes, shape, note, resolve(linked)));
}

// A Nikon note whose preview directory (tag 0x0011, a LONG) points at kPreview by an offset and
// a length (0x0201, 0x0202); the preview lies behind the note's directories, past its declared
// size when the note's entry says so, as Nikon's compact cameras store it.
const QByteArray kPreview("a JPEG preview the note's preview directory points at");
constexpr std::uint32_t kNikonBase = 10;  // the note's own TIFF header
QByteArray nikonPreviewNote()
{
  QByteArray note("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18);
  const std::uint32_t previewDirectory = 18 + 2 + 12 + 4;
  const std::uint32_t preview = previewDirectory + 2 + 2 * 12 + 4;
  note += shorts({1}) + shorts({0x0011, TIFF_LONG}) + longs({1, previewDirectory - kNikonBase, 0});
  note += shorts({2}) + shorts({0x0201, TIFF_LONG}) + longs({1, preview - kNikonBase}) +
          shorts({0x0202, TIFF_LONG}) + longs({1, std::uint32_t(kPreview.size()), 0});
  return note + kPreview;
}

// The preview a saved photo's Nikon note leads to, by its preview directory's offset and length.
QByteArray nikonPreviewOf(const QByteArray& bytes)
{
  const std::vector<int> entries = noteEntries(bytes);
  if (entries.size() != 1) return QByteArray();
  auto u = [&](std::uint32_t where) {
    return where + 4 <= std::uint32_t(bytes.size())
               ? std::uint32_t(zotiff::readNumber(bytes.constData() + where, 4, false))
               : 0;
  };
  const std::uint32_t base = u(std::uint32_t(entries[0]) + 8) + kNikonBase;
  const std::uint32_t directory = base + u(base + 8 + 2 + 8);
  return bytes.mid(int(base + u(directory + 2 + 8)), int(u(directory + 2 + 12 + 8)));
}

// --- A maker note that keeps its place, behind the pixels: what fills the space in front of it.

// A `w` x `h` photo of the fixture's RGB samples in one strip at the file's start (deflated with
// `deflate`), and behind it, as some editors write them, its EXIF block holding `note` as a maker
// note of a camera whose notes no program can tell, and its main directory.
QByteArray photoWithNoteBehindPixels(int w, int h, bool deflate, const QByteArray& note)
{
  const QByteArray pixels = deflate ? zlibBytes(rgbSamples(w, h)) : rgbSamples(w, h);
  StoredFile file({}, pixels);
  std::vector<std::uint64_t> noteBytes(note.begin(), note.end());
  for (std::uint64_t& b : noteBytes) b &= 0xff;
  const std::uint64_t exif = file.directory({
      {33434, TIFF_RATIONAL, {1, 250}},
      {37500, TIFF_UNDEFINED, noteBytes},
  });
  const std::uint16_t compression = deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
  return file.finish(file.directory({
      {256, TIFF_SHORT, {std::uint64_t(w)}},
      {257, TIFF_SHORT, {std::uint64_t(h)}},
      {258, TIFF_SHORT, {8, 8, 8}},
      {259, TIFF_SHORT, {compression}},
      {262, TIFF_SHORT, {PHOTOMETRIC_RGB}},
      {271, TIFF_ASCII, {'M', 'a', 'k', 'e', 'r', 0}},
      {273, TIFF_LONG, {file.pixelsAt()}},
      {277, TIFF_SHORT, {3}},
      {278, TIFF_SHORT, {std::uint64_t(h)}},
      {279, TIFF_LONG, {std::uint64_t(pixels.size())}},
      {34665, TIFF_LONG, {exif}},
  }));
}

// The byte counts of the strips of the photo at `path`, as its directory states them.
std::vector<std::uint64_t> stripSizes(const QString& path)
{
  std::vector<std::uint64_t> sizes;
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
  if (!tif) return sizes;
  for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i)
    sizes.push_back(TIFFGetStrileByteCount(tif, i));
  TIFFClose(tif);
  return sizes;
}

TEST(ZoTiffPhoto, LyingCameraAndPreviewFilesAreKeptOrRefusedWithTheirReason)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;  // false: cannot be made here
    const char* refusal;      // the reason's start, or null when the photo is kept
    int w = kW, h = kH;
    const char* note = "";  // what the load tells will change
    std::vector<std::string> changedLines = {};  // listing lines allowed to change
    // More on the file written back, given the file's bytes before.
    std::function<void(const QByteArray&, const QString&)> check = nullptr;
  };
  auto fixture = [](std::function<void(Layout&)> change, std::function<bool(QByteArray&)> patch =
                                                             nullptr) {
    return [change, patch](const QString& path) {
      Layout l;
      change(l);
      if (!writeFixture(path, l)) return false;
      if (!patch) return true;
      QByteArray bytes = readAll(path);
      return patch(bytes) && writeFile(path, bytes);
    };
  };
  auto raw = [](QByteArray bytes) { return [bytes](const QString& path) { return writeFile(path, bytes); }; };

  // 40000 x 40000 RGB pixels (4.8 GB) claimed by a 20-byte deflate strip.
  QByteArray deflated(64, '\0');
  {
    const QByteArray zeros(4096, '\0');
    uLongf size = uLongf(deflated.size());
    compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
             reinterpret_cast<const Bytef*>(zeros.constData()), uLong(zeros.size()));
    deflated.truncate(20);
  }
  const int tileW = 21, tileH = 13;  // 3 x 2 tiles of 8 x 8
  const std::uint32_t tileBytes = 8 * 8 * 3;
  std::vector<RawEntry> tiles = {longEntry(256, tileW),    longEntry(257, tileH),
                                 {258, 3, 3, shorts({8, 8, 8})}, shortEntry(259, 1),
                                 shortEntry(262, 2),       shortEntry(277, 3),
                                 longEntry(322, 8),        longEntry(323, 8),
                                 {324, 4, 6, longs({8, 8 + tileBytes, 8 + 2 * tileBytes, 8 + 3 * tileBytes,
                                                    8 + 4 * tileBytes, 8 + 5 * tileBytes})},
                                 {325, 4, 6, longs(std::vector<std::uint32_t>(6, tileBytes))}};
  const int bigW = 300, bigH = 200;  // one uncompressed strip of 180000 bytes
  // Every entry kept as the file stores it: each rational's numerator and denominator.
  auto storedNumbersKept = [](const QByteArray& before, const QString& path) {
    EXPECT_EQ(zoStoredEntries(before), zoStoredEntries(readAll(path)));
  };

  // The camera photo with its GPS pointer, and with `all` its EXIF and interoperability
  // pointers too, stored as SLONG.
  auto signedPointers = [](bool all) {
    QByteArray bytes = cameraFile({});
    std::vector<int> pointers = {entryAt(bytes, TIFFTAG_GPSIFD)};
    if (all) {
      pointers.push_back(entryAt(bytes, TIFFTAG_EXIFIFD));
      pointers.push_back(subEntryAt(bytes, TIFFTAG_EXIFIFD, 40965));
    }
    for (const int entry : pointers) {
      EXPECT_GE(entry, 0);
      if (entry >= 0) bytes[entry + 2] = char(TIFF_SLONG);
    }
    return bytes;
  };
  // Every entry kept as stored, and exiftool (with its warnings, unknown tags and stored numbers)
  // and exiv2 list the photo as they did.
  auto listedAlikeEverywhere = [storedNumbersKept](const QByteArray& before, const QString& path) {
    storedNumbersKept(before, path);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString original = scratch.filePath(QStringLiteral("before.tif"));
    ASSERT_TRUE(writeFile(original, before));
    const std::string options = "-a -G1 -u -n -s";
    if (zoHaveTool("exiftool")) {
      const std::string listed = zoExiftoolListing(original, {}, options, true);
      EXPECT_NE(std::string::npos, listed.find("GPSLatitude")) << listed;
      EXPECT_EQ(listed, zoExiftoolListing(path, {}, options, true));
    }
    if (zoHaveTool("exiv2")) {
      const std::string listed = zoExiv2Listing(original);
      EXPECT_NE(std::string::npos, listed.find("Exif.GPSInfo.GPSLatitude")) << listed;
      EXPECT_EQ(listed, zoExiv2Listing(path));
    }
  };

  // Maker notes of each kind the photo code tells apart, and of none.
  const NoteShape canon{"Canon", QByteArray(), 0, 0, true};
  const NoteShape olympus{"OLYMPUS IMAGING CORP.", QByteArray("OLYMPUS\0II\x03\0", 12), 12, 0, false};
  const NoteShape nikon{"NIKON CORPORATION", QByteArray("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18), 18, 10,
                        false};
  const NoteShape fujifilm{"FUJIFILM", QByteArray("FUJIFILM\x0c\0\0\0", 12), 12, 0, false};
  auto shaped = [raw](const NoteShape& shape, int runsPast = 0) {
    return raw(photoWithNotes(shape.make, 1, shapedNote(shape, 0).size(),
                              [shape](std::uint32_t at) { return shapedNote(shape, at); }, runsPast));
  };
  // Saved once more, the saved photo gives the same bytes.
  auto sameBytesSavedAgain = [](const QString& path) {
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    const QString again = path + QStringLiteral(".again.tif");
    ASSERT_TRUE(photo->save(photo->image().convertToFormat(QImage::Format_Alpha8), again, &reason))
        << reason.toStdString();
    EXPECT_EQ(readAll(path), readAll(again));
    QFile::remove(again);
  };
  // A block some editor or organiser chained elsewhere than a photo's blocks lie: the entry
  // `tag` of the directory `where` (as the plain walk names it) holds `value` before and after,
  // the pointers leading to it aimed at its new place; exiftool lists `toolText` before and after;
  // every listing, warnings included, is as it was, and the photo saved again gives the same
  // bytes.
  auto chainedKept = [storedNumbersKept, sameBytesSavedAgain](
                         const std::string& where, std::uint16_t tag, const QByteArray& value,
                         const std::string& toolText) {
    return [=](const QByteArray& before, const QString& path) {
      auto found = [&](const QByteArray& bytes) {
        for (const ZoWalkedEntry& e : zoWalkEntries(bytes))
          if (e.where == where && e.tag == tag) return e.values;
        return QByteArray("not found");
      };
      EXPECT_EQ(value, found(before));
      EXPECT_EQ(value, found(readAll(path)));
      storedNumbersKept(before, path);
      QTemporaryDir scratch;
      ASSERT_TRUE(scratch.isValid());
      const QString original = scratch.filePath(QStringLiteral("before.tif"));
      ASSERT_TRUE(writeFile(original, before));
      if (zoHaveTool("exiftool")) {
        const std::string listed = zoExiftoolListing(path, {});
        EXPECT_NE(std::string::npos, listed.find(toolText)) << listed;
        const std::string options = "-a -G1 -u -n -s";
        EXPECT_EQ(zoExiftoolListing(original, {}, options, true),
                  zoExiftoolListing(path, {}, options, true));
      }
      // exiv2 reads no BigTIFF.
      const bool bigTiff = quint8(before[before[0] == 'M' ? 3 : 2]) == 43;
      if (!bigTiff && zoHaveTool("exiv2")) {
        const std::string listed = zoExiv2Listing(original);
        EXPECT_EQ(std::string::npos, listed.find("exception")) << listed;
        EXPECT_EQ(listed, zoExiv2Listing(path));
      }
      sameBytesSavedAgain(path);
    };
  };
  // The camera photo with an EXIF block chained behind its EXIF block, whose EXIF pointer is
  // then aimed at `at` (0: where the EXIF block lies).
  auto nestedExifAimedAt = [](std::uint32_t at) {
    QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
      e.nestedExif = {{42032, TIFF_ASCII, {'n', 'e', 's', 't', 'e', 'd', 0}}};
    });
    const int pointer = subEntryAt(bytes, TIFFTAG_EXIFIFD, TIFFTAG_EXIFIFD);
    const int exif = entryAt(bytes, TIFFTAG_EXIFIFD);
    EXPECT_GE(pointer, 0);
    if (pointer >= 0 && exif >= 0)
      bytes.replace(pointer + 8, 4, at ? longs({at}) : bytes.mid(exif + 8, 4));
    return bytes;
  };
  auto textsFound = [&](const NoteShape& shape) {
    return [shape, sameBytesSavedAgain](const QByteArray& before, const QString& path) {
      expectNoteTexts(before, shape);
      expectNoteTexts(readAll(path), shape);
      sameBytesSavedAgain(path);
    };
  };
  const QByteArray kodakNote = QByteArray("KDK INFO", 8) + QByteArray(120, '\x5a');
  const QByteArray unknownNote = QByteArray("\x11\x02\x04\x09\xaa\x0c\0\0", 8) + QByteArray(200, '\x33');
  // The notes as the file holds them, and where: [offset, bytes].
  auto notesOf = [](const QByteArray& bytes) {
    std::vector<std::pair<std::uint32_t, QByteArray>> notes;
    for (const int entry : noteEntries(bytes)) {
      const auto at = std::uint32_t(zotiff::readNumber(bytes.constData() + entry + 8, 4, false));
      const auto size = int(zotiff::readNumber(bytes.constData() + entry + 4, 4, false));
      notes.emplace_back(at, bytes.mid(int(at), size));
    }
    return notes;
  };
  // Notes of no kind keep their place and bytes; the photo's blocks fill the space in front of
  // them, and the file is no larger than the last note's end, one strip and its main directory.
  auto keptInPlace = [notesOf, sameBytesSavedAgain](const QByteArray& before, const QString& path) {
    const QByteArray after = readAll(path);
    const auto notes = notesOf(before);
    EXPECT_EQ(notes, notesOf(after));
    std::uint32_t end = 0;
    for (const auto& [at, bytes] : notes) end = std::max(end, at + std::uint32_t(bytes.size()));
    EXPECT_LE(after.size(), int(end) + kW * kH * 4 + 1024);
    sameBytesSavedAgain(path);
  };

  // A picture of 720,000 bytes in one strip with a note of no kind behind it. The saved photo
  // is no larger than its strips, its other bytes and one strip more (the most that cannot fill
  // the space in front of the note), its strips a small part of the picture; the note keeps its
  // offset and bytes, and a second save gives the same bytes.
  const int noteW = 600, noteH = 400;
  const std::vector<std::string> stripLines = {"Rows/Strip", "RowsPerStrip"};
  auto noteFilledAround = [notesOf, sameBytesSavedAgain](bool deflated) {
    return [=](const QByteArray& before, const QString& path) {
      const QByteArray after = readAll(path);
      EXPECT_EQ(notesOf(before), notesOf(after));
      QTemporaryDir scratch;
      ASSERT_TRUE(scratch.isValid());
      const QString original = scratch.filePath(QStringLiteral("before.tif"));
      ASSERT_TRUE(writeFile(original, before));
      const std::vector<std::uint64_t> strips = stripSizes(path);
      const std::vector<std::uint64_t> stripsBefore = stripSizes(original);
      ASSERT_EQ(1u, stripsBefore.size());
      ASSERT_FALSE(strips.empty());
      std::uint64_t picture = 0, largest = 0;
      for (const std::uint64_t size : strips) {
        picture += size;
        largest = std::max(largest, size);
      }
      if (!deflated) {
        EXPECT_EQ(std::uint64_t(noteW) * noteH * 4, picture);
      }
      EXPECT_LE(largest * 4, picture);
      const std::uint64_t others = std::uint64_t(before.size()) - stripsBefore[0];
      // Each strip and block at an even offset, each strip's place and size in the directory.
      const std::uint64_t padding = strips.size() * 9 + 64;
      EXPECT_LE(std::uint64_t(after.size()), picture + others + largest + padding);
      sameBytesSavedAgain(path);
    };
  };

  const Case cases[] = {
      {"a deflate bomb: 40000 x 40000 pixels in 20 bytes",
       raw(rawTiff(deflated, rgbStrip(40000, 40000, COMPRESSION_ADOBE_DEFLATE, 20))),
       "damaged TIFF file (strip 0 claims 4800000000 bytes of pixels from 20 bytes"},
      {"a truncated huge strip: 20000 x 20000 uncompressed pixels in a 150-byte file",
       raw(rawTiff(QByteArray(20, '\0'), rgbStrip(20000, 20000, COMPRESSION_NONE, 1200000000))),
       "damaged or truncated TIFF file (strip 0 lies outside the file's"},
      {"the last strip shorter than its row",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 279, 4, kW * 3 - 5); }),
       "damaged TIFF file (strip 4 holds 106 bytes of the 111 its pixels need)"},
      {"a strip shorter than its rows, before others",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 279, 1, 7 * kW * 3 - 5); }),
       "damaged TIFF file (the size given for strip 1, 772 bytes, is less than the 777 its pixels "
       "need)"},
      {"a strip that lies past the end of the file",
       fixture([](Layout&) {}, [](QByteArray& b) { return patchValue(b, 273, 2, 1u << 30); }),
       "damaged or truncated TIFF file (strip 2 lies outside the file's"},
      {"one strip of all rows, shorter than they are",
       fixture([](Layout& l) { l.rowsPerStrip = kH; },
               [](QByteArray& b) { return patchValue(b, 279, 0, kH * kW * 3 - 40); }),
       "damaged TIFF file (the size given for strip 0, 3179 bytes, is less than the 3219 its "
       "pixels need)"},
      {"a private tag without values, kept as stored", fixture([](Layout& l) { l.tags = true; },
                                                [](QByteArray& b) {
                                                  const int entry = entryAt(b, kPrivateTag);
                                                  if (entry < 0) return false;
                                                  b.replace(entry + 4, 4, longs({0}));
                                                  return true;
                                                }),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a resolution of two values, which libtiff would write back as one, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 2, longs({7200, 254, 300, 1})});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"an orientation of two values, which libtiff leaves out, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_ORIENTATION, TIFF_SHORT, 2, shorts({1, 1})});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a resolution unit given as a text, which libtiff leaves out, kept as stored",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_RESOLUTIONUNIT, TIFF_ASCII, 2, QByteArray("2\0\0\0", 4)});
         return entries;
       }())),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"a date whose text lies past the end of the file",
       raw(rawTiff(rgbSamples(kW, kH), [] {
         std::vector<RawEntry> entries = rgbStrip(kW, kH, COMPRESSION_NONE, kW * kH * 3);
         entries.push_back({TIFFTAG_DATETIME, TIFF_ASCII, 1u << 24, longs({8})});
         return entries;
       }())),
       "damaged TIFF file (the main directory's DateTime lies outside the file)"},
      // Geotagging tools that store the block pointers as SLONG: metadata tools follow them.
      {"a GPS block whose pointer is stored as SLONG", raw(signedPointers(false)), nullptr, kW, kH,
       "", {}, listedAlikeEverywhere},
      {"EXIF, GPS and interoperability pointers stored as SLONG", raw(signedPointers(true)),
       nullptr, kW, kH, "", {}, listedAlikeEverywhere},
      {"a GPS latitude of two values, kept as stored", raw(cameraFile({}, true)), nullptr, kW, kH,
       "", {}, storedNumbersKept},
      // Entries whose count or type libtiff's field lists do not expect, carried as stored.
      {"PixelXDimension and PixelYDimension as SHORT, GainControl, a private text without its NUL",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         e.exif.push_back({40962, TIFF_SHORT, {kW}});
         e.exif.push_back({40963, TIFF_SHORT, {kH}});
         e.exif.push_back({41991, TIFF_SHORT, {1}});
         e.main.push_back({65003, TIFF_ASCII, {'a', 'b', 'c', 'd'}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"GPSLatitudeRef of 8 bytes, ExifVersion of 8, GPSVersionID of 5, a GPS tag stored twice",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         for (NumberEntry& n : e.gps) {
           if (n.tag == 1) n.values = {'N', 0, 0, 0, 0, 0, 0, 0};
           if (n.tag == 0) n.values = {2, 3, 0, 0, 0};
         }
         for (NumberEntry& n : e.exif)
           if (n.tag == 36864) n.values = {'0', '2', '3', '0', 0, 0, 0, 0};
         e.gps.push_back({6, TIFF_RATIONAL, {36, 10}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"InkNames with fewer names than colours", raw(cameraFile({}, false, [](CameraEntries& e) {
         e.main.push_back({TIFFTAG_INKNAMES, TIFF_ASCII, {'C', 'y', 'a', 'n', 0}});
       })),
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"an interoperability pointer aimed at the main directory, and a tag without values",
       raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.interop.push_back({3, TIFF_LONG, {}});
         });
         const int pointer = subEntryAt(bytes, TIFFTAG_EXIFIFD, 40965);
         if (pointer >= 0) bytes.replace(pointer + 8, 4, bytes.mid(4, 4));
         return bytes;
       }()),
       "damaged TIFF file (the EXIF interoperability block points back at a directory read "
       "before)"},
      // Blocks chained behind pointers where editors and photo organisers put them: kept, their
      // pointers aimed at their new place; a chain that loops or leads out of the file refused.
      {"an EXIF block chained behind the EXIF block's own EXIF pointer",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         e.nestedExif = {{42032, TIFF_ASCII, {'n', 'e', 's', 't', 'e', 'd', 0}}};
       })),
       nullptr, kW, kH, "", {},
       chainedKept("main/34665/34665", 42032, QByteArray("nested", 7), ": nested")},
      {"an EXIF block chained behind an EXIF pointer stored as SHORT", raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.nestedExif = {{42032, TIFF_ASCII, {'n', 'e', 's', 't', 'e', 'd', 0}}};
         });
         const int pointer = subEntryAt(bytes, TIFFTAG_EXIFIFD, TIFFTAG_EXIFIFD);
         if (pointer >= 0) bytes[pointer + 2] = char(TIFF_SHORT);  // its offset fits 16 bits
         return bytes;
       }()),
       nullptr, kW, kH, "", {},
       chainedKept("main/34665/34665", 42032, QByteArray("nested", 7), ": nested")},
      {"a GPS block behind the EXIF block's GPS pointer, big-endian",
       raw(cameraFile({true, false}, false, [](CameraEntries& e) {
         e.exifGps = {{0, TIFF_BYTE, {2, 2, 0, 0}}, {1, TIFF_ASCII, {'S', 0}}};
       })),
       nullptr, kW, kH, "", {}, chainedKept("main/34665/34853", 1, QByteArray("S", 2), ": South")},
      {"an EXIF block chained behind the EXIF block's own EXIF pointer, BigTIFF",
       raw(cameraFile({false, true}, false, [](CameraEntries& e) {
         e.nestedExif = {{42032, TIFF_ASCII, {'n', 'e', 's', 't', 'e', 'd', 0}},
                         {33434, TIFF_RATIONAL, {1, 60}}};
       })),
       nullptr, kW, kH, "", {},
       chainedKept("main/34665/34665", 42032, QByteArray("nested", 7), ": nested")},
      // As a photo organiser writes a Canon's photo: the four values behind the main directory's
      // pointer, the EXIF block's own pointer leading to a block of no entries.
      {"an interoperability block behind the main directory, the EXIF block's own empty",
       raw(cameraFile({}, false, [](CameraEntries& e) {
         e.mainInterop = {{1, TIFF_ASCII, {'R', '9', '8', 0}},
                          {2, TIFF_UNDEFINED, {'0', '1', '0', '0'}},
                          {4097, TIFF_SHORT, {5184}},
                          {4098, TIFF_SHORT, {3456}}};
         e.interop.clear();
       })),
       nullptr, kW, kH, "", {},
       [chainedKept](const QByteArray& before, const QString& path) {
         chainedKept("main/40965", 1, QByteArray("R98", 4), ": R98")(before, path);
         // The EXIF block's pointer leads to its block of no entries, and the four values keep
         // their types and bytes.
         std::vector<std::string> kept;
         bool exifPointer = false;
         for (const ZoWalkedEntry& e : zoWalkEntries(readAll(path))) {
           if (e.where == "main/34665" && e.tag == 40965) exifPointer = e.pointer;
           if (e.where == "main/34665/40965") kept.push_back("EXIF's interoperability block");
           if (e.where == "main/40965")
             kept.push_back(std::to_string(e.tag) + " " + std::to_string(e.type) + " " +
                            e.values.toHex().toStdString());
         }
         EXPECT_TRUE(exifPointer);
         EXPECT_EQ((std::vector<std::string>{"1 2 52393800", "2 7 30313030", "4097 3 4014",
                                             "4098 3 800d"}),
                   kept);
       }},
      {"an interoperability block the main directory and the EXIF block share",
       raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.mainInterop = {{1, TIFF_ASCII, {'R', '0', '3', 0}}};
         });
         const int exifs = subEntryAt(bytes, TIFFTAG_EXIFIFD, 40965);
         const int mains = entryAt(bytes, 40965);
         if (exifs >= 0 && mains >= 0) bytes.replace(mains + 8, 4, bytes.mid(exifs + 8, 4));
         return bytes;
       }()),
       nullptr, kW, kH, "", {},
       [chainedKept](const QByteArray& before, const QString& path) {
         chainedKept("main/34665/40965", 1, QByteArray("R98", 4), ": R98")(before, path);
         // Written once, both pointers aimed at it.
         const QByteArray after = readAll(path);
         const int exifs = subEntryAt(after, TIFFTAG_EXIFIFD, 40965);
         const int mains = entryAt(after, 40965);
         ASSERT_GE(exifs, 0);
         ASSERT_GE(mains, 0);
         EXPECT_EQ(after.mid(exifs + 8, 4), after.mid(mains + 8, 4));
       }},
      // A pointer stored as SHORT reaches 64 KB: a GPS block the file holds in front of a large
      // EXIF block, which a save writes first, could not be reached from there.
      {"a GPS pointer stored as SHORT, its block behind 70 KB of EXIF values once saved", raw([] {
         StoredFile file({}, rgbSamples(kW, kH));
         const std::uint64_t gps = file.directory({{1, TIFF_ASCII, {'N', 0}}});
         const std::uint64_t exif =
             file.directory({{37510, TIFF_UNDEFINED, std::vector<std::uint64_t>(70000, 0x41)}});
         std::vector<NumberEntry> main = fixtureStrip(file);
         main.push_back({34665, TIFF_LONG, {exif}});
         main.push_back({34853, TIFF_SHORT, {gps}});
         return file.finish(file.directory(main));
       }()),
       "the main directory's GPSInfo cannot point past 64 KB, so the photo could not be saved"},
      {"an EXIF block whose EXIF pointer leads back to itself", raw(nestedExifAimedAt(0)),
       "damaged TIFF file (the EXIF block points back at a directory read before)"},
      {"an EXIF block whose EXIF pointer leads past the file's end",
       raw(nestedExifAimedAt(0x7ffffff0)),
       "damaged TIFF file (the EXIF block's entries lie outside the file)"},
      {"a Canon note counting from the file's start, with a sub-directory and a next link",
       shaped(canon), nullptr, kW, kH, "", {}, textsFound(canon)},
      {"an Olympus note counting from its start, whose last value runs past its declared size",
       shaped(olympus, 6), nullptr, kW, kH, "", {}, textsFound(olympus)},
      {"a Nikon note counting from a TIFF header of its own", shaped(nikon), nullptr, kW, kH, "",
       {}, textsFound(nikon)},
      {"a FUJIFILM note whose directory's offset it holds", shaped(fujifilm), nullptr, kW, kH, "",
       {}, textsFound(fujifilm)},
      {"a Nikon note whose preview, pointed at by offset and length, lies past its declared size",
       raw(photoWithNotes("NIKON", 1, nikonPreviewNote().size(),
                          [](std::uint32_t) { return nikonPreviewNote(); }, kPreview.size())),
       // exiftool gives the preview's start as a place in the file, which moves with the note.
       nullptr, kW, kH, "", {"PreviewImageStart"},
       [sameBytesSavedAgain](const QByteArray& before, const QString& path) {
         EXPECT_EQ(kPreview, nikonPreviewOf(before));
         EXPECT_EQ(kPreview, nikonPreviewOf(readAll(path)));
         sameBytesSavedAgain(path);
       }},
      {"a Kodak note of binary data", raw(photoWithNotes("EASTMAN KODAK COMPANY", 1, kodakNote.size(),
                                                         [&](std::uint32_t) { return kodakNote; })),
       nullptr, kW, kH, "", {},
       [notesOf, sameBytesSavedAgain, kodakNote](const QByteArray&, const QString& path) {
         const auto notes = notesOf(readAll(path));
         ASSERT_EQ(1u, notes.size());
         EXPECT_EQ(kodakNote, notes[0].second);
         sameBytesSavedAgain(path);
       }},
      {"a note of no kind, after the pixels",
       raw(photoWithNotes("Maker", 1, unknownNote.size(), [&](std::uint32_t) { return unknownNote; })),
       nullptr, kW, kH, "", {}, keptInPlace},
      {"two notes of no kind", raw(photoWithNotes("Maker", 2, unknownNote.size(),
                                                  [&](std::uint32_t) { return unknownNote; })),
       nullptr, kW, kH, "", {}, keptInPlace},
      {"a maker note lying over the file's header", raw([] {
         QByteArray bytes = cameraFile({}, false, [](CameraEntries& e) {
           e.exif.push_back({37500, TIFF_UNDEFINED, std::vector<std::uint64_t>(40, 0)});
         });
         const int note = subEntryAt(bytes, TIFFTAG_EXIFIFD, 37500);
         if (note >= 0) bytes.replace(note + 8, 4, longs({0}));
         return bytes;
       }()),
       "its maker note, whose offsets count in a way this program cannot tell, cannot keep its "
       "place in the file"},
      {"an EXIF value lying outside the file", raw([] {
         QByteArray bytes = cameraFile({});
         const int exposure = subEntryAt(bytes, TIFFTAG_EXIFIFD, 33434);
         if (exposure >= 0) bytes.replace(exposure + 8, 4, longs({0x7ffffff0}));
         return bytes;
       }()),
       "damaged TIFF file (the EXIF block's ExposureTime lies outside the file)"},
      // Directories read and written one below another without recursion, as deep as a file
      // is let to nest them.
      {"a chain of directories as deep as a photo's may go",
       raw(directoryChain(int(zotiff::kDeepestDirectory) - 1)), nullptr, kW, kH, "",
       {"Tag 65010"},  // libtiff lists the pointer's value, which moves with its directory
       [](const QByteArray& before, const QString& path) {
         const std::vector<std::string> was = entriesBelowMain(before);
         EXPECT_EQ(2 * (zotiff::kDeepestDirectory - 1), was.size());
         EXPECT_EQ(was, entriesBelowMain(readAll(path)));
       }},
      {"a chain of directories one deeper than a photo's may go",
       raw(directoryChain(int(zotiff::kDeepestDirectory))),
       "damaged TIFF file (its directories lead on to one another more than 32 deep, where a "
       "photo's go a few deep)"},
      // 1.2 MB: a reader that recursed once a directory ran out of stack.
      {"a chain of 40000 directories", raw(directoryChain(40000)),
       "damaged TIFF file (its directories lead on to one another more than 32 deep"},
      {"8 x 8 tiles", raw(rawTiff(rgbSamples(tileW, tileH, 8), tiles)), nullptr, tileW, tileH,
       "its 8 x 8 tiles will be written as 16 x 16 tiles", {"Tile Width", "TileWidth", "TileLength"},
       [](const QByteArray&, const QString& path) {
         EXPECT_EQ(16u, fieldOf(path, TIFFTAG_TILEWIDTH));
       }},
      {"EXIF, GPS, interoperability, ICC and XMP together",
       [&](const QString& path) {
         Layout l;
         l.tags = true;
         l.compression = COMPRESSION_LZW;
         if (!zoHaveTool("exiftool") || !writeFixture(path, l)) return false;
         const std::string command =
             "exiftool -q -overwrite_original -Make=Maker -Model=M1 -ExposureTime=1/250 -FNumber=4 "
             "-ISO=200 '-DateTimeOriginal=2024:01:02 03:04:05' -GPSLatitude=48.5 "
             "-GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=E -GPSAltitude=35 "
             "-InteropIndex=R98 '" + std::string(QFile::encodeName(path).constData()) + "'";
         return std::system(command.c_str()) == 0;
       },
       nullptr, kW, kH, "", {}, storedNumbersKept},
      {"camera rationals, little-endian", raw(cameraFile({})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"camera rationals, big-endian", raw(cameraFile({true, false})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"camera rationals, BigTIFF", raw(cameraFile({false, true})), nullptr, kW, kH, "", {},
       storedNumbersKept},
      {"a thumbnail page", fixture([](Layout& l) { l.preview = true; }), nullptr, kW, kH,
       "its preview image will be left out when saving", {"[IFD1]"},
       [](const QByteArray&, const QString& path) { EXPECT_EQ(1, directoriesOf(path)); }},
      // Raw converters write the thumbnail as a second directory without marking it: one much
      // smaller and of the picture's shape is a preview only when its pixels show the picture
      // reduced (tiff_pages_test.cpp); the fixture's black and white squares do not.
      {"an unmarked second directory of a thumbnail's size and other pixels",
       fixture([](Layout& l) {
         l.preview = true;
         l.previewKind = 0;
         l.previewShowsPicture = false;
       }),
       "several pages cannot be kept (a file of 2 pages)"},
      {"an unmarked second directory more than half the picture's size", fixture([](Layout& l) {
         l.preview = true;
         l.previewKind = 0;
         l.previewW = kW / 2 + 1;
         l.previewH = kH / 2 + 1;
       }),
       "several pages cannot be kept (a file of 2 pages)"},
      {"an unmarked small second directory of another shape", fixture([](Layout& l) {
         l.preview = true;
         l.previewKind = 0;
         l.previewW = 3;
         l.previewH = 12;
       }),
       "several pages cannot be kept (a file of 2 pages)"},
      {"a small second directory marked as a page", fixture([](Layout& l) {
         l.preview = true;
         l.previewKind = FILETYPE_PAGE;
       }),
       "several pages cannot be kept (a file of 2 pages)"},
      {"a SubIFD preview", fixture([](Layout& l) { l.subIfdPreview = true; }), nullptr, kW, kH,
       "its preview image will be left out when saving", {"SubIFD"},
       [](const QByteArray&, const QString& path) { EXPECT_EQ(1, directoriesOf(path)); }},
      // Marked as reduced, or a SubIFD, a picture is left out only when its pixels show the
      // photo too.
      {"a thumbnail page of other pixels", fixture([](Layout& l) {
         l.preview = true;
         l.previewShowsPicture = false;
       }),
       "several pages cannot be kept (a file of 2 pages)"},
      {"a SubIFD of other pixels", fixture([](Layout& l) {
         l.subIfdPreview = true;
         l.previewShowsPicture = false;
       }),
       "a picture stored beneath the photo (SubIFD 1 of 1) cannot be kept, and it is not a "
       "preview of the photo"},
      {"Threshholding, SMin and SMaxSampleValue, YCbCrPositioning and InkNames",
       fixture([](Layout& l) {
         l.sampleTags = true;
         l.compression = COMPRESSION_ADOBE_DEFLATE;
       }),
       nullptr},
      {"one uncompressed strip of all rows",
       raw(rawTiff(rgbSamples(bigW, bigH), rgbStrip(bigW, bigH, COMPRESSION_NONE, bigW * bigH * 3))),
       nullptr, bigW, bigH, "", {},
       [](const QByteArray&, const QString& path) {
         EXPECT_EQ(std::uint32_t(bigH), fieldOf(path, TIFFTAG_ROWSPERSTRIP));
         TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rc");
         ASSERT_TRUE(tif);
         EXPECT_EQ(1u, TIFFNumberOfStrips(tif));
         TIFFClose(tif);
       }},
      // A note of no kind behind a picture of one strip: the strip is cut at row boundaries so
      // that the picture fills the space in front of the note, the rest going behind it.
      {"a note of no kind behind one uncompressed strip",
       raw(photoWithNoteBehindPixels(noteW, noteH, false, unknownNote)), nullptr, noteW, noteH, "",
       stripLines, noteFilledAround(false)},
      {"a note of no kind behind one deflated strip",
       raw(photoWithNoteBehindPixels(noteW, noteH, true, unknownNote)), nullptr, noteW, noteH, "",
       stripLines, noteFilledAround(true)},
  };
  const bool exiftool = zoHaveTool("exiftool");
  if (!exiftool) std::printf("exiftool is missing: the listings are compared through libtiff only\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    QFile::remove(path);
    if (!c.make(path)) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    const QByteArray before = readAll(path);
    if (c.refusal) {
      const std::string answer = loadInCappedChild(path);
      EXPECT_EQ(0u, answer.find(c.refusal)) << answer;
      EXPECT_EQ(before, readAll(path));
      continue;
    }
    const std::string listedBefore = listing(path);
    const std::string exifBefore = exiftool ? zoExiftoolListing(path, c.changedLines) : "";
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    if (*c.note) {
      EXPECT_TRUE(photo->notes().join(QStringLiteral("; ")).startsWith(QString::fromLatin1(c.note)))
          << photo->notes().join(QStringLiteral("; ")).toStdString();
    } else {
      EXPECT_TRUE(photo->notes().isEmpty());
    }
    QImage alpha(c.w, c.h, QImage::Format_Alpha8);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) alpha.scanLine(y)[x] = uchar((x * 29 + y * 3 + 100) % 256);
    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();

    auto keep = [&](const std::string& text) {
      std::string kept;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        bool drop = line.find("SubIFD") != std::string::npos ||
                    line.find("IFDOffset") != std::string::npos ||
                    line.find("Subfile Type") != std::string::npos;
        for (const std::string& what : c.changedLines)
          drop = drop || line.find(what) != std::string::npos;
        if (!drop) kept += line + "\n";
      }
      return kept;
    };
    EXPECT_EQ(keep(keptListing(listedBefore, false)), keep(keptListing(listing(path), false)));
    if (exiftool) {
      EXPECT_EQ(exifBefore, zoExiftoolListing(path, c.changedLines));
    }
    if (c.check) c.check(before, path);

    const auto back = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    EXPECT_TRUE(back->notes().isEmpty() || !QString::fromLatin1(c.note).contains("tiles"));
    const Layout rgb;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const QRgb want = qRgb(fixtureSample(rgb, x, y, 0), fixtureSample(rgb, x, y, 1),
                               fixtureSample(rgb, x, y, 2));
        const QRgb got = back->image().pixel(x, y);
        ASSERT_EQ(want & 0xffffffu, got & 0xffffffu) << x << "," << y;
        ASSERT_EQ(alpha.constScanLine(y)[x], qAlpha(got)) << x << "," << y;
      }
    }
  }
}

// The SHORT values of entry `tag` of a classic little-endian file's first directory; empty
// when it has none or is of another type.
std::vector<std::uint32_t> shortValuesOf(const QByteArray& bytes, std::uint16_t tag)
{
  const int entry = entryAt(bytes, tag);
  if (entry < 0 || quint8(bytes[entry + 2]) != TIFF_SHORT) return {};
  auto u16 = [&](int at) {
    return std::uint32_t(quint8(bytes[at])) | std::uint32_t(quint8(bytes[at + 1])) << 8;
  };
  const std::uint32_t count = u16(entry + 4) | u16(entry + 6) << 16;
  const int at = count <= 2 ? entry + 8 : int(u16(entry + 8) | u16(entry + 10) << 16);
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < count && at + 2 * int(i) + 1 < bytes.size(); ++i)
    values.push_back(u16(at + 2 * int(i)));
  return values;
}

// A range of sample values stored as one value is written as one value: one a sample would
// claim the alpha added spans it. One a sample stays one a sample, the alpha added given the
// same value (libtiff refuses a file whose samples' values differ).
TEST(ZoTiffPhoto, SampleRangesAreWrittenAsStored)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("range.tif"));
  struct Case {
    const char* name;
    bool alpha;  // the file has an alpha sample (RGBA) already
    RawEntry min, max;
    std::vector<std::uint32_t> minWritten, maxWritten;
  };
  const std::vector<Case> cases = {
      {"one value, RGB",
       false,
       shortEntry(TIFFTAG_MINSAMPLEVALUE, 5),
       shortEntry(TIFFTAG_MAXSAMPLEVALUE, 200),
       {5},
       {200}},
      {"one value, RGBA",
       true,
       shortEntry(TIFFTAG_MINSAMPLEVALUE, 5),
       shortEntry(TIFFTAG_MAXSAMPLEVALUE, 200),
       {5},
       {200}},
      // (Values that differ from sample to sample are refused: libtiff holds one.)
      {"one a sample, RGB",
       false,
       {TIFFTAG_MINSAMPLEVALUE, TIFF_SHORT, 3, shorts({5, 5, 5})},
       {TIFFTAG_MAXSAMPLEVALUE, TIFF_SHORT, 3, shorts({200, 200, 200})},
       {5, 5, 5, 5},
       {200, 200, 200, 200}},
      {"one a sample, RGBA",
       true,
       {TIFFTAG_MINSAMPLEVALUE, TIFF_SHORT, 4, shorts({5, 5, 5, 5})},
       {TIFFTAG_MAXSAMPLEVALUE, TIFF_SHORT, 4, shorts({200, 200, 200, 200})},
       {5, 5, 5, 5},
       {200, 200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int samples = c.alpha ? 4 : 3;
    QByteArray pixels;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int s = 0; s < samples; ++s) pixels.append(char((x * 7 + y * 13 + s * 61) % 256));
    std::vector<RawEntry> entries = {longEntry(256, kW),
                                     longEntry(257, kH),
                                     {258, TIFF_SHORT, std::uint32_t(samples),
                                      c.alpha ? shorts({8, 8, 8, 8}) : shorts({8, 8, 8})},
                                     shortEntry(259, COMPRESSION_NONE),
                                     shortEntry(262, 2),
                                     longEntry(273, 8),
                                     shortEntry(277, std::uint16_t(samples)),
                                     longEntry(278, kH),
                                     longEntry(279, std::uint32_t(pixels.size())),
                                     c.min,
                                     c.max};
    if (c.alpha) entries.push_back(shortEntry(TIFFTAG_EXTRASAMPLES, EXTRASAMPLE_UNASSALPHA));
    ASSERT_TRUE(writeFile(path, rawTiff(pixels, entries)));
    QString reason;
    const auto photo = ZoTiffPhoto::load(path, &reason);
    ASSERT_TRUE(photo) << reason.toStdString();
    QImage alpha(kW, kH, QImage::Format_Alpha8);
    alpha.fill(0);
    alpha.scanLine(0)[0] = 255;
    ASSERT_TRUE(photo->save(alpha, path, &reason)) << reason.toStdString();
    const QByteArray saved = readAll(path);
    EXPECT_EQ(c.minWritten, shortValuesOf(saved, TIFFTAG_MINSAMPLEVALUE));
    EXPECT_EQ(c.maxWritten, shortValuesOf(saved, TIFFTAG_MAXSAMPLEVALUE));
    EXPECT_TRUE(ZoTiffPhoto::load(path, &reason)) << reason.toStdString();
  }
}

}  // namespace
