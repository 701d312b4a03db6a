// maker_note_move.cpp - a maker note's carried bytes made ready for its new place, and its
// offsets that lead outside the file kept outside the file written.
#include "maker_note.h"

#include "tiff_types.h"

namespace zotiff {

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
    const std::uint64_t base = o.block >= 0      ? noteAt + std::uint64_t(o.block)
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
