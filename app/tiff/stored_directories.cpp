// stored_directories.cpp - reading and writing a TIFF's directories as stored.
#include "stored_directories.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "tag_names.h"

namespace zotiff {

namespace {

constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;
constexpr std::uint16_t kMakerNote = 37500;
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kMake = 271;
constexpr std::uint16_t kModel = 272;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;

// The most bytes the values of one entry may hold: as many as a file held in memory here can.
constexpr std::uint64_t kMostEntryValueBytes = std::uint64_t(1) << 31;

// The bytes the walks of a file's maker notes look at, read in chunks kept in memory: the many
// small reads of a walk are copies, not a seek and a read of the file each. A chunk is read once
// and kept until the walks end, so that the walks read no more bytes than the file holds,
// however their looks are spread (with a few chunks kept and the oldest dropped, looks that went
// round more chunks than that read a chunk each: 400,000 reads of 64 KB for a note of 200,000
// offsets); what is kept is no more than the file, and no more than a chunk for each look, which
// the walks' step budget bounds. A read of more than two chunks goes to the file directly.
class ChunkedBytes {
 public:
  using Reader = std::function<bool(std::uint64_t offset, void* data, std::uint64_t size)>;

  ChunkedBytes(Reader read, std::uint64_t fileSize) : read_(std::move(read)), fileSize_(fileSize)
  {
  }

  // The `size` bytes at `at` into `bytes`; false when they do not lie inside the file or cannot
  // be read.
  bool operator()(std::uint64_t at, std::uint64_t size, QByteArray* bytes)
  {
    if (at > fileSize_ || size > fileSize_ - at) return false;
    *bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
    if (size > 2 * kChunkBytes) return size == 0 || read_(at, bytes->data(), size);
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t index = (at + done) / kChunkBytes;
      const QByteArray* c = chunk(index);
      if (!c) return false;
      const std::uint64_t from = at + done - index * kChunkBytes;
      const std::uint64_t n = std::min(size - done, std::uint64_t(c->size()) - from);
      std::copy(c->constData() + from, c->constData() + from + n, bytes->data() + done);
      done += n;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kChunkBytes = 16u << 10;

  // Chunk `index` of the file, read when it is not kept; null when it cannot be read.
  const QByteArray* chunk(std::uint64_t index)
  {
    const auto kept = chunks_.find(index);
    if (kept != chunks_.end()) return &kept->second;
    const std::uint64_t begin = index * kChunkBytes;
    QByteArray bytes(qsizetype(std::min(kChunkBytes, fileSize_ - begin)), Qt::Uninitialized);
    if (!read_(begin, bytes.data(), std::uint64_t(bytes.size()))) return nullptr;
    return &chunks_.emplace(index, std::move(bytes)).first->second;
  }

  Reader read_;
  std::uint64_t fileSize_;
  std::unordered_map<std::uint64_t, QByteArray> chunks_;
};

// Whether the notes of layouts `a` and `b` move alike: the same kind, footer, offsets that move
// with them and offsets kept outside the file.
bool movesAlike(const MakerNoteLayout& a, const MakerNoteLayout& b)
{
  return a.kind == b.kind && a.footerField == b.footerField && a.base == b.base &&
         std::equal(a.offsetFields.begin(), a.offsetFields.end(), b.offsetFields.begin(),
                    b.offsetFields.end(),
                    [](const MakerNoteOffset& x, const MakerNoteOffset& y) {
                      return x.at == y.at && x.bigEndian == y.bigEndian;
                    }) &&
         std::equal(a.outside.begin(), a.outside.end(), b.outside.begin(), b.outside.end(),
                    [](const MakerNoteOutside& x, const MakerNoteOutside& y) {
                      return x.at == y.at && x.bigEndian == y.bigEndian && x.value == y.value &&
                             x.target == y.target && x.size == y.size && x.block == y.block;
                    });
}

}  // namespace

const char* blockName(int block)
{
  switch (block) {
    case kMainBlock: return "main directory";
    case kExifBlock: return "EXIF block";
    case kGpsBlock: return "GPS block";
    case kInteropBlock: return "EXIF interoperability block";
    default: return "sub-directory";
  }
}

bool isDirectoryPointer(int block, const StoredEntry& entry)
{
  if (entry.count != 1) return false;
  // The main directory's SubIFDs are previews, which are not kept.
  if (block == kMainBlock && entry.tag == kSubIfds) return false;
  if (entry.type == kTypeIfd || entry.type == kTypeIfd8) return true;
  // Some geotagging tools store the pointers as SLONG, and a few writers as SHORT; metadata
  // tools read them as offsets all the same.
  const bool offsetType = entry.type == kTypeLong || entry.type == kTypeLong8 ||
                          entry.type == kTypeSLong || entry.type == kTypeSLong8 ||
                          entry.type == kTypeShort;
  // The EXIF, GPS and interoperability pointers lead to their blocks from whichever directory
  // holds them: editors that save a photo again chain the camera's EXIF block behind an EXIF
  // block of their own, and photo organisers put the interoperability block behind the main
  // directory.
  return offsetType && pointedBlock(entry.tag) != kOtherBlock;
}

int pointedBlock(std::uint16_t tag)
{
  switch (tag) {
    case kExifPointer: return kExifBlock;
    case kGpsPointer: return kGpsBlock;
    case kInteropPointer: return kInteropBlock;
    default: return kOtherBlock;
  }
}

bool storedNumbers(const StoredEntry& entry, const TiffFormat& format,
                   std::vector<std::uint64_t>* numbers)
{
  numbers->clear();
  const unsigned width = typeWidth(entry.type);
  if (!isUnsignedWhole(entry.type) || std::uint64_t(entry.values.size()) / width != entry.count ||
      std::uint64_t(entry.values.size()) % width)
    return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.values.constData());
  numbers->reserve(size_t(entry.count));
  for (std::uint64_t i = 0; i < entry.count; ++i)
    numbers->push_back(format.get(bytes + i * width, width));
  return true;
}

StoredReader::StoredReader(Reader read, std::uint64_t size, TiffFormat format)
    : read_(std::move(read)), size_(size), format_(format)
{
}

bool StoredReader::readInside(std::uint64_t at, void* data, std::uint64_t size) const
{
  return at <= size_ && size <= size_ - at && (size == 0 || read_(at, data, size));
}

std::uint64_t StoredReader::firstDirectory() const
{
  std::uint8_t bytes[8];
  const unsigned size = format_.offsetSize();
  return readInside(format_.bigTiff ? 8 : 4, bytes, size) ? format_.get(bytes, size) : 0;
}

bool StoredReader::readDirectory(std::uint64_t offset, StoredDirectory* directory,
                                 std::uint64_t* kept, QString* failure, int block) const
{
  // The entry count and the entries of a directory of up to kEntriesAtOnce entries in one read;
  // a larger one's other entries in a second.
  constexpr std::uint64_t kEntriesAtOnce = 256;
  const unsigned countSize = format_.countSize();
  if (offset > size_ || size_ - offset < countSize) {
    *failure = QStringLiteral("entries lie outside the file");
    return false;
  }
  QByteArray table(qsizetype(std::min(size_ - offset, format_.directorySize(kEntriesAtOnce))),
                   Qt::Uninitialized);
  if (!readInside(offset, table.data(), std::uint64_t(table.size()))) {
    *failure = QStringLiteral("entries lie outside the file");
    return false;
  }
  const std::uint64_t count =
      format_.get(reinterpret_cast<const std::uint8_t*>(table.constData()), countSize);
  // A directory holds at most 65535 entries (BigTIFF counts in 64 bits, but no writer needs
  // more), and its entries must lie inside the file.
  if (count > 0xffff) {
    *failure = QStringLiteral("entry count (%1) is more than a directory holds").arg(count);
    return false;
  }
  const std::uint64_t tableEnd = countSize + count * format_.entrySize();
  if (tableEnd > std::uint64_t(table.size())) {
    const auto have = std::uint64_t(table.size());
    if (tableEnd > size_ - offset) {
      *failure = QStringLiteral("entries lie outside the file");
      return false;
    }
    table.resize(qsizetype(tableEnd));
    if (!readInside(offset + have, table.data() + have, tableEnd - have)) {
      *failure = QStringLiteral("entries lie outside the file");
      return false;
    }
  }
  directory->offset = offset;
  directory->entries.clear();
  directory->pointers.clear();
  const unsigned inside = format_.inlineSize();
  const unsigned fieldAt = format_.bigTiff ? 12 : 8;
  const unsigned countAt = format_.bigTiff ? 8 : 4;
  const auto* entryBytes = reinterpret_cast<const std::uint8_t*>(table.constData()) + countSize;
  auto entryAt = [&](std::uint64_t i) { return entryBytes + i * format_.entrySize(); };
  // The table is looked at first, the values read next, and the entries built last, each once
  // with its values: a directory of many entries is gone through once, not once for each
  // question asked of it.
  //
  // Each entry checked in turn; the first that is wrong stops the reading, with what is wrong
  // with it, unless the values of the entries in front of it hold more bytes than can be kept.
  // The entries whose values lie apart from them are noted on the way.
  struct Apart {
    std::uint64_t at;
    std::uint64_t bytes;
    size_t index;
    bool operator<(const Apart& o) const
    {
      return at < o.at || (at == o.at && (bytes < o.bytes || (bytes == o.bytes && index < o.index)));
    }
  };
  std::vector<Apart> apart;
  QString wrong;
  size_t readable = size_t(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entryAt(i);
    const auto tag = std::uint16_t(format_.get(e, 2));
    const std::uint64_t n = format_.get(e + 4, countAt);
    const std::uint64_t width = storedWidth(std::uint16_t(format_.get(e + 2, 2)));
    if (n > kMostEntryValueBytes / width) {
      // The count is what is wrong, told against what could hold it.
      const QString most = n > size_ / width
                               ? QStringLiteral("the file's %1 bytes can hold").arg(size_)
                               : QStringLiteral("the 2 GB one tag may hold");
      wrong = QStringLiteral("%1 counts %2 values, more than %3")
                  .arg(tagName(block, tag))
                  .arg(n)
                  .arg(most);
      readable = size_t(i);
      break;
    }
    const std::uint64_t bytes = n * width;
    if (bytes <= inside) continue;
    const std::uint64_t at = format_.get(e + fieldAt, inside);
    if (at > size_ || bytes > size_ - at) {
      wrong = QStringLiteral("%1 lies outside the file").arg(tagName(block, tag));
      readable = size_t(i);
      break;
    }
    apart.push_back({at, bytes, size_t(i)});
  }
  // Values apart from one another hold no more bytes than the file: more is values overlapping
  // again and again, which would only fill the memory. Values several entries name (a maker note
  // named by several entries) count once, for the first of them.
  // A writer lays the values in the order of their entries: a look costs less than a sort.
  if (!std::is_sorted(apart.begin(), apart.end())) std::sort(apart.begin(), apart.end());
  for (size_t k = 0; k < apart.size(); ++k) {
    if (k > 0 && apart[k].at == apart[k - 1].at && apart[k].bytes == apart[k - 1].bytes) continue;
    if (apart[k].bytes > *kept) {
      *failure = QStringLiteral("values overlap, holding more bytes than the file");
      return false;
    }
    *kept -= apart[k].bytes;
  }
  if (!wrong.isEmpty()) {
    *failure = wrong;
    return false;
  }
  // The values, in the order of the file; values close to one another (at most kGap bytes
  // apart, as a writer lays them behind their directory) are read in one read of at most kSpan
  // bytes, not a seek and a read each.
  constexpr std::uint64_t kGap = 4096;
  constexpr std::uint64_t kSpan = 1u << 20;
  std::vector<QByteArray> valuesApart(readable);
  QByteArray span;
  for (size_t first = 0; first < apart.size();) {
    const std::uint64_t begin = apart[first].at;
    std::uint64_t end = begin + apart[first].bytes;
    size_t last = first + 1;
    for (; last < apart.size(); ++last) {
      const std::uint64_t to = std::max(end, apart[last].at + apart[last].bytes);
      if (apart[last].at > end + kGap || to - begin > kSpan) break;
      end = to;
    }
    bool read = true;
    if (last == first + 1) {
      QByteArray& only = valuesApart[apart[first].index];
      only = QByteArray(qsizetype(apart[first].bytes), Qt::Uninitialized);
      read = readInside(begin, only.data(), apart[first].bytes);
    } else {
      span.resize(qsizetype(end - begin));
      read = readInside(begin, span.data(), end - begin);
      for (size_t k = first; read && k < last; ++k)
        valuesApart[apart[k].index] =
            QByteArray(span.constData() + (apart[k].at - begin), qsizetype(apart[k].bytes));
    }
    if (!read) {
      *failure = QStringLiteral("%1 cannot be read")
                     .arg(tagName(block, std::uint16_t(format_.get(entryAt(apart[first].index), 2))));
      return false;
    }
    first = last;
  }
  // The entries, each with its values.
  directory->entries.reserve(readable);
  for (size_t i = 0; i < readable; ++i) {
    const std::uint8_t* e = entryAt(i);
    // Built in its place: an entry is large (a maker note's layout), and a move costs.
    StoredEntry& entry = directory->entries.emplace_back();
    entry.tag = std::uint16_t(format_.get(e, 2));
    entry.type = std::uint16_t(format_.get(e + 2, 2));
    entry.count = format_.get(e + 4, countAt);
    const std::uint64_t bytes = entry.count * storedWidth(entry.type);
    if (bytes <= inside) {
      entry.valuesAt = offset + countSize + i * format_.entrySize() + fieldAt;
      entry.values = QByteArray(reinterpret_cast<const char*>(e + fieldAt), qsizetype(bytes));
    } else {
      entry.valuesAt = format_.get(e + fieldAt, inside);
      entry.values = std::move(valuesApart[i]);
    }
    if (isDirectoryPointer(block, entry)) directory->pointers.push_back(i);
  }
  return true;
}

int StoredReader::readNode(std::uint64_t offset, int block, std::set<std::uint64_t>* seen,
                           std::uint64_t* kept, std::uint64_t* tables, StoredTree* tree,
                           QString* reason) const
{
  const QString name = QLatin1String(blockName(block));
  if (!seen->insert(offset).second) {
    *reason = QStringLiteral("damaged TIFF file (the %1 points back at a directory read before)")
                  .arg(name);
    return -1;
  }
  StoredDirectory directory;
  QString failure;
  if (!readDirectory(offset, &directory, kept, &failure, block)) {
    *reason = QStringLiteral("damaged TIFF file (the %1's %2)").arg(name, failure);
    return -1;
  }
  directory.block = block;
  // Directories apart from one another hold no more bytes than the file, as values do.
  const std::uint64_t table = format_.directorySize(directory.entries.size());
  if (table > *tables) {
    *reason = QStringLiteral("damaged TIFF file (its directories overlap, holding more bytes "
                             "than the file)");
    return -1;
  }
  *tables -= table;
  tree->directories.push_back(std::move(directory));
  return int(tree->directories.size()) - 1;
}

bool StoredReader::readTree(std::uint64_t offset, int block, std::set<std::uint64_t>* seen,
                            std::uint64_t* kept, StoredTree* tree, QString* reason) const
{
  tree->directories.clear();
  tree->pinned.clear();
  tree->notesShareAPlace = true;
  std::uint64_t tables = size_;
  // The directories being read, from the root down to the one read now, each with the pointer
  // to look at next: a walk without recursion, so that no chain of directories, however long, can
  // use up the stack.
  struct Step {
    int index;
    int block;
    size_t next;
  };
  std::vector<Step> path;
  // The directories of the tree by their offsets: a pointer to one of them that is not on the
  // way down to it shares it (a photo organiser may aim the main directory's interoperability
  // pointer at the EXIF block's interoperability block).
  std::map<std::uint64_t, int> read;
  if (readNode(offset, block, seen, kept, &tables, tree, reason) < 0) return false;
  read.emplace(offset, 0);
  path.push_back({0, block, 0});
  while (!path.empty()) {
    const Step step = path.back();
    // The walk looks at the entries that point at directories, and at no other.
    const std::vector<size_t>& pointers = tree->directories[size_t(step.index)].pointers;
    if (step.next == pointers.size()) {
      path.pop_back();
      continue;
    }
    ++path.back().next;
    const size_t at = pointers[step.next];
    StoredEntry& entry = tree->directories[size_t(step.index)].entries[at];
    const std::uint64_t child =
        format_.get(reinterpret_cast<const std::uint8_t*>(entry.values.constData()),
                    unsigned(entry.values.size()));
    if (child == 0) continue;  // points nowhere: kept as it is
    const auto before = read.find(child);
    if (before != read.end() &&
        std::none_of(path.begin(), path.end(),
                     [&](const Step& s) { return s.index == before->second; })) {
      entry.child = before->second;
      continue;
    }
    if (path.size() >= kDeepestDirectory) {
      *reason = QStringLiteral("damaged TIFF file (its directories lead on to one another more "
                               "than %1 deep, where a photo's go a few deep)")
                    .arg(kDeepestDirectory);
      return false;
    }
    const int childBlock = pointedBlock(entry.tag);
    const int node = readNode(child, childBlock, seen, kept, &tables, tree, reason);
    if (node < 0) return false;
    read.emplace(child, node);
    // The tree's vector has grown: the entry is found again by its place.
    tree->directories[size_t(step.index)].entries[at].child = node;
    path.push_back({node, childBlock, 0});
  }
  return readMakerNotes(block, tree, kept, reason);
}

bool StoredReader::readMakerNotes(int block, StoredTree* tree, std::uint64_t* kept,
                                  QString* reason) const
{
  // The EXIF blocks of the tree (one chained behind another among them), and the camera's
  // maker and model from the main directory.
  std::vector<size_t> exifBlocks;
  QByteArray make;
  QByteArray model;
  for (size_t i = 0; i < tree->directories.size(); ++i)
    if (tree->directories[i].block == kExifBlock) exifBlocks.push_back(i);
  if (block == kMainBlock) {
    for (const StoredEntry& e : tree->directories[0].entries) {
      if (e.tag == kMake && e.type == kTypeAscii) make = e.values;
      if (e.tag == kModel && e.type == kTypeAscii) model = e.values;
    }
  }
  if (exifBlocks.empty()) return true;
  ChunkedBytes chunks(read_, size_);
  const FileBytes read = [&chunks](std::uint64_t offset, std::uint64_t size, QByteArray* bytes) {
    return chunks(offset, size, bytes);
  };
  // What the file itself is made of: its header, directories, their values but the notes, and
  // its strips or tiles. No note's directory lies there.
  // The file's notes are found on the same look at the entries, each entry naming one; the
  // maker notes' code tells which move, and what is kept in place with those that do not.
  FileRanges own{{0, format_.headerSize()}};
  FileRanges values;
  std::vector<NamedMakerNote> notes;
  std::vector<std::uint64_t> notePlaces;  // of the notes of every directory
  for (StoredDirectory& d : tree->directories) {
    own.emplace_back(d.offset, d.offset + format_.directorySize(d.entries.size()));
    for (StoredEntry& e : d.entries) {
      if (std::uint64_t(e.values.size()) <= format_.inlineSize()) continue;
      if (e.tag != kMakerNote) {
        values.emplace_back(e.valuesAt, e.valuesAt + std::uint64_t(e.values.size()));
        continue;
      }
      notePlaces.push_back(e.valuesAt);
      if (d.block == kExifBlock) notes.push_back({&e.values, e.valuesAt, &e.layout});
    }
  }
  if (!std::is_sorted(notePlaces.begin(), notePlaces.end()))
    std::sort(notePlaces.begin(), notePlaces.end());
  tree->notesShareAPlace =
      std::adjacent_find(notePlaces.begin(), notePlaces.end()) != notePlaces.end();
  values = mergedRanges(std::move(values));
  own.insert(own.end(), values.begin(), values.end());
  if (block == kMainBlock) {
    const std::vector<StoredEntry>& entries = tree->directories[0].entries;
    for (const auto& [offsetTag, countTag] : {std::make_pair(kStripOffsets, kStripByteCounts),
                                              std::make_pair(kTileOffsets, kTileByteCounts)}) {
      auto find = [&](std::uint16_t tag) {
        return std::find_if(entries.begin(), entries.end(),
                            [tag](const StoredEntry& e) { return e.tag == tag; });
      };
      std::vector<std::uint64_t> offsets, counts;
      const auto o = find(offsetTag);
      const auto c = find(countTag);
      if (o == entries.end() || c == entries.end() || !storedNumbers(*o, format_, &offsets) ||
          !storedNumbers(*c, format_, &counts) || offsets.size() != counts.size())
        continue;
      for (size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] <= size_)
          own.emplace_back(offsets[i], offsets[i] + std::min(counts[i], size_ - offsets[i]));
    }
  }
  own = mergedRanges(std::move(own));
  MakerNoteFile file{make, model, format_.bigEndian, size_, std::move(own), std::move(values),
                     read};
  FileRanges keptInPlace;
  FileRanges noDirectory;
  if (!layOutMakerNotes(file, notes, kept, &keptInPlace, &noDirectory, reason)) return false;
  // What must stay where the file held it, told once: the notes that keep their place, then the
  // pieces they keep with them.
  for (const NamedMakerNote& note : notes)
    if ((*note.layout)->kind == MakerNoteLayout::kPinned)
      tree->pinned.emplace_back(note.at, note.at + std::uint64_t(note.bytes->size()));
  for (const auto& [begin, end] : keptInPlace) {
    QByteArray bytes;
    if (!read(begin, end - begin, &bytes)) {
      *reason = QStringLiteral("damaged TIFF file (its maker note points at bytes that cannot be "
                               "read)");
      return false;
    }
    tree->notePieces.emplace_back(begin, std::move(bytes));
    tree->pinned.emplace_back(begin, end);
  }
  // And so do bytes reading as no directory where their offsets led to an entry count in the
  // file's own bytes, which the save writes elsewhere (but for the header, which stays where it
  // is).
  for (const auto& [begin, end] : rangesWithout(noDirectory, {{0, format_.headerSize()}})) {
    tree->notePieces.emplace_back(begin, QByteArray(qsizetype(end - begin), '\xff'));
    tree->pinned.emplace_back(begin, end);
  }
  if (!noDirectory.empty())
    std::sort(tree->notePieces.begin(), tree->notePieces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  tree->pinned = mergedRanges(std::move(tree->pinned));
  for (auto& range : tree->pinned) range.second -= range.first;
  return true;
}

FileRanges pinnedValues(const StoredTree& tree)
{
  return tree.pinned;
}

StoredWriter::StoredWriter(QByteArray* file, TiffFormat format) : file_(file), format_(format) {}

std::uint64_t StoredWriter::writtenBefore(std::uint64_t from, const MakerNoteLayout& note,
                                          const QByteArray& values) const
{
  const auto [first, last] = notesWritten_.equal_range({from, std::uint64_t(values.size())});
  for (auto w = first; w != last; ++w)
    if (w->second.values == values && movesAlike(w->second.layout, note)) return w->second.at;
  return 0;
}

std::uint64_t StoredWriter::searched(std::uint64_t n)
{
  std::uint64_t bits = 1;
  while (n >>= 1) ++bits;
  steps_ += bits;
  return bits;
}

std::map<std::uint64_t, std::uint64_t>::const_iterator StoredWriter::reservedFrom(
    std::uint64_t at)
{
  searched(reserved_.size());
  auto region = reserved_.upper_bound(at);
  if (region != reserved_.begin() && std::prev(region)->second > at) --region;
  return region;
}

bool StoredWriter::reserve(std::uint64_t at, std::uint64_t size)
{
  if (at < format_.headerSize()) return false;
  const auto region = reservedFrom(at);
  if (region != reserved_.end() && region->first < at + size && region->second > at) return false;
  reserved_.emplace_hint(region, at, at + size);
  return true;
}

std::uint64_t StoredWriter::largestFree() const
{
  std::uint64_t largest = 0;
  for (const auto& [begin, end] : free_) largest = std::max(largest, end - begin);
  return largest;
}

void StoredWriter::addFree(std::uint64_t from, std::uint64_t to)
{
  // Without the reserved regions in it.
  for (auto region = reservedFrom(from); region != reserved_.end() && region->first < to;
       ++region) {
    ++steps_;
    if (region->first > from) keepFree(from, region->first);
    from = std::max(from, region->second);
  }
  if (to > from) keepFree(from, to);
}

void StoredWriter::keepFree(std::uint64_t begin, std::uint64_t end)
{
  // Free spaces come in the order of the file: the one behind the last goes last, its room a
  // leaf of the tree; one in front of it (none comes so) goes to its place, the tree built anew.
  if (free_.empty() || begin >= free_.back().first) {
    free_.emplace_back(begin, end);
    if (free_.size() > leaves_) {
      buildRoom();
    } else {
      setRoom(free_.size() - 1);
    }
    return;
  }
  free_.insert(std::lower_bound(free_.begin(), free_.end(), std::make_pair(begin, end)),
               std::make_pair(begin, end));
  buildRoom();
}

std::uint64_t StoredWriter::roomOf(size_t i) const
{
  const auto& [begin, end] = free_[i];
  const std::uint64_t at = begin + begin % 2;
  return at < end ? end - at : 0;
}

void StoredWriter::buildRoom()
{
  leaves_ = 16;
  while (leaves_ < free_.size()) leaves_ *= 2;
  room_.assign(2 * leaves_, 0);
  steps_ += 2 * leaves_;
  for (size_t i = 0; i < free_.size(); ++i) room_[leaves_ + i] = roomOf(i);
  for (size_t node = leaves_ - 1; node > 0; --node)
    room_[node] = std::max(room_[2 * node], room_[2 * node + 1]);
}

void StoredWriter::setRoom(size_t i)
{
  size_t node = leaves_ + i;
  room_[node] = roomOf(i);
  for (node /= 2; node > 0; node /= 2) {
    ++steps_;
    room_[node] = std::max(room_[2 * node], room_[2 * node + 1]);
  }
}

std::uint64_t StoredWriter::placeInFront(std::uint64_t size)
{
  // The first free space that holds it, found down the tree of the largest room under each
  // node.
  if (size == 0 || room_.empty() || room_[1] < size) return 0;
  size_t node = 1;
  while (node < leaves_) {
    ++steps_;
    node = room_[2 * node] >= size ? 2 * node : 2 * node + 1;
  }
  const size_t i = node - leaves_;
  if (i >= free_.size() || roomOf(i) < size) return 0;
  auto& [begin, end] = free_[i];
  const std::uint64_t at = begin + begin % 2;
  begin = at + size;
  setRoom(i);
  return at;
}

std::uint64_t StoredWriter::place(std::uint64_t size)
{
  if (const std::uint64_t inFront = placeInFront(size)) return inFront;
  std::uint64_t at = std::uint64_t(file_->size());
  at += at % 2;
  for (auto region = reservedFrom(at); region != reserved_.end() && region->first < at + size;
       ++region) {
    ++steps_;
    const auto [begin, end] = *region;
    if (at < end && at + size > begin) {
      // The space in front of the reserved region is left for smaller pieces.
      if (begin > at) addFree(at, begin);
      at = end + end % 2;
    }
  }
  if (at + size > std::uint64_t(file_->size())) file_->resize(qsizetype(at + size), '\0');
  return at;
}

std::uint64_t StoredWriter::moveLastForward(std::uint64_t from, std::uint64_t size)
{
  const std::uint64_t at = placeInFront(size);
  if (!at) return from;
  std::copy(file_->constBegin() + qsizetype(from), file_->constBegin() + qsizetype(from + size),
            file_->begin() + qsizetype(at));
  file_->truncate(qsizetype(from));
  return at;
}

void StoredWriter::putReserved(std::uint64_t at, const QByteArray& bytes)
{
  put(at, bytes);
}

void StoredWriter::put(std::uint64_t at, const QByteArray& bytes)
{
  const std::uint64_t size = std::uint64_t(file_->size());
  // A value put past the end (a maker note at its old place) leaves free space in front of it,
  // a byte of padding to an even place too: it holds what free space holds (finishMakerNotes),
  // whatever else the save puts in front of it.
  if (at > size) addFree(size, at);
  if (at + std::uint64_t(bytes.size()) > size)
    file_->resize(qsizetype(at + std::uint64_t(bytes.size())), '\0');
  std::copy(bytes.constBegin(), bytes.constEnd(), file_->begin() + qsizetype(at));
}

std::uint64_t StoredWriter::writeDirectory(const std::vector<StoredEntry>& entries,
                                           const std::vector<std::uint64_t>& children,
                                           QString* reason, int block, bool notesShareAPlace)
{
  const QString name = QLatin1String(blockName(block));
  const std::uint64_t at = place(format_.directorySize(entries.size()));
  QByteArray table(qsizetype(format_.directorySize(entries.size())), '\0');
  auto* t = reinterpret_cast<std::uint8_t*>(table.data());
  format_.put(t, entries.size(), format_.countSize());
  const unsigned inside = format_.inlineSize();
  const unsigned offsetBytes = format_.offsetSize();
  // The bytes each moving maker note carries, and for each place notes start at, the note that
  // carries the most: notes that start together, move alike and carry the start of its bytes
  // are written as its bytes, once (an entry naming a note a few bytes shorter names the one
  // copy), so that no offset of one leads into the copy of another once the photo is saved.
  auto carries = [](const StoredEntry& e) -> const QByteArray& {
    return e.note().carried.isEmpty() ? e.values : e.note().carried;
  };
  // By place, in the order of the file (as a writer lays notes, so that the sort is seldom
  // needed): a directory of many notes is looked up without a node for each; where no two notes
  // start together, the entries are not looked through for them.
  std::vector<std::pair<std::uint64_t, const StoredEntry*>> longest;
  for (const StoredEntry& e : entries) {
    if (!notesShareAPlace) break;
    if (e.tag != kMakerNote || std::uint64_t(e.values.size()) <= inside ||
        e.note().kind == MakerNoteLayout::kPinned)
      continue;
    longest.emplace_back(e.valuesAt, &e);
  }
  auto byPlace = [](const std::pair<std::uint64_t, const StoredEntry*>& a,
                    const std::pair<std::uint64_t, const StoredEntry*>& b) {
    return a.first < b.first;
  };
  // Stable: of notes that start together and carry as much, the first in the directory.
  if (!std::is_sorted(longest.begin(), longest.end(), byPlace))
    std::stable_sort(longest.begin(), longest.end(), byPlace);
  {
    size_t kept = 0;
    for (size_t k = 0; k < longest.size(); ++k) {
      if (kept > 0 && longest[kept - 1].first == longest[k].first) {
        if (carries(*longest[k].second).size() > carries(*longest[kept - 1].second).size())
          longest[kept - 1] = longest[k];
      } else {
        longest[kept++] = longest[k];
      }
    }
    longest.resize(kept);
  }
  auto longestAt = [&](std::uint64_t at) -> const StoredEntry& {
    return *std::lower_bound(longest.begin(), longest.end(),
                             std::pair<std::uint64_t, const StoredEntry*>(at, nullptr), byPlace)
                ->second;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const StoredEntry& entry = entries[i];
    std::uint8_t* e = t + format_.countSize() + i * format_.entrySize();
    std::uint8_t* field = e + (format_.bigTiff ? 12 : 8);
    format_.put(e, entry.tag, 2);
    format_.put(e + 2, entry.type, 2);
    format_.put(e + 4, entry.count, format_.bigTiff ? 8 : 4);
    QByteArray values = entry.values;
    if (i < children.size() && children[i]) {
      // A pointer, aimed at where its directory went now; a signed one reaches half as far.
      const unsigned width = unsigned(values.size());
      const bool isSigned = entry.type == kTypeSLong || entry.type == kTypeSLong8;
      const unsigned bits = 8 * width - (isSigned ? 1 : 0);
      if (bits < 64 && children[i] >> bits) {
        const QString reach = width == 2 ? QStringLiteral("64 KB")
                              : isSigned ? QStringLiteral("2 GB")
                                         : QStringLiteral("4 GB");
        *reason = QStringLiteral("the %1's %2 cannot point past %3")
                      .arg(name, tagName(block, entry.tag), reach);
        return 0;
      }
      format_.put(reinterpret_cast<std::uint8_t*>(values.data()), children[i], width);
    }
    if (std::uint64_t(values.size()) <= inside) {
      std::copy(values.constBegin(), values.constEnd(), field);
      continue;
    }
    // A maker note goes with the pieces of the file that its entries point at.
    if (!entry.note().carried.isEmpty()) values = entry.note().carried;
    if (notesShareAPlace && entry.tag == kMakerNote &&
        entry.note().kind != MakerNoteLayout::kPinned) {
      const StoredEntry& most = longestAt(entry.valuesAt);
      if (&most != &entry && carries(most).startsWith(values) &&
          movesAlike(most.note(), entry.note()))
        values = carries(most);
    }
    std::uint64_t valuesAt = 0;
    if (entry.note().kind == MakerNoteLayout::kPinned) {
      // Its place was reserved before anything was placed.
      valuesAt = entry.valuesAt;
    } else if (const std::uint64_t before =
                   entry.tag == kMakerNote && notesShareAPlace
                       ? writtenBefore(entry.valuesAt, entry.note(), values)
                       : 0) {
      // A note named by several entries, or notes that start together and carry the same bytes
      // (each entry naming as many of them as it did), are written once: each entry names the
      // one copy, so that no offset leads into another copy once the photo is saved.
      format_.put(field, before, offsetBytes);
      continue;
    } else {
      valuesAt = place(std::uint64_t(values.size()));
      if (entry.tag == kMakerNote && notesShareAPlace)
        notesWritten_.emplace(std::make_pair(entry.valuesAt, std::uint64_t(values.size())),
                              WrittenNote{entry.note(), values, valuesAt});
      if (!moveMakerNote(entry.note(), &values, entry.valuesAt, valuesAt)) {
        *reason = QStringLiteral("the maker note in its %1 holds offsets that cannot follow it "
                                 "to its new place")
                      .arg(name);
        return 0;
      }
    }
    if (valuesAt >> (8 * offsetBytes - 1) >> 1) {
      *reason =
          QStringLiteral("the %1's %2 cannot lie past 4 GB").arg(name, tagName(block, entry.tag));
      return 0;
    }
    format_.put(field, valuesAt, offsetBytes);
    put(valuesAt, values);
    if (!entry.note().outside.empty()) notesPointingOutside_.emplace_back(entry.layout, valuesAt);
  }
  put(at, table);
  return at;
}

void StoredWriter::finishMakerNotes()
{
  for (const auto& [note, at] : notesPointingOutside_) keepOutsideRangesOutside(*note, at, file_);
  // The free space left in front of the regions kept in place holds 0xff bytes, read as no
  // directory in either byte order: an offset of a note that keeps its place leading there (it
  // led into the file's own bytes, which the save wrote elsewhere) leads to nothing of a note's
  // in the saved photo as in the photo read, not to a directory of no entries in zeros.
  const auto size = std::uint64_t(file_->size());
  for (const auto& [begin, end] : free_)
    if (begin < end && end <= size)
      std::fill(file_->begin() + qsizetype(begin), file_->begin() + qsizetype(end), '\xff');
}

std::uint64_t StoredWriter::writeTree(const StoredTree& tree, int index, QString* reason,
                                      int block)
{
  // Each directory is written after the directories its entries point at, so that their new
  // offsets are known; walked without recursion, as the reader reads them. `written` holds, for
  // the directories on the way down, the new offset of each entry's directory so far.
  struct Step {
    int index;
    int block;
    size_t next;
    std::vector<std::uint64_t> written;
  };
  if (writtenTree_ != &tree) {
    writtenTree_ = &tree;
    written_.clear();
  }
  if (const auto before = written_.find(index); before != written_.end()) return before->second;
  std::vector<Step> path;
  path.push_back({index, block, 0,
                  std::vector<std::uint64_t>(tree.directories[size_t(index)].entries.size(), 0)});
  std::uint64_t at = 0;
  while (!path.empty()) {
    Step& step = path.back();
    const StoredDirectory& directory = tree.directories[size_t(step.index)];
    const std::vector<StoredEntry>& entries = directory.entries;
    // Only the entries that point at directories are looked at.
    const std::vector<size_t>& pointers = directory.pointers;
    while (step.next < pointers.size() && entries[pointers[step.next]].child < 0) ++step.next;
    if (step.next < pointers.size()) {
      // A tree read from a file holds no directory twice; one that did would never end.
      if (path.size() > tree.directories.size()) {
        *reason = QStringLiteral("its directories point back at one another");
        return 0;
      }
      const StoredEntry& pointer = entries[pointers[step.next]];
      const int child = pointer.child;
      // A directory two pointers share is written once.
      if (const auto before = written_.find(child); before != written_.end()) {
        step.written[pointers[step.next++]] = before->second;
        continue;
      }
      const int childBlock = pointedBlock(pointer.tag);
      const size_t childEntries = tree.directories[size_t(child)].entries.size();
      path.push_back({child, childBlock, 0, std::vector<std::uint64_t>(childEntries, 0)});
      continue;
    }
    at = writeDirectory(entries, step.written, reason, step.block, tree.notesShareAPlace);
    if (!at) return 0;
    written_.emplace(step.index, at);
    path.pop_back();
    if (!path.empty()) {
      Step& parent = path.back();
      parent.written[tree.directories[size_t(parent.index)].pointers[parent.next++]] = at;
    }
  }
  return at;
}

}  // namespace zotiff
