// interrupted_save.h - what a save that was cut short left of a file, found at the next open,
// and putting it right.
//
// zoWriteFileSafely (file_replace.h) writes some files in place: first it keeps a complete,
// marked copy of the old contents (kept_copy.h), beside the file or in the cache or temporary
// folder, and it removes that copy once the file holds its new contents on the disk. A copy that
// remains therefore means a save of the file was cut short (the process killed, the machine
// stopped) or failed without being able to put the old contents back. Its mark (save_mark.h)
// names the file it was made for and the digests of the contents before and after that save,
// which tells a file that holds all of its new contents from one left part written, and both
// from one another program has changed since. Only a file the mark proves a save's own is
// offered, put back or removed; files of a similar name that are not (another user's, a link,
// a file with other names, an unmarked or damaged mark, a copy of another file) are left as they
// are and named in a line of their own. Copies of earlier versions, named "<name>.backup-XXXXXX",
// are found as well when their mark proves them.
//
// Nothing here shows anything: the file run asks the user and calls these.
#ifndef INTERRUPTED_SAVE_H
#define INTERRUPTED_SAVE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// One copy left by an interrupted save, and what the file holds compared with it.
struct ZoInterruptedSave {
  enum class State {
    kUnchanged,   // the file holds exactly the copy's contents: the save had not written it
    kCompleted,   // the file holds exactly the contents that save wrote (per the copy's mark)
    kIncomplete,  // the file holds what that write leaves when it is cut short part way
    kChanged,     // the file holds neither, and not provably a write cut short: it may be one,
                  // or another program has changed the file since
  };
  // Who kept the copy: a save writing the file, or putting a copy back (the copy is then what
  // the file held until that copy was put back into it).
  enum class Origin { kSave, kPutBack };
  QString copyPath;     // in words (zoPathText): the path itself where it is UTF-8
  QByteArray copyFile;  // the path as the system's bytes (a name need not be UTF-8)
  State state = State::kChanged;
  Origin origin = Origin::kSave;
  // The copy as it was found, so that restoring or removing acts on that same file.
  std::uint64_t copyDevice = 0;
  std::uint64_t copyInode = 0;
  std::int64_t copyModifiedNs = 0;
};

// The copies left by interrupted saves of the file at `path` (a symbolic link is followed),
// newest first: those beside it, and in the cache and temporary folders, that its mark proves
// were made for this very file (its path, device and inode) and hold the contents it says. A
// copy that a save running now still holds is left out. `leftAlone`, when given, receives a
// line for each file of a copy's name that is not proved one ("<file> is left as it is: <why>").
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
                       // empty when the file held the copy's contents already
  QString copyStays;   // why the copy put back could not be removed; empty when it was
};

// Writes the found copy's contents into the file at `path` itself (the file keeps its names,
// owner, mode and attributes), syncs and checks it, after keeping what the file holds now in a
// new marked copy (the next open offers it, so that the answer can be undone), and removes the
// copy put back. Answers false, with a reason in `error` (when given), when the copy is no
// longer the one found or no longer proved the file's, cannot be read, is in use by a running
// save, when the file's present contents cannot be kept, or when the file cannot be written:
// the copy then stays, and the reason says whether the file was changed and where its contents
// are. `done` (when given) receives the rest.
bool zoRestoreInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                              QString* error = nullptr, ZoPutBack* done = nullptr);
bool zoRestoreInterruptedSave(const QString& path, const ZoInterruptedSave& found,
                              QString* error = nullptr, ZoPutBack* done = nullptr);

// Removes the found copy. Answers false, with a reason in `error` (when given), when it is no
// longer the one found, no longer this user's alone, or cannot be removed.
bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error = nullptr);

// Removes what saves killed around their swap left beside the file: the new contents under
// their hidden temporary name when the swap had not happened (the file is as it was), and the
// old file under that name when it had (the file holds all of its new contents), each only when
// its mark (or the file's) proves it, and the mark such a save left on the file itself. The
// file is open as `fileFd`, named `base` in the open `folder`, at `filePath` as loaded. Answers
// a line for each file removed, and for each of a temporary file's name left as it is, and why.
QStringList zoSettleLeftoverFiles(int folder, const QByteArray& base, const QByteArray& filePath,
                                  int fileFd);
// The same for the file at `path` (a symbolic link is followed); nothing when it cannot be
// opened.
QStringList zoSettleLeftoverFiles(const QByteArray& path);
QStringList zoSettleLeftoverFiles(const QString& path);

#endif
