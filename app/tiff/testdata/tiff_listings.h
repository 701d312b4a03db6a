// tiff_listings.h - what other programs and a plain reading of the bytes say a TIFF holds, for
// tests that compare a photo before and after it is written back.
#ifndef TIFF_LISTINGS_H
#define TIFF_LISTINGS_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Whether the command `name` runs here (`name -h` or `name -ver` answers).
bool zoHaveTool(const char* name);

// exiftool's listing of every tag in every block as "[group] Name : value" lines, without the
// lines that tell what a written-back photo may change: the file's own facts, the samples and
// where they lie, and lines holding any text in `dropped`. `options` are exiftool's, e.g.
// "-a -G1 -s" or "-a -G1 -u -n -s" (unknown tags, numbers as stored). With `warnings`, exiftool's
// own warnings stay in the listing.
std::string zoExiftoolListing(const QString& path, const std::vector<std::string>& dropped,
                              const std::string& options = "-a -G1 -s", bool warnings = false);

// The bytes exiftool extracts as the tag `tag` (-b), e.g. "PreviewImage"; empty for none.
std::string zoExiftoolBinary(const QString& path, const char* tag);

// exiv2's listing of every tag (-pa) and its warnings, without the entries that tell where the
// samples, the blocks, the maker note and the preview its entries point at lie and what the
// samples are, and without the maker note's bytes (their offsets move with it; the tags exiv2
// reads from it are listed).
std::string zoExiv2Listing(const QString& path);

// Every entry of a file's main directory and of its EXIF, GPS and interoperability blocks as
// stored: its block, tag, type, count and value bytes, sorted. A block whose pointer lies
// elsewhere than in the main directory (or, for the interoperability block, the EXIF block) is
// named by the way to it ("EXIF/EXIF", "main/interoperability"); each directory is listed once.
// The entries that tell where the samples and blocks lie, and the sample kinds, are left out: a
// written-back photo changes them; with `noteBytes` false, a MakerNote is listed without its
// bytes (its offsets may move with it).
std::vector<std::string> zoStoredEntries(const QByteArray& bytes, bool noteBytes = true);

// One entry as a plain reading of a TIFF's bytes finds it.
struct ZoWalkedEntry {
  std::string where;     // the directory: "main", then the tags of the pointers leading to it
                         // ("main/34665/40965" for the interoperability block)
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  bool pointer = false;  // leads to a directory walked; its value, an offset, is left out
  QByteArray values;     // the value bytes as stored, up to the file's end; empty for a pointer
};

// Every entry of a TIFF's first directory and of the directories it leads to, in the order the
// bytes hold them, read past any TIFF library: the EXIF (34665), GPS (34853) and
// interoperability (40965) pointers of any directory walked, each a one-value SHORT, or a LONG
// or LONG8 stored unsigned or signed, and every one-value entry of type IFD or IFD8 (but the
// main directory's SubIFDs, which are previews). Walked without recursion;
// a directory is walked once (a pointer to one walked before is listed as a pointer), at most
// `deepest` directories one below another, and entries of a directory lying outside the file
// are not listed.
std::vector<ZoWalkedEntry> zoWalkEntries(const QByteArray& bytes, int deepest = 1000);

// How a maker note lays out its directories, as the test that built it knows, for
// zoWalkNoteEntries.
struct ZoNoteShape {
  std::uint64_t directory = 0;  // the note position of its own directory
  std::int64_t base = -1;       // the note position its offsets count from; -1: the file's start
  bool bigEndian = false;       // the order of its directories
  // Tags of its own directory that hold a sub-directory whatever their type, with the bytes in
  // front of the sub-directory (stored as a LONG, an offset; else a block holding it there), and
  // whether those sub-directories are big-endian whatever the note's order.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> directoryTags;
  bool tagsBigEndian = false;
  // Whether a sub-directory held in a block counts its offsets (and those of the directories it
  // leads to) from the block's first byte, as the Ricoh Caplio RR1's camera info does.
  bool tagsFromBlock = false;
};

// Every entry of the maker note of a classic TIFF's EXIF block and of the directories it leads
// to, read from the bytes as `shape` says: where = "note", then the tags (and for an array of
// sub-directory offsets the index) leading to the directory, "next" for a next link. A pointer
// to a directory (an IFD-type value, a tag of shape.directoryTags, a next link) is followed and
// listed without values; an offset-and-length pair (0x0201 and 0x0202, 0x0111 and 0x0117) lists
// the bytes it points at as the offset's values; out-of-line values are read where their offset
// leads (from a block's first byte below a block of shape.tagsFromBlock). An offset of 0 in a note counting from the file's start lists as "none", one whose
// range does not lie inside the file as "outside": their bytes are no values. Walked without
// recursion, each directory once, at most 10000 directories.
std::vector<ZoWalkedEntry> zoWalkNoteEntries(const QByteArray& bytes, const ZoNoteShape& shape);

#endif
