// interrupted_save.cpp - the copies an interrupted save left, proved the photo's (proved_copies.h),
// then found, put back, removed or kept.
#include "interrupted_save.h"

#include <QFile>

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
#include "proved_copies.h"
#include "save_mark.h"

namespace {

using file_io::Descriptor;
using save_mark::Role;
using save_mark::SaveMark;

using file_io::causeText;
using file_io::nanoseconds;
using file_io::splitPath;
using proved_copies::holdsStartOf;
using proved_copies::leftAs;
using proved_copies::Photo;
using proved_copies::pointsAt;
using proved_copies::Proved;
using proved_copies::provedCopies;
using proved_copies::ProvedFiles;
using proved_copies::readProved;
using proved_copies::removalFailure;
using proved_copies::stateOf;

// Sets `error` (when given) to `why`; false, for a call that fails.
bool failWith(QString* error, const QString& why)
{
  if (error) *error = why;
  return false;
}

// The found copy's path as the system's bytes (its words where it was found without them).
QByteArray copyFileOf(const ZoInterruptedSave& found)
{
  return found.copyFile.isEmpty() ? QFile::encodeName(found.copyPath) : found.copyFile;
}

// The file at `path` opened again (locked against saves when `exclusive`), when it is still the
// file (`device`, `inode`) found there and still this user's alone; invalid otherwise. `folder`
// and `name` receive where it lies.
Descriptor reopen(const QByteArray& path, std::uint64_t device, std::uint64_t inode, bool exclusive,
                  Descriptor* folder, QByteArray* name)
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

// Removes the copy at `path` when it is still one that kept only what a write of the photo's own
// cut short had left (Role::kHalfWritten) and names the photo, or points at it: once the photo
// holds the contents put back over it, it is of use to no one.
void dropHalfWritten(const QByteArray& path, const Photo& photo)
{
  QByteArray folderPath;
  QByteArray name;
  splitPath(path, &folderPath, &name);
  const Descriptor folder = file_io::openFolder(folderPath);
  if (!folder.valid()) return;
  struct stat st {};
  QString whyNot;
  const Descriptor fd = save_mark::openOwn(folder.get(), name, true, &st, &whyNot);
  SaveMark mark;
  if (!fd.valid() || !save_mark::readMark(fd.get(), &mark) || mark.role != Role::kHalfWritten ||
      !(mark.names(photo.path, photo.fd.get()) || pointsAt(mark, photo.path, photo.st, path)))
    return;
  if (removalFailure(folder.get(), name, st).isEmpty()) {
    save_mark::removeMark(fd.get());
    file_io::syncFolder(folder.get());
  }
}

ZoInterruptedSave::Origin originOf(Role role)
{
  switch (role) {
    case Role::kDisplaced:
      return ZoInterruptedSave::Origin::kPutBack;
    case Role::kHalfWritten:
      return ZoInterruptedSave::Origin::kHalfWritten;
    case Role::kUserKept:
      return ZoInterruptedSave::Origin::kUserKept;
    case Role::kEarlier:
      return ZoInterruptedSave::Origin::kEarlier;
    default:
      return ZoInterruptedSave::Origin::kSave;
  }
}

// Whether the copy at `displacedPath`, proved the photo's own and holding what the photo held
// when `contents` (of SHA-256 digest `digest`) were put back into it, proves the photo (`now`)
// to be what that putting back left when it was cut short.
bool provesPutBackCutShort(const QByteArray& displacedPath, const QByteArray& photoPath,
                           int photoFd, const QByteArray& now, const QByteArray& contents,
                           const QByteArray& digest)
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
  struct stat photo {};
  return fd.valid() && save_mark::readMark(fd.get(), &mark) &&
         (mark.role == Role::kDisplaced || mark.role == Role::kHalfWritten) &&
         ::fstat(photoFd, &photo) == 0 &&
         (mark.names(photoPath, photoFd) || pointsAt(mark, photoPath, photo, displacedPath)) &&
         mark.newDigest == digest && mark.newSize == contents.size() &&
         proved_copies::isPutBackCutShort(now, fd.get(), mark, contents);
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
    save.state = copy.state
                     ? *copy.state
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
    save.placeOnly = copy.placeOnly;
    // What a put back displaced that nothing proves a write cut short is asked about as such.
    if (save.placeOnly && save.origin == Origin::kHalfWritten) save.origin = Origin::kPutBack;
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

namespace {

// Opens the file at `path` for putting `found` back into it (`photo`) and takes the lock one
// writer of a file holds; false, with `error`, where it cannot.
bool openLockedPhoto(const QByteArray& path, const ZoInterruptedSave& found, ZoLockWait* wait,
                     Photo* photo, QString* error)
{
  errno = 0;
  if (!photo->open(path, O_RDWR | O_NOFOLLOW)) {
    if (photo->fd.valid() && photo->st.st_mode != 0)
      return failWith(error,
                      QStringLiteral("the file is not a regular file but %1. It is unchanged, and "
                                     "the copy %2 stays.")
                          .arg(file_io::kindOf(photo->st.st_mode), found.copyPath));
    return failWith(error,
                    QStringLiteral("the file cannot be opened for writing (%1). It is unchanged, "
                                   "and the copy %2 stays.")
                        .arg(causeText(errno ? errno : ENOENT), found.copyPath));
  }
  // Never while a save writes the file: one writer of a file at a time.
  ZoLockHolder holder;
  if (const int locked =
          file_io::lockForWriting(photo->fd.get(), gZoSaveLockPatienceMs, wait, &holder)) {
    return failWith(
        error, file_io::lockRefusal(locked, holder, QStringLiteral("putting the copy back"),
                                    QString(), QString()) +
                   QStringLiteral(" It is unchanged, and the copy %1 stays.").arg(found.copyPath));
  }
  if (::fstat(photo->fd.get(), &photo->st) != 0)
    return failWith(error,
                    QStringLiteral("cannot examine the file (%1). It is unchanged, and the copy %2 "
                                   "stays.")
                        .arg(causeText(errno), found.copyPath));
  return true;
}

// What putting a copy back writes and keeps: the copy's mark and contents, what the photo holds
// now, and the mark of the copy that keeps that.
struct PutBackPlan {
  SaveMark mark;
  QByteArray contents;
  QByteArray now;
  SaveMark keptMark;
};

// Reads the copy `found` (open as `copy`) and the locked photo, and proves the copy still the
// photo's, as when it was found; false, with `error`, where it is not or cannot be read.
bool weighPutBack(const ZoInterruptedSave& found, int copy, const Photo& photo, PutBackPlan* plan,
                  QString* error)
{
  SaveMark& mark = plan->mark;
  if (!save_mark::readMark(copy, &mark) || !save_mark::isCopyRole(mark.role) ||
      mark.role == Role::kUserKept || mark.role == Role::kEarlier)
    return failWith(error,
                    QStringLiteral("the copy %1 is no longer marked as a copy of this file. The "
                                   "file is unchanged.")
                        .arg(found.copyPath));
  const save_mark::Naming naming = mark.naming(photo.path, photo.fd.get());
  const bool identity = naming == save_mark::Naming::kIdentity ||
                        (naming == save_mark::Naming::kPlace && !mark.path.isEmpty());
  // The file itself has changed since the copy was found (replaced, or another card in its
  // place): the copy stays for the file it was made for.
  const QString photoChanged =
      QStringLiteral(
          "the file is no longer the one the copy %1 was found for: it has been "
          "replaced or changed since, and nothing proves that copy was made for it "
          "now; the copy stays. The file is unchanged.")
          .arg(found.copyPath);
  // A copy offered as one that nothing proves (the user was told so) still has to be made for
  // the photo's place.
  const bool placed =
      found.placeOnly && proved_copies::madeForPlace(mark, photo.path, photo.fd.get());
  if (!identity && !placed && !pointsAt(mark, photo.path, photo.st, copyFileOf(found)))
    return failWith(error, photoChanged);
  QByteArray& contents = plan->contents;
  QByteArray& now = plan->now;
  try {
    if (!file_io::readWhole(copy, &contents))
      return failWith(error, QStringLiteral("cannot read the copy %1 (%2). The file is unchanged.")
                                 .arg(found.copyPath, causeText(errno)));
    if (file_io::digestOf(contents) != mark.oldDigest || contents.size() != mark.oldSize)
      return failWith(error,
                      QStringLiteral("the copy %1 does not hold the contents it was made with. The "
                                     "file is unchanged.")
                          .arg(found.copyPath));
    if (!file_io::readWhole(photo.fd.get(), &now))
      return failWith(error,
                      QStringLiteral("cannot read the file (%1). It is unchanged, and the copy %2 "
                                     "stays.")
                          .arg(causeText(errno), found.copyPath));
    // What the photo holds is of use to no one when it is only what a write of its own left
    // cut short, checked byte for byte: a save's (against this copy and the new contents of its
    // write) or a put back's (against the other copy and this one).
    QByteArray fresh;
    const bool halfWritten =
        (readNewContents(found, mark, &fresh) && save_mark::isCutShort(now, contents, fresh)) ||
        (!found.putBackCutShort.isEmpty() &&
         provesPutBackCutShort(found.putBackCutShort, photo.path, photo.fd.get(), now, contents,
                               mark.oldDigest));
    // Without the photo's identity only its bytes prove the copy its own, as when it was found.
    if (!identity && !placed && !halfWritten && now != contents &&
        (now.size() != mark.newSize || file_io::digestOf(now) != mark.newDigest))
      return failWith(error, photoChanged);
    plan->keptMark =
        save_mark::makeMark(halfWritten ? Role::kHalfWritten : Role::kDisplaced, photo.path,
                            photo.fd.get(), now.size(), file_io::digestOf(now), contents);
  } catch (const std::bad_alloc&) {
    return failWith(error,
                    QStringLiteral("not enough memory to read the copy %1. The file is unchanged.")
                        .arg(found.copyPath));
  }

  return true;
}

// Keeps what the photo holds now (`kept`, lying in `photoFolder`, which stays open while it may
// be removed), then writes the copy's contents into the photo, synced and read back; false,
// with `error`, where either fails.
bool keepAndWrite(const Photo& photo, const ZoInterruptedSave& found, const PutBackPlan& plan,
                  kept_copy::KeptCopy* kept, Descriptor* photoFolder, QString* error)
{
  QByteArray photoFolderPath;
  QByteArray photoBase;
  splitPath(photo.path, &photoFolderPath, &photoBase);
  *photoFolder = file_io::openFolder(photoFolderPath);
  int failure = errno;
  if (!photoFolder->valid() || !kept_copy::keep(plan.now, plan.keptMark, photoFolder->get(),
                                                photoFolderPath, photoBase, kept, &failure))
    return failWith(error,
                    QStringLiteral("cannot keep a copy of what the file holds now (%1). It is "
                                   "unchanged, and the copy %2 stays.")
                        .arg(causeText(failure), found.copyPath));
  // The file names both copies while it is written, the one it then keeps after.
  const int fd = photo.fd.get();
  const bool named = save_mark::nameCopies(fd, {kept->path, copyFileOf(found)}) == 0;
  // The room first, so that a full disk stops before the file changes.
  if (plan.contents.size() > photo.st.st_size && !file_io::allocate(fd, plan.contents.size()) &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int cause = errno;
    (void)!::ftruncate(fd, photo.st.st_size);
    const QString keptStays =
        kept->remove() == 0
            ? QString()
            : QStringLiteral(" A copy of it stays in %1.").arg(zoPathText(kept->path));
    return failWith(error,
                    QStringLiteral("cannot write the file (%1). It is unchanged, and the copy %2 "
                                   "stays.")
                            .arg(causeText(cause), found.copyPath) +
                        keptStays);
  }
  if (!file_io::writeAt(fd, plan.contents.constData(), plan.contents.size(), 0,
                        file_io::Seam::PuttingBack) ||
      !file_io::truncate(fd, plan.contents.size()) || !file_io::syncData(fd) ||
      !file_io::holds(fd, plan.contents))
    return failWith(error,
                    QStringLiteral("cannot write the file (%1): it may be incomplete. What it held "
                                   "is kept in %2, and the copy %3 stays, with the contents to put "
                                   "back.")
                        .arg(causeText(errno), zoPathText(kept->path), found.copyPath));
  if (named) save_mark::nameCopies(fd, {kept->path});
  return true;
}

// Once the photo holds the copy's contents on the disk: what is left to tidy (the copy put back,
// `copy`, named `name` in `folder`; half-written contents; write-ahead files), and what became
// of each.
ZoPutBack tidyAfterPutBack(const ZoInterruptedSave& found, const PutBackPlan& plan, int copy,
                           int folder, const QByteArray& name, const Photo& photo,
                           kept_copy::KeptCopy* kept)
{
  // Half-written contents were kept only to prove a put back cut short: once the photo holds
  // the copy's contents on the disk they are of use to no one. They go before the copy put
  // back, so that a process stopped in between leaves nothing the next open asks about.
  ZoPutBack result;
  result.keptHalfWritten = !kept->path.isEmpty() && plan.keptMark.role == Role::kHalfWritten;
  if (result.keptHalfWritten && kept->remove() == 0) kept->path.clear();
  result.keptPath = kept->path.isEmpty() ? QString() : zoPathText(kept->path);
  struct stat copied {};
  result.copyStays =
      ::fstat(copy, &copied) != 0 ? causeText(errno) : removalFailure(folder, name, copied);
  if (result.copyStays.isEmpty() && !file_io::syncFolder(folder))
    result.copyStays = QStringLiteral("its removal is not on the disk: %1").arg(causeText(errno));
  if (result.copyStays.isEmpty()) dropAheadOf(found, plan.mark);
  // The half-written contents that proved the put back cut short prove nothing now.
  if (!found.putBackCutShort.isEmpty()) dropHalfWritten(found.putBackCutShort, photo);
  return result;
}

}  // namespace

bool zoRestoreInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found,
                              QString* error, ZoPutBack* done, ZoLockWait* wait)
{
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  if (!copy.valid())
    return failWith(error,
                    QStringLiteral("the copy %1 is no longer there as it was found, or a save of "
                                   "the file is using it now. The file is unchanged.")
                        .arg(found.copyPath));
  Photo photo;
  if (!openLockedPhoto(path, found, wait, &photo, error)) return false;
  PutBackPlan plan;
  if (!weighPutBack(found, copy.get(), photo, &plan, error)) return false;
  // What the file holds now is kept first, so that putting back can be undone.
  kept_copy::KeptCopy kept;
  Descriptor photoFolder;  // where `kept` may lie: open while it may be removed
  if (plan.now != plan.contents && !keepAndWrite(photo, found, plan, &kept, &photoFolder, error))
    return false;
  const ZoPutBack result =
      tidyAfterPutBack(found, plan, copy.get(), folder.get(), name, photo, &kept);
  if (done) *done = result;
  return true;
}

bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error)
{
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  SaveMark mark;
  const bool marked = copy.valid() && save_mark::readMark(copy.get(), &mark);
  const int failure =
      copy.valid() ? file_io::removeIfStillNames(folder.get(), name, copy.get()) : ENOENT;
  if (failure == ENOENT || failure == ESTALE)
    return failWith(
        error,
        QStringLiteral("the copy %1 is no longer there as it was found.").arg(found.copyPath));
  if (failure != 0)
    return failWith(
        error,
        QStringLiteral("cannot remove the copy %1 (%2).").arg(found.copyPath, causeText(failure)));
  if (marked) dropAheadOf(found, mark);
  if (!file_io::syncFolder(folder.get()))
    return failWith(
        error, QStringLiteral("the copy %1 was removed, but the removal is not on the disk (%2).")
                   .arg(found.copyPath, causeText(errno)));
  return true;
}

namespace {

// Gives the file `name` of `folder` (open as `fd`) the first visible name for `base` that no
// file has: 0, or the errno value that kept it.
int renameVisible(int folder, const QByteArray& name, int fd, const QByteArray& base,
                  QByteArray* given)
{
  for (int n = 1; n <= 100; ++n) {
    const QByteArray to = file_io::visibleName(base, n);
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
                           QString* visibleAs)
{
  return zoKeepInterruptedSave(QFile::encodeName(path), found, error, visibleAs);
}

bool zoKeepInterruptedSave(const QByteArray& path, const ZoInterruptedSave& found, QString* error,
                           QString* visibleAs)
{
  Descriptor folder;
  QByteArray name;
  const Descriptor copy = reopenFound(found, &folder, &name);
  SaveMark mark;
  if (!copy.valid() || !save_mark::readMark(copy.get(), &mark) || !save_mark::isCopyRole(mark.role))
    return failWith(
        error,
        QStringLiteral("the copy %1 is no longer there as it was found.").arg(found.copyPath));
  Photo photo;
  if (!photo.open(path, O_RDONLY))
    return failWith(error,
                    QStringLiteral("the photo cannot be opened (%1); the copy %2 stays as it is.")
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
    given = proved_copies::visibleCopyWhere(photoFolder.get(), base, [&](int visible) {
      return holdsStartOf(visible, copy.get(), true);
    });
    if (!given.isEmpty()) {
      file_io::removeIfStillNames(folder.get(), name, copy.get());
      dropAheadOf(found, mark);
      file_io::syncFolder(folder.get());
      if (visibleAs) *visibleAs = zoPathText(photoFolderPath + "/" + given);
      return true;
    }
    // The user's answer is kept on the copy before anything is written: a keeping stopped part
    // way is finished at the next open, which finds the copy marked as kept, without asking
    // again.
    if (mark.role != Role::kUserKept) {
      SaveMark chosen = mark;
      chosen.role = Role::kUserKept;
      recorded = save_mark::writeMark(copy.get(), chosen) == 0;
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
        failure = temp.nameAs([&] { return file_io::visibleName(base, ++n); }, &given);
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
    return failWith(error, QStringLiteral("the copy %1 cannot be given a name of its own (%2); "
                                          "it stays as it is and %3 when the photo is next "
                                          "opened.")
                               .arg(found.copyPath, causeText(failure),
                                    recorded ? QStringLiteral("is kept then")
                                             : QStringLiteral("is offered again")));
  // No longer a save's copy: the user's own file, which nothing here looks at again.
  if (givenFolder == copyFolderPath) save_mark::removeMark(copy.get());
  dropAheadOf(found, mark);
  file_io::syncFolder(folder.get());
  if (visibleAs) *visibleAs = zoPathText(givenFolder + "/" + given);
  return true;
}
