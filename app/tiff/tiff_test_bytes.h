// tiff_test_bytes.h - TIFF files the photo tests write byte by byte, past libtiff: a classic
// little-endian file of one directory of RawEntries (for files that lie about their strips and
// tags), StoredFile for directories in either byte order, classic or big, whose numbers are
// stored exactly as given (rationals as numerator and denominator), the camera photo built with
// it, maker-note directories written into such a file, and plain readings of such files'
// entries. The pixels are the RGB fixture of
// tiff_test_fixtures.h. Shared by the tiff_*_test.cpp files of the photo.
#ifndef TIFF_TEST_BYTES_H
#define TIFF_TEST_BYTES_H

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace zotifftest {

// One directory entry of a file written byte by byte: its values as little-endian bytes.
struct RawEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::uint32_t count;
  QByteArray value;
};

// `values` as little-endian SHORTs and LONGs.
QByteArray shorts(std::initializer_list<std::uint16_t> values);
QByteArray longs(const std::vector<std::uint32_t>& values);

// One-value SHORT and LONG entries.
RawEntry shortEntry(std::uint16_t tag, std::uint16_t value);
RawEntry longEntry(std::uint16_t tag, std::uint32_t value);

// A classic little-endian TIFF: `pixels` from offset 8, then the values that do not fit their
// entries, then the one directory.
QByteArray rawTiff(const QByteArray& pixels, std::vector<RawEntry> entries);

// RGB entries of a `w` x `h` picture in one uncompressed or deflated strip at offset 8.
std::vector<RawEntry> rgbStrip(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                               std::uint32_t byteCount);

// The fixture's RGB samples of a `w` x `h` picture, row after row, or in `tile` x `tile` tiles.
QByteArray rgbSamples(int w, int h, int tile = 0);

// The entry `tag` of a classic little-endian file's first directory: where its values are.
int entryAt(const QByteArray& bytes, std::uint16_t tag);

// The entry `tag` of the directory that the first directory's one-value pointer `pointer` of a
// classic little-endian file leads to, or -1.
int subEntryAt(const QByteArray& bytes, std::uint16_t pointer, std::uint16_t tag);

// zlib's bytes for `data`.
QByteArray zlibBytes(const QByteArray& data);

// --- Stored numbers: files written byte by byte in either byte order, classic or big, and read
// back entry by entry, past libtiff (which holds rationals as floats).

struct StoredFormat {
  bool bigEndian = false;
  bool bigTiff = false;
};

// One entry: its values as numbers of the type's width (for RATIONAL and SRATIONAL, numerator
// and denominator in turn).
struct NumberEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint64_t> values;
};

// A TIFF being written: header, pixels, then directories, each after the values that do not
// fit inside its entries.
class StoredFile {
 public:
  // The header of `format` (its first directory's offset left for finish()), then `pixels`.
  StoredFile(StoredFormat format, const QByteArray& pixels);

  // Where the pixels start.
  std::uint64_t pixelsAt() const { return pixelsAt_; }

  // Appends a directory of `entries`; answers its offset.
  std::uint64_t directory(std::vector<NumberEntry> entries);

  // The file, its first directory at `first`.
  QByteArray finish(std::uint64_t first);

 private:
  void put(std::uint64_t value, unsigned width);

  StoredFormat f_;
  QByteArray bytes_;
  std::uint64_t pixelsAt_ = 0;
};

// The main directory's entries that describe the kW x kH RGB fixture pixels of `file`, in one
// uncompressed strip.
std::vector<NumberEntry> fixtureStrip(const StoredFile& file);

// A camera photo of kW x kH fixture pixels whose directories hold numbers libtiff keeps only
// approximately: rationals such as 7200/254, 1/250 and 28/10, GPS degrees, a negative SRATIONAL
// exposure bias, 0/0, and private RATIONAL and SRATIONAL tags; and dates of 20 bytes that hold
// shorter texts, which libtiff keeps only up to their first NUL. With `shortLatitude`, the GPS
// latitude has two values instead of three; `edit` changes the directories' entries before they
// are written; `afterPixels` (bytes nothing points at) lie between the pixels and the directories.
// The blocks some editors and organisers chain elsewhere are written when `edit` gives them
// entries: an EXIF block behind the EXIF block's own EXIF pointer (`nestedExif`, as an editor
// saving a camera's photo again chains the camera's block), a GPS block behind the EXIF block's
// GPS pointer (`exifGps`), an interoperability block behind the main directory's
// interoperability pointer (`mainInterop`, as a photo organiser writes it).
struct CameraEntries {
  std::vector<NumberEntry> main, exif, gps, interop;
  std::vector<NumberEntry> nestedExif, exifGps, mainInterop;
};
QByteArray cameraFile(StoredFormat format, bool shortLatitude = false,
                      const std::function<void(CameraEntries&)>& edit = nullptr,
                      const QByteArray& afterPixels = QByteArray());

// Where the MakerNote entries of a classic little-endian file's EXIF block lie.
std::vector<int> noteEntries(const QByteArray& bytes);

// Where the one maker note of such a file lies; 0 when it names some other number of them.
std::uint32_t onlyNoteAt(const QByteArray& file);

// An entry of a crafted note's directory: tag, type, count, and the value or offset it holds.
using NoteEntry = std::array<std::uint32_t, 4>;

// Writes at file offset `at` of `file` a directory of `entries` and its next link, in the given
// order (a SHORT held in the entry lies in its first two bytes).
void putNoteDirectory(QByteArray& file, std::uint32_t at, const std::vector<NoteEntry>& entries,
                      std::uint32_t next = 0, bool bigEndian = false);

// Writes `bytes` over `file` from offset `at`.
void putBytes(QByteArray& file, std::uint32_t at, const QByteArray& bytes);

// A 4 x 4 RGB photo of a few hundred bytes, as small as a damaged file may be: the header, its
// one strip at 8, the Make "Canon" at 56, then `note` at 62, named by MakerNote entries of the
// EXIF block behind it, one for each of `named`, which says how many bytes it names from 62 on
// (running on over the EXIF block and the main directory, as a damaged entry may), and the main
// directory last; with `claimed`, an entry of a type TIFF does not define, in the place of the
// Compression entry, claims the file's bytes from 1 to 248 as its value, the note's among them.
// `free` (bytes nothing of the file's points at) lies in front of the main directory.
QByteArray tinyCanonPhoto(const QByteArray& note, const std::vector<std::uint32_t>& named,
                          bool claimed = false, const char* make = "Canon",
                          const QByteArray& free = QByteArray());

}  // namespace zotifftest

#endif
