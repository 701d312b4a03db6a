// proved_copies.h - the files of a copy's name found for a photo, and the proof that each is a
// copy of it (or the write-ahead file of its save): what zoFindInterruptedSaves offers and what
// the settling of a photo's copies (settled_copies.h) changes or removes rest on the same proof.
// A file counts only where it is the user's own, carries a mark of a copy that reads whole
// (save_mark.h), holds the contents its mark names, and names the photo by its identity, or
// points at it and the photo's bytes prove it (interrupted_save.h tells the rules). Nothing here
// is meant for other callers.
#ifndef PROVED_COPIES_H
#define PROVED_COPIES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <vector>

#include "copy_state.h"
#include "file_io.h"
#include "save_mark.h"

namespace proved_copies {

// Removes the name `name` of `folder` when it still names the file `file` describes: empty, or
// why the name stays.
QString removalFailure(int folder, const QByteArray& name, const struct stat& file);

// "<path> is left as it is: <why>.", the line told of a file that is not proved a save's own.
QString leftAs(const QByteArray& path, const QString& why);

// The whole contents of the open file `fd` when they are exactly `size` bytes of SHA-256 digest
// `digest`; false otherwise. Throws std::bad_alloc.
bool readProved(int fd, qint64 size, const QByteArray& digest, QByteArray* bytes);

// Whether the open file holds exactly `size` bytes of SHA-256 digest `digest`, read whole.
bool holdsDigest(int fd, qint64 size, const QByteArray& digest);

// Whether the open file `part` holds, byte for byte, the first bytes of the open file `whole`
// (all of them when `entire`): read and compared block by block, never assumed from sizes or
// names.
bool holdsStartOf(int part, int whole, bool entire);

// The first of the visible copies kept for the user of the file `base` (file_io::visibleName, the
// 1st to the 100th) in the open folder `folder` that is a regular file for which `matches`
// answers true, given it open; empty when there is none.
QByteArray visibleCopyWhere(int folder, const QByteArray& base,
                            const std::function<bool(int fd)>& matches);

// Whether `now` (what the photo holds) is what putting `putBack` back over the contents of the
// open copy `copy` (marked `mark`: what the photo held before) left when it was cut short: the
// copy read whole and proved against its mark, then checked byte for byte.
bool isPutBackCutShort(const QByteArray& now, int copy, const save_mark::SaveMark& mark,
                       const QByteArray& putBack);

// The photo a run loaded, opened (with `flags`, never blocking) with its path as loaded: every
// symbolic link resolved. open() is false when it cannot be opened or is not a regular file.
struct Photo {
  QByteArray path;
  file_io::Descriptor fd;
  struct stat st {};
  bool open(const QByteArray& given, int flags);
};

// What the photo holds against the proved copy `copy` (marked `mark`), where `fresh` is the file
// holding the new contents of the write the copy was kept for (-1 when none was found: the
// photo is then never called incomplete).
ZoCopyState stateOf(int photo, int copy, const save_mark::SaveMark& mark, int fresh);

// Whether the mark, which does not name the photo by its identity, still points at it: the
// same inode number, the same path as loaded, or a copy beside the photo under a copy's name of
// its own name. Only where the photo's bytes prove what such a copy claims is it the photo's.
bool pointsAt(const save_mark::SaveMark& mark, const QByteArray& photoPath,
              const struct stat& photo, const QByteArray& copyPath);

// Whether the mark, which does not name the photo by its identity, was made for the photo's
// path (as loaded) where identities cannot be told (the mark or the photo has no birth time, a
// FAT card): a copy made for this place, though not necessarily for this very photo. Where both
// have a birth time the identity alone tells, and a copy it does not name was made for another
// file.
bool madeForPlace(const save_mark::SaveMark& mark, const QByteArray& photoPath, int photo);

// A file of a copy's name that its mark proves a copy of the photo (or its write-ahead file),
// open.
struct Proved {
  QByteArray path;
  file_io::Descriptor fd;
  struct stat st {};
  save_mark::SaveMark mark;
  bool identity = false;  // the mark names the photo by its identity
  // Made for the photo's path (or lying beside it under a copy's name of its own), which
  // neither its identity nor the photo's bytes prove: another file may have been at that
  // place (the same name on another card), or another program changed the photo since. It is
  // offered all the same, as one that cannot be told, and is never changed or removed unasked.
  bool placeOnly = false;
  // What the photo holds against it, where that was needed to prove it the photo's.
  std::optional<ZoCopyState> state;
  // Where the new contents of its write were found (an index into the copies, or into the
  // write-ahead files when `freshAhead`); -1 when nowhere.
  int fresh = -1;
  bool freshAhead = false;
};

// What provedCopies finds: the copies, and the write-ahead files beside them.
struct ProvedFiles {
  std::vector<Proved> copies;
  std::vector<Proved> aheads;
  // Write-ahead files whose marks name the photo (by identity or place) that do not hold the
  // contents their marks name: a save killed while it wrote them, before the photo changed.
  std::vector<Proved> unfinishedAheads;

  // The descriptor of the file holding the new contents of `copy`'s write, or -1.
  int freshOf(const Proved& copy) const;
};

// The copies of the photo at `photoPath` (as loaded), open as `photoFd`: every file of a copy's
// name beside it, in the cache and temporary folders and where the photo itself names its
// copies, whatever name it was made for, that is the user's own, carries a mark of a copy and
// holds the contents its mark says, where the mark names the photo by its identity, or points
// at it and the photo's bytes prove it (the photo holds the copy's contents, those that save
// wrote, or, checked against the new contents of that write, what it leaves cut short; or a
// copy proved so shows the photo to be a put back of it cut short); opened (locked against
// saves when `exclusive`). A copy made for the photo's path (or lying beside it) that nothing
// proves is among them too, `placeOnly`. The write-ahead files among them that point at the
// photo the same way and hold the new contents their marks name go to `aheads`, those whose
// marks name it that do not to `unfinishedAheads`; they are never mentioned. Files of a copy's
// name made for the photo's own name, and those the photo names, that are not a save's own
// (no mark of a copy, another user's, a link, not the contents their mark names) are named in
// `leftAlone` (when given); a copy made for another file is no one's business here, and a save
// running now is no one's leftover to mention.
ProvedFiles provedCopies(const QByteArray& photoPath, int photoFd, bool exclusive,
                         QStringList* leftAlone);

}  // namespace proved_copies

#endif
