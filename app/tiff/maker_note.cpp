// maker_note.cpp - how a maker note counts its offsets, told from its walk: whether it moves,
// moves as it is or keeps its place, and what it carries.
#include "maker_note.h"

#include <algorithm>
#include <utility>

#include "maker_note_pieces.h"
#include "maker_note_walk.h"
#include "tiff_types.h"

namespace zotiff {

using makernote::CarriedPieces;
using makernote::Field;
using makernote::kMostEntries;
using makernote::NoteWalker;
using makernote::rangesTellApart;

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
// file written (keepOutsideRangesOutside), into `layout`, but for those at `overTables`.
void keepOutsideOfNoteMovedAsItIs(const std::vector<NoteWalker::Outside>& outside,
                                  const std::vector<std::uint64_t>& overTables,
                                  std::uint64_t noteOffset, std::uint64_t size,
                                  std::uint64_t base, MakerNoteLayout* layout)
{
  for (const NoteWalker::Outside& o : outside) {
    if (std::find(overTables.begin(), overTables.end(), o.at) != overTables.end()) continue;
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

// The layout of a note that cannot be read, or moves as it is: nothing carried, no offset
// changed; one counting from the file's start (`fileBased`) cannot be moved either.
MakerNoteLayout unreadable(MakerNoteLayout layout, bool fileBased)
{
  if (fileBased) layout.kind = MakerNoteLayout::kPinned;
  layout.offsetFields.clear();
  layout.outside.clear();
  layout.carried.clear();
  return layout;
}

// The layout of a note whose ranges cannot be told apart, or past its budget: it keeps its place
// whole, and what its entries point at keeps its place with it.
MakerNoteLayout pinned(MakerNoteLayout layout)
{
  pinMakerNote(&layout);
  return layout;
}

// Whether the entry count of the note's own directory, at `directory` in `note`, reads as no
// directory in any of `orders` (a text note, most often).
bool countReadsAsNone(const QByteArray& note, std::uint64_t directory, const Orders& orders)
{
  return std::all_of(orders.begin(), orders.end(), [&](bool big) {
    const std::uint64_t count = readNumber(note.constData() + directory, 2, big);
    return count == 0 || count > kMostEntries;
  });
}

// Sets in `layout` what the walk `walker` of the note of `size` bytes at `noteOffset` found or
// read outside the note and the file's own ranges `own`, whether offsets of it lead to nothing of
// its own, the entry counts in the file's own bytes its pointers lead to, its steps, and whether
// it stopped at what the file's budget left (`budget` being less than its own).
void summariseWalk(NoteWalker& walker, const FileRanges& own, std::uint64_t noteOffset,
                   std::uint64_t size, std::uint64_t budget, MakerNoteLayout* layout)
{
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
  layout->reached = rangesWithout(rangesWithout(mergedRanges(std::move(reached)), own),
                                  {{noteOffset, noteOffset + size}});
  layout->leadsToNothing = !walker.loose.empty() || !walker.outside.empty();
  layout->noDirectory = mergedRanges(std::move(walker.countsInOwn));
  // The note's empty sub-directories in the file's values are its own all the same.
  if (!walker.inValues.empty()) {
    FileRanges all = layout->reached;
    all.insert(all.end(), walker.inValues.begin(), walker.inValues.end());
    layout->reached = mergedRanges(std::move(all));
  }
  layout->steps = walker.steps();
  layout->pastFileBudget = walker.over() && budget < makerNoteSteps(size);
}

// The order, of `orders`, in which the note's own directory at `directory` in `note` (lying at
// `noteOffset` in the file) reads as a directory; false when it reads as one in none. The note's
// own directory lies inside it, entries and all. One whose entries would run on past its end is
// none: what lies there is the file's (its own bytes, which a walk never reads, or another
// note's), and once the photo is saved it is something else again, so that the saved photo's
// walk would read there what this one could not, and lay the note out otherwise. Told by the
// note's bytes alone, it is told alike wherever the note lies.
bool ownDirectoryOrder(NoteWalker& walker, const QByteArray& note, std::uint64_t noteOffset,
                       std::uint64_t directory, const Orders& orders, bool* bigEndian)
{
  const auto size = std::uint64_t(note.size());
  QByteArray table;
  const auto order = std::find_if(orders.begin(), orders.end(), [&](bool big) {
    const std::uint64_t count = readNumber(note.constData() + directory, 2, big);
    if (count > kMostEntries || 2 + 12 * count > size - directory) return false;
    return walker.directoryAt(noteOffset + directory, big, &table);
  });
  if (order == orders.end()) return false;
  *bigEndian = *order;
  return true;
}

// Whether a note that would move, carrying `pieces`, keeps its place for the offsets of its walk
// `walker` that lead to nothing of its own, which stay as they are when it moves. Counted from
// inside the note (not `fileBased`), such an offset leads as far behind the note wherever it
// goes: where what it leads to would then reach into what the note carries behind its declared
// bytes, moved, it would lead to the note's own ranges, and the photo saved again would be walked
// otherwise. One that leads to bytes the walk read but the note does not carry (no directory
// there, or one running into the file's own bytes) would lead, counted from the file's start, to
// whatever the save put there (the note's own copy among them); counted from inside the note, to
// whatever lies as far from the note's new place, unless it led into the note's own bytes.
bool looseOffsetsKeepItsPlace(const NoteWalker& walker, const CarriedPieces& pieces,
                              std::uint64_t noteOffset, std::uint64_t size, bool fileBased)
{
  if (!fileBased)
    for (const auto& [begin, end] : walker.looseRanges)
      if (begin >= noteOffset && begin - noteOffset < pieces.size() && end > noteOffset + size)
        return true;
  return fileBased ? walker.looseRead : walker.looseReadOutside;
}

// Notes in `layout` the offsets of the walk `walker` of a note that moves, carrying `pieces`,
// whose ranges lie outside the file: they stay outside the file written. So do those that lead
// into the file's own bytes, counted as lying at its end (`fileSize`): the save writes other bytes
// there (free space in front of a note that keeps its place, a note's copy), which the saved
// photo's walk would read. The note's offsets count from note position `base`, or from the file's
// start (`fileBased`).
void keepOffsetsOutside(const NoteWalker& walker, const CarriedPieces& pieces,
                        std::uint64_t noteOffset, std::uint64_t base, bool fileBased,
                        std::uint64_t fileSize, MakerNoteLayout* layout)
{
  auto keptOutside = [&](const NoteWalker::Outside& o, std::uint64_t target) {
    const std::uint64_t from = o.block >= 0 ? std::uint64_t(o.block)
                               : fileBased  ? 0
                                            : noteOffset + base;
    layout->outside.push_back(
        {std::uint32_t(pieces.at(o.at)), o.bigEndian, std::uint32_t(o.target - from), target,
         o.size, o.block >= 0 ? std::int64_t(pieces.at(std::uint64_t(o.block))) : -1});
  };
  for (const NoteWalker::Outside& o : walker.outside) keptOutside(o, o.target);
  for (const NoteWalker::Outside& o : walker.intoOwn) keptOutside(o, fileSize);
}

}  // namespace

MakerNoteLayout analyseMakerNoteOfKind(const MakerNoteKind* of, const QByteArray& note,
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

  // Where its directory lies, and its budget.
  const auto size = std::uint64_t(note.size());
  NoteDirectory found;
  if (!findNoteDirectory(kind, note, fileBigEndian, &found)) return unreadable(layout, fileBased);
  const std::uint64_t directory = found.at;
  const std::uint64_t base = found.base;
  const std::uint64_t budget =
      fileSteps ? std::min(makerNoteSteps(size), *fileSteps) : makerNoteSteps(size);
  // A note whose entry count reads as no directory is told at once, at the cost the walk's look
  // at each count takes (one step each): nothing outside it is read.
  if (found.orders.size() <= budget && countReadsAsNone(note, directory, found.orders)) {
    layout.steps = found.orders.size();
    if (fileSteps) *fileSteps -= layout.steps;
    return unreadable(layout, fileBased);
  }

  // The walk. What it took comes off the file's budget, whatever the note turns out to be.
  NoteWalker walker(note, noteOffset, fileSize, read, own, ownValues,
                    fileBased ? 0 : noteOffset + base, fileBased, budget, model);
  struct Spent {
    const NoteWalker& walker;
    std::uint64_t* left;
    ~Spent()
    {
      if (left) *left -= walker.steps();
    }
  } spent{walker, fileSteps};
  if (!ownDirectoryOrder(walker, note, noteOffset, directory, found.orders, &layout.bigEndian)) {
    summariseWalk(walker, own, noteOffset, size, budget, &layout);
    return layout.pastFileBudget ? pinned(layout) : unreadable(layout, fileBased);
  }
  const bool withinBudget =
      walker.walk(noteOffset + directory, layout.bigEndian, kind.directoryTags, kind.dataPointers);
  summariseWalk(walker, own, noteOffset, size, budget, &layout);
  if (!withinBudget) return pinned(layout);

  // Ranges that cannot be told apart keep a note counting from the file's start in its place;
  // one counting from inside it moves as it is, its offsets unchanged.
  std::vector<Field> fields;
  std::vector<std::uint64_t> overTables;
  if (!rangesTellApart(walker, noteOffset, noteOffset + directory, &fields, &overTables)) {
    // Moved as it is, a note carries nothing: what its walk looked for outside it would be
    // looked for, once the photo is saved, in whatever the save put as far from its new place
    // (the file's own bytes, which the walk does not read, or its end, gone from there). One
    // whose walk looked there keeps its place instead, and what its walk read with it.
    if (fileBased || walker.lookedOutside) return pinned(layout);
    // Moved as it is, its offsets that lead past the file's end must still do so once the file
    // written has grown: they are aimed as far past its end (keepOutsideRangesOutside). But for
    // those whose ranges lie over its tables: aimed elsewhere, they would no longer, and the
    // saved photo's walk would tell its ranges apart. They stay as they are, over its tables
    // wherever the file written ends.
    layout = unreadable(layout, fileBased);
    keepOutsideOfNoteMovedAsItIs(walker.outside, overTables, noteOffset, size, base, &layout);
    layout.fileSize = fileSize;
    layout.base = std::int64_t(base);
    return layout;
  }

  // What it carries, and whether it keeps its place all the same.
  const CarriedPieces pieces(walker.ranges, noteOffset, size);
  if (pieces.size() - size > makerNoteCarried(size)) return pinned(layout);
  if (looseOffsetsKeepItsPlace(walker, pieces, noteOffset, size, fileBased)) return pinned(layout);
  if (fileBased && noteOffset + pieces.size() > UINT32_MAX) return pinned(layout);
  QByteArray carried;
  if (!pieces.read(note, read, &carried)) return unreadable(layout, fileBased);

  // Its offsets aimed at what it carries, or kept outside the file written.
  if (!aimCarriedOffsets(fields, pieces, fileBased ? -1 : std::int64_t(base), noteOffset,
                         &carried, &layout))
    return pinned(layout);
  keepOffsetsOutside(walker, pieces, noteOffset, base, fileBased, fileSize, &layout);
  layout.fileSize = fileSize;
  layout.base = fileBased ? -1 : std::int64_t(base);
  if (carried != note) layout.carried = carried;
  if (!fileBased) return layout;
  if (!layout.offsetFields.empty()) layout.kind = MakerNoteLayout::kFileRelative;
  markFooter(kind, note, &layout);
  return layout;
}

MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 const QByteArray& make, bool fileBigEndian,
                                 std::uint64_t fileSize, const FileBytes& read,
                                 const QByteArray& model, const FileRanges& own,
                                 std::uint64_t* fileSteps, const FileRanges& ownValues)
{
  return analyseMakerNoteOfKind(makerNoteKind(make, note), note, noteOffset, fileBigEndian,
                                fileSize, read, model, own, fileSteps, ownValues);
}

}  // namespace zotiff
