// settled_copies.cpp - copies made earlier versions after a completed save, and the leftovers
// of killed saves removed, each where its mark proves it.
#include "settled_copies.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "file_io.h"
#include "own_folder.h"
#include "path_text.h"
#include "proved_copies.h"
#include "save_mark.h"

using file_io::causeText;
using file_io::Descriptor;
using file_io::splitPath;
using proved_copies::holdsDigest;
using proved_copies::holdsStartOf;
using proved_copies::leftAs;
using proved_copies::Proved;
using proved_copies::provedCopies;
using proved_copies::ProvedFiles;
using proved_copies::readProved;
using proved_copies::removalFailure;
using save_mark::Role;
using save_mark::SaveMark;

struct ZoEarlierCopies::Found {
  QByteArray filePath;
  int fd = -1;
  ProvedFiles files;
  std::vector<size_t> copies;  // those of files.copies to settle
};

ZoEarlierCopies::ZoEarlierCopies(const QByteArray& filePath, int fd) : found_(new Found)
{
  found_->filePath = filePath;
  found_->fd = fd;
  found_->files = provedCopies(filePath, fd, true, nullptr);
  const QByteArray pathDigest = file_io::digestOf(filePath);
  for (size_t i = 0; i < found_->files.copies.size(); ++i) {
    const Proved& copy = found_->files.copies[i];
    // Those the save's start removed, and those nothing proves the file's, stay as they are.
    if (copy.mark.role == Role::kHalfWritten || copy.placeOnly) continue;
    // Only a copy made for this very file becomes its earlier version: one its bytes alone
    // point at may be another file's (the same photo copied to a second card), and stays.
    // Where no birth time names it (a FAT card), its place does, together with the file's bytes
    // showing that save wrote into it (all of its new contents, or a write of them cut short);
    // its old contents alone prove nothing.
    const save_mark::Naming naming = copy.mark.naming(filePath, fd);
    const bool placed = naming == save_mark::Naming::kPlace || copy.mark.pathDigest == pathDigest;
    const bool earlier = naming == save_mark::Naming::kPlace && !copy.mark.path.isEmpty();
    const bool written = placed && (copy.state == ZoCopyState::kCompleted ||
                                    copy.state == ZoCopyState::kIncomplete);
    if (copy.identity || earlier || written) found_->copies.push_back(i);
  }
}

ZoEarlierCopies::~ZoEarlierCopies() = default;

QStringList ZoEarlierCopies::settle(int after, const QByteArray& bytes, QByteArray newDigest)
{
  QStringList told;
  ProvedFiles& files = found_->files;
  if (!found_->copies.empty() && newDigest.isEmpty()) newDigest = file_io::digestOf(bytes);
  for (const size_t i : found_->copies) {
    Proved& copy = files.copies[i];
    // An earlier version's mark names the file as it is now and the contents it holds, which
    // prove it this file's where no identity does.
    SaveMark mark = save_mark::makeReplacementMark(found_->filePath, after, copy.mark.oldSize,
                                                   copy.mark.oldDigest, bytes.size(), newDigest);
    mark.role = copy.mark.role == Role::kUserKept ? Role::kUserKept : Role::kEarlier;
    if (const int failure = save_mark::writeMark(copy.fd.get(), mark)) {
      told.append(QStringLiteral("%1 could not be marked as an earlier version of the file "
                                 "(%2).")
                      .arg(zoPathText(copy.path), causeText(failure)));
      continue;
    }
    file_io::syncAll(copy.fd.get());
  }
  // The write-ahead files of earlier saves of this file prove nothing once it has been saved
  // completely since.
  for (const std::vector<Proved>* aheads : {&files.aheads, &files.unfinishedAheads}) {
    for (const Proved& ahead : *aheads) {
      if (!ahead.identity && !proved_copies::madeForPlace(ahead.mark, found_->filePath, found_->fd))
        continue;
      QByteArray folderPath;
      QByteArray name;
      splitPath(ahead.path, &folderPath, &name);
      const Descriptor folder = file_io::openFolder(folderPath);
      if (folder.valid() && file_io::removeIfStillNames(folder.get(), name, ahead.fd.get()) == 0)
        save_mark::removeMark(ahead.fd.get());
    }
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
    QByteArray putBack;
    return file_io::readWhole(fileFd, &now) &&
           readProved(fresh, copy.mark.newSize, copy.mark.newDigest, &putBack) &&
           proved_copies::isPutBackCutShort(now, copy.fd.get(), copy.mark, putBack);
  } catch (const std::bad_alloc&) {
    return true;  // not known: it stays
  }
}

// Removes `file` (proved the photo's) when its name still names it, with a mark kept for it in
// the user's own folder; a line saying so, `what` it was, in `told`.
void removeProved(const Proved& file, const QString& what, QStringList* told)
{
  QByteArray folderPath;
  QByteArray name;
  splitPath(file.path, &folderPath, &name);
  const Descriptor folder = file_io::openFolder(folderPath);
  const QString cause =
      folder.valid() ? removalFailure(folder.get(), name, file.st) : causeText(errno);
  if (!cause.isEmpty()) {
    told->append(QStringLiteral("%1, %2, could not be removed (%3).")
                     .arg(zoPathText(file.path), what, cause));
    return;
  }
  save_mark::removeMark(file.fd.get());
  file_io::syncFolder(folder.get());
  told->append(QStringLiteral("%1, %2, was removed.").arg(zoPathText(file.path), what));
}

// Removes the photo's half-written copies, wherever they lie, and the write-ahead files of saves
// killed before they were complete (the photo was not yet written then: they prove nothing);
// a line for each in `told`. With `spareProof`, a half-written copy that proves a put back cut
// short stays.
void removeHalfWritten(const QByteArray& filePath, int fileFd, bool spareProof, QStringList* told)
{
  const ProvedFiles files = provedCopies(filePath, fileFd, true, nullptr);
  for (const Proved& copy : files.copies) {
    if (copy.mark.role != Role::kHalfWritten) continue;
    if (spareProof && provesPutBackCutShort(fileFd, files, copy)) continue;
    removeProved(copy,
                 QStringLiteral("what the file held when a copy was put back into it, only what "
                                "an interrupted write had left"),
                 told);
  }
  for (const Proved& ahead : files.unfinishedAheads) {
    removeProved(ahead,
                 QStringLiteral("the new contents of a save interrupted while they were being "
                                "written beside the file, which was not yet written"),
                 told);
  }
  // A write-ahead file proves only a write cut short: where the file holds all of its old
  // contents or all of its new ones, it is of use to no one.
  QByteArray digest;
  qint64 size = -1;
  for (const Proved& ahead : files.aheads) {
    // Made for this very file, or for its place where identities cannot be told: equal bytes
    // alone prove another file's (the photo renamed, another put at its old path) nothing.
    if (!ahead.identity && !proved_copies::madeForPlace(ahead.mark, filePath, fileFd)) continue;
    if (size < 0 && !file_io::digestOfFile(fileFd, &digest, &size)) return;
    const bool old = size == ahead.mark.oldSize && digest == ahead.mark.oldDigest;
    if (!old && !(size == ahead.mark.newSize && digest == ahead.mark.newDigest)) continue;
    removeProved(ahead,
                 old ? QStringLiteral("the new contents of a save interrupted before it wrote "
                                      "the file, which holds what it held before that save")
                     : QStringLiteral("the new contents of a save interrupted after it wrote "
                                      "the file, which holds them all"),
                 told);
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
  const QByteArray name = proved_copies::visibleCopyWhere(
      folder, base, [fd](int visible) { return holdsStartOf(fd, visible, false); });
  if (!name.isEmpty()) return what.arg(zoPathText(folderPath + "/" + name));
  for (const Proved& copy : provedCopies(photoPath, photoFd, false, nullptr).copies) {
    if (copy.mark.role == Role::kUserKept && holdsStartOf(fd, copy.fd.get(), false))
      return what.arg(zoPathText(copy.path));
  }
  return QString();
}

// The unmarked files of a copy's hidden name made for `base` in the cache folder, where a save
// keeps its copy when the photo's folder keeps no user attributes (a camera card): a save killed
// before the copy's mark was set leaves one there, empty or holding the photo's bytes so far. Each
// goes where its removal loses nothing (losesNothing), as one beside the file does; any other
// stays for the search for copies to name. Nothing when the cache folder is the file's own.
void settleCached(const QByteArray& base, const QByteArray& filePath, int fileFd,
                  const struct stat& folderSeen, QStringList* told)
{
  const QByteArray cachePath = own_folder::cachePath();
  QString whyNot;
  const Descriptor cache =
      cachePath.isEmpty() ? Descriptor() : own_folder::open(cachePath, false, &whyNot);
  struct stat at {};
  if (!cache.valid() || ::fstat(cache.get(), &at) != 0 ||
      (at.st_dev == folderSeen.st_dev && at.st_ino == folderSeen.st_ino))
    return;
  bool removed = false;
  for (const QByteArray& name : file_io::namesIn(cache.get())) {
    if (!name.startsWith('.') || !file_io::isCopyNameOf(name, base)) continue;
    struct stat st {};
    const Descriptor fd = save_mark::openOwn(cache.get(), name, true, &st, &whyNot);
    if (!fd.valid()) continue;
    SaveMark mark;
    if (save_mark::readMark(fd.get(), &mark) ||
        ::fgetxattr(fd.get(), save_mark::kAttribute, nullptr, 0) >= 0)
      continue;
    const QString what = losesNothing(fd.get(), false, cache.get(), base, filePath, fileFd);
    if (what.isEmpty()) continue;
    const QByteArray path = cachePath + "/" + name;
    const QString cause = removalFailure(cache.get(), name, st);
    if (!cause.isEmpty()) {
      told->append(
          QStringLiteral("%1, %2, could not be removed (%3).").arg(zoPathText(path), what, cause));
      continue;
    }
    told->append(QStringLiteral("%1, %2, was removed.").arg(zoPathText(path), what));
    removed = true;
  }
  if (removed) file_io::syncFolder(cache.get());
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
        marked &&
        (mark.names(filePath, fileFd) ||
         (mark.pathDigest == file_io::digestOf(filePath) &&
          (mark.role == Role::kPending || holdsDigest(fileFd, mark.oldSize, mark.oldDigest))));
    bool oldFile = false;
    if (namesFile && mark.role == Role::kReplacement &&
        holdsDigest(fd.get(), mark.newSize, mark.newDigest)) {
      what = QStringLiteral(
          "the new contents of a save interrupted before they replaced the "
          "file, which is as it was before that save");
    } else if (namesFile && mark.role == Role::kPending) {
      // A pending mark gives way to the one of a replacement before the file can take the
      // name: this one never did.
      what = QStringLiteral(
          "the new contents of a save interrupted while they were being "
          "written, which never replaced the file");
    } else if (temporary && replaced && whole &&
               holdsDigest(fd.get(), own.oldSize, own.oldDigest)) {
      // The old file itself, or (its inode number given anew) a file of exactly its contents,
      // beside the file that holds exactly what replaced it.
      what = QStringLiteral(
          "the old contents of a save interrupted after the file had been "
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
      told.append(
          QStringLiteral("%1, %2, could not be removed (%3).").arg(zoPathText(path), what, cause));
      continue;
    }
    told.append(QStringLiteral("%1, %2, was removed.").arg(zoPathText(path), what));
    removed = true;
  }
  // Each open and each save settles: the folder is synced only when a name went.
  if (removed) file_io::syncFolder(folder);
  struct stat folderSeen {};
  if (::fstat(folder, &folderSeen) == 0) settleCached(base, filePath, fileFd, folderSeen, &told);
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
  proved_copies::Photo photo;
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
