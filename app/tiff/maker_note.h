// maker_note.h - how a camera's maker note counts its offsets, what it carries, and the note
// moved to a new place.
//
// The EXIF MakerNote is an opaque block of bytes to the EXIF standard, but most cameras write an
// IFD inside it whose out-of-line values are found by offsets. The note's kind (maker_note_kinds.h,
// told by the camera's Make and the note's signature) says what they count from. Counted from a
// place in the note or from a TIFF header inside it (Nikon, Olympus, Fujifilm, Apple, ...), the
// note moves as it is. Counted from the file's TIFF header (Canon, Casio, Sony, Panasonic, older
// Olympus and Minolta, ...), every offset of the note moves with it: those of its entries, of its
// sub-directories (IFD-type entries, also arrays of them) and its next-directory link. A note
// whose entries point past its declared size carries those bytes with it, and one counted from the
// file's start whose entries point in front of it (moved by a program that left its offsets)
// carries the bytes in front of it that they point at. Only a note of a kind nothing can tell
// keeps the offset the file held it at, with nothing but its own bytes.
#ifndef MAKER_NOTE_H
#define MAKER_NOTE_H

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

#include "maker_note_kinds.h"

namespace zotiff {

struct MakerNoteLayout {
  enum Kind {
    kMovable,       // no offsets, or offsets counted from inside the note: copied as it is
    kFileRelative,  // offsets counted from the file's start: each moved with the note
    kPinned,        // offsets of a kind that cannot be told: the note keeps its place
  };
  Kind kind = kMovable;
  const MakerNoteKind* of = nullptr;        // the note's kind; null for one nothing can tell
  bool bigEndian = false;                    // the byte order of the note's offsets
  std::vector<std::uint32_t> offsetFields;   // where in the carried bytes its offsets lie
  std::int64_t footerField = -1;             // a trailing "II*\0"/"MM\0*" footer's offset field
  // The file's bytes right behind the note that its entries point at (values and directories
  // lying past its declared size): written behind the note wherever it goes.
  QByteArray tail;
  // For a note counting from the file's start whose offsets point in front of it (moved by a
  // program that left them): the file's bytes from the first value they point at up to the
  // note, written in front of it wherever it goes.
  QByteArray head;
};

// Reads `size` bytes of the file at `offset` into `bytes`; false when they do not lie inside it.
using FileBytes = std::function<bool(std::uint64_t offset, std::uint64_t size, QByteArray* bytes)>;

// The most bytes past a note's declared end that are carried with it.
constexpr std::uint64_t kLargestNoteTail = 1 << 20;

// Tells how the note `note`, which a file of `fileSize` bytes in the given byte order holds at
// `noteOffset`, counts its offsets, in a photo whose IFD0 Make is `make` (empty for none). Bytes
// around the note that its entries point at are read through `read` (at most kLargestNoteTail
// on either side).
// Never fails: a note whose directory cannot be read is moved as it is when its kind counts
// from inside it, and keeps its place when its kind counts from the file's start.
MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 const QByteArray& make, bool fileBigEndian,
                                 std::uint64_t fileSize, const FileBytes& read);

// The note's head, bytes and tail, one after the other (`carried`), for the note's new offset `to`
// (it was at `from`): file-relative offsets and a footer that records the note's place are moved
// with it. False when an offset would not fit in its 32 bits; the bytes are then unchanged.
bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* carried, std::uint64_t from,
                   std::uint64_t to);

}  // namespace zotiff

#endif
