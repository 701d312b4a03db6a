// maker_note.h - how a camera's maker note counts its offsets, what it carries, and the note
// moved to a new place. The walk of a note's directories lives in maker_note_walk.h, what it
// carries in maker_note_pieces.h; maker_note.cpp tells a note's layout, maker_note_layout.cpp
// those of all the notes of a file, maker_note_move.cpp moves a note's bytes.
//
// The EXIF MakerNote is an opaque block of bytes to the EXIF standard, but most cameras write an
// IFD inside it whose out-of-line values are found by offsets. The note's kind (maker_note_kinds.h,
// told by the camera's Make and the note's signature) says what they count from, and which tags
// hold sub-directories whatever their stored type. Every range an entry of the note points at (a
// value, a sub-directory, an array of sub-directory offsets, data given by an offset and a length,
// the next-directory link) is found by one rule, wherever it lies: ranges inside the note, or
// running on from its end, travel in it; every other one travels with it as a piece of its own,
// behind it, never with the file's bytes between pieces, and the offsets that point at it are
// aimed at its new place. An offset of 0 in a note counting from the file's start ("none") and a
// range that does not lie inside the file stay as they are. Counted from a place in the note or
// a TIFF header inside it (Nikon, Olympus, Fujifilm, Apple, ...), the note then moves as it is;
// counted from the file's TIFF header (Canon, Casio, Sony, Panasonic, older Olympus and Minolta,
// ...), every offset moves with it. A sub-directory's pointer moves with what it points at, one
// leading to a directory of no entries too; a block of the note that holds a sub-directory
// counting from the block's own first byte (as the kind says for the camera's model) moves whole,
// those offsets unchanged. A trailing TIFF-like footer moves with the note only in a kind that
// writes one (Canon's). The walk is counted before anything moves: a note whose walk takes more
// steps or carries more bytes than a small multiple of its size, or whose kind nothing can tell,
// keeps the offset the file held it at, whole, its offsets unchanged; so does one counting from
// the file's start whose ranges overlap its own directories or one another's offsets, or whose
// values lie over an offset (one counting from inside it then moves as it is, unless its walk
// looked outside it, where it would find other bytes once moved), one whose offset
// leads to bytes it reads but does not carry (they hold no directory, or one running into the
// file's own bytes or past its end), outside it where it counts from inside it (moved, the
// offset would lead to whatever the save put there), and one counting from inside it whose
// offsets that lead to nothing of its own would, moved, lead into what it carries. What the
// entries of a note that keeps its place point at, outside it and outside the file's own ranges
// (the bytes its walk found or looked at), keeps its place with it, so that its offsets still lead
// there. The walks of all the notes of a file share a budget in proportion to the bytes the notes
// cover together, every byte a walk asks for counted whether or not it lies inside the file: once
// it runs out, every note of the file keeps its place, so that a photo saved again walks its notes
// as before and comes out the same. Notes whose bytes overlap (entries naming notes that start
// together, of other sizes, or one starting inside another), and notes one of whose walks reaches
// into another's bytes, keep their place too, whatever the budget: moved apart, one copy would hold
// bytes the other's offsets lead to. The bytes of notes that overlap are theirs to their walks,
// though the file's own directories or values lie there too: once saved, those lie elsewhere.
// No walk takes the file's own header, directories, values or strips for a directory, an array
// of offsets or a block of a note, nor reads them: an offset leading there leads to nothing of
// the note's, and once the note moves it leads past the end of the file written instead, as one
// whose range lies outside the file does (the save writes other bytes where it led: free space
// in front of a note that keeps its place, another note's copy, which a walk would read); a
// note that keeps its place cannot aim it elsewhere, so where such an offset of a tag holding a
// sub-directory leads, the save writes bytes that read as no directory, never a value of the
// file whose zeros a walk would take for a directory of no entries. A directory whose next link
// lies in the file's own bytes, or is cut by the file's end, is none of the note's, and so is
// one whose link, outside the note, reads as all ones: the free space a save writes behind a
// directory kept in place where the file's own bytes lay. The note's own bytes are its own,
// though an entry of the file claims them as its value. The note's own directory lies
// inside it, entries and all: one whose entries would run on past its
// end is none, as one that cannot be read, told by the note's bytes alone.
#ifndef MAKER_NOTE_H
#define MAKER_NOTE_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "file_ranges.h"
#include "maker_note_kinds.h"

namespace zotiff {

// An offset of a moved note: where it lies in the carried bytes, and its byte order.
struct MakerNoteOffset {
  std::uint32_t at;
  bool bigEndian;
};

// An offset of a note whose range does not lie inside the file, or that leads into the file's own
// bytes (then counted as pointing at the file's end): where it lies in the carried bytes, its
// byte order and value, and the file offset and size of the range it pointed at;
// `block`, where the carried bytes hold the block it counts from when it counts from a block of
// its own (-1: it counts as the note's offsets do).
struct MakerNoteOutside {
  std::uint32_t at;
  bool bigEndian;
  std::uint32_t value;
  std::uint64_t target;
  std::uint64_t size;
  std::int64_t block = -1;
};

struct MakerNoteLayout {
  enum Kind {
    kMovable,       // no offsets, or offsets counted from inside the note: copied as carried
    kFileRelative,  // offsets counted from the file's start: each moved with the note
    kPinned,        // offsets that cannot be told apart (a kind nothing can tell, ranges over
                    // its directories, a walk past its budget): the note keeps its place
  };
  Kind kind = kMovable;
  const MakerNoteKind* of = nullptr;          // the note's kind; null for one nothing can tell
  bool bigEndian = false;                     // the byte order of the note's directory
  std::vector<MakerNoteOffset> offsetFields;  // where in the carried bytes file offsets lie
  std::int64_t footerField = -1;              // a trailing "II*\0"/"MM\0*" footer's offset field
  // What is written in place of the note's declared bytes when it moves: those bytes, with the
  // offsets that point at pieces aimed at them, then what runs on from its end, then each piece
  // it points at elsewhere in the file, at even places, as if the note still lay where the file
  // held it. Empty when the note carries nothing but its declared bytes, unchanged.
  QByteArray carried;
  // Offsets whose ranges lie outside the file, or in its own bytes: they stay, or are aimed,
  // outside the file written (keepOutsideRangesOutside), so that they still point at nothing.
  std::vector<MakerNoteOutside> outside;
  std::uint64_t fileSize = 0;  // of the file the note was read from
  std::int64_t base = -1;      // the note position its offsets count from; -1: the file's start
  // The steps its walk took (directories, entries, offsets and ranges looked at, and directory
  // bytes read, one step for 4): no more than makerNoteSteps() of the note's size.
  std::uint64_t steps = 0;
  // The ranges of the file outside the note and outside the file's own that its walk found its
  // entries pointing at or read, sorted and merged: what a note that keeps its place keeps in
  // place with it.
  FileRanges reached;
  // Whether offsets of it lead to nothing of its own: into the file's own bytes, to bytes of no
  // directory, past the file's end.
  bool leadsToNothing = false;
  // Whether its walk stopped at what was left of the budget of the file's notes together.
  bool pastFileBudget = false;
  // Where, in the file's own bytes, lie the entry counts of the directories its sub-directory
  // offsets lead to (none of the note's: the walk reads nothing there), sorted and merged. Once
  // the note keeps its place, the save writes bytes there that read as no directory, as the walk
  // of the photo read found none (layOutMakerNotes).
  FileRanges noDirectory;
};

// The most steps the walk of a note of `size` bytes may take, and the most bytes beyond its
// declared ones it may carry; a note that needs more keeps its place.
std::uint64_t makerNoteSteps(std::uint64_t size);
std::uint64_t makerNoteCarried(std::uint64_t size);

// The most steps the walks of all the notes of a file may take together, however many entries
// name a note and however many notes it holds, `noteBytes` being the bytes the notes' declared
// ranges cover together (no more than the file's size). A save keeps that number: a note that
// moves lies apart from the others, and one that keeps its place lies where it lay.
std::uint64_t makerNoteFileSteps(std::uint64_t noteBytes);

// Makes `layout` that of a note keeping its place: nothing carried, no offset changed. Its
// `reached` ranges stay, to be kept in place with it.
void pinMakerNote(MakerNoteLayout* layout);

// Tells how the note `note`, which a file of `fileSize` bytes in the given byte order holds at
// `noteOffset`, counts its offsets, in a photo whose IFD0 Make is `make` and Model `model` (each
// empty for none; the model tells the few cameras whose blocks count from themselves). Bytes of
// the file outside the note that its entries point at are read through `read`, as far as the
// budgets allow. `own` holds what the file itself is made of, its header, directories, their
// values and its strips or tiles (sorted, none overlapping another): a sub-directory offset or
// next link that leads into them, and an array of offsets or a block lying there, is none of the
// note's and stays as it is, so that no note takes the file's own directories, or what they
// point at, for its own; nothing there is read, but for a directory of no entries a
// sub-directory's offset leads to in `ownValues` (the values' part of `own`, sorted), which
// travels with the note as a copy. `fileSteps`, when given, is what is left of the
// budget of the file's notes together (makerNoteFileSteps): the walk takes no more, and what it
// took is taken off; one stopped by it says so (pastFileBudget). Never fails: a note whose
// directory cannot be read is moved as it is when its kind counts from inside it, and keeps its
// place when its kind counts from the file's start; so does one whose ranges cannot be told
// apart (a value lying over an offset included); one past the budgets keeps its place. Every
// note walked says what it reached (`reached`).
MakerNoteLayout analyseMakerNote(const QByteArray& note, std::uint64_t noteOffset,
                                 const QByteArray& make, bool fileBigEndian,
                                 std::uint64_t fileSize, const FileBytes& read,
                                 const QByteArray& model = QByteArray(),
                                 const FileRanges& own = {}, std::uint64_t* fileSteps = nullptr,
                                 const FileRanges& ownValues = {});

// analyseMakerNote for a note whose kind is told already: `of`, null for a kind nothing can tell
// (the note then keeps its place). A file of many notes tells each note's kind through one
// MakerNoteKinds (layOutMakerNotes).
MakerNoteLayout analyseMakerNoteOfKind(const MakerNoteKind* of, const QByteArray& note,
                                       std::uint64_t noteOffset, bool fileBigEndian,
                                       std::uint64_t fileSize, const FileBytes& read,
                                       const QByteArray& model, const FileRanges& own,
                                       std::uint64_t* fileSteps, const FileRanges& ownValues);

// A file whose maker notes are walked: what the walks know of it. `own` holds what the file itself
// is made of (analyseMakerNote), sorted and merged, and `ownValues` the values' part of it.
struct MakerNoteFile {
  QByteArray make;   // its IFD0 Make as stored, empty for none
  QByteArray model;  // its IFD0 Model as stored, empty for none
  bool bigEndian = false;
  std::uint64_t size = 0;
  FileRanges own;
  FileRanges ownValues;
  FileBytes read;  // its bytes
};

// A MakerNote entry of the file: the bytes it names, where the file holds them, and where the
// layout told for it goes.
struct NamedMakerNote {
  const QByteArray* bytes;
  std::uint64_t at;
  std::shared_ptr<const MakerNoteLayout>* layout;
};

// Tells the layout of every note the entries `notes` of `file` name, and which keep their place.
// The walks share one budget (makerNoteFileSteps of the bytes the notes cover together); a note
// named by several entries is walked once, and each of them gets its layout (one layout shared:
// notes whose layouts move and carry nothing, of one kind and byte order, share one too, whose
// `steps` are those of the first). Once the budget has
// run out, every note keeps its place: which notes the walks reach before it does must not decide
// which of them move, or a photo saved again would come out otherwise. Notes whose bytes overlap,
// or one of whose walks reaches into the other's, keep their place whatever the budget.
// Once a note that keeps its place has offsets that lead to nothing of its own (into the file's
// own bytes, to bytes of no directory, past the file's end), every note of the file keeps its
// place too: the save writes other bytes where those offsets lead, and a copy of a note moved
// there would be read by the saved photo's walk of the one that kept its place.
// `keptInPlace` gets what the notes that keep their place reached outside themselves and the
// file's own ranges (sorted, merged): kept where the file holds it, so that their offsets still
// lead there. `noDirectory` gets the entry counts in the file's own bytes that their
// sub-directory offsets lead to (sorted, merged, none in `keptInPlace`): the save writes
// elsewhere what the file holds there, and puts there bytes that read as no directory (0xff),
// kept in place as well. Left to the save, those places would hold whatever it wrote there, a
// value among them, where the saved photo's walk might find a directory of no entries the first
// walk did not find (emptyInValue). `kept` is how many bytes may still be kept, and shrinks by
// what the notes carry beyond their declared bytes, by `keptInPlace` and by `noDirectory`; false,
// with the reason, when they hold more.
bool layOutMakerNotes(const MakerNoteFile& file, const std::vector<NamedMakerNote>& notes,
                      std::uint64_t* kept, FileRanges* keptInPlace, FileRanges* noDirectory,
                      QString* reason);

// The bytes a note carries (`*carried`: layout.carried, or its declared bytes when that is
// empty) made ready for the note's new offset `to` (it was at `from`): file-relative offsets and a
// footer that records the note's place are moved with it. False when an offset would not fit in
// its 32 bits; the bytes are then unchanged.
bool moveMakerNote(const MakerNoteLayout& layout, QByteArray* carried, std::uint64_t from,
                   std::uint64_t to);

// Keeps the ranges of a note's `outside` offsets outside `file`, the whole file written with the
// note's carried bytes at `noteAt`: an offset whose range the file written reaches is aimed as
// far past its end as the range lay past the file read (the file's growth added); every other
// stays as it is. Call once the file is complete.
void keepOutsideRangesOutside(const MakerNoteLayout& layout, std::uint64_t noteAt,
                              QByteArray* file);

}  // namespace zotiff

#endif
