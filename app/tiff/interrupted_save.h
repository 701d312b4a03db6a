// interrupted_save.h - what a save that was cut short left of a file written in place, found at
// the next open, and putting it right.
//
// zoWriteFileSafely (file_replace.h) writes some files in place: first it keeps a complete,
// synced copy of the old contents as "<name>.backup-XXXXXX" beside the file (or in the
// application's cache folder or the system's temporary folder when the file's folder may not be
// written), and it removes that copy once the file holds its new contents on the disk. A copy
// that remains therefore means a save of the file was cut short (the process killed, the machine
// stopped) or failed without being able to put the old contents back. Where the file system keeps
// extended attributes, the copy is marked with the file it belongs to (path, device, inode) and
// with the digests of the contents before and after that save, which tells a file that holds all
// of its new contents from one left mixed. Without the mark, a copy that differs from the file
// leaves that undecided, and the copy is offered back all the same.
//
// Nothing here shows anything: the file run asks the user and calls these.
#ifndef INTERRUPTED_SAVE_H
#define INTERRUPTED_SAVE_H

#include <QList>
#include <QString>

#include <cstdint>

// One copy left by an interrupted save, and what the file holds compared with it.
struct ZoInterruptedSave {
  enum class State {
    kUnchanged,   // the file holds exactly the copy's contents: the save had not written it
    kCompleted,   // the file holds exactly the contents that save wrote (per the copy's mark)
    kIncomplete,  // the file holds neither (the mark says what it should hold): it was cut short
    kUndecided,   // the copy has no mark and differs from the file: cut short or not, unknown
  };
  QString copyPath;
  State state = State::kUndecided;
  // The copy as it was found, so that restoring or removing acts on that same file.
  std::uint64_t copyDevice = 0;
  std::uint64_t copyInode = 0;
  std::int64_t copyModifiedNs = 0;
};

// The copies left by interrupted saves of the file at `path` (a symbolic link is followed),
// newest first: those named for it beside it, and those in the cache and temporary folders whose
// mark names this very file (its path, device and inode). A copy that a save running now still
// holds is left out, and so is one whose contents differ from what its mark says they are (not
// a copy this writer completed). Reads the file and every copy whole. Answers an empty list when
// there is none, or when the file or its folder cannot be read.
QList<ZoInterruptedSave> zoFindInterruptedSaves(const QString& path);

// Writes the found copy's contents into the file at `path` itself (the file keeps its names,
// owner, mode and attributes), syncs it, checks it, and removes the copy. Answers false, with a
// reason in `error` (when given), when the copy is no longer the one found, cannot be read, or
// is in use by a running save, or when the file cannot be written: the copy then stays, and the
// reason says whether the file was changed.
bool zoRestoreInterruptedSave(const QString& path, const ZoInterruptedSave& found,
                              QString* error = nullptr);

// Removes the found copy. Answers false, with a reason in `error` (when given), when it is no
// longer the one found or cannot be removed.
bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error = nullptr);

#endif
