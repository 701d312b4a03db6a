// maker_note_pieces.h - what a maker note carries when it moves: whether the ranges its walk
// found can travel apart from one another, and the pieces of the file they make up, laid behind
// the note's bytes in the order the file holds them.
#ifndef MAKER_NOTE_PIECES_H
#define MAKER_NOTE_PIECES_H

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "maker_note_walk.h"

namespace zotiff::makernote {

// The most bytes of padding between the end of a note (and of what runs on from it) and a range
// behind it that the note carries along, bytes between and all, so that the range keeps its
// place from the note: cameras leave a few bytes there (a COOLPIX P6000's empty scan directory
// lies 4 bytes past its note's end, an L21's empty preview directory 6).
constexpr std::uint64_t kPaddingBytes = 16;

// Whether the ranges a walk found can travel apart from one another: none runs into the note
// from in front of it (it could not travel apart from the note), none holding values or offsets
// lies over the note's signature (up to `signatureEnd`) or a directory's entries (moving the
// offsets would rewrite them, and the two could not both read as stored), no two offsets lie
// over one another, and no offset lies under an entry's values (another entry's array of
// sub-directory offsets, or a next link: moving the offset would change the value). Every
// offset counts, wherever it leads, so that the answer stays the same once the photo is saved.
// A range running on past the file's end counts as one inside it. `fields` gets the walk's
// offsets pointing inside the file, each once, in order; `overTables`, when given, the places of
// the offsets whose ranges run on past the file's end over the note's tables or into it from in
// front (then the ranges cannot be told apart).
bool rangesTellApart(const NoteWalker& walker, std::uint64_t noteOffset, std::uint64_t signatureEnd,
                     std::vector<Field>* fields,
                     std::vector<std::uint64_t>* overTables = nullptr);

// What a note carries: its bytes, with what overlaps them or runs on from their end (or begins
// within kPaddingBytes of it), then each piece of the file its other ranges make up (ranges that
// overlap or touch make one piece), at even places in the order the file holds them, without the
// bytes between.
class CarriedPieces {
 public:
  // The pieces of the ranges `ranges` a walk found for the note of `noteSize` bytes at file
  // offset `noteOffset`, told apart (rangesTellApart).
  CarriedPieces(const std::vector<Range>& ranges, std::uint64_t noteOffset, std::uint64_t noteSize);

  // The bytes carried in all.
  std::uint64_t size() const { return size_; }

  // The carried bytes, the note's being `note`, the file's read through `read`; false when they
  // cannot be read.
  bool read(const QByteArray& note, const FileBytes& read, QByteArray* carried) const;

  // Where file offset `at`, which lies in a range of the note, lies in the carried bytes.
  std::uint64_t at(std::uint64_t at) const;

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

}  // namespace zotiff::makernote

#endif
