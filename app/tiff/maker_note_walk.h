// maker_note_walk.h - the walk of a maker note's directories: every range an entry of the note
// points at, every offset that points at one, and what the walk read or looked at on its way,
// counted step by step against a budget. What the ranges found mean for the note (whether it moves,
// and what it carries) the note's analysis tells (maker_note.cpp, maker_note_pieces.h).
#ifndef MAKER_NOTE_WALK_H
#define MAKER_NOTE_WALK_H

#include <QByteArray>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "file_ranges.h"
#include "maker_note_kinds.h"

namespace zotiff::makernote {

// Entries in one directory of a note: more is damage, not a camera.
constexpr std::uint64_t kMostEntries = 1000;
// The most bytes the values of one entry of a note may claim; a larger claim is damage, and its
// offset stays as it is.
constexpr std::uint64_t kMostNoteValueBytes = 16u << 20;

// What a range an entry points at holds, for the rule on ranges that overlap.
enum class Held : std::uint8_t {
  kDirectory,  // a directory's table (its entry count and entries), or what a sub-directory's
               // offset leads to in front of it
  kValue,      // values, or data given by an offset and a length
  kOffsets,    // an array of sub-directory offsets, rewritten when the note moves
  kBlock,      // a block of bytes holding a sub-directory (a tag followed by tag)
  kLink,       // a directory's next-directory link
};

// [begin, end()) of the file; a directory's table may have `link` bytes of its next link behind
// it (as far as the file holds them), which travel with it. Sizes fit in 32 bits: a value holds
// at most kMostNoteValueBytes, data given by an offset a LONG's count of bytes.
struct Range {
  std::uint64_t begin;
  std::uint32_t size;
  Held held;
  std::uint8_t link = 0;
  std::uint64_t end() const { return begin + size; }
  // The end of the range and its link.
  std::uint64_t linkEnd() const { return begin + size + link; }
};

// An offset of the note: the file offset it lies at, its byte order, the file offset it points
// at, and the file offset of the block it counts from when it counts from a block of its own
// (-1: it counts as the note's offsets do).
struct Field {
  std::uint64_t at;
  bool bigEndian;
  std::uint64_t target;
  std::int64_t block = -1;
};

// A directory still to walk: where the file holds it, its order, whether it is the note's own,
// and the file offset of the block its offsets count from (-1: they count as the note's do).
struct PendingDirectory {
  std::uint64_t at;
  bool bigEndian;
  bool root;
  std::int64_t block = -1;
};

// Walks a note's directories (its own, the sub-directories its entries lead to by type or by
// tag, the directories next links lead to) without recursion, and records every range an entry
// points at and every offset that points at one, as file offsets. Offsets count from file offset
// `base`; in a note counting from the file's start (`fileBased`), an offset of 0 means none. A
// directory a block holds counts from the block's first byte where the kind says so for the
// camera's `model`, and so do the directories it leads to. A directory that reaches into the
// file's own ranges `own` is none of the note's. Each step of the walk is counted; past `budget`
// steps it stops.
class NoteWalker {
 public:
  NoteWalker(const QByteArray& note, std::uint64_t noteOffset, std::uint64_t fileSize,
             const FileBytes& read, const FileRanges& own, const FileRanges& ownValues,
             std::uint64_t base, bool fileBased, std::uint64_t budget, const QByteArray& model)
      : note_(note),
        noteOffset_(noteOffset),
        fileSize_(fileSize),
        read_(read),
        own_(own),
        ownValues_(ownValues),
        noteBase_(base),
        noteFileBased_(fileBased),
        budget_(budget),
        model_(model)
  {
  }

  // Whether a directory lies at file offset `at` in the given order: an entry count of 1 to
  // kMostEntries (or of 0 with `empty`: a sub-directory's pointer leads there) whose entries can
  // be read (none of them in the file's own ranges), most of them of a type TIFF defines. Its
  // entry count and entries go into `table`.
  bool directoryAt(std::uint64_t at, bool bigEndian, QByteArray* table, bool empty = false);

  // Walks from the directory at file offset `root`, read in the given order; `tags` are the
  // kind's tags that hold sub-directories and `rootData` its data pointers (in the root
  // directory). False when the walk took more steps than its budget.
  bool walk(std::uint64_t root, bool bigEndian, const SubDirectoryTag* tags,
            const DataPointerTag* rootData = nullptr);

  std::uint64_t steps() const { return steps_; }
  // Sorts `ranges` in the order of the file (their order tells nothing once the walk is done).
  void sortRanges()
  {
    sortByKey(&ranges, [](const Range& r) { return r.begin; });
  }
  // Whether the walk stopped at its budget.
  bool over() const { return over_; }

  std::vector<Range> ranges;
  // What the walk read of the file outside the note, as [begin, end) ranges.
  FileRanges looked;
  std::vector<Field> fields;
  // Where the offsets lie that lead to nothing of the note's: a sub-directory's that leads to
  // the file's own directory or to bytes that are none, and an entry's whose array of offsets or
  // block lies in the file's own ranges. They stay as they are, but lie among the others all
  // the same.
  std::set<std::uint64_t> loose;
  // The bytes each of them leads to, as far as the walk looked (or would have): [begin, end).
  FileRanges looseRanges;
  // Whether one of them led to bytes the walk read (the note's, or the file's that are none of
  // its own), and whether one of those led outside the note.
  bool looseRead = false;
  bool looseReadOutside = false;
  // Whether the walk looked for bytes outside the note (read them or not: the file's own bytes,
  // or bytes past its end, are not read).
  bool lookedOutside = false;
  // Empty sub-directories the note holds in the bytes of the file's values (emptyInValue).
  FileRanges inValues;
  // Offsets whose ranges do not lie inside the file: where, their order, where they point, the
  // range's size, and the block they count from (-1: as the note's offsets).
  struct Outside {
    std::uint64_t at;
    bool bigEndian;
    std::uint64_t target;
    std::uint64_t size;
    std::int64_t block;
  };
  std::vector<Outside> outside;
  // Offsets that lead into the file's own bytes (a sub-directory's whose entry count lies there,
  // an array of offsets or a block lying there), which the walk does not read: as `outside`.
  // The save writes other bytes there, so that a note that moves aims them past the end of the
  // file written, where they lead to nothing of its own as they did (keepOutsideRangesOutside).
  std::vector<Outside> intoOwn;
  // Where the entry count lies, [begin, end), of each directory that the pointer of a tag
  // holding a sub-directory leads to in the file's own bytes, in a note counting from inside
  // itself: where, once the photo is saved, a value of the file may lie, in whose bytes
  // emptyInValue may find a directory of no entries.
  FileRanges countsInOwn;

 private:
  // The one-LONG entry of a sub-directory that may be a data block's offset or length: tag, file
  // offset of the value, and the value.
  struct Long {
    std::uint16_t tag;
    std::uint64_t field;
    std::uint64_t value;
  };

  // Walks the directory `d` (when one lies there): its entries, the data blocks it points at by
  // an offset and a length, its next link. False when past the budget.
  bool walkDirectory(const PendingDirectory& d);

  // Walks the entry `e` of directory `d`, whose value field lies at file offset `field`: the
  // range its values lie in, and the sub-directories it leads to, by type (IFD, also an array of
  // them) or by tag. A one-LONG entry of a sub-directory goes into `longs`. False when past the
  // budget.
  bool walkEntry(const PendingDirectory& d, const std::uint8_t* e, std::uint64_t field,
                 std::vector<Long>* longs);

  // Counts `n` steps; false, counting none, once they would take the walk past its budget.
  bool spend(std::uint64_t n);

  // The `size` bytes of the file at `at` into `bytes`, from the note where it holds them; false
  // when they do not lie inside the file, reach into the file's own ranges, or the walk is past
  // its budget. Every 4 bytes asked for count one step, whether or not they lie inside the file:
  // where the file ends changes when it is saved (it grows by the alpha, its note moves), and
  // what a walk costs must not. The file's own bytes are never read: the save rewrites them, and
  // what a walk finds must not hang on them, or a photo saved again would be walked otherwise (a
  // sub-directory, an array of offsets or a block there is none of the note's).
  bool fetch(std::uint64_t at, std::uint64_t size, QByteArray* bytes);

  // The one rule for a range the offset `raw`, lying at file offset `field` in the given order,
  // points at with `size` bytes: an offset of 0 in a note counting from the file's start is none,
  // and a range that does not lie wholly inside the file is no range, both left as they are
  // (false; the latter noted in `outside`, to be kept outside the file written). Otherwise the
  // range travels with the note, the offset is aimed at its new place, and `*at` is where the
  // file holds it.
  bool pointAt(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint64_t size,
               Held held, std::uint64_t* at);

  // The order of a directory at file offset `at`, which a sub-directory's pointer leads to (so
  // that one of no entries is a directory too): big-endian only with `bigEndianOnly`, else
  // `preferred` or the other one; false when none reads as a directory. Its entry count and
  // entries go into `table`.
  bool orderAt(std::uint64_t at, bool preferred, bool bigEndianOnly, bool* bigEndian,
               QByteArray* table);

  // A sub-directory's offset `raw` at file offset `field`: the directory lies `skip` bytes
  // behind what it points at. Followed (and the range in front of the directory recorded) when
  // a directory lies there, one of no entries too; else left as it is. A next link keeps the
  // order of its directory, and leads on only to a directory of entries. Only a pointer of a
  // tag the kind names (`byTag`) may lead to an empty directory in the file's values.
  void pointAtDirectory(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint16_t skip,
                        bool bigEndianOnly, bool sameOrder = false, bool byTag = false);

  // What the offsets of the directory walked now count from: the note's base, or the block that
  // holds it; only the note's offsets counting from the file's start take 0 for none.
  std::uint64_t base() const { return block_ < 0 ? noteBase_ : std::uint64_t(block_); }
  bool fileBased() const { return block_ < 0 && noteFileBased_; }
  // The file offset just past the note's last byte.
  std::uint64_t noteEnd() const { return noteOffset_ + std::uint64_t(note_.size()); }

  // Whether the next link at file offset `at` (inside the file, clear of its own bytes), not
  // wholly inside the note, reads as all ones: the free space a save writes where nothing else
  // goes. Read without a step and not recorded as read: where the walk of the photo read finds
  // the file's own bytes or the file's end there, and the saved photo's free space, the two walks
  // must cost and keep the same.
  bool freeLinkAt(std::uint64_t at) const;

  // Whether the sub-directory's offset `raw` at file offset `field` leads, `skip` bytes on, to a
  // directory of no entries lying in the bytes of a value of the file's own directories (a
  // camera may hold an empty sub-directory there: a Nikon D3's preview directory lies in the
  // EXIF block's MaxApertureValue). Such a directory, its entry count and next link, is the
  // note's all the same: it travels with it, a copy of those bytes. Nothing else of the file's
  // values is read. Only the pointer of a tag that leads to a sub-directory (as the D3's
  // preview's does), in a note counting from inside itself, is taken so: any other offset
  // leading into a value stays as it is, as one leading into the file's other bytes does, or an
  // offset of the note that a save leaves as it is (one leading into the file's own bytes) would
  // lead there once the photo is saved, and the photo saved again would be walked otherwise.
  bool emptyInValue(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint16_t skip);

  // Whether the `size` bytes the offset `raw` points at lie inside the file and reach into one
  // of its own ranges.
  bool ownRange(std::uint64_t raw, std::uint64_t size) const;

  // Whether [begin, end) reaches into one of the file's own ranges outside the note. The note's
  // bytes are its own whatever else names them (an entry of the file's claiming them as its
  // value): they go where the note goes, and its walk finds them there again.
  bool ownAt(std::uint64_t begin, std::uint64_t end) const;

  // The kind's row for a tag of the note's own directory that holds a sub-directory, or null.
  const SubDirectoryTag* tagged(std::uint16_t tag) const
  {
    for (const SubDirectoryTag* t = tags_; t && t->tag; ++t)
      if (t->tag == tag) return t;
    return nullptr;
  }

  const QByteArray& note_;
  std::uint64_t noteOffset_;
  std::uint64_t fileSize_;
  const FileBytes& read_;
  const FileRanges& own_;
  const FileRanges& ownValues_;  // the values of the file's directories, part of `own_`
  std::uint64_t noteBase_;
  bool noteFileBased_;
  std::uint64_t budget_;
  const QByteArray& model_;
  std::int64_t block_ = -1;      // the block the directory walked now counts from, or -1
  std::uint64_t probedEnd_ = 0;  // the furthest end of what was fetched since it was set
  std::uint64_t reads_ = 0;      // reads fetch answered
  std::uint64_t steps_ = 0;
  bool over_ = false;
  bool quiet_ = false;  // reads not recorded in `looked`: the walk's ranges hold them
  const SubDirectoryTag* tags_ = nullptr;
  const DataPointerTag* rootData_ = nullptr;  // the kind's data pointers of the note's directory
  std::vector<PendingDirectory> pending_;     // directories still to walk
  std::set<std::pair<std::uint64_t, std::uint64_t>> arrays_;  // offset arrays walked: at, count
};

}  // namespace zotiff::makernote

#endif
