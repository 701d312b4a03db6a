// maker_note_kinds.h - the kinds of camera maker notes: how a note is told by the camera's maker
// and its own signature, where its directory starts and what its offsets count from.
//
// A maker note is a block of the maker's own. Metadata tools tell its layout the way this table
// does: by the IFD0 Make (tag 271) of the photo and the bytes the note starts with ("Nikon\0\2",
// "OLYMPUS\0II", "FUJIFILM", "Apple iOS", "AOC\0", "QVC\0", ...), the first row that matches
// deciding. Each kind says whether the note holds a directory at all (text and binary notes do
// not), where it starts, its byte order when the kind fixes one, and the base its offsets count
// from: a place in the note (the note moves as it is), a TIFF header of its own inside it (the
// same), or the file's TIFF header (each offset moves with the note). A note no row matches is of
// a kind nothing can tell.
#ifndef MAKER_NOTE_KINDS_H
#define MAKER_NOTE_KINDS_H

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace zotiff {

// A tag of a note's own directory that holds a sub-directory, as the maker's table in metadata
// tools says. Stored as a LONG or IFD, its value is the offset of the sub-directory (counted as
// the note's offsets count) `skip` bytes in front of it; stored as a block of bytes (UNDEFINED,
// as Olympus's E-1 and Ricoh's Caplio write them), the block holds the sub-directory `skip` bytes
// from its start, its offsets counted as the note's. With `bigEndian` the sub-directory is read
// big-endian whatever the note's order (as Ricoh's camera info is); without, in the note's order,
// or else in the other one. A block held by a camera of `blockBasedModels` ('|' between them,
// each a Model's first word or words: "Caplio RR1" names the RR1, not the RR10) counts the
// offsets of its sub-directory from its own first byte instead, so that they stay as they are
// while the block moves whole.
struct SubDirectoryTag {
  std::uint16_t tag;
  std::uint16_t skip;
  bool bigEndian;
  const char* blockBasedModels = nullptr;
};

// Offset and length tags with which a directory points at a block of data outside its values
// (each a one-value LONG): a JPEG preview, a single strip.
struct DataPointerTag {
  std::uint16_t offsetTag;
  std::uint16_t lengthTag;
};

struct MakerNoteKind {
  enum Base {
    kNoDirectory,  // text or binary data: no offsets
    kNote,         // offsets count from note position `baseAt`
    kOwnHeader,    // a TIFF header at note position `directoryAt`: its offsets count from there
    kFileHeader,   // offsets count from the file's TIFF header
  };
  enum Order { kEitherOrder, kLittleEndian, kBigEndian };
  const char* name;  // the maker's, for messages and tests ("Canon", "Olympus (OLYMPUS)", ...)
  Base base;
  // Where the directory starts in the note (for kOwnHeader, where the header starts); with
  // `directoryPointer`, where the note holds the directory's offset from `baseAt` instead (a
  // little-endian LONG, as FUJIFILM notes do).
  std::uint32_t directoryAt;
  std::uint32_t baseAt;
  Order order;
  bool directoryPointer;
  // Tags of the note's directory that lead to a sub-directory whatever type they are stored as
  // (metadata tools follow them by tag); null for none, else ended by a row of tag 0.
  const SubDirectoryTag* directoryTags = nullptr;
  // Whether a note of this kind may end with a TIFF-like footer ("II*\0" or "MM\0*", then the
  // note's offset in the file when it was written), which moves with the note. Only Canon's do;
  // in any other kind such bytes are a value like any other.
  bool footer = false;
  // The offset and length tags with which the note's own directory points at data, as the
  // tools' tables name them (Casio's and Pentax's preview image); null for none, else ended by
  // a row of tag 0.
  const DataPointerTag* dataPointers = nullptr;
};

// The kind of the maker note `note` in a photo whose IFD0 Make is `make` (its bytes as stored,
// trailing NULs allowed; empty when the photo has none). Null when no kind matches: the note's
// offsets cannot be told. The Make is compared without regard to case.
const MakerNoteKind* makerNoteKind(const QByteArray& make, const QByteArray& note);

// makerNoteKind for the many notes of one photo: the rows the photo's Make allows are found once,
// not again for each note (a file may name tens of thousands of notes).
class MakerNoteKinds {
 public:
  explicit MakerNoteKinds(const QByteArray& make);
  // What makerNoteKind(make, note) answers.
  const MakerNoteKind* of(const QByteArray& note) const;

 private:
  std::vector<std::uint16_t> rows_;  // of the table, in its order
};

// Whether the block of the sub-directory tag `tag`, in a photo whose IFD0 Model is `model` (its
// bytes as stored, trailing NULs allowed; empty when the photo has none), counts its
// sub-directory's offsets from the block's first byte.
bool offsetsFromBlock(const SubDirectoryTag& tag, const QByteArray& model);

}  // namespace zotiff

#endif
