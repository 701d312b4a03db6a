// maker_note_pieces.cpp - whether a maker note's ranges travel apart, and the pieces it carries.
#include "maker_note_pieces.h"

#include <QtGlobal>

#include <algorithm>
#include <iterator>
#include <utility>

namespace zotiff::makernote {

bool rangesTellApart(const NoteWalker& walker, std::uint64_t noteOffset, std::uint64_t signatureEnd,
                     std::vector<Field>* fields, std::vector<std::uint64_t>* overTables)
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
  // A range that begins inside the file and runs on past its end counts as the ranges inside it
  // do: saved, the file may end elsewhere (shorter, a note moved as it is takes the range with
  // it), and whether the range lies over the note's tables must not change with it.
  bool apart = true;
  if (overTables) overTables->clear();
  for (const NoteWalker::Outside& o : walker.outside) {
    if (o.size == 0 || !((o.target < noteOffset && o.target + o.size > noteOffset) ||
                         reachesInto(tables, o.target, o.target + o.size)))
      continue;
    apart = false;
    if (overTables) overTables->push_back(o.at);
  }
  if (!apart) return false;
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

CarriedPieces::CarriedPieces(const std::vector<Range>& ranges, std::uint64_t noteOffset,
                             std::uint64_t noteSize)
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
  for (const auto& [begin, end] : mergedRanges(std::move(front)))
    pieces_.push_back({begin, end, 0});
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

bool CarriedPieces::read(const QByteArray& note, const FileBytes& read, QByteArray* carried) const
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

std::uint64_t CarriedPieces::at(std::uint64_t at) const
{
  if (at >= noteOffset_ && at < extendedEnd_) return at - noteOffset_;
  const auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                      [](std::uint64_t a, const Piece& p) { return a < p.begin; });
  Q_ASSERT(piece != pieces_.begin());
  return std::prev(piece)->carriedAt + (at - std::prev(piece)->begin);
}

}  // namespace zotiff::makernote
