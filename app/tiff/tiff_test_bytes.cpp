// tiff_test_bytes.cpp - TIFF files the photo tests write byte by byte, and plain readings of them.
#include "tiff_test_bytes.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "tiff_test_fixtures.h"
#include "tiff_types.h"

namespace zotifftest {

namespace {

// The width of one number of an entry of `type`, as NumberEntry lists them: a fraction is two.
unsigned numberWidth(std::uint16_t type)
{
  // A fraction is listed as a numerator and a denominator, so a RATIONAL's 8-byte width halves to
  // 4 bytes a number. A type of width 0 counts as 1, so its numbers still take room.
  const unsigned width = std::max(1u, zotiff::typeWidth(type));
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL ? width / 2 : width;
}

}  // namespace

QByteArray shorts(std::initializer_list<std::uint16_t> values)
{
  QByteArray bytes;
  // Each value is written low byte first, so 0x0102 gives 02 01.
  for (std::uint16_t v : values) bytes.append(char(v & 0xff)).append(char(v >> 8));
  return bytes;
}

QByteArray longs(const std::vector<std::uint32_t>& values)
{
  QByteArray bytes;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xff));
  return bytes;
}

RawEntry shortEntry(std::uint16_t tag, std::uint16_t value) { return {tag, 3, 1, shorts({value})}; }
RawEntry longEntry(std::uint16_t tag, std::uint32_t value) { return {tag, 4, 1, longs({value})}; }

// A classic little-endian TIFF: `pixels` from offset 8, then the values that do not fit their
// entries, then the one directory.
QByteArray rawTiff(const QByteArray& pixels, std::vector<RawEntry> entries)
{
  // The header's directory offset starts as zeros and is patched once the directory's place is
  // known.
  QByteArray bytes("II*\0\0\0\0\0", 8);
  bytes += pixels;
  // Entries are sorted by tag, the order a TIFF directory keeps, so callers may list them in any
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
  std::vector<std::uint32_t> places;
  for (const RawEntry& e : entries) {
    // Each value starts at an even offset. A place is kept for every entry so the indices line up,
    // but only values over four bytes are written here and use theirs. With 48 pixel bytes, a
    // 6-byte BitsPerSample lands at 56 and the directory at 62.
    if (bytes.size() % 2) bytes.append('\0');
    places.push_back(std::uint32_t(bytes.size()));
    if (e.value.size() > 4) bytes += e.value;
  }
  if (bytes.size() % 2) bytes.append('\0');
  const QByteArray directory = longs({std::uint32_t(bytes.size())});
  bytes.replace(4, 4, directory);
  bytes += shorts({std::uint16_t(entries.size())});
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    bytes += shorts({e.tag, e.type}) + longs({e.count});
    // A value of four bytes or fewer lies in the entry itself, zero-padded on the right, which
    // keeps a little-endian SHORT in the field's first two bytes.
    bytes += e.value.size() > 4 ? longs({places[i]}) : e.value.leftJustified(4, '\0');
  }
  // A zero next link ends the file after its one directory.
  return bytes + longs({0});
}

// RGB entries of a `w` x `h` picture in one uncompressed or deflated strip at offset 8.
std::vector<RawEntry> rgbStrip(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                               std::uint32_t byteCount)
{
  // Tags 256 to 279 are width, height, bits per sample, compression, photometric (2 for RGB),
  // strip offset, samples per pixel, rows per strip and strip byte count; the one strip holds all
  // `h` rows.
  return {longEntry(256, w),          longEntry(257, h),        {258, 3, 3, shorts({8, 8, 8})},
          shortEntry(259, compression), shortEntry(262, 2),       longEntry(273, 8),
          shortEntry(277, 3),           longEntry(278, h),        longEntry(279, byteCount)};
}

// The fixture's RGB samples of a `w` x `h` picture, row after row, or in `tile` x `tile` tiles.
QByteArray rgbSamples(int w, int h, int tile)
{
  const Layout rgb;
  QByteArray bytes;
  auto pixel = [&](int x, int y) {
    for (int s = 0; s < 3; ++s)
      bytes.append(char(x < w && y < h ? fixtureSample(rgb, x, y, s) : 0));
  };
  if (!tile) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixel(x, y);
    return bytes;
  }
  // Tiles go across, then down, and each tile's rows are written in full. A 5 x 5 picture with
  // 4-pixel tiles gives four tiles of 48 bytes each, 192 bytes in all.
  for (int ty = 0; ty < h; ty += tile)
    for (int tx = 0; tx < w; tx += tile)
      for (int y = ty; y < ty + tile; ++y)
        for (int x = tx; x < tx + tile; ++x) pixel(x, y);
  return bytes;
}

// The entry `tag` of a classic little-endian file's first directory: where its values are.
int entryAt(const QByteArray& bytes, std::uint16_t tag)
{
  // Numbers are read low byte first. The first directory's offset sits at 4, its entry count at
  // that offset, and 12-byte entries follow, so the answer plus 8 is where the entry's value or
  // value offset lies.
  auto u16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const int directory = u32(4);
  for (int i = 0, n = u16(directory); i < n; ++i) {
    const int entry = directory + 2 + 12 * i;
    if (u16(entry) == tag) return entry;
  }
  return -1;
}

// The entry `tag` of the directory that the first directory's one-value pointer `pointer` of a
// classic little-endian file leads to, or -1.
int subEntryAt(const QByteArray& bytes, std::uint16_t pointer, std::uint16_t tag)
{
  auto u16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const int entry = entryAt(bytes, pointer);
  if (entry < 0) return -1;
  // The pointer entry's value, at its byte 8, is taken as the sub-directory's offset.
  const int directory = u32(entry + 8);
  for (int i = 0, n = u16(directory); i < n; ++i) {
    const int at = directory + 2 + 12 * i;
    if (u16(at) == tag) return at;
  }
  return -1;
}

// zlib's bytes for `data`.
QByteArray zlibBytes(const QByteArray& data)
{
  // The buffer starts at zlib's worst-case size and is cut to what compress2 wrote; level 1 is
  // zlib's fastest.
  QByteArray out(int(compressBound(uLong(data.size()))), '\0');
  uLongf size = uLongf(out.size());
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 1);
  out.truncate(int(size));
  return out;
}

StoredFile::StoredFile(StoredFormat format, const QByteArray& pixels) : f_(format)
{
  // The byte-order mark comes first, since put() writes every later number in that order.
  bytes_ = QByteArray(f_.bigEndian ? "MM" : "II");
  // A BigTIFF header is 43, then 8 (the size of its offsets) and 0, then an 8-byte offset; a
  // classic header is 42 and a 4-byte offset. The pixels therefore start at 16 or at 8.
  put(f_.bigTiff ? 43 : 42, 2);
  if (f_.bigTiff) {
    put(8, 2);
    put(0, 2);
  }
  put(0, f_.bigTiff ? 8 : 4);  // the first directory, given by finish()
  pixelsAt_ = std::uint64_t(bytes_.size());
  bytes_ += pixels;
}

// Values too wide for their entry are written first, each at an even offset. The directory
// follows: its count (2 bytes, or 8 in BigTIFF), then 12- or 20-byte entries in tag order, then a
// zero next link.
std::uint64_t StoredFile::directory(std::vector<NumberEntry> entries)
{
  std::sort(entries.begin(), entries.end(),
            [](const NumberEntry& a, const NumberEntry& b) { return a.tag < b.tag; });
  // `inside` is both the width of an entry's count and value fields and the most bytes a value can
  // hold in place: 4 in a classic file, 8 in a BigTIFF.
  const unsigned inside = f_.bigTiff ? 8 : 4;
  std::vector<std::uint64_t> places;
  for (const NumberEntry& e : entries) {
    if (bytes_.size() % 2) bytes_.append('\0');
    places.push_back(std::uint64_t(bytes_.size()));
    // XResolution {7200, 254} is two 4-byte numbers, 8 bytes: outside its entry in a classic file,
    // inside it in a BigTIFF.
    if (e.values.size() * numberWidth(e.type) > inside)
      for (std::uint64_t v : e.values) put(v, numberWidth(e.type));
  }
  if (bytes_.size() % 2) bytes_.append('\0');
  const std::uint64_t at = std::uint64_t(bytes_.size());
  put(entries.size(), f_.bigTiff ? 8 : 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    const NumberEntry& e = entries[i];
    const bool rational = e.type == TIFF_RATIONAL || e.type == TIFF_SRATIONAL;
    put(e.tag, 2);
    put(e.type, 2);
    // The count is of values as TIFF counts them, so a numerator and denominator count once: {22,
    // 7, 355, 113} is count 2.
    put(e.values.size() / (rational ? 2 : 1), inside);
    const int start = bytes_.size();
    if (e.values.size() * numberWidth(e.type) > inside) {
      put(places[i], inside);
    } else {
      for (std::uint64_t v : e.values) put(v, numberWidth(e.type));
      // Values held in place are zero-padded to fill the field.
      bytes_.append(QByteArray(int(inside) - (bytes_.size() - start), '\0'));
    }
  }
  // Every directory gets a zero next link, so directories are reached only through the header and
  // pointer entries.
  put(0, inside);
  return at;
}

QByteArray StoredFile::finish(std::uint64_t first)
{
  // The first offset is appended with put() so that it takes the file's byte order, copied over
  // the placeholder at 4 (8 in BigTIFF), and the appended bytes are cut away.
  const int at = f_.bigTiff ? 8 : 4;
  const int end = bytes_.size();
  put(first, f_.bigTiff ? 8 : 4);
  bytes_.replace(at, f_.bigTiff ? 8 : 4, bytes_.mid(end));
  bytes_.truncate(end);
  return bytes_;
}

void StoredFile::put(std::uint64_t value, unsigned width)
{
  // Big-endian writes the highest byte first: 0x0102 at width 2 gives 01 02, and little-endian
  // gives 02 01.
  for (unsigned i = 0; i < width; ++i)
    bytes_.append(char((value >> (8 * (f_.bigEndian ? width - 1 - i : i))) & 0xff));
}

// The main directory's entries that describe the kW x kH RGB fixture pixels of `file`, in one
// uncompressed strip.
std::vector<NumberEntry> fixtureStrip(const StoredFile& file)
{
  return {
      {256, TIFF_SHORT, {kW}},
      {257, TIFF_SHORT, {kH}},
      {258, TIFF_SHORT, {8, 8, 8}},
      {259, TIFF_SHORT, {COMPRESSION_NONE}},
      {262, TIFF_SHORT, {PHOTOMETRIC_RGB}},
      {273, TIFF_LONG, {file.pixelsAt()}},
      {277, TIFF_SHORT, {3}},
      {278, TIFF_SHORT, {kH}},
      {279, TIFF_LONG, {kW * kH * 3}},
  };
}

QByteArray cameraFile(StoredFormat format, bool shortLatitude,
                      const std::function<void(CameraEntries&)>& edit, const QByteArray& afterPixels)
{
  // `afterPixels` follows the samples directly, so nothing points at it and the directories come
  // after it.
  StoredFile file(format, rgbSamples(kW, kH) + afterPixels);
  // Pads a text with NULs to `size` numbers of one byte each: an empty date gives 20 NULs.
  auto text = [](const std::string& t, size_t size) {
    std::vector<std::uint64_t> bytes(t.begin(), t.end());
    bytes.resize(size, 0);
    return bytes;
  };
  // Pointers are IFD8 in a BigTIFF and LONG in a classic file.
  const std::uint16_t pointerType = format.bigTiff ? TIFF_IFD8 : TIFF_LONG;
  CameraEntries e;
  e.interop = {
      {1, TIFF_ASCII, {'R', '9', '8', 0}},
      {2, TIFF_UNDEFINED, {'0', '1', '0', '0'}},
  };
  e.exif = {
      {33434, TIFF_RATIONAL, {1, 250}},            // ExposureTime
      {33437, TIFF_RATIONAL, {28, 10}},            // FNumber
      {34855, TIFF_SHORT, {200}},                  // ISO
      {36864, TIFF_UNDEFINED, {'0', '2', '3', '0'}},
      {36867, TIFF_ASCII, text("2024:01:02", 20)},  // DateTimeOriginal
      {36868, TIFF_ASCII, text("", 20)},            // DateTimeDigitized
      {37377, TIFF_SRATIONAL, {7965784, 1000000}},  // ShutterSpeedValue
      {37380, TIFF_SRATIONAL, {std::uint32_t(-1), 3}},  // ExposureBiasValue
      {37386, TIFF_RATIONAL, {50, 1}},             // FocalLength
      {41988, TIFF_RATIONAL, {0, 0}},              // DigitalZoomRatio: not used
  };
  e.gps = {
      {0, TIFF_BYTE, {2, 3, 0, 0}},
      {1, TIFF_ASCII, {'N', 0}},
      {2, TIFF_RATIONAL,
       shortLatitude ? std::vector<std::uint64_t>{51, 1, 30, 1}
                     : std::vector<std::uint64_t>{51, 1, 30, 1, 1234, 100}},
      {3, TIFF_ASCII, {'W', 0}},
      {4, TIFF_RATIONAL, {0, 1, 7, 1, 3959, 100}},
      {5, TIFF_BYTE, {0}},
      {6, TIFF_RATIONAL, {35, 10}},
      {7, TIFF_RATIONAL, {12, 1, 34, 1, 5678, 100}},
      {29, TIFF_ASCII, text("2024:01:02", 11)},  // GPSDateStamp
  };
  e.main = fixtureStrip(file);
  e.main.insert(e.main.end(), {
      {282, TIFF_RATIONAL, {7200, 254}},        // XResolution
      {283, TIFF_RATIONAL, {720000, 2540}},     // YResolution
      {286, TIFF_RATIONAL, {1, 3}},             // XPosition
      {287, TIFF_RATIONAL, {20, 30}},           // YPosition
      {296, TIFF_SHORT, {RESUNIT_INCH}},
      {306, TIFF_ASCII, text("2024:01:02 03:04:0", 20)},  // DateTime
      {65001, TIFF_RATIONAL, {22, 7, 355, 113}},
      {65002, TIFF_SRATIONAL, {std::uint32_t(-7), 9}},
  });
  // `edit` runs before any directory is written and before the pointer entries are added, so it
  // changes only the plain entries and never sees the pointers.
  if (edit) edit(e);
  // Directories are written innermost first, since each pointer entry needs the offset of what it
  // points at. The order is the interoperability block, any nested EXIF or GPS block, the EXIF
  // block, the GPS block, then the main directory, whose offset finish() puts in the header.
  const std::uint64_t interop = file.directory(e.interop);
  e.exif.push_back({40965, pointerType, {interop}});
  if (!e.nestedExif.empty()) e.exif.push_back({34665, pointerType, {file.directory(e.nestedExif)}});
  if (!e.exifGps.empty()) e.exif.push_back({34853, pointerType, {file.directory(e.exifGps)}});
  const std::uint64_t exif = file.directory(e.exif);
  const std::uint64_t gps = file.directory(e.gps);
  e.main.push_back({34665, pointerType, {exif}});
  e.main.push_back({34853, pointerType, {gps}});
  // The main directory's own interoperability pointer is added only when `edit` gave that block
  // entries.
  if (!e.mainInterop.empty())
    e.main.push_back({40965, pointerType, {file.directory(e.mainInterop)}});
  const std::uint64_t main = file.directory(e.main);
  return file.finish(main);
}

// Where the MakerNote entries of a classic little-endian file's EXIF block lie.
std::vector<int> noteEntries(const QByteArray& bytes)
{
  // Offsets are read as plain numbers at a byte position; only a classic file's 4-byte offsets are
  // handled.
  auto u = [&](int at, unsigned width) { return int(zotiff::readNumber(bytes.constData() + at, width, false)); };
  std::vector<int> found;
  // The EXIF block's offset is read only when subEntryAt finds a MakerNote in it; without one the
  // answer is empty.
  const int exif = subEntryAt(bytes, TIFFTAG_EXIFIFD, 37500) >= 0 ? u(entryAt(bytes, TIFFTAG_EXIFIFD) + 8, 4) : -1;
  if (exif < 0) return found;
  // Every entry of tag 37500 is kept, so a block that names its note twice yields two places.
  for (int i = 0, n = u(exif, 2); i < n; ++i)
    if (u(exif + 2 + 12 * i, 2) == 37500) found.push_back(exif + 2 + 12 * i);
  return found;
}

std::uint32_t onlyNoteAt(const QByteArray& file)
{
  const std::vector<int> named = noteEntries(file);
  // Answers the offset held at byte 8 of the one MakerNote entry, or zero when there are none or
  // several.
  return named.size() == 1
             ? std::uint32_t(zotiff::readNumber(file.constData() + named[0] + 8, 4, false))
             : 0;
}

void putNoteDirectory(QByteArray& file, std::uint32_t at, const std::vector<NoteEntry>& entries,
                      std::uint32_t next, bool bigEndian)
{
  // The table is 2 bytes of count, 12 bytes for each entry and 4 bytes of next link, built apart
  // and then written over the file's bytes from `at`.
  QByteArray table(int(2 + 12 * entries.size() + 4), '\0');
  auto* t = reinterpret_cast<std::uint8_t*>(table.data());
  zotiff::writeNumber(t, entries.size(), 2, bigEndian);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = t + 2 + 12 * i;
    const auto& [tag, type, count, value] = entries[i];
    zotiff::writeNumber(e, tag, 2, bigEndian);
    zotiff::writeNumber(e + 2, type, 2, bigEndian);
    zotiff::writeNumber(e + 4, count, 4, bigEndian);
    // A SHORT counted once lies in the first two bytes of its 4-byte field. Big-endian needs it
    // shifted up 16 bits for that, so 5 is written 00 05 00 00, while little-endian puts it first
    // already.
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

QByteArray tinyCanonPhoto(const QByteArray& note, const std::vector<std::uint32_t>& named,
                          bool claimed, const char* make, const QByteArray& free)
{
  auto u16 = [](QByteArray& b, std::uint32_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
  auto u32 = [&](QByteArray& b, std::uint32_t v) {
    u16(b, v & 0xffff);
    u16(b, v >> 16);
  };
  auto entry = [&](QByteArray& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   std::uint32_t value) {
    u16(b, tag);
    u16(b, type);
    u32(b, count);
    u32(b, value);
  };
  QByteArray file("II*\0\0\0\0\0", 8);
  // 48 pixel bytes, 4 x 4 x 3, at offset 8, each the index times 5.
  for (int i = 0; i < 48; ++i) file.append(char(i * 5));
  // The make is cut or padded with spaces to five characters and ended with a NUL: six bytes at
  // 56, as the Make entry's count 6 and offset 56 say, so the note starts at 62.
  file.append(QByteArray(make).leftJustified(5, ' ', true) + '\0');
  const auto noteAt = std::uint32_t(file.size());
  file += note;
  // The EXIF block starts at an even offset.
  if (file.size() % 2) file.append('\0');
  const auto exif = std::uint32_t(file.size());
  u16(file, std::uint32_t(named.size()));
  // Every MakerNote entry points at the note with its own count, which may run past the note's
  // end.
  for (const std::uint32_t count : named) entry(file, 37500, TIFF_UNDEFINED, count, noteAt);
  u32(file, 0);
  const auto bits = std::uint32_t(file.size());
  // BitsPerSample's three SHORT 8s take six bytes, too many for an entry, so its entry points
  // here.
  for (int i = 0; i < 3; ++i) u16(file, 8);
  file += free;
  const auto main = std::uint32_t(file.size());
  // Eleven entries follow, with either the Compression entry or the claimed one in fourth place.
  u16(file, 11);
  entry(file, 256, TIFF_SHORT, 1, 4);
  entry(file, 257, TIFF_SHORT, 1, 4);
  entry(file, 258, TIFF_SHORT, 3, bits);
  if (claimed)
    entry(file, 0xff03, 0xffff, 247, 1);
  else
    entry(file, 259, TIFF_SHORT, 1, 1);
  entry(file, 262, TIFF_SHORT, 1, 2);
  entry(file, 271, TIFF_ASCII, 6, 56);
  entry(file, 273, TIFF_LONG, 1, 8);
  entry(file, 277, TIFF_SHORT, 1, 3);
  entry(file, 278, TIFF_SHORT, 1, 4);
  entry(file, 279, TIFF_LONG, 1, 48);
  entry(file, 34665, TIFF_LONG, 1, exif);
  // A zero next link ends the main directory, and the header is then pointed at it.
  u32(file, 0);
  file.replace(4, 4, longs({main}));
  return file;
}

}  // namespace zotifftest
