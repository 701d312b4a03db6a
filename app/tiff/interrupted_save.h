// interrupted_save.h - what a save that was cut short left of a file, found at the next open,
// and putting it right.
//
// zoWriteFileSafely (file_replace.h) writes some files in place: first it keeps a complete,
// marked copy of the old contents (kept_copy.h), beside the file or in the cache folder (earlier
// versions also in the temporary folder, where such copies are still looked for), and it removes that copy once the file holds its new contents on the disk. A copy that
// remains therefore means a save of the file was cut short (the process killed, the machine
// stopped) or failed without being able to put the old contents back. Its mark (save_mark.h)
// names the file it was made for and the digests of the contents before and after that save,
// which tells a file that holds all of its new contents or all of its old ones. A file left part
// written is told from one another program has changed, or another file put in its place, by
// every byte: the save keeps the new contents whole beside the copy while it writes the file (a
// write-ahead file), and the file must be those up to the place the write stopped and the old
// ones after it; where that file is missing, nothing is called part written. A copy is found from any of the file's names, in
// any folder and after the file moved, whatever name it was made under: the file names its copy
// while a save writes it, and the mark names the file by its identity. Where the mark does not
// (no birth time, a file copied, a card mounted again), the copy is the file's only when the
// mark points at it (its inode, its path, or lying beside it) and the file's bytes prove it. Only a file the mark proves a save's own is offered, put back or removed; files of a
// similar name that are not (another user's, a link, a file with other names, an unmarked or
// damaged mark, a copy of another file) are left as they are and named in a line of their own.
// Copies of earlier versions, named "<name>.backup-XXXXXX", are found as well when their mark
// proves them.
//
// A save that completes settles every copy left before it (settled_copies.h): each is from then
// on an earlier version of the file, offered to be removed or kept, never as an interrupted
// save.
//
// Each copy is asked about until the user decides: putting a copy back keeps what the file held
// in a new copy, which is offered once at the next open (so that the answer can be undone),
// except where the file held only what a write of its own cut short had left: that copy is
// never offered and goes as soon as the file holds the contents put back. A copy the user
// chooses to keep gets a visible name of its own beside the file and is no longer offered.
// Putting a copy back cut short in its turn leaves the file part that copy, part what it held;
// the next open offers that same copy again, whose putting back gives the contents it holds
// byte for byte and removes the half-written copy that proved the first cut short.
//
// Nothing here shows anything: the file run asks the user and calls these.
#ifndef INTERRUPTED_SAVE_H
#define INTERRUPTED_SAVE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "copy_state.h"

class ZoLockWait;

// One copy left by an interrupted save, and what the file holds compared with it.
struct ZoInterruptedSave {
  // What the file holds compared with the copy, and who kept the copy (copy_state.h).
  using State = ZoCopyState;
  using Origin = ZoCopyOrigin;
  QString copyPath;     // in words (zoPathText): the path itself where it is UTF-8
  QByteArray copyFile;  // the path as the system's bytes (a name need not be UTF-8)
  State state = State::kChanged;
  Origin origin = Origin::kSave;
  // Whether the mark proves the copy made for this very file (its device, inode and birth
  // time). Where it does not, the file's bytes proved the copy its own (state is then not
  // kChanged), except for a copy of an earlier version, which names the file's place.
  bool identityProven = false;
  // Made for the file's path (or lying beside it) and nothing else proves it: neither its
  // identity nor its bytes (state kChanged). Another file may have been at that place (the same
  // name on another card), or another program changed the file since; which cannot be told. It
  // is asked about all the same, putting back keeps what the file holds, and nothing about it
  // is done unasked.
  bool placeOnly = false;
  // Whether the user is to be asked about it now: not for kHalfWritten and kUserKept copies, nor
  // for the copy of what the file held while the copy being put back then is offered again.
  bool ask = true;
  // Set on a copy whose putting back was cut short (its state is then kIncomplete): the copy
  // that keeps what the file held before that, which proves it.
  QByteArray putBackCutShort;
  // The copy as it was found, so that restoring or removing acts on that same file.
  std::uint64_t copyDevice = 0;
  std::uint64_t copyInode = 0;
  std::int64_t copyModifiedNs = 0;
  // The file found holding, whole, the new contents of the write the copy was kept for: the
  // write-ahead file a save keeps beside its copy (`newContentsAhead`; it goes with the copy),
  // or, for what a put back kept, the copy that was being put back. Only with it is a photo
  // called incomplete: every byte is then checked against those contents or the copy's. Empty
  // where none was found (a save killed before it was complete, a copy an earlier version of
  // the program left).
  QByteArray newContentsFile;
  std::uint64_t newContentsDevice = 0;
  std::uint64_t newContentsInode = 0;
  bool newContentsAhead = false;
};

// The copies left by interrupted saves of the file at `path` (a symbolic link is followed),
// newest first: those beside it, in the cache and temporary folders and where the file names
// its copies, under a copy's name made for any name, that its mark proves were made for this
// very file (save_mark.h: by its identity; else pointing at it, with the file's bytes proving
// what the copy claims) and hold the contents it says; and those made for the file's path that
// nothing proves (placeOnly). A copy that a save running now still holds is left out, and so is
// a copy made for another file (another path), in silence. `leftAlone`, when given, receives a
// line for each file of a copy's name made for the file's own name, or named by the file, that
// is no save's own (no mark of a copy, another user's, a link, not the contents its mark names):
// "<file> is left as it is: <why>".
// Reads the file and every copy whole. Answers an empty list when there is none, or when the
// file or its folder cannot be read.
// Paths here are the system's bytes (a name need not be UTF-8); each QString form takes
// QFile::encodeName's.
QList<ZoInterruptedSave> zoFindInterruptedSaves(const QByteArray& path,
                                                QStringList* leftAlone = nullptr);
QList<ZoInterruptedSave> zoFindInterruptedSaves(const QString& path,
                                                QStringList* leftAlone = nullptr);

// What putting a copy back did besides writing the file.
struct ZoPutBack {
  QString keptPath;    // where what the file held until then is kept (a copy marked as such);
                       // empty when the file held the copy's contents already, or held only
                       // what a write of its own cut short had left, which is not kept
  bool keptHalfWritten = false;  // the file held only what a write of its own cut short had
                                 // left; where `keptPath` still names it (it could not be
                                 // removed), the next open or save removes it
  QString copyStays;   // why the copy put back could not be removed; empty when it was
};

// Writes the found copy's contents into the file at `path` itself (the file keeps its names,
// owner, mode and attributes), syncs and checks it, after keeping what the file holds now in a
// new marked copy (the next open offers it, so that the answer can be undone; where the file
// provably held only what a write of its own cut short had left, the copy is half-written
// instead: not offered, and removed once the file holds the copy's contents on the disk), and
// removes the copy put back. Answers
// false, with a reason in `error` (when given), when the copy is no longer the one found or no
// longer proved the file's or is one the user keeps, cannot be read, is in use by a running
// save, when the file's present contents cannot be kept, or when the file cannot be written:
// the copy then stays, and the reason says whether the file was changed and where its contents
// are. `done` (when given) receives the rest. While another save or program holds the file's
// lock, it waits as a save does (through `wait` when given, else sleeping up to
// gZoSaveLockPatienceMs; lock_wait.h), and is refused, naming the holder, when the wait ends
// with the lock still held.
bool zoRestoreInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                              QString* error = nullptr, ZoPutBack* done = nullptr,
                              ZoLockWait* wait = nullptr);
bool zoRestoreInterruptedSave(const QString& path, const ZoInterruptedSave& found,
                              QString* error = nullptr, ZoPutBack* done = nullptr,
                              ZoLockWait* wait = nullptr);

// Removes the found copy. Answers false, with a reason in `error` (when given), when it is no
// longer the one found, no longer this user's alone, or cannot be removed.
bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error = nullptr);

// Keeps the found copy for the user, as a file of its own that the user sees: beside the photo
// at `path` under a visible name that no file has, "<name> (earlier contents).<extension>" (or
// with a number: "... (earlier contents 2).tif"), which `visibleAs` receives in words (when
// given). A copy in another folder is written anew there and then removed; where the photo's
// folder takes no file, the copy gets that name where it lies. The visible copy carries no mark
// and is never offered again. Answers false, with a reason in `error` (when given), when the
// copy is no longer the one found, no longer this user's alone, or cannot be given such a name:
// it then stays as it was, and is asked about again at the next open. Where the copy is written
// anew beside the photo, the user's answer is first recorded on the copy (marked as kept), so
// that a keeping stopped part way is finished at the next open without a question: a visible
// file that already holds the copy byte for byte is taken as the one kept, and the copy goes.
bool zoKeepInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                           QString* error = nullptr, QString* visibleAs = nullptr);
bool zoKeepInterruptedSave(const QString& path, const ZoInterruptedSave& found,
                           QString* error = nullptr, QString* visibleAs = nullptr);

#endif
