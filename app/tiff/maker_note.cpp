// maker_note.cpp - walking a maker note's directories for its offsets, and moving it.
#include "maker_note.h"

#include <algorithm>
#include <set>

#include "tiff_types.h"

namespace zotiff {

namespace {

// Directories a note may hold, and entries in one: more is damage, not a camera.
constexpr int kMostDirectories = 64;
constexpr std::uint32_t kMostEntries = 1000;
constexpr std::uint64_t kLargestValue = 16u << 20;

// The note's bytes, and the file's behind them as far as a walk needs them.
class NoteBytes {
 public:
  NoteBytes(const QByteArray& note, std::uint64_t noteOffset, std::uint64_t fileSize,
            const FileBytes& read)
      : bytes_(note), noteOffset_(noteOffset), read_(read)
  {
    const std::uint64_t behind = fileSize > noteOffset + std::uint64_t(note.size())
                                     ? fileSize - noteOffset - std::uint64_t(note.size())
                                     : 0;
    limit_ = std::uint64_t(note.size()) + std::min(behind, kLargestNoteTail);
  }

  // Whether [at, at + size) of the note's positions can be read (reading the file behind the
  // note as far as that).
  bool has(std::int64_t at, std::uint64_t size)
  {
    if (at < 0 || std::uint64_t(at) + size > limit_) return false;
    const std::uint64_t end = std::uint64_t(at) + size;
    if (end <= std::uint64_t(bytes_.size())) return true;
    QByteArray more;
    const std::uint64_t have = std::uint64_t(bytes_.size());
    if (!read_ || !read_(noteOffset_ + have, end - have, &more)) {
      limit_ = have;
      return false;
    }
    bytes_ += more;
    return true;
  }

  const std::uint8_t* at(std::int64_t position) const
  {
    return reinterpret_cast<const std::uint8_t*>(bytes_.constData()) + position;
  }
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
  std::uint64_t noteOffset_;
  std::uint64_t limit_;
  const FileBytes& read_;
};

// Whether a directory lies at note position `at` in the given order: an entry count of 1 to
// kMostEntries whose entries can be read, most of them of a type TIFF defines.
bool looksLikeDirectory(NoteBytes& bytes, std::int64_t at, bool bigEndian)
{
  if (!bytes.has(at, 2)) return false;
  const std::uint64_t count = readNumber(bytes.at(at), 2, bigEndian);
  if (count < 1 || count > kMostEntries || !bytes.has(at + 2, 12 * count)) return false;
  std::uint64_t known = 0;
  for (std::uint64_t i = 0; i < count; ++i)
    known += typeWidth(std::uint16_t(readNumber(bytes.at(at + 2 + 12 * i + 2), 2, bigEndian))) != 0;
  return 2 * known > count;
}

// What a walk of a note's directories found.
struct Walk {
  std::vector<std::uint32_t> fields;  // note positions of offsets (from the base)
  std::int64_t end = 0;               // the end of what the note carries
  std::int64_t firstBefore = 0;       // the lowest place a value lies before the note (< 0)
};

// Offset and length tags with which a directory points at a block of data, as TIFF's own
// directories do: the JPEG preview of Nikon's preview directory, a single strip.
struct DataPointer {
  std::uint16_t offsetTag;
  std::uint16_t lengthTag;
};
constexpr DataPointer kDataPointers[] = {{0x0201, 0x0202}, {0x0111, 0x0117}};

// Walks the directory at note position `root` and those its IFD-type entries (and the kind's
// `longDirectoryTag`, stored as a LONG) and next links lead to, without recursion: an offset o
// stands for note position o + shift, and the file ends at note position `fileEnd`. Values,
// directories and the data blocks sub-directories point at with an offset and a length
// (kDataPointers) behind the note's start (as far as `bytes` reaches) extend what it carries;
// values in front of it, up to `before` bytes, are noted. Offsets that lead outside the file are
// no offsets to move.
Walk walkDirectories(NoteBytes& bytes, std::int64_t root, bool bigEndian, std::int64_t shift,
                     std::int64_t declared, std::int64_t fileEnd, std::int64_t before,
                     std::uint16_t longDirectoryTag)
{
  Walk walk;
  walk.end = declared;
  std::vector<std::int64_t> pending{root};
  std::set<std::int64_t> seen;
  while (!pending.empty() && int(seen.size()) < kMostDirectories) {
    const std::int64_t at = pending.back();
    pending.pop_back();
    if (!seen.insert(at).second || !looksLikeDirectory(bytes, at, bigEndian)) continue;
    const std::uint64_t count = readNumber(bytes.at(at), 2, bigEndian);
    const std::int64_t entriesEnd = at + 2 + 12 * std::int64_t(count);
    walk.end = std::max(walk.end, entriesEnd);
    // The one-LONG entries of a sub-directory that may be a data block's offset or length:
    // tag, and the note position of its value.
    std::vector<std::pair<std::uint16_t, std::int64_t>> longs;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::int64_t entry = at + 2 + 12 * std::int64_t(i);
      const std::uint16_t tag = std::uint16_t(readNumber(bytes.at(entry), 2, bigEndian));
      const std::uint16_t type = std::uint16_t(readNumber(bytes.at(entry + 2), 2, bigEndian));
      const std::uint64_t values = readNumber(bytes.at(entry + 4), 4, bigEndian);
      const unsigned width = typeWidth(type);
      // An entry of a type TIFF does not define has values of no known size: left as it is.
      if (width == 0 || values > kLargestValue / width) continue;
      const std::uint64_t size = values * width;
      const bool oneLong = type == kTypeLong && values == 1;
      if (oneLong && at != root) longs.emplace_back(tag, entry + 8);
      const bool directories = type == kTypeIfd || type == kTypeIfd8 ||
                               (oneLong && longDirectoryTag != 0 && tag == longDirectoryTag);
      std::int64_t valuesAt = entry + 8;
      if (size > 4) {
        valuesAt = std::int64_t(readNumber(bytes.at(entry + 8), 4, bigEndian)) + shift;
        if (valuesAt + std::int64_t(size) > fileEnd || valuesAt < -before) continue;
        walk.fields.push_back(std::uint32_t(entry + 8));
        if (valuesAt < 0) {
          walk.firstBefore = std::min(walk.firstBefore, valuesAt);
          continue;
        }
        if (!bytes.has(valuesAt, size)) continue;
        walk.end = std::max(walk.end, valuesAt + std::int64_t(size));
      }
      if (!directories || width != 4) continue;
      // Offsets of sub-directories: the entry's own value, or an array of them.
      for (std::uint64_t k = 0; k < values; ++k) {
        const std::int64_t field = valuesAt + 4 * std::int64_t(k);
        if (!bytes.has(field, 4)) break;
        const std::int64_t child = std::int64_t(readNumber(bytes.at(field), 4, bigEndian)) + shift;
        if (child < fileEnd) walk.fields.push_back(std::uint32_t(field));
        if (child >= 0) pending.push_back(child);
      }
    }
    // Data blocks the sub-directory points at by an offset and a length.
    for (const DataPointer& pointer : kDataPointers) {
      auto find = [&](std::uint16_t tag) {
        const auto it = std::find_if(longs.begin(), longs.end(),
                                     [tag](const auto& l) { return l.first == tag; });
        return it == longs.end() ? std::int64_t(-1) : it->second;
      };
      const std::int64_t offsetField = find(pointer.offsetTag);
      const std::int64_t lengthField = find(pointer.lengthTag);
      if (offsetField < 0 || lengthField < 0) continue;
      const std::int64_t dataAt =
          std::int64_t(readNumber(bytes.at(offsetField), 4, bigEndian)) + shift;
      const std::uint64_t length = readNumber(bytes.at(lengthField), 4, bigEndian);
      if (length == 0 || length > kLargestValue || dataAt < -before ||
          dataAt + std::int64_t(length) > fileEnd)
        continue;
      walk.fields.push_back(std::uint32_t(offsetField));
      if (dataAt < 0) {
        walk.firstBefore = std::min(walk.firstBefore, dataAt);
      } else if (bytes.has(dataAt, length)) {
        walk.end = std::max(walk.end, dataAt + std::int64_t(length));
      }
    }
    // The next-directory link, when it leads to a directory.
    if (!bytes.has(entriesEnd, 4)) continue;
    const std::uint64_t next = readNumber(bytes.at(entriesEnd), 4, bigEndian);
    const std::int64_t linked = std::int64_t(next) + shift;
    if (next != 0 && linked >= 0 && looksLikeDirectory(bytes, linked, bigEndian)) {
      walk.end = std::max(walk.end, entriesEnd + 4);
      walk.fields.push_back(std::uint32_t(entriesEnd));
      pending.push_back(linked);
    }
  }
  return walk;
}

}  // namespace

MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 const QByteArray& make, bool fileBigEndian,
                                 std::uint64_t fileSize, const FileBytes& read)
{
  MakerNoteLayout layout;
  layout.bigEndian = fileBigEndian;
  layout.of = makerNoteKind(make, note);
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
    return layout;
  };

  NoteBytes bytes(note, noteOffset, fileSize, read);
  const std::int64_t size = note.size();
  std::int64_t directory = kind.directoryAt;
  std::int64_t base = fileBased ? -std::int64_t(noteOffset) : std::int64_t(kind.baseAt);
  std::vector<bool> orders;
  if (kind.base == MakerNoteKind::kOwnHeader) {
    if (!bytes.has(directory, 8)) return unreadable();
    const std::uint8_t* header = bytes.at(directory);
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42;
    const bool little = header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0;
    if (!big && !little) return unreadable();
    base = directory;
    directory = base + std::int64_t(readNumber(header + 4, 4, big));
    orders = {big};
  } else {
    if (kind.directoryPointer) {
      if (!bytes.has(directory, 4)) return unreadable();
      directory = base + std::int64_t(readNumber(bytes.at(directory), 4, false));
    }
    if (kind.order == MakerNoteKind::kEitherOrder) orders = {fileBigEndian, !fileBigEndian};
    else orders = {kind.order == MakerNoteKind::kBigEndian};
  }
  std::vector<bool>::const_iterator order = std::find_if(
      orders.begin(), orders.end(), [&](bool big) { return looksLikeDirectory(bytes, directory, big); });
  if (order == orders.end() || directory + 2 > size) return unreadable();
  layout.bigEndian = *order;

  const Walk walk = walkDirectories(
      bytes, directory, layout.bigEndian, base, size,
      std::int64_t(fileSize - std::min(fileSize, noteOffset)),
      std::int64_t(std::min<std::uint64_t>(noteOffset, kLargestNoteTail)), kind.longDirectoryTag);
  layout.tail = bytes.bytes().mid(size, walk.end - size);
  if (!fileBased) return layout;
  if (walk.firstBefore < 0) {
    // Offsets that point in front of the note's start (a program moved it without moving
    // them): the bytes they point at go in front of it, and move with it.
    const std::uint64_t headSize = std::uint64_t(-walk.firstBefore);
    if (!read || !read(noteOffset - headSize, headSize, &layout.head)) return unreadable();
  }

  const std::int64_t carried = size + layout.tail.size();
  for (const std::uint32_t field : walk.fields)
    if (std::int64_t(field) + 4 <= carried) layout.offsetFields.push_back(field);
  std::sort(layout.offsetFields.begin(), layout.offsetFields.end());
  layout.offsetFields.erase(std::unique(layout.offsetFields.begin(), layout.offsetFields.end()),
                            layout.offsetFields.end());
  if (!layout.offsetFields.empty()) layout.kind = MakerNoteLayout::kFileRelative;
  // Canon notes end with a TIFF-like footer holding the note's offset in the file, which
  // readers use to tell how far the note moved since (and so how far its offsets are off): it
  // moves with the note.
  if (size >= 8) {
    const auto* tail = reinterpret_cast<const std::uint8_t*>(note.constData()) + size - 8;
    const bool marker = (tail[0] == 'I' && tail[1] == 'I' && tail[2] == 42 && tail[3] == 0) ||
                        (tail[0] == 'M' && tail[1] == 'M' && tail[2] == 0 && tail[3] == 42);
    if (marker) {
      layout.footerField = size - 4;
      layout.kind = MakerNoteLayout::kFileRelative;
    }
  }
  return layout;
}

bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* carried, std::uint64_t from,
                   std::uint64_t to)
{
  if (layout.kind != MakerNoteLayout::kFileRelative || from == to) return true;
  QByteArray moved = *carried;
  auto* bytes = reinterpret_cast<std::uint8_t*>(moved.data()) + layout.head.size();
  for (const std::uint32_t field : layout.offsetFields) {
    if (std::int64_t(field) + 4 > moved.size() - layout.head.size()) return false;
    const std::int64_t value = std::int64_t(readNumber(bytes + field, 4, layout.bigEndian)) +
                               (std::int64_t(to) - std::int64_t(from));
    if (value < 0 || value > std::int64_t(UINT32_MAX)) return false;
    writeNumber(bytes + field, std::uint64_t(value), 4, layout.bigEndian);
  }
  if (layout.footerField >= 0) {
    const bool bigEndian = bytes[layout.footerField - 4] == 'M';
    const std::int64_t value = std::int64_t(readNumber(bytes + layout.footerField, 4, bigEndian)) +
                               (std::int64_t(to) - std::int64_t(from));
    if (value < 0 || value > std::int64_t(UINT32_MAX)) return false;
    writeNumber(bytes + layout.footerField, std::uint64_t(value), 4, bigEndian);
  }
  *carried = moved;
  return true;
}

}  // namespace zotiff
