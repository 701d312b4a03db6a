// maker_note.h - how a camera's maker note counts its offsets, and the note moved to a new place.
//
// The EXIF MakerNote is an opaque block of bytes to the EXIF standard, but most cameras write an
// IFD inside it whose out-of-line values are found by offsets. Some count them from the note's
// own start or from a TIFF header inside the note (Nikon, Pentax, Fujifilm, Apple): such a note
// can move as it is. Others count them from the start of the file's TIFF header (Canon, Casio,
// Sony and older Olympus and Minolta): moving the note by d bytes needs every such offset moved
// by d, or lens, serial number and colour data read as other bytes. A note whose kind cannot be
// told must stay at the offset the file held it at.
#ifndef MAKER_NOTE_H
#define MAKER_NOTE_H

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace zotiff {

struct MakerNoteLayout {
  enum Kind {
    kMovable,       // no offsets, or offsets counted from inside the note: copied as it is
    kFileRelative,  // offsets counted from the file's start: each moved with the note
    kPinned,        // offsets of a kind that cannot be told: the note keeps its place
  };
  Kind kind = kMovable;
  bool bigEndian = false;                    // the byte order of the note's IFD
  std::vector<std::uint32_t> offsetFields;   // where in the note its file-relative offsets lie
  std::int64_t footerField = -1;             // a trailing "II*\0"/"MM\0*" footer's offset field
  // A pinned note whose offsets may lead outside it (a note of no kind this code knows, or one
  // whose values lie outside it either way of counting) keeps the file's bytes around it too:
  // [keptFrom, keptTo), which holds the note, up to kPinnedSurroundings on each side.
  std::uint64_t keptFrom = 0;
  std::uint64_t keptTo = 0;
  QByteArray kept;  // those bytes, read at load
};

// How far around a pinned note the file's bytes are kept with it.
constexpr std::uint64_t kPinnedSurroundings = 64 * 1024;

// Tells how the note `note`, which the file holds at `noteOffset`, counts its offsets. The file's
// byte order is tried first for the note's IFD, then the other. For a pinned note, sets the span
// of the file to keep with it (within a file of `fileSize` bytes whose header ends at
// `headerSize`); the caller reads those bytes into `kept`.
MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 bool fileBigEndian, std::uint64_t fileSize,
                                 std::uint64_t headerSize);

// The note's bytes for the new offset `to` (it was at `from`): file-relative offsets and a footer
// that records the note's place are moved with it. False when an offset would not fit in its 32
// bits; the note is then unchanged.
bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* note, std::uint64_t from,
                   std::uint64_t to);

}  // namespace zotiff

#endif
