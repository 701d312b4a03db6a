// stored_directories.h - a TIFF's directories as its bytes store them, read and written past
// libtiff.
//
// libtiff's field lists are not the EXIF standard (it refuses PixelXDimension stored as SHORT,
// trims a GPS reference text to its expected count, rewrites ExifVersion), its tag API turns
// fractions into floats and texts into C strings, and it drops entries it does not expect. The
// photo code therefore keeps the entries of the main directory, and the EXIF, GPS and
// interoperability blocks whole, as the file stores them: tag, type, count and value bytes in
// the file's byte order. Directories that entries point at are kept with them, wherever the
// pointer lies (an EXIF block chained behind another, an interoperability block behind the main
// directory), and written back with the pointers aimed at their new place.
#ifndef STORED_DIRECTORIES_H
#define STORED_DIRECTORIES_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "file_ranges.h"
#include "maker_note.h"
#include "stored_block.h"
#include "tiff_types.h"

namespace zotiff {

// Byte order and classic or big format of a TIFF file, with its numbers' encoding.
struct TiffFormat {
  bool bigEndian = false;
  bool bigTiff = false;

  unsigned headerSize() const { return bigTiff ? 16 : 8; }
  unsigned countSize() const { return bigTiff ? 8 : 2; }   // of a directory's entry count
  unsigned entrySize() const { return bigTiff ? 20 : 12; }
  unsigned inlineSize() const { return bigTiff ? 8 : 4; }  // value bytes an entry holds itself
  unsigned offsetSize() const { return bigTiff ? 8 : 4; }
  std::uint64_t directorySize(std::uint64_t entries) const
  {
    return countSize() + entries * entrySize() + offsetSize();
  }
  std::uint64_t get(const std::uint8_t* p, unsigned size) const { return readNumber(p, size, bigEndian); }
  void put(std::uint8_t* p, std::uint64_t value, unsigned size) const
  {
    writeNumber(p, value, size, bigEndian);
  }
};

// The size of one value of TIFF type `type` as a directory stores it: typeWidth(), and 1 for a
// type TIFF does not define (its values are kept as bytes).
inline unsigned storedWidth(std::uint16_t type)
{
  const unsigned width = typeWidth(type);
  return width ? width : 1;
}

// One entry as stored.
struct StoredEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  int child = -1;             // a pointer's directory: its index in the tree, -1 for none
  std::uint64_t count = 0;
  QByteArray values;          // count values of the type, in the file's byte order
  std::uint64_t valuesAt = 0;  // where the file held them (inside the entry when they fit)
  // For the EXIF block's MakerNote: how its offsets count, told when the tree is read and shared
  // by the entries naming one note; none for any other entry. Held apart, as most entries are no
  // maker notes and a directory may hold tens of thousands of entries.
  std::shared_ptr<const MakerNoteLayout> layout;

  // The note's layout; a note's that moves as it is, carrying nothing, when none was told.
  const MakerNoteLayout& note() const
  {
    static const MakerNoteLayout none;
    return layout ? *layout : none;
  }
};

// The values of `entry` as numbers, when its type holds unsigned whole numbers (isUnsignedWhole:
// BYTE, SHORT, LONG, LONG8, IFD, IFD8) and its values are `count` of them; false, `numbers` then
// empty, for any other type or a value size that does not match the count.
bool storedNumbers(const StoredEntry& entry, const TiffFormat& format,
                   std::vector<std::uint64_t>* numbers);

struct StoredDirectory {
  std::uint64_t offset = 0;  // where the file held it
  int block = kOtherBlock;   // its kind, by the pointer that leads to it
  std::vector<StoredEntry> entries;
  // The indices of the entries that point at directories (isDirectoryPointer), in order, told
  // as it is read (StoredReader::readDirectory): no other entry has a child, and a directory of
  // many entries is not looked through again for a few of them.
  std::vector<size_t> pointers;
};

// A directory and every directory its pointers lead to (the main directory with its EXIF
// block, the EXIF block's interoperability block and the GPS block, and any block chained behind
// one of them). directories[0] is the root.
struct StoredTree {
  std::vector<StoredDirectory> directories;
  // Bytes of the file outside its own ranges that maker notes keeping their place point at (or
  // that their walks read), sorted: kept where the file held them, so that the notes' offsets
  // still lead to them; and, where their sub-directory pointers lead into the file's own bytes
  // (which the save writes elsewhere), bytes that read as no directory, 0xff.
  std::vector<std::pair<std::uint64_t, QByteArray>> notePieces;
  // What pinnedValues answers, told once when the tree is read.
  FileRanges pinned;
  // Whether two maker notes of its directories (MakerNote entries whose values lie apart from
  // them) start at the same place, told when the tree is read; true when not told.
  bool notesShareAPlace = true;
};

// "main directory", "EXIF block", ...
const char* blockName(int block);

// The most directories a tree holds one below another, its root counted: a photo's go three deep
// (the main directory, its EXIF block, the interoperability block), and no writer nests deeper
// than a few more. A deeper tree is refused as damaged.
constexpr std::size_t kDeepestDirectory = 32;

// Reads the directories of a file of `size` bytes through `read`.
class StoredReader {
 public:
  // Reads `size` bytes at `offset` into `data`; false when they cannot be read.
  using Reader = std::function<bool(std::uint64_t offset, void* data, std::uint64_t size)>;

  StoredReader(Reader read, std::uint64_t size, TiffFormat format);

  const TiffFormat& format() const { return format_; }

  // The size of the file in bytes.
  std::uint64_t size() const { return size_; }

  // Reads `size` bytes at `offset` into `data`; false when they do not lie inside the file or
  // cannot be read.
  bool readInside(std::uint64_t at, void* data, std::uint64_t size) const;

  // The offset of the first directory, as the header gives it; 0 when it cannot be read.
  std::uint64_t firstDirectory() const;

  // Reads the directory at `offset` as the root of `tree`, and every directory its pointers lead
  // to (isDirectoryPointer): the EXIF (34665), GPS (34853) and interoperability (40965) pointers
  // of any directory read (each a one-value LONG, LONG8, SLONG, SLONG8 or SHORT: some geotagging
  // tools store them signed), and every one-value entry of type IFD or IFD8. `seen` holds the
  // offsets of directories read before (the file's pages); a pointer to one of them, or to a
  // directory on the way down to it, is a loop. A pointer to a directory of the tree read before
  // that is not on the way down to it shares that directory (its entry's child). `kept` is how
  // many value bytes may still be kept, and shrinks by what the tree keeps. False, with the
  // reason, when a directory or a value lies outside the file, the directories loop, lie more
  // than kDeepestDirectory deep, overlap (their entries holding more bytes than the file), or
  // their values hold more bytes than `kept`. MakerNote entries of the EXIF blocks (a block
  // chained behind another included) are looked at to tell how their offsets count
  // (maker_note.h), by the Make of the tree's root when it is a main directory; the bytes a note
  // carries beyond its declared extent count in `kept`. Walked without recursion: the stack does
  // not grow with the tree's depth.
  bool readTree(std::uint64_t offset, int block, std::set<std::uint64_t>* seen,
                std::uint64_t* kept, StoredTree* tree, QString* reason) const;

  // The entries of the directory at `offset`, values read; false when it does not lie inside
  // the file or one of its values does not, with the failure naming the entry's tag as a
  // directory of kind `block` names it (tag_names.h). The directory is read in one read (two
  // for one of more than 256 entries), and values lying close together in one read each.
  bool readDirectory(std::uint64_t offset, StoredDirectory* directory, std::uint64_t* kept,
                     QString* failure, int block = kOtherBlock) const;

 private:
  // Reads the directory at `offset` into `tree`, answering its index, or -1 with the reason.
  // `tables` is how many directory bytes may still be read, and shrinks by the directory's.
  int readNode(std::uint64_t offset, int block, std::set<std::uint64_t>* seen,
               std::uint64_t* kept, std::uint64_t* tables, StoredTree* tree,
               QString* reason) const;
  // Hands the maker notes of the EXIF blocks of `tree` (read by readTree), with what the file is
  // made of, to the maker notes' code (layOutMakerNotes), which tells how each moves; reads what
  // those keeping their place keep in place with them into the tree's notePieces.
  bool readMakerNotes(int block, StoredTree* tree, std::uint64_t* kept, QString* reason) const;

  Reader read_;
  std::uint64_t size_;
  TiffFormat format_;
};

// Whether `entry` of a directory of kind `block` points at a directory kept with it: a
// one-value entry of type IFD or IFD8 (but the main directory's SubIFDs, its previews), and
// the EXIF, GPS and interoperability pointers of any directory, stored as a one-value LONG,
// LONG8, SLONG, SLONG8 or SHORT.
bool isDirectoryPointer(int block, const StoredEntry& entry);

// The kind of directory that a pointer of tag `tag` leads to, from whichever directory holds it:
// an EXIF, GPS or interoperability block by the pointer's tag, else kOtherBlock.
int pointedBlock(std::uint16_t tag);

// Writes stored directories into a file in memory, behind what it holds: each at an even
// offset, values behind their directory; a maker note several entries name (or notes that start
// together and carry the same bytes) once, each entry naming the one copy. Maker notes that must keep their offsets are reserved
// first; the pieces placed after that go around them, the space a reserved note leaves in front
// of it filled first-fit in the order the pieces come, so that the same pieces always land in
// the same places. Each reservation and each piece placed costs a number of steps that grows
// with the logarithm of the regions reserved and the free spaces left, not with their number.
class StoredWriter {
 public:
  StoredWriter(QByteArray* file, TiffFormat format);

  // Keeps [at, at + size) for a value that must lie there; false when it overlaps the header or
  // a region kept before.
  bool reserve(std::uint64_t at, std::uint64_t size);

  // Whether anything was reserved.
  bool reserves() const { return !reserved_.empty(); }
  // Writes `bytes` at `at`, inside a region reserved for them.
  void putReserved(std::uint64_t at, const QByteArray& bytes);

  // The size of the largest free space left in front of a reserved region so far.
  std::uint64_t largestFree() const;

  // Writes the directories below directory `index` of `tree`, a directory of kind `block`, and
  // then it, answering its offset (0 with a reason on failure: an offset too large for the entry
  // holding it, a maker note that cannot move). A directory several pointers of the tree share
  // is written once, by this call or an earlier one for the same tree, and each pointer aimed at
  // it. Walked without recursion: the stack does not grow with the tree's depth.
  std::uint64_t writeTree(const StoredTree& tree, int index, QString* reason,
                          int block = kOtherBlock);

  // Writes `entries` as one directory of kind `block` (next-directory offset 0); children[i] is
  // the new offset of the directory entries[i] points at, or 0 to keep its stored values.
  // Answers its offset (0 with a reason naming the block and the entry's tag on failure).
  // `notesShareAPlace` false (a tree's, where no two of its notes start at the same place)
  // spares the looks for notes that start together or were written before.
  std::uint64_t writeDirectory(const std::vector<StoredEntry>& entries,
                               const std::vector<std::uint64_t>& children, QString* reason,
                               int block = kOtherBlock, bool notesShareAPlace = true);

  // Where the next piece of `size` bytes goes: the first free space in front of a reserved
  // region that holds it, else the end of the file or beyond, at an even offset outside the
  // reserved regions; the file grows to hold it.
  std::uint64_t place(std::uint64_t size);

  // Where a piece of `size` bytes already in the file could go instead in the free space in
  // front of a reserved region, taken for it; 0 when none holds it.
  std::uint64_t placeInFront(std::uint64_t size);

  // The piece [from, from + size) at the end of the file, moved to the free space in front of a
  // reserved region when some holds it: the file then ends where the piece began. Answers the
  // piece's offset, `from` when it stays.
  std::uint64_t moveLastForward(std::uint64_t from, std::uint64_t size);

  // Aims the offsets of the maker notes written whose ranges lay outside the file read past the
  // end of the file written (keepOutsideRangesOutside). Called once the file is complete.
  void finishMakerNotes();

  // The steps taken so far: reserved regions and free spaces looked at, and one for each level
  // of a search among them.
  std::uint64_t steps() const { return steps_; }

 private:
  void put(std::uint64_t at, const QByteArray& bytes);
  // Keeps [from, to), but for the reserved regions in it, for pieces placed later.
  void addFree(std::uint64_t from, std::uint64_t to);
  // Keeps the free space [begin, end) in the order of the file.
  void keepFree(std::uint64_t begin, std::uint64_t end);
  // The first reserved region that ends behind `at`.
  std::map<std::uint64_t, std::uint64_t>::const_iterator reservedFrom(std::uint64_t at);
  // Counts the steps of a search among `n` items.
  std::uint64_t searched(std::uint64_t n);
  // The most bytes free space i holds at an even offset.
  std::uint64_t roomOf(size_t i) const;
  // The tree of the largest room under each node, built anew, or with leaf i set.
  void buildRoom();
  void setRoom(size_t i);

  QByteArray* file_;
  TiffFormat format_;
  std::map<std::uint64_t, std::uint64_t> reserved_;            // begin -> end
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free_;  // [begin, end), in order
  // The largest room of the free spaces under each node of a binary tree: node 1 is the root,
  // node n's children are 2n and 2n + 1, and free space i is leaf leaves_ + i.
  std::vector<std::uint64_t> room_;
  size_t leaves_ = 0;
  std::uint64_t steps_ = 0;
  // A maker note written: its layout, the bytes it carried, where they went.
  struct WrittenNote {
    MakerNoteLayout layout;
    QByteArray values;
    std::uint64_t at;
  };
  // Where a note of `note`'s layout, the file read holding it at `from`, that carries `values`
  // was written before; 0 when none was.
  std::uint64_t writtenBefore(std::uint64_t from, const MakerNoteLayout& note,
                              const QByteArray& values) const;
  // The maker notes written, by where the file read held them and the bytes they carried.
  std::multimap<std::pair<std::uint64_t, std::uint64_t>, WrittenNote> notesWritten_;
  // The layouts of the maker notes written that point outside the file read, and where each
  // went.
  std::vector<std::pair<std::shared_ptr<const MakerNoteLayout>, std::uint64_t>>
      notesPointingOutside_;
  // The directories of the tree writeTree wrote last, by their index, and where each went: a
  // directory several pointers share is written once.
  const StoredTree* writtenTree_ = nullptr;
  std::map<int, std::uint64_t> written_;
};

// The maker notes of `tree` that must stay where the file held them, as [offset, size) pairs of
// their declared bytes (a note that keeps its place carries nothing else) and of the pieces they
// point at (notePieces), in the order of the file; ranges that overlap or touch (one note named
// by several entries) make one pair. Told when the tree is read (readTree), not by a look at each
// of its entries.
FileRanges pinnedValues(const StoredTree& tree);

}  // namespace zotiff

#endif
