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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "file_io.h"
#include "file_replace.h"
#include "kept_copy.h"
#include "lock_holder.h"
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

bool isFound(const struct stat& st, const ZoInterruptedSave& found)
{
  return std::uint64_t(st.st_dev) == found.copyDevice &&
         std::uint64_t(st.st_ino) == found.copyInode;
}

// The found copy's path as the system's bytes (its words where it was found without them).
QByteArray copyFileOf(const ZoInterruptedSave& found)
{
  return found.copyFile.isEmpty() ? QFile::encodeName(found.copyPath) : found.copyFile;
}

// The copy `found` opened again, locked against saves, when it is still that very file and
// still this user's alone; invalid otherwise. `folder` and `name` receive where it lies.
Descriptor reopenFound(const ZoInterruptedSave& found, Descriptor* folder, QByteArray* name)
{
  QByteArray folderPath;
  splitPath(copyFileOf(found), &folderPath, name);
  *folder = file_io::openFolder(folderPath);
  if (!folder->valid()) return Descriptor();
  struct stat st {};
  QString whyNot;
  Descriptor copy = save_mark::openOwn(folder->get(), *name, true, &st, &whyNot);
  return copy.valid() && isFound(st, found) ? std::move(copy) : Descriptor();
}

bool holdsDigest(int fd, qint64 size, const QByteArray& digest)
{
  QByteArray got;
  qint64 gotSize = 0;
  return file_io::digestOfFile(fd, &got, &gotSize) && gotSize == size && got == digest;
}

// Whether the open file `part` holds, byte for byte, the first bytes of the open file `whole`
// (all of them when `entire`): read and compared block by block, never assumed from sizes or
// names.
bool holdsStartOf(int part, int whole, bool entire)
{
  struct stat a {};
  struct stat b {};
  if (::fstat(part, &a) != 0 || ::fstat(whole, &b) != 0 || a.st_size > b.st_size ||
      (entire && a.st_size != b.st_size))
    return false;
  std::vector<char> mine(size_t(file_io::kBlock));
  std::vector<char> theirs(size_t(file_io::kBlock));
  for (qint64 at = 0; at < qint64(a.st_size);) {
    const size_t want = size_t(std::min<qint64>(file_io::kBlock, qint64(a.st_size) - at));
    const ssize_t got = ::pread(part, mine.data(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    qint64 read = 0;
    while (read < got) {
      const ssize_t more =
          ::pread(whole, theirs.data() + read, size_t(got - read), off_t(at + read));
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      read += more;
    }
    if (std::memcmp(mine.data(), theirs.data(), size_t(got)) != 0) return false;
    at += got;
  }
  return true;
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

// What the photo holds against the proved copy `copy` (marked `mark`).
ZoInterruptedSave::State stateOf(int photo, int copy, const SaveMark& mark)
{
  using State = ZoInterruptedSave::State;
  QByteArray photoDigest;
  qint64 photoSize = 0;
  if (!file_io::digestOfFile(photo, &photoDigest, &photoSize)) return State::kChanged;
  if (photoDigest == mark.oldDigest && photoSize == mark.oldSize) return State::kUnchanged;
  if (photoDigest == mark.newDigest && photoSize == mark.newSize) return State::kCompleted;
  try {
    QByteArray now;
    QByteArray old;
    if (file_io::readWhole(photo, &now) && file_io::readWhole(copy, &old) &&
        save_mark::isCutShort(now, old, mark))
      return State::kIncomplete;
  } catch (const std::bad_alloc&) {
  }
  return State::kChanged;
}

// Whether `name` is a copy's name made for some file's name (the name only tells where to look).
bool isAnyCopyName(const QByteArray& name)
{
  // ".<name>.quarnpellix4-backup-XXXXXXXXXX": all but the name as long as for an empty one.
  static const qsizetype fixed = file_io::copyName(QByteArray(), file_io::randomTag()).size();
  if (name.size() > fixed && name.startsWith('.') &&
      file_io::isCopyNameOf(name, name.mid(1, name.size() - fixed)))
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
  return copyFolder == photoFolder && file_io::isCopyNameOf(name, base);
}

// A file of a copy's name that its mark proves a copy of the photo, open.
struct Proved {
  QByteArray path;
  Descriptor fd;
  struct stat st {};
  SaveMark mark;
  bool identity = false;  // the mark names the photo by its identity
  // What the photo holds against it, where that was needed to prove it the photo's.
  std::optional<ZoInterruptedSave::State> state;
};

// The copies of the photo at `photoPath` (as loaded), open as `photoFd`: every file of a copy's
// name beside it, in the cache and temporary folders and where the photo itself names its
// copies, whatever name it was made for, that is the user's own, carries a mark of a copy and
// holds the contents its mark says, where the mark names the photo by its identity, or points
// at it and the photo's bytes prove it (the photo holds the copy's contents, those that save
// wrote, or what that write leaves cut short); opened (locked against saves when `exclusive`);
// only those of role `only` when given (the others' contents are not read). Files of a copy's
// name made for the photo's own name, and those the photo names, that are not proved are named
// in `leftAlone` (when given); a save running now is no one's leftover to mention.
std::vector<Proved> provedCopies(const QByteArray& photoPath, int photoFd, bool exclusive,
                                 QStringList* leftAlone, std::optional<Role> only = {})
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
      if (!file_io::isCopyNameOf(name, base) && !isAnyCopyName(name)) continue;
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

  std::vector<Proved> proved;
  for (const auto& [placePath, names] : lookIn) {
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    for (const QByteArray& name : names) {
      Proved copy;
      copy.path = placePath + "/" + name;
      const bool ownName = file_io::isCopyNameOf(name, base) || named.contains(copy.path);
      auto refuse = [&](const QString& why) {
        if (leftAlone && ownName) leftAlone->append(leftAs(copy.path, why));
      };
      QString whyNot;
      copy.fd = save_mark::openOwn(folder.get(), name, exclusive, &copy.st, &whyNot);
      if (!copy.fd.valid()) {
        if (!whyNot.startsWith(QStringLiteral("in use"))) refuse(whyNot);
        continue;
      }
      if (!save_mark::readMark(copy.fd.get(), &copy.mark) || !save_mark::isCopyRole(copy.mark.role)) {
        refuse(QStringLiteral("it carries no mark of a copy that reads whole"));
        continue;
      }
      if (only && copy.mark.role != *only) continue;
      const save_mark::Naming naming = copy.mark.naming(photoPath, photoFd);
      copy.identity = naming == save_mark::Naming::kIdentity;
      // A copy of an earlier version names the photo's place, as it always did.
      const bool earlier = naming == save_mark::Naming::kPlace && !copy.mark.path.isEmpty();
      if (!copy.identity && !earlier && !pointsAt(copy.mark, photoPath, photo, copy.path)) {
        refuse(QStringLiteral("it was made for another file"));
        continue;
      }
      if (!holdsDigest(copy.fd.get(), copy.mark.oldSize, copy.mark.oldDigest)) {
        refuse(QStringLiteral("it does not hold the contents its mark names"));
        continue;
      }
      if (!copy.identity && !earlier) {
        copy.state = stateOf(photoFd, copy.fd.get(), copy.mark);
        if (copy.state == ZoInterruptedSave::State::kChanged) {
          refuse(QStringLiteral("nothing proves it was made for this file: the file holds "
                                "neither the contents it keeps nor those its save wrote, nor "
                                "what that save leaves cut short"));
          continue;
        }
      }
      proved.push_back(std::move(copy));
    }
  }
  return proved;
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
// when contents of `digest` and `size` were put back into it, proves the photo (`now`) to be
// what that putting back left when it was cut short.
bool isPutBackCutShort(const QByteArray& displacedPath, const QByteArray& photoPath, int photoFd,
                       const QByteArray& now, const QByteArray& digest, qint64 size)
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
         mark.newDigest == digest && mark.newSize == size &&
         file_io::readWhole(fd.get(), &held) && held.size() == mark.oldSize &&
         file_io::digestOf(held) == mark.oldDigest && save_mark::isCutShort(now, held, mark);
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
  const std::vector<Proved> copies = provedCopies(photo.path, photo.fd.get(), false, leftAlone);
  for (const Proved& copy : copies) {
    ZoInterruptedSave save;
    save.copyPath = zoPathText(copy.path);
    save.copyFile = copy.path;
    save.state = copy.state ? *copy.state : stateOf(photo.fd.get(), copy.fd.get(), copy.mark);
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
                              ZoPutBack* done, ZoLockWait* wait)
{
  return zoRestoreInterruptedSave(QFile::encodeName(path), found, error, done, wait);
}

bool zoRestoreInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                              QString* error, ZoPutBack* done, ZoLockWait* wait)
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
  ZoLockHolder holder;
  if (const int locked =
          file_io::lockForWriting(photo.fd.get(), gZoSaveLockPatienceMs, wait, &holder)) {
    const QString who = zoLockHolderWords(holder, QStringLiteral("file"));
    return fail((locked == EWOULDBLOCK
                     ? QStringLiteral("%1 is still writing it.").arg(who)
                 : locked == ECANCELED
                     ? QStringLiteral("putting the copy back stopped waiting while %1 was "
                                      "writing it.")
                           .arg(who)
                     : QStringLiteral("cannot lock the file (%1).").arg(causeText(locked))) +
                QStringLiteral(" It is unchanged, and the copy %1 stays.").arg(found.copyPath));
  }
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
    // cut short: a save's (proved by this copy's mark) or a put back's (by the other copy's).
    const bool halfWritten = save_mark::isCutShort(now, contents, mark) ||
                             (!found.putBackCutShort.isEmpty() &&
                              isPutBackCutShort(found.putBackCutShort, photo.path, photo.fd.get(),
                                                now, mark.oldDigest, mark.oldSize));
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
        ::ftruncate(fd, off_t(contents.size())) != 0 || !file_io::syncData(fd) ||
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
  const int failure =
      copy.valid() ? file_io::removeIfStillNames(folder.get(), name, copy.get()) : ENOENT;
  if (failure == ENOENT || failure == ESTALE)
    return fail(QStringLiteral("the copy %1 is no longer there as it was found.")
                    .arg(found.copyPath));
  if (failure != 0)
    return fail(
        QStringLiteral("cannot remove the copy %1 (%2).").arg(found.copyPath, causeText(failure)));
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
  bool recorded = false;  // the answer recorded on the copy, which the next open then keeps
  if (!sameFolder && photoFolder.valid()) {
    // A keeping of this copy stopped after it gave the new file its visible name: that file
    // holds the copy's contents, byte for byte; only the copy is left to remove.
    for (int n = 1; n <= 100 && given.isEmpty(); ++n) {
      const QByteArray visible = keptName(base, n);
      const Descriptor kept(::openat(photoFolder.get(), visible.constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat at {};
      if (kept.valid() && ::fstat(kept.get(), &at) == 0 && S_ISREG(at.st_mode) &&
          holdsStartOf(kept.get(), copy.get(), true))
        given = visible;
    }
    if (!given.isEmpty()) {
      file_io::removeIfStillNames(folder.get(), name, copy.get());
      file_io::syncFolder(folder.get());
      if (keptAs) *keptAs = zoPathText(photoFolderPath + "/" + given);
      return true;
    }
    // The user's answer is kept on the copy before anything is written: a keeping stopped part
    // way is finished at the next open, which finds the copy marked as kept, without asking
    // again.
    if (mark.role != Role::kKept) {
      SaveMark kept = mark;
      kept.role = Role::kKept;
      recorded = save_mark::writeMark(copy.get(), kept) == 0;
      if (recorded) file_io::syncAll(copy.get());
    }
  }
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
                               "as it is and %3 when the photo is next opened.")
                    .arg(found.copyPath, causeText(failure),
                         recorded ? QStringLiteral("is kept then")
                                  : QStringLiteral("is offered again")));
  // No longer a save's copy: the user's own file, which nothing here looks at again.
  if (givenFolder == copyFolderPath) save_mark::removeMark(copy.get());
  file_io::syncFolder(folder.get());
  if (keptAs) *keptAs = zoPathText(givenFolder + "/" + given);
  return true;
}

QStringList zoSettleEarlierCopies(const QByteArray& filePath, int before, int after)
{
  QStringList told;
  for (Proved& copy : provedCopies(filePath, before, true, nullptr)) {
    if (copy.mark.role == Role::kHalfWritten) continue;  // the save's start removed those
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
  return told;
}

namespace {

// Whether the photo (open as `fileFd`) is what putting a copy back over the half-written
// contents `copy` holds left when it was cut short: the copy then still proves it.
bool provesPutBackCutShort(int fileFd, const Proved& copy)
{
  try {
    QByteArray now;
    QByteArray held;
    return file_io::readWhole(fileFd, &now) && file_io::readWhole(copy.fd.get(), &held) &&
           save_mark::isCutShort(now, held, copy.mark);
  } catch (const std::bad_alloc&) {
    return true;  // not known: it stays
  }
}

// Removes the photo's half-written copies, wherever they lie, each when its name still names
// it; a line for each in `told`. With `spareProof`, one that proves a put back cut short stays.
void removeHalfWritten(const QByteArray& filePath, int fileFd, bool spareProof, QStringList* told)
{
  for (const Proved& copy : provedCopies(filePath, fileFd, true, nullptr, Role::kHalfWritten)) {
    if (spareProof && provesPutBackCutShort(fileFd, copy)) continue;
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

// Why removing the unmarked file `fd` of a save's name, beside the photo (open as `photoFd`, at
// `photoPath`, named `base` in the open `folder`), loses nothing, in words; empty when it would.
// Every byte it holds must be elsewhere, compared in full: it is empty (a save or a keeping
// stopped before its first byte); it holds exactly what the photo holds, or its first part,
// byte for byte (a copy of the photo whose mark was not yet set, or that was still being
// written); or, `temporary`, it holds a copy kept for the user, whole or its first part, that a
// keeping stopped before it gave that file its visible name, while the copy itself is still
// there, proved the photo's by its mark, or the visible copy the keeping named holds it.
QString losesNothing(int fd, bool temporary, int folder, const QByteArray& base,
                     const QByteArray& photoPath, int photoFd)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0) return QString();
  if (st.st_size == 0) return QStringLiteral("an empty file an interrupted save left");
  if (holdsStartOf(fd, photoFd, true))
    return QStringLiteral("a file an interrupted save left holding exactly what the file holds");
  // A copy of the file stopped while it was written: what it holds, the file holds too.
  if (holdsStartOf(fd, photoFd, false))
    return QStringLiteral(
        "a file an interrupted save left holding the first part of what the "
        "file holds");
  if (!temporary) return QString();
  const QString what =
      QStringLiteral("what an interrupted keeping of a copy was writing, which %1 holds whole");
  QByteArray folderPath;
  QByteArray unused;
  splitPath(photoPath, &folderPath, &unused);
  for (int n = 1; n <= 100; ++n) {
    const QByteArray name = keptName(base, n);
    const Descriptor kept(::openat(folder, name.constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat at {};
    if (!kept.valid() || ::fstat(kept.get(), &at) != 0 || !S_ISREG(at.st_mode)) continue;
    if (holdsStartOf(fd, kept.get(), false)) return what.arg(zoPathText(folderPath + "/" + name));
  }
  for (const Proved& copy : provedCopies(photoPath, photoFd, false, nullptr, Role::kKept)) {
    if (holdsStartOf(fd, copy.fd.get(), false)) return what.arg(zoPathText(copy.path));
  }
  return QString();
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
    const bool temporary = file_io::isTemporaryNameOf(name, base);
    // A file of a copy's hidden name beside the file is settled here only when it carries no
    // mark: a marked copy is found, proved and asked about as a copy. The visible names earlier
    // versions gave their copies ("<name>.backup-XXXXXX") are left to the user.
    if (!temporary && !(name.startsWith('.') && file_io::isCopyNameOf(name, base))) continue;
    const QByteArray path = folderPath + "/" + name;
    struct stat st {};
    QString whyNot;
    const Descriptor fd = save_mark::openOwn(folder, name, true, &st, &whyNot);
    if (!fd.valid()) {
      if (temporary && !whyNot.startsWith(QStringLiteral("in use")))
        told.append(leftAs(path, whyNot));
      continue;
    }
    SaveMark mark;
    QString what;
    const bool marked = save_mark::readMark(fd.get(), &mark);
    // A mark that does not read (damaged, or another version's) may still be another file's
    // proof: such a file is never weighed by its bytes.
    const bool unmarked = !marked && ::fgetxattr(fd.get(), save_mark::kAttribute, nullptr, 0) < 0;
    if (!temporary && !unmarked) continue;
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
    } else if (temporary && replaced && whole &&
               holdsDigest(fd.get(), own.oldSize, own.oldDigest)) {
      // The old file itself, or (its inode number given anew) a file of exactly its contents,
      // beside the file that holds exactly what replaced it.
      what = QStringLiteral("the old contents of a save interrupted after the file had been "
                            "replaced by its new contents");
      oldFile = true;
    } else if (unmarked) {
      // No mark proves it a save's: it goes only where its removal loses nothing.
      what = losesNothing(fd.get(), temporary, folder, base, filePath, fileFd);
    }
    if (what.isEmpty()) {
      if (temporary)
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
  // The file's own mark goes where it is proved that save's: on the file itself, or, kept in
  // the user's own folder by the file's place (which another card's file may answer at), where
  // the file holds exactly what that save wrote.
  const bool markOnFile = ::fgetxattr(fileFd, save_mark::kAttribute, nullptr, 0) >= 0;
  if (replaced && (whole || markOnFile) && !keepOwnMark && save_mark::removeMark(fileFd) == 0)
    file_io::syncAll(fileFd);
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
