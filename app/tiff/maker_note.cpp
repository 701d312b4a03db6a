// maker_note.cpp - telling how a maker note counts its offsets, and moving it.
#include "maker_note.h"

#include <algorithm>
#include <utility>

namespace zotiff {

namespace {

constexpr std::uint16_t kIfdType = 13;

std::uint32_t read32(const std::uint8_t* p, bool bigEndian)
{
  return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                         std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[1]) << 8 | p[0];
}

std::uint16_t read16(const std::uint8_t* p, bool bigEndian)
{
  return bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
}

void write32(std::uint8_t* p, std::uint32_t value, bool bigEndian)
{
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(value >> (8 * (bigEndian ? 3 - i : i)));
}

unsigned valueSize(std::uint16_t type)
{
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

// An IFD found in a note: where its entries lie and its out-of-line values.
struct NoteIfd {
  std::uint32_t start = 0;  // of its entry count, in the note
  std::uint32_t entries = 0;
  bool bigEndian = false;
  struct Value {
    std::uint32_t field;   // where the entry's offset lies in the note
    std::uint32_t offset;  // the offset it holds
    std::uint32_t size;    // of the values it leads to (an IFD's entry count, for a pointer)
    bool directory;        // an IFD-type entry: the offset of a directory of the note's
  };
  std::vector<Value> values;
};

// Reads an IFD at `start` of the note in the given byte order; false when what lies there does
// not look like one (no entries, too many, types TIFF does not define, values over 16 MB).
bool readIfd(const QByteArray& note, std::uint32_t start, bool bigEndian, NoteIfd* ifd)
{
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(note.constData());
  const std::uint64_t size = std::uint64_t(note.size());
  if (std::uint64_t(start) + 2 > size) return false;
  const std::uint32_t count = read16(bytes + start, bigEndian);
  if (count < 1 || count > 1000 || std::uint64_t(start) + 2 + 12ull * count > size) return false;
  ifd->start = start;
  ifd->entries = count;
  ifd->bigEndian = bigEndian;
  ifd->values.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes + start + 2 + 12 * i;
    const unsigned width = valueSize(read16(e + 2, bigEndian));
    if (width == 0) return false;
    const std::uint16_t type = read16(e + 2, bigEndian);
    const std::uint32_t count = read32(e + 4, bigEndian);
    const std::uint64_t total = std::uint64_t(count) * width;
    if (total > (16u << 20)) return false;
    if (total > 4)
      ifd->values.push_back({start + 2 + 12 * i + 8, read32(e + 8, bigEndian),
                             std::uint32_t(total), false});
    else if (type == kIfdType && count == 1)
      ifd->values.push_back({start + 2 + 12 * i + 8, read32(e + 8, bigEndian), 2, true});
  }
  return true;
}

// Whether the IFD's values lie inside the note when an offset o stands for note position
// o + shift: none overlaps another or the IFD's own entries. With `packed`, also whether they
// start where the IFD ends (its next-IFD field or a few bytes of padding behind it) and follow
// one another with no more than a few bytes between them, as a camera writes them.
bool valuesFit(const NoteIfd& ifd, std::int64_t shift, std::uint64_t noteSize, bool packed)
{
  const std::uint64_t tableBegin = ifd.start;
  const std::uint64_t tableEnd = ifd.start + 2 + 12ull * ifd.entries;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const NoteIfd::Value& v : ifd.values) {
    const std::int64_t begin = std::int64_t(v.offset) + shift;
    const std::int64_t end = begin + v.size;
    if (begin < 0 || std::uint64_t(end) > noteSize) return false;
    if (std::uint64_t(begin) < tableEnd && std::uint64_t(end) > tableBegin) return false;
    spans.emplace_back(begin, end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  if (!packed || spans.empty()) return true;
  if (spans.front().first < std::int64_t(tableEnd) ||
      spans.front().first > std::int64_t(tableEnd) + 8)
    return false;
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first - spans[i - 1].second > 8) return false;
  return true;
}

// The offset of a TIFF header ("II*\0" or "MM\0*") among the note's first bytes, or -1: a note
// that carries one counts its offsets from there.
qsizetype ownHeader(const QByteArray& note)
{
  for (qsizetype at = 0; at + 4 <= std::min<qsizetype>(note.size(), 24); ++at) {
    const QByteArray four = note.mid(at, 4);
    if (four == QByteArray("II*\0", 4) || four == QByteArray("MM\0*", 4)) return at;
  }
  return -1;
}

}  // namespace

MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 bool fileBigEndian, std::uint64_t fileSize,
                                 std::uint64_t headerSize)
{
  MakerNoteLayout layout;
  layout.bigEndian = fileBigEndian;
  const std::uint64_t size = std::uint64_t(note.size());
  // Bytes of the file that a note's offsets may lead to, kept with it when it is pinned.
  auto pinWithSurroundings = [&] {
    layout.kind = MakerNoteLayout::kPinned;
    // Never past the note's own start: a note that overlaps the file's header cannot keep its
    // place, and the writer refuses it.
    layout.keptFrom = std::min(noteOffset, std::max(headerSize, noteOffset > kPinnedSurroundings
                                                                    ? noteOffset - kPinnedSurroundings
                                                                    : std::uint64_t(0)));
    layout.keptTo = std::min(fileSize, noteOffset + size + kPinnedSurroundings);
    return layout;
  };

  const qsizetype header = ownHeader(note);
  if (header >= 0) {
    // Counted from its own TIFF header: movable, when its values lie inside it (a writer may
    // have cut the note short of values it still points at).
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(note.constData());
    const bool bigEndian = bytes[header] == 'M';
    NoteIfd ifd;
    if (std::uint64_t(header) + 8 > size) return pinWithSurroundings();
    const std::uint64_t first = std::uint64_t(header) + read32(bytes + header + 4, bigEndian);
    if (first > UINT32_MAX || !readIfd(note, std::uint32_t(first), bigEndian, &ifd))
      return pinWithSurroundings();
    if (!valuesFit(ifd, header, size, false)) return pinWithSurroundings();
    return layout;
  }

  // The IFD: at the note's start, or behind a maker's signature (of up to 32 bytes: a text,
  // whose bytes read as more entries than an IFD holds, or zeros, which read as none), in the
  // file's byte order or the other. The first place that reads as an IFD is the note's.
  NoteIfd ifd;
  bool found = false;
  for (std::uint32_t start = 0; start <= 32 && !found; start += 2)
    for (const bool bigEndian : {fileBigEndian, !fileBigEndian})
      if (!found && readIfd(note, start, bigEndian, &ifd)) found = true;
  bool fileRelative = false;
  bool noteRelative = false;
  if (found && !ifd.values.empty()) {
    fileRelative = noteOffset <= std::uint64_t(INT64_MAX) &&
                   valuesFit(ifd, -std::int64_t(noteOffset), size, false);
    noteRelative = valuesFit(ifd, 0, size, false);
    if (fileRelative && noteRelative) {
      // Both ways fit (a note near the file's start): the way the values follow the IFD
      // without gaps is the camera's.
      const bool fileRelativePacked = valuesFit(ifd, -std::int64_t(noteOffset), size, true);
      const bool noteRelativePacked = valuesFit(ifd, 0, size, true);
      if (fileRelativePacked != noteRelativePacked) {
        fileRelative = fileRelativePacked;
        noteRelative = noteRelativePacked;
      }
    }
    // Values that lie outside the note either way: offsets of a kind this code does not know.
    found = fileRelative || noteRelative;
  }
  // Offsets of a kind that cannot be told may lead anywhere near the note: the bytes around
  // it stay with it.
  if (!found) return pinWithSurroundings();
  if (fileRelative && noteRelative) {
    // Both ways fit: the note stays where it is, and its values with it.
    layout.kind = MakerNoteLayout::kPinned;
    layout.keptFrom = noteOffset;
    layout.keptTo = noteOffset + size;
    return layout;
  }
  if (ifd.values.empty() || noteRelative) return layout;

  layout.kind = MakerNoteLayout::kFileRelative;
  layout.bigEndian = ifd.bigEndian;
  for (const NoteIfd::Value& v : ifd.values) layout.offsetFields.push_back(v.field);
  // Canon notes end with a TIFF-like footer holding the note's offset in the file, which
  // readers use to tell how far the note moved.
  if (size >= 8) {
    const auto* tail = reinterpret_cast<const std::uint8_t*>(note.constData()) + size - 8;
    const bool marker = (tail[0] == 'I' && tail[1] == 'I' && tail[2] == 42 && tail[3] == 0) ||
                        (tail[0] == 'M' && tail[1] == 'M' && tail[2] == 0 && tail[3] == 42);
    if (marker && read32(tail + 4, tail[0] == 'M') == noteOffset)
      layout.footerField = std::int64_t(size) - 4;
  }
  return layout;
}

bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* note, std::uint64_t from,
                   std::uint64_t to)
{
  if (layout.kind != MakerNoteLayout::kFileRelative || from == to) return true;
  QByteArray moved = *note;
  auto* bytes = reinterpret_cast<std::uint8_t*>(moved.data());
  for (const std::uint32_t field : layout.offsetFields) {
    const std::int64_t value = std::int64_t(read32(bytes + field, layout.bigEndian)) +
                               (std::int64_t(to) - std::int64_t(from));
    if (value < 0 || value > std::int64_t(UINT32_MAX)) return false;
    write32(bytes + field, std::uint32_t(value), layout.bigEndian);
  }
  if (layout.footerField >= 0) {
    if (to > UINT32_MAX) return false;
    const bool bigEndian = moved.at(int(moved.size() - 8)) == 'M';
    write32(bytes + layout.footerField, std::uint32_t(to), bigEndian);
  }
  *note = moved;
  return true;
}

}  // namespace zotiff
