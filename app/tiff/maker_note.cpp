// maker_note.cpp - walking a maker note's directories for the ranges its entries point at, and
// moving it with them.
#include "maker_note.h"

#include <QtGlobal>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "tiff_types.h"

namespace zotiff {

namespace {

// Entries in one directory of a note: more is damage, not a camera.
constexpr std::uint64_t kMostEntries = 1000;
// The most bytes the values of one entry of a note may claim; a larger claim is damage, and its
// offset stays as it is.
constexpr std::uint64_t kMostNoteValueBytes = 16u << 20;

// The most bytes of padding between the end of a note (and of what runs on from it) and a range
// behind it that the note carries along, bytes between and all, so that the range keeps its
// place from the note: cameras leave a few bytes there (a COOLPIX P6000's empty scan directory
// lies 4 bytes past its note's end, an L21's empty preview directory 6).
constexpr std::uint64_t kPaddingBytes = 16;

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

// File offsets, each held once: a table of open addressing, 8 bytes a slot, at most half of them
// used (a node-based set costs several times that for each of a walk's many directories).
class OffsetSet {
 public:
  // Adds `at`; false when it was held already.
  bool insert(std::uint64_t at)
  {
    if (at == kEmpty) {
      const bool added = !holdsEmpty_;
      holdsEmpty_ = true;
      return added;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    if (!place(at)) return false;
    ++count_;
    return true;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);

  bool place(std::uint64_t at)
  {
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t((at * 0x9e3779b97f4a7c15u) >> 20) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == at) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = at;
        return true;
      }
    }
  }

  void grow()
  {
    std::vector<std::uint64_t> old(std::max<size_t>(16, 2 * slots_.size()), kEmpty);
    old.swap(slots_);
    for (const std::uint64_t at : old)
      if (at != kEmpty) place(at);
  }

  std::vector<std::uint64_t> slots_;
  size_t count_ = 0;
  bool holdsEmpty_ = false;
};

// Offset and length tags with which a sub-directory points at a block of data, as TIFF's own
// directories do: the JPEG preview of Nikon's preview directory, a single strip. (The note's own
// directory points at data with the tags its kind names.)
constexpr DataPointerTag kDataPointers[] = {{0x0201, 0x0202}, {0x0111, 0x0117}, {0, 0}};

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
  bool directoryAt(std::uint64_t at, bool bigEndian, QByteArray* table, bool empty = false)
  {
    if (!fetch(at, 2, table)) return false;
    const std::uint64_t count = readNumber(table->constData(), 2, bigEndian);
    if (count == 0) return empty;
    if (count > kMostEntries || !fetch(at, 2 + 12 * count, table)) return false;
    std::uint64_t known = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto type = std::uint16_t(readNumber(table->constData() + 2 + 12 * i + 2, 2, bigEndian));
      known += typeWidth(type) != 0;
    }
    return 2 * known > count;
  }

  // Walks from the directory at file offset `root`, read in the given order; `tags` are the
  // kind's tags that hold sub-directories and `rootData` its data pointers (in the root
  // directory). False when the walk took more steps than its budget.
  bool walk(std::uint64_t root, bool bigEndian, const SubDirectoryTag* tags,
            const DataPointerTag* rootData = nullptr)
  {
    tags_ = tags;
    rootData_ = rootData;
    pending_ = {{root, bigEndian, true}};
    OffsetSet seen;
    while (!pending_.empty()) {
      const PendingDirectory d = pending_.back();
      pending_.pop_back();
      if (!spend(1)) return false;
      if (seen.insert(d.at) && !walkDirectory(d)) return false;
    }
    return !over_;
  }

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
  bool walkDirectory(const PendingDirectory& d)
  {
    QByteArray table;
    block_ = d.block;
    // Read before, when its pointer was followed, and recorded then: the table and its link lie
    // in the ranges recorded for it now.
    quiet_ = true;
    const bool found = directoryAt(d.at, d.bigEndian, &table, true);
    quiet_ = false;
    if (!found) return !over_;
    const auto* t = reinterpret_cast<const std::uint8_t*>(table.constData());
    const std::uint64_t count = readNumber(t, 2, d.bigEndian);
    const std::uint64_t tableEnd = d.at + 2 + 12 * count;
    // The next link travels with the directory as far as the file holds it.
    ranges.push_back({d.at, std::uint32_t(tableEnd - d.at), Held::kDirectory,
                      std::uint8_t(tableEnd < fileSize_ ? std::min<std::uint64_t>(4, fileSize_ - tableEnd) : 0)});
    std::vector<Long> longs;
    for (std::uint64_t i = 0; i < count; ++i)
      if (!walkEntry(d, t + 2 + 12 * i, d.at + 2 + 12 * i + 8, &longs)) return false;
    for (const DataPointerTag* pointer = d.root ? rootData_ : kDataPointers;
         pointer && pointer->offsetTag; ++pointer) {
      auto find = [&](std::uint16_t tag) {
        return std::find_if(longs.begin(), longs.end(),
                            [tag](const Long& l) { return l.tag == tag; });
      };
      const auto offset = find(pointer->offsetTag);
      const auto length = find(pointer->lengthTag);
      std::uint64_t dataAt = 0;
      if (offset != longs.end() && length != longs.end() && length->value != 0)
        pointAt(offset->field, offset->value, d.bigEndian, length->value, Held::kValue, &dataAt);
    }
    // The next-directory link, when it leads to a directory.
    QByteArray link;
    quiet_ = true;
    const bool linked = fetch(tableEnd, 4, &link);
    quiet_ = false;
    if (linked)
      pointAtDirectory(tableEnd, readNumber(link.constData(), 4, d.bigEndian), d.bigEndian, 0,
                       false, true);
    return !over_;
  }

  // Walks the entry `e` of directory `d`, whose value field lies at file offset `field`: the
  // range its values lie in, and the sub-directories it leads to, by type (IFD, also an array of
  // them) or by tag. A one-LONG entry of a sub-directory goes into `longs`. False when past the
  // budget.
  bool walkEntry(const PendingDirectory& d, const std::uint8_t* e, std::uint64_t field,
                 std::vector<Long>* longs)
  {
    if (!spend(1)) return false;
    const auto tag = std::uint16_t(readNumber(e, 2, d.bigEndian));
    const auto type = std::uint16_t(readNumber(e + 2, 2, d.bigEndian));
    const std::uint64_t values = readNumber(e + 4, 4, d.bigEndian);
    const std::uint64_t raw = readNumber(e + 8, 4, d.bigEndian);
    const unsigned width = typeWidth(type);
    // An entry of a type TIFF does not define has values of no known size: left as it is.
    if (width == 0 || values > kMostNoteValueBytes / width) return true;
    const std::uint64_t size = values * width;
    const bool oneLong = type == kTypeLong && values == 1;
    const SubDirectoryTag* byTag = d.root ? tagged(tag) : nullptr;
    const bool offsets = type == kTypeIfd;
    const bool block = byTag && !oneLong && !offsets && size > 4u + byTag->skip;
    std::uint64_t valuesAt = field;
    const Held held = offsets ? Held::kOffsets : block ? Held::kBlock : Held::kValue;
    // An array of offsets or a block lying in the file's own ranges is the file's, not the
    // note's: its offset stays as it is, and nothing there is read or carried.
    if (size > 4 && held != Held::kValue && ownRange(raw, size)) {
      // One step, as for a range outside the file, which it is once aimed there.
      if (!spend(1)) return false;
      loose.insert(field);
      looseRanges.emplace_back(base() + raw, base() + raw + size);
      intoOwn.push_back({field, d.bigEndian, base() + raw, size, block_});
      return !over_;
    }
    if (size > 4 && !pointAt(field, raw, d.bigEndian, size, held, &valuesAt)) return !over_;
    if (oneLong) longs->push_back({tag, field, raw});
    if (offsets) {
      // Offsets of sub-directories: the entry's own value, or an array of them walked once
      // however many entries share it.
      QByteArray array;
      if ((size > 4 && !arrays_.emplace(valuesAt, values).second) || !fetch(valuesAt, size, &array))
        return !over_;
      for (std::uint64_t k = 0; k < values; ++k) {
        if (!spend(1)) return false;
        pointAtDirectory(valuesAt + 4 * k, readNumber(array.constData() + 4 * k, 4, d.bigEndian),
                         d.bigEndian, 0, false);
      }
    } else if (byTag && oneLong) {
      pointAtDirectory(field, raw, d.bigEndian, byTag->skip, byTag->bigEndian, false, true);
    } else if (block) {
      bool order = false;
      const std::int64_t counting =
          offsetsFromBlock(*byTag, model_) ? std::int64_t(valuesAt) : block_;
      QByteArray table;
      if (orderAt(valuesAt + byTag->skip, d.bigEndian, byTag->bigEndian, &order, &table))
        pending_.push_back({valuesAt + byTag->skip, order, false, counting});
    }
    return !over_;
  }

  // Counts `n` steps; false, counting none, once they would take the walk past its budget.
  bool spend(std::uint64_t n)
  {
    over_ = over_ || n > budget_ - steps_;
    if (!over_) steps_ += n;
    return !over_;
  }

  // The `size` bytes of the file at `at` into `bytes`, from the note where it holds them; false
  // when they do not lie inside the file, reach into the file's own ranges, or the walk is past
  // its budget. Every 4 bytes asked for count one step, whether or not they lie inside the file:
  // where the file ends changes when it is saved (it grows by the alpha, its note moves), and
  // what a walk costs must not. The file's own bytes are never read: the save rewrites them, and
  // what a walk finds must not hang on them, or a photo saved again would be walked otherwise (a
  // sub-directory, an array of offsets or a block there is none of the note's).
  bool fetch(std::uint64_t at, std::uint64_t size, QByteArray* bytes)
  {
    probedEnd_ = std::max(probedEnd_, at + size);
    const std::uint64_t noteSize = std::uint64_t(note_.size());
    const bool inNote =
        at >= noteOffset_ && at - noteOffset_ <= noteSize && size <= noteSize - (at - noteOffset_);
    lookedOutside = lookedOutside || !inNote;
    if (!spend(1 + size / 4) || at > fileSize_ || size > fileSize_ - at) return false;
    if (inNote) {
      *bytes = note_.mid(qsizetype(at - noteOffset_), qsizetype(size));
      ++reads_;
      return true;
    }
    if (ownAt(at, at + size)) return false;
    if (!read_ || !read_(at, size, bytes) || std::uint64_t(bytes->size()) != size) return false;
    ++reads_;
    if (quiet_) return true;
    // Reads one behind another (a directory's count, its entries, its next link) make one range.
    if (!looked.empty() && at <= looked.back().second && at >= looked.back().first)
      looked.back().second = std::max(looked.back().second, at + size);
    else
      looked.emplace_back(at, at + size);
    return true;
  }

  // The one rule for a range the offset `raw`, lying at file offset `field` in the given order,
  // points at with `size` bytes: an offset of 0 in a note counting from the file's start is none,
  // and a range that does not lie wholly inside the file is no range, both left as they are
  // (false; the latter noted in `outside`, to be kept outside the file written). Otherwise the
  // range travels with the note, the offset is aimed at its new place, and `*at` is where the
  // file holds it.
  bool pointAt(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint64_t size,
               Held held, std::uint64_t* at)
  {
    if (fileBased() && raw == 0) return false;
    const std::uint64_t target = base() + raw;
    if (!spend(1)) return false;
    if (target > fileSize_ || size > fileSize_ - target) {
      outside.push_back({field, bigEndian, target, size, block_});
      return false;
    }
    ranges.push_back({target, std::uint32_t(size), held});
    fields.push_back({field, bigEndian, target, block_});
    *at = target;
    return true;
  }

  // The order of a directory at file offset `at`, which a sub-directory's pointer leads to (so
  // that one of no entries is a directory too): big-endian only with `bigEndianOnly`, else
  // `preferred` or the other one; false when none reads as a directory. Its entry count and
  // entries go into `table`.
  bool orderAt(std::uint64_t at, bool preferred, bool bigEndianOnly, bool* bigEndian,
               QByteArray* table)
  {
    for (const bool order : {bigEndianOnly || preferred, !preferred}) {
      if (directoryAt(at, order, table, true)) {
        *bigEndian = order;
        return true;
      }
      if (bigEndianOnly) break;
    }
    return false;
  }

  // A sub-directory's offset `raw` at file offset `field`: the directory lies `skip` bytes
  // behind what it points at. Followed (and the range in front of the directory recorded) when
  // a directory lies there, one of no entries too; else left as it is. A next link keeps the
  // order of its directory, and leads on only to a directory of entries. Only a pointer of a
  // tag the kind names (`byTag`) may lead to an empty directory in the file's values.
  void pointAtDirectory(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint16_t skip,
                        bool bigEndianOnly, bool sameOrder = false, bool byTag = false)
  {
    if (fileBased() && raw == 0) return;
    const std::uint64_t directory = base() + raw + skip;
    std::uint64_t at = 0;
    // Whether it leads past the file's end, into the file's own bytes or to an entry count
    // that reads as none in any order it is looked for in, it costs a step for each order: the
    // offset of a note that moves is aimed past the end of the file written when it led into the
    // file's own bytes, and a note that keeps its place finds bytes of no directory there
    // (layOutMakerNotes), and the saved photo's walk costs what the first did.
    const std::uint64_t orders = sameOrder || bigEndianOnly ? 1 : 2;
    if (directory + 2 > fileSize_) {
      if (spend(orders - 1)) pointAt(field, raw, bigEndian, skip + 2u, Held::kDirectory, &at);
      return;
    }
    if (byTag && emptyInValue(field, raw, bigEndian, skip)) return;
    // A directory whose entry count lies in the file's own bytes is none of the note's.
    if (ownAt(directory, directory + 2)) {
      lookedOutside = true;
      if (!spend(orders)) return;
      loose.insert(field);
      looseRanges.emplace_back(base() + raw, directory + 2);
      intoOwn.push_back({field, bigEndian, base() + raw, skip + 2u, block_});
      if (byTag && !noteFileBased_) countsInOwn.emplace_back(directory, directory + 2);
      return;
    }
    bool order = bigEndian;
    QByteArray table;
    probedEnd_ = 0;
    const std::uint64_t readBefore = reads_;
    const bool found = sameOrder ? directoryAt(directory, bigEndian, &table)
                                 : orderAt(directory, bigEndian, bigEndianOnly, &order, &table);
    // The file's own directory (or one running into it) is none of the note's.
    if (found && !ownAt(base() + raw, directory + std::uint64_t(table.size()) + 4) &&
        pointAt(field, raw, bigEndian, skip + 2u, Held::kDirectory, &at)) {
      pending_.push_back({directory, order, false, block_});
    } else {
      loose.insert(field);
      // As far as the walk read, or would have read: the directory and its next link.
      const std::uint64_t end = found ? directory + std::uint64_t(table.size()) + 4 : directory + 2;
      looseRanges.emplace_back(base() + raw, std::max(probedEnd_, end));
      if (reads_ != readBefore) {
        looseRead = true;
        const std::uint64_t noteEnd = noteOffset_ + std::uint64_t(note_.size());
        looseReadOutside = looseReadOutside || base() + raw < noteOffset_ ||
                           std::max(probedEnd_, end) > noteEnd;
      }
    }
  }

  // What the offsets of the directory walked now count from: the note's base, or the block that
  // holds it; only the note's offsets counting from the file's start take 0 for none.
  std::uint64_t base() const { return block_ < 0 ? noteBase_ : std::uint64_t(block_); }
  bool fileBased() const { return block_ < 0 && noteFileBased_; }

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
  bool emptyInValue(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint16_t skip)
  {
    // Only a note counting from inside itself holds one so: the offset of a note counting from
    // the file's start that leads into the file's values is none of the note's (once the photo
    // is saved, what lies there is another value, or none).
    if (noteFileBased_) return false;
    const std::uint64_t directory = base() + raw + skip;
    const std::uint64_t end = directory + 6;
    if (end > fileSize_ || !ownAt(directory, end)) return false;
    const auto value = std::upper_bound(ownValues_.begin(), ownValues_.end(),
                                        std::make_pair(directory, UINT64_MAX));
    if (value == ownValues_.begin() || std::prev(value)->second < end) return false;
    // Two steps once it is one: bytes of a value that hold no such directory cost what the
    // offset costs once it leads past the end of the file written (pointAtDirectory).
    QByteArray count;
    if (!read_ || !read_(directory, 2, &count) || count.size() != 2 || count[0] || count[1] ||
        !spend(2))
      return false;
    std::uint64_t at = 0;
    if (!pointAt(field, raw, bigEndian, skip + 2u, Held::kDirectory, &at)) return false;
    lookedOutside = true;
    ranges.push_back({directory + 2, std::uint32_t(end - directory - 2), Held::kLink});
    inValues.emplace_back(base() + raw, end);
    // Its next link leads on as any directory's does.
    QByteArray link;
    if (read_(directory + 2, 4, &link) && link.size() == 4)
      pointAtDirectory(directory + 2, readNumber(link.constData(), 4, bigEndian), bigEndian, 0,
                       false, true);
    return true;
  }

  // Whether the `size` bytes the offset `raw` points at lie inside the file and reach into one
  // of its own ranges.
  bool ownRange(std::uint64_t raw, std::uint64_t size) const
  {
    if (fileBased() && raw == 0) return false;
    const std::uint64_t target = base() + raw;
    return target <= fileSize_ && size <= fileSize_ - target && ownAt(target, target + size);
  }

  // Whether [begin, end) reaches into one of the file's own ranges outside the note. The note's
  // bytes are its own whatever else names them (an entry of the file's claiming them as its
  // value): they go where the note goes, and its walk finds them there again.
  bool ownAt(std::uint64_t begin, std::uint64_t end) const
  {
    const std::uint64_t noteEnd = noteOffset_ + std::uint64_t(note_.size());
    return (begin < noteOffset_ && reachesInto(own_, begin, std::min(end, noteOffset_))) ||
           (end > noteEnd && reachesInto(own_, std::max(begin, noteEnd), end));
  }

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
  std::int64_t block_ = -1;  // the block the directory walked now counts from, or -1
  std::uint64_t probedEnd_ = 0;  // the furthest end of what was fetched since it was set
  std::uint64_t reads_ = 0;      // reads fetch answered
  std::uint64_t steps_ = 0;
  bool over_ = false;
  bool quiet_ = false;  // reads not recorded in `looked`: the walk's ranges hold them
  const SubDirectoryTag* tags_ = nullptr;
  const DataPointerTag* rootData_ = nullptr;  // the kind's data pointers of the note's directory
  std::vector<PendingDirectory> pending_;                     // directories still to walk
  std::set<std::pair<std::uint64_t, std::uint64_t>> arrays_;  // offset arrays walked: at, count
};

// Whether the ranges a walk found can travel apart from one another: none runs into the note
// from in front of it (it could not travel apart from the note), none holding values or offsets
// lies over the note's signature (up to `signatureEnd`) or a directory's entries (moving the
// offsets would rewrite them, and the two could not both read as stored), no two offsets lie
// over one another, and no offset lies under an entry's values (another entry's array of
// sub-directory offsets, or a next link: moving the offset would change the value). Every
// offset counts, wherever it leads, so that the answer stays the same once the photo is saved.
// `fields` gets the walk's offsets pointing inside the file, each once, in order.
bool rangesTellApart(const NoteWalker& walker, std::uint64_t noteOffset, std::uint64_t signatureEnd,
                     std::vector<Field>* fields)
{
  // The note's signature and its directories' entries, and its values.
  FileRanges tables;
  FileRanges values;
  if (signatureEnd > noteOffset) tables.emplace_back(noteOffset, signatureEnd);
  for (const Range& r : walker.ranges) {
    if (r.held == Held::kDirectory) tables.emplace_back(r.begin, r.end());
    if (r.held == Held::kValue) values.emplace_back(r.begin, r.end());
  }
  tables = mergedRanges(std::move(tables));
  values = mergedRanges(std::move(values));
  for (const Range& r : walker.ranges) {
    // A directory's table and its link each.
    if (r.begin < noteOffset && r.end() > noteOffset) return false;
    if (r.end() < noteOffset && r.linkEnd() > noteOffset) return false;
    if ((r.held != Held::kValue && r.held != Held::kOffsets) || r.size == 0) continue;
    if (reachesInto(tables, r.begin, r.end())) return false;
  }
  *fields = walker.fields;
  // Every offset's place, wherever it leads: what an offset leads to may change when the file is
  // saved (a range past its end comes inside, the file's own bytes move away), and whether the
  // note's ranges can be told apart must not.
  std::vector<std::uint64_t> all(walker.loose.begin(), walker.loose.end());
  for (const Field& f : walker.fields) all.push_back(f.at);
  for (const NoteWalker::Outside& o : walker.outside) all.push_back(o.at);
  sortByKey(&all, [](std::uint64_t at) { return at; });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i] < all[i - 1] + 4) return false;
  for (const std::uint64_t offset : all)
    if (reachesInto(values, offset, offset + 4)) return false;
  if (!std::is_sorted(fields->begin(), fields->end(),
                      [](const Field& a, const Field& b) { return a.at < b.at; }))
    sortByKey(fields, [](const Field& f) { return f.at; });
  fields->erase(std::unique(fields->begin(), fields->end(),
                            [](const Field& a, const Field& b) { return a.at == b.at; }),
                fields->end());
  return true;
}

// What a note carries: its bytes, with what overlaps them or runs on from their end (or begins
// within kPaddingBytes of it), then each piece of the file its other ranges make up (ranges that
// overlap or touch make one piece), at even places in the order the file holds them, without the bytes
// between.
class CarriedPieces {
 public:
  CarriedPieces(const std::vector<Range>& ranges, std::uint64_t noteOffset, std::uint64_t noteSize)
      : noteOffset_(noteOffset), noteEnd_(noteOffset + noteSize), extendedEnd_(noteEnd_)
  {
    // Ranges in front of the note end before it (rangesTellApart): each merged one is a piece.
    // Those behind its start are merged with it: the first runs on from the note, and so does
    // each that begins within the padding of what runs on; the others are pieces.
    FileRanges front;
    FileRanges behind{{noteOffset, noteEnd_}};
    // A directory's link goes with its table, but for a link that begins where the note does.
    for (const Range& r : ranges) {
      const bool apart = r.link && r.begin < noteOffset && r.end() >= noteOffset;
      (r.begin < noteOffset ? front : behind).emplace_back(r.begin, apart ? r.end() : r.linkEnd());
      if (apart) behind.emplace_back(r.end(), r.linkEnd());
    }
    for (const auto& [begin, end] : mergedRanges(std::move(front))) pieces_.push_back({begin, end, 0});
    for (const auto& [begin, end] : mergedRanges(std::move(behind))) {
      if (begin <= extendedEnd_ + kPaddingBytes) {
        extendedEnd_ = std::max(extendedEnd_, end);
      } else {
        pieces_.push_back({begin, end, 0});
      }
    }
    size_ = extendedEnd_ - noteOffset;
    for (Piece& piece : pieces_) {
      size_ += size_ % 2;
      piece.carriedAt = size_;
      size_ += piece.end - piece.begin;
    }
  }

  // The bytes carried in all.
  std::uint64_t size() const { return size_; }

  // The carried bytes, the note's being `note`, the file's read through `read`; false when they
  // cannot be read.
  bool read(const QByteArray& note, const FileBytes& read, QByteArray* carried) const
  {
    *carried = note;
    QByteArray bytes;
    if (extendedEnd_ > noteEnd_) {
      if (!read || !read(noteEnd_, extendedEnd_ - noteEnd_, &bytes)) return false;
      *carried += bytes;
    }
    for (const Piece& piece : pieces_) {
      if (!read || !read(piece.begin, piece.end - piece.begin, &bytes)) return false;
      carried->resize(qsizetype(piece.carriedAt), '\0');
      *carried += bytes;
    }
    return true;
  }

  // Where file offset `at`, which lies in a range of the note, lies in the carried bytes.
  std::uint64_t at(std::uint64_t at) const
  {
    if (at >= noteOffset_ && at < extendedEnd_) return at - noteOffset_;
    const auto piece =
        std::upper_bound(pieces_.begin(), pieces_.end(), at,
                         [](std::uint64_t a, const Piece& p) { return a < p.begin; });
    Q_ASSERT(piece != pieces_.begin());
    return std::prev(piece)->carriedAt + (at - std::prev(piece)->begin);
  }

 private:
  struct Piece {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t carriedAt;
  };
  std::uint64_t noteOffset_;
  std::uint64_t noteEnd_;
  std::uint64_t extendedEnd_;  // the end of the note and what runs on from it
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
};

}  // namespace

void pinMakerNote(MakerNoteLayout* layout)
{
  layout->kind = MakerNoteLayout::kPinned;
  layout->offsetFields.clear();
  layout->footerField = -1;
  layout->outside.clear();
  layout->carried.clear();
}

std::uint64_t makerNoteSteps(std::uint64_t size)
{
  return 4 * size + 4096;
}

std::uint64_t makerNoteCarried(std::uint64_t size)
{
  return 4 * size + (64u << 10);
}

std::uint64_t makerNoteFileSteps(std::uint64_t noteBytes)
{
  return makerNoteSteps(noteBytes);
}

namespace {

// The byte orders a note's directory may be read in, the one to try first first: no allocation,
// as a file may name tens of thousands of notes.
struct Orders {
  bool order[2] = {false, false};
  size_t count = 0;
  const bool* begin() const { return order; }
  const bool* end() const { return order + count; }
  size_t size() const { return count; }
};

// Where a note's own directory starts in it, where its offsets count from in it, and the orders
// it may be read in.
struct NoteDirectory {
  std::uint64_t at;
  std::uint64_t base;
  Orders orders;
};

// Where the directory of the note `note` of kind `kind` (one that has a directory) starts, in a
// file of the given byte order: after its own TIFF header, at the place its pointer gives, or
// where the kind says. False when it does not start inside the note (its header or pointer
// cannot be read, or leads past it).
bool findNoteDirectory(const MakerNoteKind& kind, const QByteArray& note, bool fileBigEndian,
                       NoteDirectory* found)
{
  const auto size = std::uint64_t(note.size());
  std::uint64_t directory = kind.directoryAt;
  std::uint64_t base = kind.baseAt;
  Orders& orders = found->orders;
  if (kind.base == MakerNoteKind::kOwnHeader) {
    if (directory + 8 > size) return false;
    const auto* header = reinterpret_cast<const std::uint8_t*>(note.constData()) + directory;
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42;
    const bool little = header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0;
    if (!big && !little) return false;
    base = directory;
    directory = base + readNumber(header + 4, 4, big);
    orders = {{big, false}, 1};
  } else {
    if (kind.directoryPointer) {
      if (directory + 4 > size) return false;
      directory = base + readNumber(note.constData() + directory, 4, false);
    }
    if (kind.order == MakerNoteKind::kEitherOrder) orders = {{fileBigEndian, !fileBigEndian}, 2};
    else orders = {{kind.order == MakerNoteKind::kBigEndian, false}, 1};
  }
  // The note's own directory starts inside it.
  if (directory + 2 > size) return false;
  found->at = directory;
  found->base = base;
  return true;
}

// The offsets of a note moved as it is, at file offset `noteOffset` with `size` bytes and
// offsets counting from note position `base`, that lead past the file's end (`outside`): each
// lying in the note and counting from it or a block of it is kept as far past the end of the
// file written (keepOutsideRangesOutside), into `layout`.
void keepOutsideOfNoteMovedAsItIs(const std::vector<NoteWalker::Outside>& outside,
                                  std::uint64_t noteOffset, std::uint64_t size,
                                  std::uint64_t base, MakerNoteLayout* layout)
{
  for (const NoteWalker::Outside& o : outside) {
    const std::uint64_t from = o.block >= 0 ? std::uint64_t(o.block) : noteOffset + base;
    const bool inNote = o.at >= noteOffset && o.at + 4 <= noteOffset + size;
    const bool blockInNote = o.block < 0 || (std::uint64_t(o.block) >= noteOffset &&
                                             std::uint64_t(o.block) < noteOffset + size);
    if (inNote && blockInNote && o.target >= from && o.target - from <= UINT32_MAX)
      layout->outside.push_back(
          {std::uint32_t(o.at - noteOffset), o.bigEndian, std::uint32_t(o.target - from),
           o.target, o.size, o.block >= 0 ? std::int64_t(o.block) - std::int64_t(noteOffset) : -1});
  }
}

// Aims the offsets `fields` of a note at file offset `noteOffset` at the ranges they point at in
// its carried bytes `carried` (`pieces`), its offsets counting from note position `base` (-1:
// from the file's start, then aimed as if the carried bytes lay where the note lies now, and
// noted in `layout` for moveMakerNote to move on). False when an offset counting from a block
// it carries points at a range the carried bytes hold in front of that block.
bool aimCarriedOffsets(const std::vector<Field>& fields, const CarriedPieces& pieces,
                       std::int64_t base, std::uint64_t noteOffset, QByteArray* carried,
                       MakerNoteLayout* layout)
{
  auto* bytes = reinterpret_cast<std::uint8_t*>(carried->data());
  for (const Field& f : fields) {
    const std::uint64_t field = pieces.at(f.at);
    const std::uint64_t target = pieces.at(f.target);
    if (f.block >= 0) {
      // Counted from a block it carries: aimed at the carried range from the carried block,
      // which move together.
      const std::uint64_t block = pieces.at(std::uint64_t(f.block));
      if (target < block) return false;
      writeNumber(bytes + field, target - block, 4, f.bigEndian);
    } else if (base < 0) {
      writeNumber(bytes + field, noteOffset + target, 4, f.bigEndian);
      layout->offsetFields.push_back({std::uint32_t(field), f.bigEndian});
    } else {
      writeNumber(bytes + field, target - std::uint64_t(base), 4, f.bigEndian);
    }
  }
  return true;
}

// Canon notes end with a TIFF-like footer holding the note's offset in the file, which readers
// use to tell how far the note moved since (and so how far its offsets are off): marked in
// `layout`, it moves with the note. In a note of another kind such bytes are a value like any
// other.
void markFooter(const MakerNoteKind& kind, const QByteArray& note, MakerNoteLayout* layout)
{
  const auto size = std::uint64_t(note.size());
  if (!kind.footer || size < 8) return;
  const auto* tail = reinterpret_cast<const std::uint8_t*>(note.constData()) + size - 8;
  const bool marker = (tail[0] == 'I' && tail[1] == 'I' && tail[2] == 42 && tail[3] == 0) ||
                      (tail[0] == 'M' && tail[1] == 'M' && tail[2] == 0 && tail[3] == 42);
  if (marker) {
    layout->footerField = std::int64_t(size) - 4;
    layout->kind = MakerNoteLayout::kFileRelative;
  }
}

// analyseMakerNote for a note of kind `of` (null: a kind nothing can tell).
MakerNoteLayout analyseNoteOfKind(const MakerNoteKind* of, const QByteArray& note,
                                  std::uint64_t noteOffset, bool fileBigEndian,
                                  std::uint64_t fileSize, const FileBytes& read,
                                  const QByteArray& model, const FileRanges& own,
                                  std::uint64_t* fileSteps, const FileRanges& ownValues)
{
  MakerNoteLayout layout;
  layout.bigEndian = fileBigEndian;
  layout.of = of;
  if (!layout.of) {
    layout.kind = MakerNoteLayout::kPinned;
    return layout;
  }
  const MakerNoteKind& kind = *layout.of;
  if (kind.base == MakerNoteKind::kNoDirectory) return layout;
  const bool fileBased = kind.base == MakerNoteKind::kFileHeader;
  // A note counted from the file's start that cannot be read cannot be moved either.
  auto unreadable = [&] {
    if (fileBased) layout.kind = MakerNoteLayout::kPinned;
    layout.offsetFields.clear();
    layout.outside.clear();
    layout.carried.clear();
    return layout;
  };
  // A note whose ranges cannot be told apart, or past its budget, keeps its place whole, and
  // what its entries point at keeps its place with it.
  auto pinned = [&] {
    pinMakerNote(&layout);
    return layout;
  };

  const auto size = std::uint64_t(note.size());
  QByteArray table;
  NoteDirectory found;
  if (!findNoteDirectory(kind, note, fileBigEndian, &found)) return unreadable();
  const std::uint64_t directory = found.at;
  const std::uint64_t base = found.base;
  const Orders& orders = found.orders;
  const std::uint64_t budget =
      fileSteps ? std::min(makerNoteSteps(size), *fileSteps) : makerNoteSteps(size);
  // A note whose entry count reads as no directory in any order (a text note, most often) is
  // told at once, at the cost the walk's look at each count takes (one step each): nothing
  // outside it is read.
  if (orders.size() <= budget &&
      std::all_of(orders.begin(), orders.end(), [&](bool big) {
        const std::uint64_t count = readNumber(note.constData() + directory, 2, big);
        return count == 0 || count > kMostEntries;
      })) {
    layout.steps = orders.size();
    if (fileSteps) *fileSteps -= layout.steps;
    return unreadable();
  }
  NoteWalker walker(note, noteOffset, fileSize, read, own, ownValues,
                    fileBased ? 0 : noteOffset + base, fileBased, budget, model);
  // What the walk took comes off the file's budget, whatever the note turns out to be.
  struct Spent {
    const NoteWalker& walker;
    std::uint64_t* left;
    ~Spent()
    {
      if (left) *left -= walker.steps();
    }
  } spent{walker, fileSteps};
  // What the walk found or read outside the note and the file's own ranges, and whether it
  // stopped at what the file's budget left, set once it has walked.
  auto walked = [&] {
    walker.sortRanges();
    FileRanges looked = mergedRanges(std::move(walker.looked));
    FileRanges reached;
    reached.reserve(looked.size() + walker.ranges.size());
    auto range = walker.ranges.begin();
    for (const auto& l : looked) {
      for (; range != walker.ranges.end() && range->begin < l.first; ++range)
        reached.emplace_back(range->begin, range->linkEnd());
      reached.push_back(l);
    }
    for (; range != walker.ranges.end(); ++range)
      reached.emplace_back(range->begin, range->linkEnd());
    layout.reached = rangesWithout(rangesWithout(mergedRanges(std::move(reached)), own),
                                   {{noteOffset, noteOffset + size}});
    layout.leadsToNothing = !walker.loose.empty() || !walker.outside.empty();
    layout.noDirectory = mergedRanges(std::move(walker.countsInOwn));
    // The note's empty sub-directories in the file's values are its own all the same.
    if (!walker.inValues.empty()) {
      FileRanges all = layout.reached;
      all.insert(all.end(), walker.inValues.begin(), walker.inValues.end());
      layout.reached = mergedRanges(std::move(all));
    }
    layout.steps = walker.steps();
    layout.pastFileBudget = walker.over() && budget < makerNoteSteps(size);
  };
  // The note's own directory lies inside it, entries and all. One whose entries would run on
  // past its end is none: what lies there is the file's (its own bytes, which a walk never
  // reads, or another note's), and once the photo is saved it is something else again, so that
  // the saved photo's walk would read there what this one could not, and lay the note out
  // otherwise. Told by the note's bytes alone, it is told alike wherever the note lies.
  const auto order = std::find_if(orders.begin(), orders.end(), [&](bool big) {
    const std::uint64_t count = readNumber(note.constData() + directory, 2, big);
    if (count > kMostEntries || 2 + 12 * count > size - directory) return false;
    return walker.directoryAt(noteOffset + directory, big, &table);
  });
  if (order == orders.end()) {
    walked();
    return layout.pastFileBudget ? pinned() : unreadable();
  }
  layout.bigEndian = *order;

  const bool withinBudget =
      walker.walk(noteOffset + directory, layout.bigEndian, kind.directoryTags, kind.dataPointers);
  walked();
  if (!withinBudget) return pinned();

  std::vector<Field> fields;
  // Ranges that cannot be told apart keep a note counting from the file's start in its place;
  // one counting from inside it moves as it is, its offsets unchanged.
  if (!rangesTellApart(walker, noteOffset, noteOffset + directory, &fields)) {
    // Moved as it is, a note carries nothing: what its walk looked for outside it would be
    // looked for, once the photo is saved, in whatever the save put as far from its new place
    // (the file's own bytes, which the walk does not read, or its end, gone from there). One
    // whose walk looked there keeps its place instead, and what its walk read with it.
    if (fileBased || walker.lookedOutside) return pinned();
    // Moved as it is, its offsets that lead past the file's end must still do so once the file
    // written has grown: they are aimed as far past its end (keepOutsideRangesOutside).
    unreadable();
    keepOutsideOfNoteMovedAsItIs(walker.outside, noteOffset, size, base, &layout);
    layout.fileSize = fileSize;
    layout.base = std::int64_t(base);
    return layout;
  }
  const CarriedPieces pieces(walker.ranges, noteOffset, size);
  if (pieces.size() - size > makerNoteCarried(size)) return pinned();
  // An offset of a note counting from inside itself that leads to nothing of the note's stays
  // as it is, and so leads as far behind the note wherever it goes. Where what it leads to
  // would then reach into what the note carries behind its declared bytes, the note keeps its
  // place instead: moved, the offset would lead to the note's own ranges, and the photo saved
  // again would be walked otherwise.
  if (!fileBased)
    for (const auto& [begin, end] : walker.looseRanges)
      if (begin >= noteOffset && begin - noteOffset < pieces.size() && end > noteOffset + size)
        return pinned();
  // An offset that leads to bytes the walk read but the note does not carry (no directory there,
  // or one running into the file's own bytes) stays as it is when the note moves. Counted from
  // the file's start, it would then lead to whatever the save put there (the note's own copy
  // among them); counted from inside the note, to whatever lies as far from the note's new
  // place, unless it led into the note's own bytes. The note keeps its place instead, and what
  // its walk read there with it.
  if (fileBased ? walker.looseRead : walker.looseReadOutside) return pinned();
  if (fileBased && noteOffset + pieces.size() > UINT32_MAX) return pinned();
  QByteArray carried;
  if (!pieces.read(note, read, &carried)) return unreadable();

  if (!aimCarriedOffsets(fields, pieces, fileBased ? -1 : std::int64_t(base), noteOffset,
                         &carried, &layout))
    return pinned();
  // Offsets whose ranges lie outside the file stay outside the file written; so do those that
  // lead into the file's own bytes, counted as lying at its end: the save writes other bytes
  // there (free space in front of a note that keeps its place, a note's copy), which the saved
  // photo's walk would read.
  auto keptOutside = [&](const NoteWalker::Outside& o, std::uint64_t target) {
    const std::uint64_t from = o.block >= 0 ? std::uint64_t(o.block)
                                            : fileBased ? 0 : noteOffset + base;
    layout.outside.push_back({std::uint32_t(pieces.at(o.at)), o.bigEndian,
                              std::uint32_t(o.target - from), target, o.size,
                              o.block >= 0 ? std::int64_t(pieces.at(std::uint64_t(o.block))) : -1});
  };
  for (const NoteWalker::Outside& o : walker.outside) keptOutside(o, o.target);
  for (const NoteWalker::Outside& o : walker.intoOwn) keptOutside(o, fileSize);
  layout.fileSize = fileSize;
  layout.base = fileBased ? -1 : std::int64_t(base);
  if (carried != note) layout.carried = carried;
  if (!fileBased) return layout;

  if (!layout.offsetFields.empty()) layout.kind = MakerNoteLayout::kFileRelative;
  markFooter(kind, note, &layout);
  return layout;
}

}  // namespace

MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 const QByteArray& make, bool fileBigEndian,
                                 std::uint64_t fileSize, const FileBytes& read,
                                 const QByteArray& model, const FileRanges& own,
                                 std::uint64_t* fileSteps, const FileRanges& ownValues)
{
  return analyseNoteOfKind(makerNoteKind(make, note), note, noteOffset, fileBigEndian, fileSize,
                           read, model, own, fileSteps, ownValues);
}

namespace {

// A group of notes whose bytes overlap, in the order of the file.
struct NoteGroup {
  std::uint64_t begin;
  std::uint64_t end;
  size_t next;   // the first group from it on that no walk was found reaching, or the count
  size_t notes;  // how many notes it holds, each named once
};

// The MakerNote entries of a file told apart: which name the same bytes, and the groups of notes
// whose bytes overlap.
struct NamedNotes {
  std::vector<std::uint64_t> sizes;  // of each entry's note
  // For each entry, the first entry naming the same bytes (itself when none does before it).
  std::vector<size_t> first;
  std::vector<NoteGroup> groups;
  std::vector<size_t> groupOf;  // of each first entry
  // Whether the notes of each group keep their place (it holds several).
  std::vector<bool> keepGroup;
  std::uint64_t noteBytes = 0;  // the bytes the groups cover together
};

// Tells the entries `notes` apart. Notes that share a group (two entries naming notes that start
// together, of other sizes, or one inside another) keep their place, where the file holds each
// note's bytes once: each copy, moved apart from the other, would hold bytes the other's offsets
// lead to, and the saved photo's walks would find them otherwise.
NamedNotes tellNotesApart(const std::vector<NamedMakerNote>& notes)
{
  NamedNotes named;
  // The notes' sizes, looked up once: a file may name tens of thousands of notes, each apart in
  // the memory.
  named.sizes.resize(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) named.sizes[i] = std::uint64_t(notes[i].bytes->size());
  const std::vector<std::uint64_t>& sizes = named.sizes;
  std::vector<size_t>& first = named.first;
  first.resize(notes.size());
  std::vector<size_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](size_t i) { return std::make_tuple(notes[i].at, sizes[i], i); };
  // Notes lie in the order of their entries as a writer lays them: a look costs less than a
  // sort.
  auto before = [&](size_t a, size_t b) { return key(a) < key(b); };
  if (!std::is_sorted(order.begin(), order.end(), before))
    std::sort(order.begin(), order.end(), before);
  for (size_t k = 0; k < order.size(); ++k) {
    const bool same = k > 0 && notes[order[k]].at == notes[order[k - 1]].at &&
                      sizes[order[k]] == sizes[order[k - 1]];
    first[order[k]] = same ? first[order[k - 1]] : order[k];
  }
  std::vector<NoteGroup>& groups = named.groups;
  named.groupOf.resize(notes.size());
  for (const size_t i : order) {
    if (first[i] != i) continue;
    const std::uint64_t end = notes[i].at + sizes[i];
    if (groups.empty() || notes[i].at >= groups.back().end)
      groups.push_back({notes[i].at, end, groups.size(), 0});
    else
      groups.back().end = std::max(groups.back().end, end);
    ++groups.back().notes;
    named.groupOf[i] = groups.size() - 1;
  }
  named.keepGroup.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    named.keepGroup[g] = groups[g].notes > 1;
    named.noteBytes += groups[g].end - groups[g].begin;
  }
  return named;
}

// The layouts told, one for each note walked. A layout that moves nothing and carries nothing
// (a text note's, one kept in place whole) is one for all the notes of its kind and byte order:
// a file may name tens of thousands of them.
class SharedLayouts {
 public:
  std::shared_ptr<const MakerNoteLayout> operator()(MakerNoteLayout&& layout)
  {
    if (!layout.carried.isEmpty() || !layout.offsetFields.empty() || !layout.outside.empty() ||
        layout.footerField >= 0)
      return std::make_shared<const MakerNoteLayout>(std::move(layout));
    const auto key = std::make_tuple(int(layout.kind), layout.of, layout.bigEndian, layout.base);
    // Notes of one kind mostly follow one another: the last one found is looked at first.
    if (last_ != bare_.end() && last_->first == key) return last_->second;
    last_ = bare_.try_emplace(key).first;
    if (!last_->second) last_->second = std::make_shared<const MakerNoteLayout>(std::move(layout));
    return last_->second;
  }

 private:
  using Key = std::tuple<int, const MakerNoteKind*, bool, std::int64_t>;
  std::map<Key, std::shared_ptr<const MakerNoteLayout>> bare_;
  std::map<Key, std::shared_ptr<const MakerNoteLayout>>::iterator last_ = bare_.end();
};

// Which notes walked (`reached`: what each walk reached, by the note's index) reach into another
// note's bytes; the groups of the notes they reach keep their place. Moved apart, one copy would
// hold bytes the other's offsets lead to, and the saved photo's walks would find them otherwise.
// Each group of notes a walk reached is marked once, the groups marked before passed over, so
// that however many walks reach however many notes, each range costs a search.
std::vector<bool> notesReaching(const std::vector<std::pair<size_t, FileRanges>>& reached,
                                NamedNotes* named)
{
  std::vector<NoteGroup>& groups = named->groups;
  auto unmarked = [&groups](size_t g) {
    size_t found = g;
    while (found < groups.size() && groups[found].next != found) found = groups[found].next;
    // The groups passed over lead straight to it from now on.
    while (g < groups.size() && groups[g].next != g) g = std::exchange(groups[g].next, found);
    return found;
  };
  std::vector<bool> reaches(named->first.size(), false);
  for (const auto& [i, ranges] : reached) {
    for (const auto& [begin, end] : ranges) {
      auto g = std::partition_point(groups.begin(), groups.end(),
                                    [begin = begin](const NoteGroup& x) { return x.end <= begin; });
      if (g == groups.end() || g->begin >= end) continue;
      reaches[i] = true;
      for (size_t k = unmarked(size_t(g - groups.begin()));
           k < groups.size() && groups[k].begin < end; k = unmarked(k + 1)) {
        named->keepGroup[k] = true;
        groups[k].next = k + 1;
      }
    }
  }
  return reaches;
}

// Makes the layout of each entry of `notes` that must keep its place that of a note keeping it:
// once the budget has run out (`pastFileBudget`), every note; notes that overlap, or one of which
// reaches into another (`reaches`), whatever the budget; and once a note that keeps its place
// has offsets that lead to nothing of its own (`leadsToNothing`, by the first entry's index),
// every note: the save writes other bytes where they lead, and the saved photo's walk of that
// note would read there the copy of a note moved there.
void pinNotes(const std::vector<NamedMakerNote>& notes, const NamedNotes& named,
              const std::vector<bool>& reaches, const std::vector<bool>& leadsToNothing,
              bool pastFileBudget, SharedLayouts* shared)
{
  const std::vector<size_t>& first = named.first;
  bool keepAll = pastFileBudget;
  for (size_t i = 0; i < notes.size() && !keepAll; ++i) {
    const size_t f = first[i];
    keepAll = leadsToNothing[f] && ((*notes[i].layout)->kind == MakerNoteLayout::kPinned ||
                                    reaches[f] || named.keepGroup[named.groupOf[f]]);
  }
  // The layout kept in place, made once for the entries naming one note (looked up by the
  // first of them, not by where the layout lies in memory, so that the walk of the photo's code
  // does not hang on its addresses); those of one kind that carry nothing share one.
  std::vector<std::shared_ptr<const MakerNoteLayout>> pinned(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const NamedMakerNote& note = notes[i];
    if (!keepAll && !reaches[first[i]] && !named.keepGroup[named.groupOf[first[i]]]) continue;
    auto& one = pinned[first[i]];
    if (!one) {
      MakerNoteLayout layout = **note.layout;
      pinMakerNote(&layout);
      one = (*shared)(std::move(layout));
    }
    *note.layout = one;
  }
}

// The entry counts in the file's own bytes (`counts`, by the first entry's index) that the
// offsets of the notes keeping their place lead to, sorted and merged, without the bytes of
// those notes and of what they keep in place with them (`keptInPlace`): those stay as they are,
// and the saved photo's walks find them again.
FileRanges pinnedNotesCounts(const std::vector<NamedMakerNote>& notes,
                             const std::vector<std::pair<size_t, FileRanges>>& counts,
                             const FileRanges& keptInPlace)
{
  FileRanges found;
  for (const auto& [i, ranges] : counts)
    if ((*notes[i].layout)->kind == MakerNoteLayout::kPinned)
      found.insert(found.end(), ranges.begin(), ranges.end());
  if (found.empty()) return found;
  FileRanges pinned = keptInPlace;
  for (const NamedMakerNote& note : notes)
    if ((*note.layout)->kind == MakerNoteLayout::kPinned)
      pinned.emplace_back(note.at, note.at + std::uint64_t(note.bytes->size()));
  return rangesWithout(mergedRanges(std::move(found)), mergedRanges(std::move(pinned)));
}

}  // namespace

bool layOutMakerNotes(const MakerNoteFile& file, const std::vector<NamedMakerNote>& notes,
                      std::uint64_t* kept, FileRanges* keptInPlace, FileRanges* noDirectory,
                      QString* reason)
{
  keptInPlace->clear();
  noDirectory->clear();
  auto tooMuch = [reason] {
    *reason = QStringLiteral("damaged TIFF file (its maker note points at more bytes than the "
                             "file holds)");
    return false;
  };
  NamedNotes named = tellNotesApart(notes);
  // The walks of all the file's notes share one budget; a note named by several entries is
  // walked once.
  std::uint64_t steps = makerNoteFileSteps(named.noteBytes);
  const MakerNoteKinds kinds(file.make);
  SharedLayouts shared;
  // What the walk of each note walked reached, by the note's index, and whether offsets of it
  // lead to nothing of its own.
  std::vector<std::pair<size_t, FileRanges>> reached;
  // The entry counts in the file's own bytes that the offsets of each note lead to, likewise.
  std::vector<std::pair<size_t, FileRanges>> counts;
  std::vector<bool> leadsToNothing(notes.size(), false);
  bool pastFileBudget = false;
  for (size_t i = 0; i < notes.size(); ++i) {
    const NamedMakerNote& note = notes[i];
    const size_t first = named.first[i];
    if (first == i) {
      MakerNoteLayout layout =
          analyseNoteOfKind(kinds.of(*note.bytes), *note.bytes, note.at, file.bigEndian,
                            file.size, file.read, file.model, file.own, &steps, file.ownValues);
      pastFileBudget = pastFileBudget || layout.pastFileBudget;
      if (!layout.reached.empty()) {
        reached.emplace_back(i, std::move(layout.reached));
        layout.reached.clear();
      }
      if (!layout.noDirectory.empty()) {
        counts.emplace_back(i, std::move(layout.noDirectory));
        layout.noDirectory.clear();
      }
      leadsToNothing[i] = layout.leadsToNothing;
      layout.leadsToNothing = false;
      *note.layout = shared(std::move(layout));
    } else {
      *note.layout = *notes[first].layout;
    }
    const MakerNoteLayout& layout = **note.layout;
    const std::uint64_t tail =
        layout.carried.isEmpty() ? 0 : std::uint64_t(layout.carried.size()) - named.sizes[i];
    if (tail > *kept) return tooMuch();
    *kept -= tail;
  }
  const std::vector<bool> reaches = notesReaching(reached, &named);
  pinNotes(notes, named, reaches, leadsToNothing, pastFileBudget, &shared);
  FileRanges inPlace;
  for (const auto& [i, ranges] : reached)
    if ((*notes[i].layout)->kind == MakerNoteLayout::kPinned)
      inPlace.insert(inPlace.end(), ranges.begin(), ranges.end());
  *keptInPlace = mergedRanges(std::move(inPlace));
  for (const auto& [begin, end] : *keptInPlace) {
    if (end - begin > *kept) return tooMuch();
    *kept -= end - begin;
  }
  *noDirectory = pinnedNotesCounts(notes, counts, *keptInPlace);
  for (const auto& [begin, end] : *noDirectory) {
    if (end - begin > *kept) return tooMuch();
    *kept -= end - begin;
  }
  return true;
}

bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* carried, std::uint64_t from,
                   std::uint64_t to)
{
  if (layout.kind != MakerNoteLayout::kFileRelative || from == to) return true;
  QByteArray moved = *carried;
  auto* bytes = reinterpret_cast<std::uint8_t*>(moved.data());
  auto shift = [&](std::uint64_t at, bool bigEndian) {
    if (at + 4 > std::uint64_t(moved.size())) return false;
    const std::int64_t value = std::int64_t(readNumber(bytes + at, 4, bigEndian)) +
                               (std::int64_t(to) - std::int64_t(from));
    if (value < 0 || value > std::int64_t(UINT32_MAX)) return false;
    writeNumber(bytes + at, std::uint64_t(value), 4, bigEndian);
    return true;
  };
  for (const MakerNoteOffset& field : layout.offsetFields)
    if (!shift(field.at, field.bigEndian)) return false;
  if (layout.footerField >= 0 && layout.footerField >= 4) {
    const bool bigEndian = bytes[layout.footerField - 4] == 'M';
    if (!shift(std::uint64_t(layout.footerField), bigEndian)) return false;
  }
  *carried = moved;
  return true;
}

void keepOutsideRangesOutside(const MakerNoteLayout& layout, std::uint64_t noteAt, QByteArray* file)
{
  const auto size = std::uint64_t(file->size());
  if (layout.kind == MakerNoteLayout::kPinned) return;
  auto* bytes = reinterpret_cast<std::uint8_t*>(file->data());
  for (const MakerNoteOutside& o : layout.outside) {
    const std::uint64_t field = noteAt + o.at;
    const std::uint64_t base = o.block >= 0     ? noteAt + std::uint64_t(o.block)
                               : layout.base < 0 ? 0
                                                 : noteAt + std::uint64_t(layout.base);
    // Outside the file written as it stands: left as it is.
    if (field + 4 > size || base + o.value + o.size > size) continue;
    // As far past the end as before (a range that began inside the file read begins as far
    // in front of the end).
    const std::uint64_t target = o.target + size - layout.fileSize;
    if (o.target + size < layout.fileSize || target < base || target - base > UINT32_MAX) continue;
    writeNumber(bytes + field, target - base, 4, o.bigEndian);
  }
}

}  // namespace zotiff
