// maker_note_walk.cpp - the walk of a maker note's directories, step by step.
#include "maker_note_walk.h"

#include <algorithm>
#include <iterator>

#include "tiff_types.h"

namespace zotiff::makernote {

namespace {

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

}  // namespace

bool NoteWalker::directoryAt(std::uint64_t at, bool bigEndian, QByteArray* table, bool empty)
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

bool NoteWalker::walk(std::uint64_t root, bool bigEndian, const SubDirectoryTag* tags,
                      const DataPointerTag* rootData)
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

bool NoteWalker::walkDirectory(const PendingDirectory& d)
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
  ranges.push_back(
      {d.at, std::uint32_t(tableEnd - d.at), Held::kDirectory,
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
    pointAtDirectory(tableEnd, readNumber(link.constData(), 4, d.bigEndian), d.bigEndian, 0, false,
                     true);
  return !over_;
}

bool NoteWalker::walkEntry(const PendingDirectory& d, const std::uint8_t* e, std::uint64_t field,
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

bool NoteWalker::spend(std::uint64_t n)
{
  over_ = over_ || n > budget_ - steps_;
  if (!over_) steps_ += n;
  return !over_;
}

bool NoteWalker::fetch(std::uint64_t at, std::uint64_t size, QByteArray* bytes)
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

bool NoteWalker::pointAt(std::uint64_t field, std::uint64_t raw, bool bigEndian, std::uint64_t size,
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

bool NoteWalker::orderAt(std::uint64_t at, bool preferred, bool bigEndianOnly, bool* bigEndian,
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

void NoteWalker::pointAtDirectory(std::uint64_t field, std::uint64_t raw, bool bigEndian,
                                  std::uint16_t skip, bool bigEndianOnly, bool sameOrder,
                                  bool byTag)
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
  // The file's own directory (or one running into it) is none of the note's, nor one whose next
  // link the file does not hold whole: carried, the link would run on into whatever the save
  // wrote behind it (the file's own bytes, which make it none of the note's in the saved photo).
  // Behind a directory kept in place, where its link lay in the file's own bytes or ran past the
  // file's end, the save may write free space instead, bytes of all ones: a link outside the
  // note that reads so makes its directory none of the note's too, so that the saved photo's
  // walk finds what the first one did. Bytes outside the note that its link lies in are looked
  // for, whatever they turn out to be.
  const std::uint64_t tableEnd = directory + std::uint64_t(table.size());
  if (found && (tableEnd < noteOffset_ || tableEnd + 4 > noteEnd())) lookedOutside = true;
  if (found && tableEnd + 4 <= fileSize_ && !ownAt(base() + raw, tableEnd + 4) &&
      !freeLinkAt(tableEnd) && pointAt(field, raw, bigEndian, skip + 2u, Held::kDirectory, &at)) {
    pending_.push_back({directory, order, false, block_});
  } else {
    loose.insert(field);
    // As far as the walk read, or would have read: the directory and its next link.
    const std::uint64_t end = found ? tableEnd + 4 : directory + 2;
    looseRanges.emplace_back(base() + raw, std::max(probedEnd_, end));
    if (reads_ != readBefore) {
      looseRead = true;
      looseReadOutside =
          looseReadOutside || base() + raw < noteOffset_ || std::max(probedEnd_, end) > noteEnd();
    }
  }
}

bool NoteWalker::freeLinkAt(std::uint64_t at) const
{
  if (at >= noteOffset_ && at + 4 <= noteEnd()) return false;
  QByteArray link;
  return read_ && read_(at, 4, &link) && link == QByteArray(4, '\xff');
}

bool NoteWalker::emptyInValue(std::uint64_t field, std::uint64_t raw, bool bigEndian,
                              std::uint16_t skip)
{
  // Only a note counting from inside itself holds one so: the offset of a note counting from
  // the file's start that leads into the file's values is none of the note's (once the photo
  // is saved, what lies there is another value, or none).
  if (noteFileBased_) return false;
  const std::uint64_t directory = base() + raw + skip;
  const std::uint64_t end = directory + 6;
  if (end > fileSize_ || !ownAt(directory, end)) return false;
  const auto value =
      std::upper_bound(ownValues_.begin(), ownValues_.end(), std::make_pair(directory, UINT64_MAX));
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
    pointAtDirectory(directory + 2, readNumber(link.constData(), 4, bigEndian), bigEndian, 0, false,
                     true);
  return true;
}

bool NoteWalker::ownRange(std::uint64_t raw, std::uint64_t size) const
{
  if (fileBased() && raw == 0) return false;
  const std::uint64_t target = base() + raw;
  return target <= fileSize_ && size <= fileSize_ - target && ownAt(target, target + size);
}

bool NoteWalker::ownAt(std::uint64_t begin, std::uint64_t end) const
{
  return (begin < noteOffset_ && reachesInto(own_, begin, std::min(end, noteOffset_))) ||
         (end > noteEnd() && reachesInto(own_, std::max(begin, noteEnd()), end));
}

}  // namespace zotiff::makernote
