// interrupted_save.cpp - the files an interrupted save left, proved its own, then found, put
// back or removed.
#include "interrupted_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdlib.h>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "file_io.h"
#include "file_replace.h"
#include "kept_copy.h"
#include "own_folder.h"
#include "save_mark.h"

namespace {

using file_io::Descriptor;
using save_mark::Role;
using save_mark::SaveMark;

using file_io::causeText;
using file_io::nanoseconds;

// Removes the name `name` of `folder` when it still names the file `file` describes: empty, or
// why the name stays.
QString removalFailure(int folder, const QByteArray& name, const struct stat& file)
{
  const int failure = file_io::removeIfStillNames(folder, name, file);
  if (failure == 0) return QString();
  return failure == ESTALE ? QStringLiteral("its name now names another file")
                           : causeText(failure);
}

QString leftAs(const QByteArray& path, const QString& why)
{
  return QStringLiteral("%1 is left as it is: %2.").arg(zoPathText(path), why);
}

// The folder and the name of an absolute path.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
  const qsizetype slash = path.lastIndexOf('/');
  *folder = slash <= 0 ? QByteArray("/") : path.left(slash);
  *name = path.mid(slash + 1);
}

// The found copy's path as the system's bytes (its words where it was found without them).
QByteArray copyFileOf(const ZoInterruptedSave& found)
{
  return found.copyFile.isEmpty() ? QFile::encodeName(found.copyPath) : found.copyFile;
}

// The whole contents of the open file `fd` when they are exactly `size` bytes of SHA-256 digest
// `digest`; false otherwise. Throws std::bad_alloc.
bool readProved(int fd, qint64 size, const QByteArray& digest, QByteArray* bytes)
{
  return file_io::readWhole(fd, bytes) && bytes->size() == size &&
         file_io::digestOf(*bytes) == digest;
}

// The file at `path` opened again (locked against saves when `exclusive`), when it is still the
// file (`device`, `inode`) found there and still this user's alone; invalid otherwise. `folder`
// and `name` receive where it lies.
Descriptor reopen(const QByteArray& path, std::uint64_t device, std::uint64_t inode,
                  bool exclusive, Descriptor* folder, QByteArray* name)
{
  QByteArray folderPath;
  splitPath(path, &folderPath, name);
  *folder = file_io::openFolder(folderPath);
  if (!folder->valid()) return Descriptor();
  struct stat st {};
  QString whyNot;
  Descriptor file = save_mark::openOwn(folder->get(), *name, exclusive, &st, &whyNot);
  return file.valid() && std::uint64_t(st.st_dev) == device && std::uint64_t(st.st_ino) == inode
             ? std::move(file)
             : Descriptor();
}

// The copy `found` opened again, locked against saves, when it is still that very file and
// still this user's alone; invalid otherwise. `folder` and `name` receive where it lies.
Descriptor reopenFound(const ZoInterruptedSave& found, Descriptor* folder, QByteArray* name)
{
  return reopen(copyFileOf(found), found.copyDevice, found.copyInode, true, folder, name);
}

// The new contents of the write `found`'s copy (marked `mark`) was kept for, read from the file
// found holding them, when it still holds exactly them; false otherwise. Throws std::bad_alloc.
bool readNewContents(const ZoInterruptedSave& found, const SaveMark& mark, QByteArray* fresh)
{
  if (found.newContentsFile.isEmpty()) return false;
  Descriptor folder;
  QByteArray name;
  const Descriptor fd = reopen(found.newContentsFile, found.newContentsDevice,
                               found.newContentsInode, false, &folder, &name);
  return fd.valid() && readProved(fd.get(), mark.newSize, mark.newDigest, fresh);
}

// Removes the write-ahead file found with `found`'s copy, once that copy is gone or the user's
// own: without it, it proves nothing. Only while it is still the file found there, marked as a
// write-ahead file of the same save; not synced (one a stopped machine brings back goes at the
// next completed save).
void dropAheadOf(const ZoInterruptedSave& found, const SaveMark& copyMark)
{
  if (!found.newContentsAhead) return;
  Descriptor folder;
  QByteArray name;
  const Descriptor fd = reopen(found.newContentsFile, found.newContentsDevice,
                               found.newContentsInode, true, &folder, &name);
  SaveMark mark;
  if (fd.valid() && save_mark::readMark(fd.get(), &mark) && mark.role == Role::kAhead &&
      mark.oldDigest == copyMark.oldDigest && mark.newDigest == copyMark.newDigest &&
      file_io::removeIfStillNames(folder.get(), name, fd.get()) == 0)
    save_mark::removeMark(fd.get());
}

bool holdsDigest(int fd, qint64 size, const QByteArray& digest)
{
  QByteArray got;
  qint64 gotSize = 0;
  return file_io::digestOfFile(fd, &got, &gotSize) && gotSize == size && got == digest;
}

// The photo a run loaded, opened for reading, with its path as loaded.
struct Photo {
  QByteArray path;
  Descriptor fd;
  struct stat st {};
  bool open(const QByteArray& given, int flags)
  {
    char* const real = ::realpath(given.constData(), nullptr);
    if (!real) return false;
    path = QByteArray(real);
    std::free(real);
    fd.reset(::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  }
};

// What the photo holds against the proved copy `copy` (marked `mark`), where `fresh` is the file
// holding the new contents of the write the copy was kept for (-1 when none was found: the
// photo is then never called incomplete).
ZoInterruptedSave::State stateOf(int photo, int copy, const SaveMark& mark, int fresh)
{
  using State = ZoInterruptedSave::State;
  QByteArray photoDigest;
  qint64 photoSize = 0;
  if (!file_io::digestOfFile(photo, &photoDigest, &photoSize)) return State::kChanged;
  if (photoDigest == mark.oldDigest && photoSize == mark.oldSize) return State::kUnchanged;
  if (photoDigest == mark.newDigest && photoSize == mark.newSize) return State::kCompleted;
  if (fresh < 0) return State::kChanged;
  try {
    QByteArray now;
    QByteArray old;
    QByteArray written;
    if (file_io::readWhole(photo, &now) && readProved(copy, mark.oldSize, mark.oldDigest, &old) &&
        readProved(fresh, mark.newSize, mark.newDigest, &written) &&
        save_mark::isCutShort(now, old, written))
      return State::kIncomplete;
  } catch (const std::bad_alloc&) {
  }
  return State::kChanged;
}

// Whether `name` is a copy's or a write-ahead file's name of `base`.
bool isOwnName(const QByteArray& name, const QByteArray& base)
{
  return file_io::isCopyNameOf(name, base) || file_io::isAheadNameOf(name, base);
}

// Whether `name` is a copy's (or a write-ahead file's) name made for some file's name (the name
// only tells where to look).
bool isAnyCopyName(const QByteArray& name)
{
  // ".<name>.quarnpellix4-backup-XXXXXXXXXX": all but the name as long as for an empty one.
  static const qsizetype fixed = file_io::copyName(QByteArray(), file_io::randomTag()).size();
  if (name.size() > fixed && name.startsWith('.') &&
      file_io::isCopyNameOf(name, name.mid(1, name.size() - fixed)))
    return true;
  static const qsizetype aheadFixed =
      file_io::aheadName(QByteArray(), file_io::randomTag()).size();
  if (name.size() > aheadFixed && name.startsWith('.') &&
      file_io::isAheadNameOf(name, name.mid(1, name.size() - aheadFixed)))
    return true;
  // "<name>.backup-XXXXXX", of earlier versions.
  constexpr qsizetype kEarlier = 14;
  return name.size() > kEarlier && file_io::isCopyNameOf(name, name.left(name.size() - kEarlier));
}

// Whether the mark, which does not name the photo by its identity, still points at it: the
// same inode number (another name of the photo, its file system mounted again elsewhere), the
// same path as loaded (a card mounted again, which gave the photo another inode number), or a
// copy beside the photo under a copy's name of its own name (its folder copied to another disk,
// the copy with it). Only where the photo's bytes prove what such a copy claims is it the
// photo's: another photo that took the place is not.
bool pointsAt(const SaveMark& mark, const QByteArray& photoPath, const struct stat& photo,
              const QByteArray& copyPath)
{
  if (mark.inode == std::uint64_t(photo.st_ino) || mark.pathDigest == file_io::digestOf(photoPath))
    return true;
  QByteArray photoFolder, base, copyFolder, name;
  splitPath(photoPath, &photoFolder, &base);
  splitPath(copyPath, &copyFolder, &name);
  return copyFolder == photoFolder && isOwnName(name, base);
}

// A file of a copy's name that its mark proves a copy of the photo (or its write-ahead file),
// open.
struct Proved {
  QByteArray path;
  Descriptor fd;
  struct stat st {};
  SaveMark mark;
  bool identity = false;  // the mark names the photo by its identity
  // What the photo holds against it, where that was needed to prove it the photo's.
  std::optional<ZoInterruptedSave::State> state;
  // Where the new contents of its write were found (an index into the copies, or into the
  // write-ahead files when `freshAhead`); -1 when nowhere.
  int fresh = -1;
  bool freshAhead = false;
};

// What provedCopies finds: the copies, and the write-ahead files beside them.
struct ProvedFiles {
  std::vector<Proved> copies;
  std::vector<Proved> aheads;

  // The descriptor of the file holding the new contents of `copy`'s write, or -1.
  int freshOf(const Proved& copy) const
  {
    if (copy.fresh < 0) return -1;
    return (copy.freshAhead ? aheads : copies)[size_t(copy.fresh)].fd.get();
  }
};

// Finds, for `copy`, a file whose contents are the new contents its mark names (by their size
// and digest): a write-ahead file of the same save, else (for what a put back kept) the copy
// whose contents were being put back. Only the bytes count: each file here holds what its own
// mark names, checked when it was found.
void findFresh(ProvedFiles* files, Proved* copy)
{
  for (size_t i = 0; i < files->aheads.size(); ++i) {
    const SaveMark& ahead = files->aheads[i].mark;
    if (ahead.newSize == copy->mark.newSize && ahead.newDigest == copy->mark.newDigest &&
        ahead.oldDigest == copy->mark.oldDigest) {
      copy->fresh = int(i);
      copy->freshAhead = true;
      return;
    }
  }
  for (size_t i = 0; i < files->copies.size(); ++i) {
    const SaveMark& other = files->copies[i].mark;
    if (&files->copies[i] != copy && other.oldSize == copy->mark.newSize &&
        other.oldDigest == copy->mark.newDigest) {
      copy->fresh = int(i);
      copy->freshAhead = false;
      return;
    }
  }
}

// The copies of the photo at `photoPath` (as loaded), open as `photoFd`: every file of a copy's
// name beside it, in the cache and temporary folders and where the photo itself names its
// copies, whatever name it was made for, that is the user's own, carries a mark of a copy and
// holds the contents its mark says, where the mark names the photo by its identity, or points
// at it and the photo's bytes prove it (the photo holds the copy's contents, those that save
// wrote, or, checked against the new contents of that write, what it leaves cut short); opened
// (locked against saves when `exclusive`). The write-ahead files among them that point at the
// photo the same way and hold the new contents their marks name go to `aheads`; they are never
// mentioned. Files of a copy's name made for the photo's own name, and those the photo names,
// that are not proved are named in `leftAlone` (when given); a save running now is no one's
// leftover to mention.
ProvedFiles provedCopies(const QByteArray& photoPath, int photoFd, bool exclusive,
                         QStringList* leftAlone)
{
  QByteArray photoFolder;
  QByteArray base;
  splitPath(photoPath, &photoFolder, &base);
  struct stat photo {};
  if (::fstat(photoFd, &photo) != 0) return {};
  // Beside the file, then where a copy goes when the file's folder may not be written or keeps
  // no marks.
  QStringList places{QFile::decodeName(photoFolder)};
  for (const QString& place :
       {QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
        QFile::decodeName(own_folder::temporaryPath()), QDir::tempPath()}) {
    const QString canonical = QFileInfo(place).canonicalFilePath();
    if (!canonical.isEmpty() && !places.contains(canonical)) places.append(canonical);
  }
  // Each place's names, then the copies the photo names that lie elsewhere (its other names'
  // folders, the folder it was moved from).
  std::vector<std::pair<QByteArray, QList<QByteArray>>> lookIn;
  QList<QByteArray> seen;
  for (const QString& place : places) {
    const QByteArray placePath = place == places[0] ? photoFolder : QFile::encodeName(place);
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    QList<QByteArray> names;
    for (const QByteArray& name : file_io::namesIn(folder.get())) {
      if (!isOwnName(name, base) && !isAnyCopyName(name)) continue;
      names.append(name);
      seen.append(placePath + "/" + name);
    }
    lookIn.emplace_back(placePath, names);
  }
  QList<QByteArray> named;
  for (const QByteArray& copy : save_mark::namedCopies(photoFd)) {
    QByteArray folderPath, name;
    splitPath(copy, &folderPath, &name);
    struct stat there {};
    // A name the photo kept of a copy that has gone since is no one's to mention.
    if (seen.contains(copy) || !isAnyCopyName(name) ||
        ::lstat(copy.constData(), &there) != 0)
      continue;
    seen.append(copy);
    named.append(copy);
    lookIn.emplace_back(folderPath, QList<QByteArray>{name});
  }

  ProvedFiles found;
  // Copies that point at the photo without naming it, each with the line to tell should the
  // photo's bytes not prove it.
  std::vector<std::pair<size_t, QByteArray>> byBytes;
  for (const auto& [placePath, names] : lookIn) {
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    for (const QByteArray& name : names) {
      Proved copy;
      copy.path = placePath + "/" + name;
      const bool ownName = isOwnName(name, base) || named.contains(copy.path);
      auto refuse = [&](const QString& why) {
        if (leftAlone && ownName) leftAlone->append(leftAs(copy.path, why));
      };
      QString whyNot;
      copy.fd = save_mark::openOwn(folder.get(), name, exclusive, &copy.st, &whyNot);
      if (!copy.fd.valid()) {
        if (!whyNot.startsWith(QStringLiteral("in use"))) refuse(whyNot);
        continue;
      }
      const bool marked = save_mark::readMark(copy.fd.get(), &copy.mark);
      const bool ahead = marked && copy.mark.role == Role::kAhead;
      if (!marked || (!ahead && !save_mark::isCopyRole(copy.mark.role))) {
        refuse(QStringLiteral("it carries no mark of a copy that reads whole"));
        continue;
      }
      const save_mark::Naming naming = copy.mark.naming(photoPath, photoFd);
      copy.identity = naming == save_mark::Naming::kIdentity;
      // A copy of an earlier version names the photo's place, as it always did.
      const bool earlier = naming == save_mark::Naming::kPlace && !copy.mark.path.isEmpty();
      if (!copy.identity && !earlier && !pointsAt(copy.mark, photoPath, photo, copy.path)) {
        if (!ahead) refuse(QStringLiteral("it was made for another file"));
        continue;
      }
      if (ahead) {
        if (holdsDigest(copy.fd.get(), copy.mark.newSize, copy.mark.newDigest))
          found.aheads.push_back(std::move(copy));
        continue;
      }
      if (!holdsDigest(copy.fd.get(), copy.mark.oldSize, copy.mark.oldDigest)) {
        refuse(QStringLiteral("it does not hold the contents its mark names"));
        continue;
      }
      if (!copy.identity && !earlier)
        byBytes.emplace_back(found.copies.size(), ownName ? copy.path : QByteArray());
      found.copies.push_back(std::move(copy));
    }
  }
  for (Proved& copy : found.copies) findFresh(&found, &copy);
  // Only the photo's bytes prove a copy that does not name it its own.
  std::vector<bool> refused(found.copies.size(), false);
  for (const auto& [index, path] : byBytes) {
    Proved& copy = found.copies[index];
    copy.state = stateOf(photoFd, copy.fd.get(), copy.mark, found.freshOf(copy));
    if (copy.state != ZoInterruptedSave::State::kChanged) continue;
    refused[index] = true;
    if (leftAlone && !path.isEmpty())
      leftAlone->append(leftAs(path, QStringLiteral(
                                         "nothing proves it was made for this file: the file "
                                         "holds neither the contents it keeps nor those its save "
                                         "wrote, nor what that save leaves cut short")));
  }
  std::vector<Proved> kept;
  std::vector<int> newIndex(found.copies.size(), -1);
  for (size_t i = 0; i < found.copies.size(); ++i) {
    if (refused[i]) continue;
    newIndex[i] = int(kept.size());
    kept.push_back(std::move(found.copies[i]));
  }
  // A copy refused gives its bytes to no one: another's file proves nothing of this photo.
  for (Proved& copy : kept) {
    if (copy.fresh >= 0 && !copy.freshAhead) copy.fresh = newIndex[size_t(copy.fresh)];
  }
  found.copies = std::move(kept);
  return found;
}

ZoInterruptedSave::Origin originOf(Role role)
{
  switch (role) {
    case Role::kDisplaced:
      return ZoInterruptedSave::Origin::kPutBack;
    case Role::kHalfWritten:
      return ZoInterruptedSave::Origin::kHalfWritten;
    case Role::kKept:
      return ZoInterruptedSave::Origin::kKept;
    case Role::kEarlier:
      return ZoInterruptedSave::Origin::kEarlier;
    default:
      return ZoInterruptedSave::Origin::kSave;
  }
}

// Whether the copy at `displacedPath`, proved the photo's own and holding what the photo held
// when `contents` (of SHA-256 digest `digest`) were put back into it, proves the photo (`now`)
// to be what that putting back left when it was cut short.
bool isPutBackCutShort(const QByteArray& displacedPath, const QByteArray& photoPath, int photoFd,
                       const QByteArray& now, const QByteArray& contents, const QByteArray& digest)
{
  QByteArray folderPath;
  QByteArray name;
  splitPath(displacedPath, &folderPath, &name);
  const Descriptor folder = file_io::openFolder(folderPath);
  if (!folder.valid()) return false;
  struct stat st {};
  QString whyNot;
  const Descriptor fd = save_mark::openOwn(folder.get(), name, false, &st, &whyNot);
  SaveMark mark;
  QByteArray held;
  struct stat photo {};
  return fd.valid() && save_mark::readMark(fd.get(), &mark) &&
         (mark.role == Role::kDisplaced || mark.role == Role::kHalfWritten) &&
         ::fstat(photoFd, &photo) == 0 &&
         (mark.names(photoPath, photoFd) || pointsAt(mark, photoPath, photo, displacedPath)) &&
         mark.newDigest == digest && mark.newSize == contents.size() &&
         readProved(fd.get(), mark.oldSize, mark.oldDigest, &held) &&
         save_mark::isCutShort(now, held, contents);
}

}  // namespace

QList<ZoInterruptedSave> zoFindInterruptedSaves(const QString& path, QStringList* leftAlone)
{
  return zoFindInterruptedSaves(QFile::encodeName(path), leftAlone);
}

QList<ZoInterruptedSave> zoFindInterruptedSaves(const QByteArray& path, QStringList* leftAlone)
{
  using State = ZoInterruptedSave::State;
  using Origin = ZoInterruptedSave::Origin;
  QList<ZoInterruptedSave> found;
  Photo photo;
  if (!photo.open(path, O_RDONLY)) return found;
  const ProvedFiles files = provedCopies(photo.path, photo.fd.get(), false, leftAlone);
  const std::vector<Proved>& copies = files.copies;
  for (const Proved& copy : copies) {
    ZoInterruptedSave save;
    save.copyPath = zoPathText(copy.path);
    save.copyFile = copy.path;
    save.state = copy.state ? *copy.state
                            : stateOf(photo.fd.get(), copy.fd.get(), copy.mark, files.freshOf(copy));
    if (copy.fresh >= 0) {
      const Proved& fresh = (copy.freshAhead ? files.aheads : copies)[size_t(copy.fresh)];
      save.newContentsFile = fresh.path;
      save.newContentsDevice = std::uint64_t(fresh.st.st_dev);
      save.newContentsInode = std::uint64_t(fresh.st.st_ino);
      save.newContentsAhead = copy.freshAhead;
    }
    save.origin = originOf(copy.mark.role);
    save.identityProven = copy.identity;
    save.ask = save.origin == Origin::kSave || save.origin == Origin::kPutBack ||
               save.origin == Origin::kEarlier;
    save.copyDevice = std::uint64_t(copy.st.st_dev);
    save.copyInode = std::uint64_t(copy.st.st_ino);
    save.copyModifiedNs = nanoseconds(copy.st.st_mtim);
    found.append(save);
  }
  // A put back cut short: the copy of what the photo held proves the photo part written with
  // the contents of the copy being put back, which is offered again (and the other is not).
  for (qsizetype i = 0; i < found.size(); ++i) {
    const bool displaced =
        found[i].origin == Origin::kPutBack || found[i].origin == Origin::kHalfWritten;
    if (!displaced || found[i].state != State::kIncomplete) continue;
    for (qsizetype j = 0; j < found.size(); ++j) {
      const SaveMark& put = copies[size_t(j)].mark;
      if (j == i || !found[j].ask || found[j].origin == Origin::kEarlier ||
          put.oldDigest != copies[size_t(i)].mark.newDigest ||
          put.oldSize != copies[size_t(i)].mark.newSize)
        continue;
      found[j].state = State::kIncomplete;
      found[j].putBackCutShort = found[i].copyFile;
      found[i].ask = false;
      break;
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ZoInterruptedSave& a, const ZoInterruptedSave& b) {
                     return a.copyModifiedNs > b.copyModifiedNs;
                   });
  return found;
}

bool zoRestoreInterruptedSave(const QString& path, const ZoInterruptedSave& found, QString* error,
                              ZoPutBack* done)
{
  return zoRestoreInterruptedSave(QFile::encodeName(path), found, error, done);
}

bool zoRestoreInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                              QString* error, ZoPutBack* done)
{
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  if (!copy.valid())
    return fail(QStringLiteral("the copy %1 is no longer there as it was found, or a save of "
                               "the file is using it now. The file is unchanged.")
                    .arg(found.copyPath));
  Photo photo;
  errno = 0;
  if (!photo.open(path, O_RDWR | O_NOFOLLOW)) {
    if (photo.fd.valid() && photo.st.st_mode != 0)
      return fail(QStringLiteral("the file is not a regular file but %1. It is unchanged, and "
                                 "the copy %2 stays.")
                      .arg(file_io::kindOf(photo.st.st_mode), found.copyPath));
    return fail(QStringLiteral("the file cannot be opened for writing (%1). It is unchanged, "
                               "and the copy %2 stays.")
                    .arg(causeText(errno ? errno : ENOENT), found.copyPath));
  }
  // Never while a save writes the file: one writer of a file at a time.
  if (const int locked = file_io::lockForWriting(photo.fd.get(), gZoSaveLockPatienceMs))
    return fail((locked == EWOULDBLOCK
                     ? QStringLiteral("another save of the file is still writing it.")
                     : QStringLiteral("cannot lock the file (%1).").arg(causeText(locked))) +
                QStringLiteral(" It is unchanged, and the copy %1 stays.").arg(found.copyPath));
  if (::fstat(photo.fd.get(), &photo.st) != 0)
    return fail(QStringLiteral("cannot examine the file (%1). It is unchanged, and the copy %2 "
                               "stays.")
                    .arg(causeText(errno), found.copyPath));
  SaveMark mark;
  if (!save_mark::readMark(copy.get(), &mark) || !save_mark::isCopyRole(mark.role) ||
      mark.role == Role::kKept || mark.role == Role::kEarlier)
    return fail(QStringLiteral("the copy %1 is no longer marked as a copy of this file. The "
                               "file is unchanged.")
                    .arg(found.copyPath));
  const QByteArray copyFile = copyFileOf(found);
  const save_mark::Naming naming = mark.naming(photo.path, photo.fd.get());
  const bool identity = naming == save_mark::Naming::kIdentity ||
                        (naming == save_mark::Naming::kPlace && !mark.path.isEmpty());
  // The file itself has changed since the copy was found (replaced, or another card in its
  // place): the copy stays for the file it was made for.
  const QString photoChanged =
      QStringLiteral("the file is no longer the one the copy %1 was found for: it has been "
                     "replaced or changed since, and nothing proves that copy was made for it "
                     "now; the copy stays. The file is unchanged.")
          .arg(found.copyPath);
  if (!identity && !pointsAt(mark, photo.path, photo.st, copyFile)) return fail(photoChanged);
  QByteArray contents;
  QByteArray now;
  SaveMark keptMark;
  try {
    if (!file_io::readWhole(copy.get(), &contents))
      return fail(QStringLiteral("cannot read the copy %1 (%2). The file is unchanged.")
                      .arg(found.copyPath, causeText(errno)));
    if (file_io::digestOf(contents) != mark.oldDigest || contents.size() != mark.oldSize)
      return fail(QStringLiteral("the copy %1 does not hold the contents it was made with. The "
                                 "file is unchanged.")
                      .arg(found.copyPath));
    if (!file_io::readWhole(photo.fd.get(), &now))
      return fail(QStringLiteral("cannot read the file (%1). It is unchanged, and the copy %2 "
                                 "stays.")
                      .arg(causeText(errno), found.copyPath));
    // What the photo holds is of use to no one when it is only what a write of its own left
    // cut short, checked byte for byte: a save's (against this copy and the new contents of its
    // write) or a put back's (against the other copy and this one).
    QByteArray fresh;
    const bool halfWritten =
        (readNewContents(found, mark, &fresh) && save_mark::isCutShort(now, contents, fresh)) ||
        (!found.putBackCutShort.isEmpty() &&
         isPutBackCutShort(found.putBackCutShort, photo.path, photo.fd.get(), now, contents,
                           mark.oldDigest));
    // Without the photo's identity only its bytes prove the copy its own, as when it was found.
    if (!identity && !halfWritten && now != contents &&
        (now.size() != mark.newSize || file_io::digestOf(now) != mark.newDigest))
      return fail(photoChanged);
    keptMark = save_mark::makeMark(halfWritten ? Role::kHalfWritten : Role::kDisplaced, photo.path,
                                   photo.fd.get(), now.size(), file_io::digestOf(now), contents);
  } catch (const std::bad_alloc&) {
    return fail(QStringLiteral("not enough memory to read the copy %1. The file is unchanged.")
                    .arg(found.copyPath));
  }

  // What the file holds now is kept first, so that putting back can be undone.
  kept_copy::KeptCopy kept;
  Descriptor photoFolder;  // where `kept` may lie: open while it may be removed
  if (now != contents) {
    QByteArray photoFolderPath;
    QByteArray photoBase;
    splitPath(photo.path, &photoFolderPath, &photoBase);
    photoFolder = file_io::openFolder(photoFolderPath);
    int failure = errno;
    if (!photoFolder.valid() ||
        !kept_copy::keep(now, keptMark, photoFolder.get(), photoFolderPath,
                         photoBase, &kept, &failure))
      return fail(QStringLiteral("cannot keep a copy of what the file holds now (%1). It is "
                                 "unchanged, and the copy %2 stays.")
                      .arg(causeText(failure), found.copyPath));
    // The file names both copies while it is written, the one it then keeps after.
    const int fd = photo.fd.get();
    const bool named = save_mark::nameCopies(fd, {kept.path, copyFile}) == 0;
    // The room first, so that a full disk stops before the file changes.
    if (contents.size() > photo.st.st_size && !file_io::allocate(fd, contents.size()) &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      const int cause = errno;
      (void)!::ftruncate(fd, photo.st.st_size);
      const QString keptStays = kept.remove() == 0 ? QString()
                                                   : QStringLiteral(" A copy of it stays in %1.")
                                                         .arg(zoPathText(kept.path));
      return fail(QStringLiteral("cannot write the file (%1). It is unchanged, and the copy %2 "
                                 "stays.")
                      .arg(causeText(cause), found.copyPath) +
                  keptStays);
    }
    if (!file_io::writeAt(fd, contents.constData(), contents.size(), 0,
                          file_io::Seam::PuttingBack) ||
        !file_io::truncate(fd, contents.size()) || !file_io::syncData(fd) ||
        !file_io::holds(fd, contents))
      return fail(QStringLiteral("cannot write the file (%1): it may be incomplete. What it held "
                                 "is kept in %2, and the copy %3 stays, with the contents to put "
                                 "back.")
                      .arg(causeText(errno), zoPathText(kept.path), found.copyPath));
    if (named) save_mark::nameCopies(fd, {kept.path});
  }

  // Half-written contents were kept only to prove a put back cut short: once the photo holds
  // the copy's contents on the disk they are of use to no one. They go before the copy put
  // back, so that a process stopped in between leaves nothing the next open asks about.
  ZoPutBack result;
  result.keptHalfWritten = !kept.path.isEmpty() && keptMark.role == Role::kHalfWritten;
  if (result.keptHalfWritten && kept.remove() == 0) kept.path.clear();
  result.keptPath = kept.path.isEmpty() ? QString() : zoPathText(kept.path);
  struct stat copied {};
  result.copyStays = ::fstat(copy.get(), &copied) != 0
                         ? causeText(errno)
                         : removalFailure(folder.get(), name, copied);
  if (result.copyStays.isEmpty() && !file_io::syncFolder(folder.get()))
    result.copyStays = QStringLiteral("its removal is not on the disk: %1").arg(causeText(errno));
  if (result.copyStays.isEmpty()) dropAheadOf(found, mark);
  if (done) *done = result;
  return true;
}

bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error)
{
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  SaveMark mark;
  const bool marked = copy.valid() && save_mark::readMark(copy.get(), &mark);
  const int failure =
      copy.valid() ? file_io::removeIfStillNames(folder.get(), name, copy.get()) : ENOENT;
  if (failure == ENOENT || failure == ESTALE)
    return fail(QStringLiteral("the copy %1 is no longer there as it was found.")
                    .arg(found.copyPath));
  if (failure != 0)
    return fail(
        QStringLiteral("cannot remove the copy %1 (%2).").arg(found.copyPath, causeText(failure)));
  if (marked) dropAheadOf(found, mark);
  if (!file_io::syncFolder(folder.get()))
    return fail(QStringLiteral("the copy %1 was removed, but the removal is not on the disk (%2).")
                    .arg(found.copyPath, causeText(errno)));
  return true;
}

namespace {

// The visible name of the `n`th copy kept of the photo `base`: "p (earlier contents).tif",
// "p (earlier contents 2).tif", ..., the photo's extension kept so that it opens as a photo.
QByteArray keptName(const QByteArray& base, int n)
{
  const qsizetype dot = base.lastIndexOf('.');
  const QByteArray stem = dot > 0 ? base.left(dot) : base;
  const QByteArray extension = dot > 0 ? base.mid(dot) : QByteArray();
  const QByteArray words = n == 1 ? QByteArray(" (earlier contents)")
                                  : " (earlier contents " + QByteArray::number(n) + ")";
  // Within the system's limit of 255 bytes a name, the stem cut where it must be.
  return stem.left(255 - words.size() - extension.size()) + words + extension;
}

// Gives the file `name` of `folder` (open as `fd`) the first visible name for `base` that no
// file has: 0, or the errno value that kept it.
int renameVisible(int folder, const QByteArray& name, int fd, const QByteArray& base,
                  QByteArray* given)
{
  for (int n = 1; n <= 100; ++n) {
    const QByteArray to = keptName(base, n);
    if (::renameat2(folder, name.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) {
      *given = to;
      return 0;
    }
    if (errno == EEXIST) continue;
    if (!file_io::unsupported(errno)) return errno;
    // A file system without that flag: a second name, then the first removed.
    if (::linkat(folder, name.constData(), folder, to.constData(), 0) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    file_io::removeIfStillNames(folder, name, fd);
    *given = to;
    return 0;
  }
  return EEXIST;
}

}  // namespace

bool zoKeepInterruptedSave(const QString& path, const ZoInterruptedSave& found, QString* error,
                           QString* keptAs)
{
  return zoKeepInterruptedSave(QFile::encodeName(path), found, error, keptAs);
}

bool zoKeepInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found, QString* error,
                           QString* keptAs)
{
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  SaveMark mark;
  if (!copy.valid() || !save_mark::readMark(copy.get(), &mark) || !save_mark::isCopyRole(mark.role))
    return fail(
        QStringLiteral("the copy %1 is no longer there as it was found.").arg(found.copyPath));
  Photo photo;
  if (!photo.open(path, O_RDONLY))
    return fail(QStringLiteral("the photo cannot be opened (%1); the copy %2 stays as it is.")
                    .arg(causeText(errno ? errno : ENOENT), found.copyPath));
  QByteArray photoFolderPath;
  QByteArray base;
  splitPath(photo.path, &photoFolderPath, &base);
  QByteArray copyFolderPath;
  QByteArray unused;
  splitPath(copyFileOf(found), &copyFolderPath, &unused);
  const Descriptor photoFolder = file_io::openFolder(photoFolderPath);
  struct stat here {};
  struct stat there {};
  const bool sameFolder = photoFolder.valid() && ::fstat(photoFolder.get(), &here) == 0 &&
                          ::fstat(folder.get(), &there) == 0 && file_io::sameFile(here, there);
  QByteArray given;
  QByteArray givenFolder;
  int failure = ENOENT;
  if (sameFolder) {
    failure = renameVisible(folder.get(), name, copy.get(), base, &given);
    givenFolder = copyFolderPath;
  } else if (photoFolder.valid()) {
    // Beside the photo, where the user looks for it: a new file with the copy's contents; the
    // copy goes once that file has its name on the disk.
    try {
      QByteArray contents;
      file_io::TemporaryFile temp(photoFolder.get(), base);
      failure = temp.create();
      if (failure == 0 && !(file_io::readWhole(copy.get(), &contents) &&
                            file_io::digestOf(contents) == mark.oldDigest &&
                            file_io::fill(temp.fd(), contents) && file_io::syncAll(temp.fd())))
        failure = errno ? errno : EIO;
      if (failure == 0) {
        int n = 0;
        failure = temp.nameAs([&] { return keptName(base, ++n); }, &given);
      }
      if (failure == 0) {
        givenFolder = photoFolderPath;
        file_io::syncFolder(photoFolder.get());
        file_io::removeIfStillNames(folder.get(), name, copy.get());
      }
    } catch (const std::bad_alloc&) {
      failure = ENOMEM;
    }
  }
  if (failure != 0 && !sameFolder) {
    // The photo's folder takes no file: a visible name where the copy lies.
    failure = renameVisible(folder.get(), name, copy.get(), base, &given);
    givenFolder = copyFolderPath;
  }
  if (failure != 0)
    return fail(QStringLiteral("the copy %1 cannot be given a name of its own (%2); it stays "
                               "as it is and is offered again when the photo is next opened.")
                    .arg(found.copyPath, causeText(failure)));
  // No longer a save's copy: the user's own file, which nothing here looks at again.
  if (givenFolder == copyFolderPath) save_mark::removeMark(copy.get());
  dropAheadOf(found, mark);
  file_io::syncFolder(folder.get());
  if (keptAs) *keptAs = zoPathText(givenFolder + "/" + given);
  return true;
}

QStringList zoSettleEarlierCopies(const QByteArray& filePath, int before, int after)
{
  QStringList told;
  ProvedFiles files = provedCopies(filePath, before, true, nullptr);
  for (Proved& copy : files.copies) {
    if (copy.mark.role == Role::kHalfWritten) continue;  // the save's start removed those
    // Only a copy made for this very file becomes its earlier version: one its bytes alone
    // point at may be another file's (the same photo copied to a second card), and stays.
    const bool earlier = copy.mark.naming(filePath, before) == save_mark::Naming::kPlace &&
                         !copy.mark.path.isEmpty();
    if (!copy.identity && !earlier) continue;
    SaveMark mark = save_mark::makeReplacementMark(filePath, after, copy.mark.oldSize,
                                                   copy.mark.oldDigest, copy.mark.newSize,
                                                   copy.mark.newDigest);
    mark.role = copy.mark.role == Role::kKept ? Role::kKept : Role::kEarlier;
    if (const int failure = save_mark::writeMark(copy.fd.get(), mark)) {
      told.append(QStringLiteral("%1 could not be marked as an earlier version of the file "
                                 "(%2).")
                      .arg(zoPathText(copy.path), causeText(failure)));
      continue;
    }
    file_io::syncAll(copy.fd.get());
  }
  // The write-ahead files of saves made for this very file prove nothing once it has been
  // saved completely since.
  for (const Proved& ahead : files.aheads) {
    if (!ahead.identity) continue;
    QByteArray folderPath;
    QByteArray name;
    splitPath(ahead.path, &folderPath, &name);
    const Descriptor folder = file_io::openFolder(folderPath);
    if (folder.valid() && file_io::removeIfStillNames(folder.get(), name, ahead.fd.get()) == 0)
      save_mark::removeMark(ahead.fd.get());
  }
  return told;
}

namespace {

// Whether the photo (open as `fileFd`) is what putting a copy back over the half-written
// contents `copy` holds left when it was cut short, checked byte for byte against those
// contents and the copy that was being put back (found in `files`): the copy then still proves
// it.
bool provesPutBackCutShort(int fileFd, const ProvedFiles& files, const Proved& copy)
{
  const int fresh = files.freshOf(copy);
  if (fresh < 0) return false;
  try {
    QByteArray now;
    QByteArray held;
    QByteArray putBack;
    return file_io::readWhole(fileFd, &now) &&
           readProved(copy.fd.get(), copy.mark.oldSize, copy.mark.oldDigest, &held) &&
           readProved(fresh, copy.mark.newSize, copy.mark.newDigest, &putBack) &&
           save_mark::isCutShort(now, held, putBack);
  } catch (const std::bad_alloc&) {
    return true;  // not known: it stays
  }
}

// Removes the photo's half-written copies, wherever they lie, each when its name still names
// it; a line for each in `told`. With `spareProof`, one that proves a put back cut short stays.
void removeHalfWritten(const QByteArray& filePath, int fileFd, bool spareProof, QStringList* told)
{
  const ProvedFiles files = provedCopies(filePath, fileFd, true, nullptr);
  for (const Proved& copy : files.copies) {
    if (copy.mark.role != Role::kHalfWritten) continue;
    if (spareProof && provesPutBackCutShort(fileFd, files, copy)) continue;
    QByteArray folderPath;
    QByteArray name;
    splitPath(copy.path, &folderPath, &name);
    const Descriptor folder = file_io::openFolder(folderPath);
    const QString cause = folder.valid() ? removalFailure(folder.get(), name, copy.st)
                                         : causeText(errno);
    const QString what = QStringLiteral(
        "what the file held when a copy was put back into it, only what an interrupted write "
        "had left");
    if (!cause.isEmpty()) {
      told->append(QStringLiteral("%1, %2, could not be removed (%3).")
                       .arg(zoPathText(copy.path), what, cause));
      continue;
    }
    file_io::syncFolder(folder.get());
    told->append(QStringLiteral("%1, %2, was removed.").arg(zoPathText(copy.path), what));
  }
}

// The leftovers of killed saves beside the file and its half-written copies; with `saving`, also
// those that prove a put back cut short.
QStringList settle(int folder, const QByteArray& base, const QByteArray& filePath, int fileFd,
                   bool saving)
{
  QStringList told;
  struct stat photo {};
  if (::fstat(fileFd, &photo) != 0) return told;
  QByteArray folderPath;
  QByteArray fileName;
  splitPath(filePath, &folderPath, &fileName);
  // A save killed after its swap left its mark on the file, naming the old file it replaced.
  SaveMark own;
  const bool replaced = save_mark::readMark(fileFd, &own) && own.role == Role::kReplacement &&
                        own.pathDigest == file_io::digestOf(filePath);
  const bool whole = replaced && holdsDigest(fileFd, own.newSize, own.newDigest);
  bool keepOwnMark = false;
  bool removed = false;
  for (const QByteArray& name : file_io::namesIn(folder)) {
    if (!file_io::isTemporaryNameOf(name, base)) continue;
    const QByteArray path = folderPath + "/" + name;
    struct stat st {};
    QString whyNot;
    const Descriptor fd = save_mark::openOwn(folder, name, true, &st, &whyNot);
    if (!fd.valid()) {
      if (!whyNot.startsWith(QStringLiteral("in use"))) told.append(leftAs(path, whyNot));
      continue;
    }
    SaveMark mark;
    QString what;
    const bool marked = save_mark::readMark(fd.get(), &mark);
    // Where the file no longer has the inode the mark names (a card mounted again hands inode
    // numbers out anew), its place and its bytes prove it: it is as it was before that save.
    const bool namesFile =
        marked && (mark.names(filePath, fileFd) ||
                   (mark.pathDigest == file_io::digestOf(filePath) &&
                    (mark.role == Role::kPending ||
                     holdsDigest(fileFd, mark.oldSize, mark.oldDigest))));
    bool oldFile = false;
    if (namesFile && mark.role == Role::kReplacement &&
        holdsDigest(fd.get(), mark.newSize, mark.newDigest)) {
      what = QStringLiteral("the new contents of a save interrupted before they replaced the "
                            "file, which is as it was before that save");
    } else if (namesFile && mark.role == Role::kPending) {
      // A pending mark gives way to the one of a replacement before the file can take the
      // name: this one never did.
      what = QStringLiteral("the new contents of a save interrupted while they were being "
                            "written, which never replaced the file");
    } else if (replaced && whole && holdsDigest(fd.get(), own.oldSize, own.oldDigest)) {
      // The old file itself, or (its inode number given anew) a file of exactly its contents,
      // beside the file that holds exactly what replaced it.
      what = QStringLiteral("the old contents of a save interrupted after the file had been "
                            "replaced by its new contents");
      oldFile = true;
    } else {
      told.append(leftAs(path, QStringLiteral("nothing proves a save of this file made it")));
      continue;
    }
    const QString cause = removalFailure(folder, name, st);
    // A mark kept in the user's own folder goes with the file.
    if (cause.isEmpty()) save_mark::removeMark(fd.get());
    if (!cause.isEmpty()) {
      if (oldFile) keepOwnMark = true;
      told.append(QStringLiteral("%1, %2, could not be removed (%3).")
                      .arg(zoPathText(path), what, cause));
      continue;
    }
    told.append(QStringLiteral("%1, %2, was removed.").arg(zoPathText(path), what));
    removed = true;
  }
  // Each open and each save settles: the folder is synced only when a name went.
  if (removed) file_io::syncFolder(folder);
  if (replaced && !keepOwnMark && save_mark::removeMark(fileFd) == 0) file_io::syncAll(fileFd);
  // Half-written contents serve only to prove a put back cut short; a save makes them of no use
  // at all.
  removeHalfWritten(filePath, fileFd, !saving, &told);
  return told;
}

}  // namespace

QStringList zoSettleLeftoverFiles(int folder, const QByteArray& base, const QByteArray& filePath,
                                  int fileFd)
{
  return settle(folder, base, filePath, fileFd, true);
}

QStringList zoSettleLeftoverFiles(const QString& path)
{
  return zoSettleLeftoverFiles(QFile::encodeName(path));
}

QStringList zoSettleLeftoverFiles(const QByteArray& path)
{
  Photo photo;
  if (!photo.open(path, O_RDONLY)) return QStringList();
  QByteArray folderPath;
  QByteArray base;
  splitPath(photo.path, &folderPath, &base);
  const Descriptor folder = file_io::openFolder(folderPath);
  if (!folder.valid()) return QStringList();
  const QStringList told = settle(folder.get(), base, photo.path, photo.fd.get(), false);
  save_mark::collectKeptMarks();
  return told;
}
