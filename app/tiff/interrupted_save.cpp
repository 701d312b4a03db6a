// interrupted_save.cpp - the copies an interrupted in-place save left, found, put back or removed.
#include "interrupted_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "file_io.h"

namespace {

using file_io::Descriptor;
using file_io::SaveMark;

QString causeText(int code)
{
  return QString::fromLocal8Bit(std::strerror(code));
}

std::int64_t nanoseconds(const timespec& time)
{
  return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The copy `name` of `folder`, opened for reading when it is a regular file (not a link) that no
// running save holds; invalid otherwise. `exclusive` takes the lock that keeps others out.
Descriptor openCopy(int folder, const QByteArray& name, bool exclusive, struct stat* st)
{
  Descriptor fd(::openat(folder, name.constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return Descriptor();
  // A save running now keeps its copy locked; a file system without locks answers otherwise.
  if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return Descriptor();
  return fd;
}

// The folder and the name of a copy's path.
void splitPath(const QString& path, QByteArray* folder, QByteArray* name)
{
  const QFileInfo info(path);
  *folder = QFile::encodeName(info.absolutePath());
  *name = QFile::encodeName(info.fileName());
}

bool isFound(const struct stat& st, const ZoInterruptedSave& found)
{
  return std::uint64_t(st.st_dev) == found.copyDevice &&
         std::uint64_t(st.st_ino) == found.copyInode;
}

}  // namespace

QList<ZoInterruptedSave> zoFindInterruptedSaves(const QString& path)
{
  QList<ZoInterruptedSave> found;
  const QString file = QFileInfo(path).canonicalFilePath();
  if (file.isEmpty()) return found;
  const QByteArray filePath = QFile::encodeName(file);
  const Descriptor photo(
      ::open(filePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat photoStat {};
  if (!photo.valid() || ::fstat(photo.get(), &photoStat) != 0 || !S_ISREG(photoStat.st_mode))
    return found;
  // The file is read only once a copy turns up.
  QByteArray photoDigest;
  qint64 photoSize = -1;

  const QFileInfo info(file);
  const QByteArray base = QFile::encodeName(info.fileName());
  // Beside the file, where its copies are named for it; then where a copy goes when the file's
  // folder may not be written, where only the mark ties a copy to the file.
  QStringList places{info.absolutePath()};
  for (const QString& place :
       {QStandardPaths::writableLocation(QStandardPaths::CacheLocation), QDir::tempPath()}) {
    const QString canonical = QFileInfo(place).canonicalFilePath();
    if (!canonical.isEmpty() && !places.contains(canonical)) places.append(canonical);
  }
  for (qsizetype i = 0; i < places.size(); ++i) {
    const bool beside = i == 0;
    const QByteArray placePath = QFile::encodeName(places[i]);
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    for (const QByteArray& name : file_io::namesIn(folder.get())) {
      if (!file_io::isCopyNameOf(name, base)) continue;
      struct stat st {};
      const Descriptor copy = openCopy(folder.get(), name, false, &st);
      if (!copy.valid()) continue;
      SaveMark mark;
      const bool marked = file_io::readMark(copy.get(), &mark);
      if (!beside &&
          !(marked && mark.path == filePath && mark.device == std::uint64_t(photoStat.st_dev) &&
            mark.inode == std::uint64_t(photoStat.st_ino)))
        continue;
      QByteArray digest;
      qint64 size = 0;
      if (!file_io::digestOfFile(copy.get(), &digest, &size)) continue;
      if (photoSize < 0 && !file_io::digestOfFile(photo.get(), &photoDigest, &photoSize))
        return QList<ZoInterruptedSave>();
      if (marked && (digest != mark.oldDigest || size != mark.oldSize)) continue;
      ZoInterruptedSave save;
      save.copyPath = QFile::decodeName(placePath + "/" + name);
      save.copyDevice = std::uint64_t(st.st_dev);
      save.copyInode = std::uint64_t(st.st_ino);
      save.copyModifiedNs = nanoseconds(st.st_mtim);
      if (digest == photoDigest && size == photoSize) {
        save.state = ZoInterruptedSave::State::kUnchanged;
      } else if (marked && mark.newDigest == photoDigest && mark.newSize == photoSize) {
        save.state = ZoInterruptedSave::State::kCompleted;
      } else {
        save.state =
            marked ? ZoInterruptedSave::State::kIncomplete : ZoInterruptedSave::State::kUndecided;
      }
      found.append(save);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ZoInterruptedSave& a, const ZoInterruptedSave& b) {
                     return a.copyModifiedNs > b.copyModifiedNs;
                   });
  return found;
}

bool zoRestoreInterruptedSave(const QString& path, const ZoInterruptedSave& found, QString* error)
{
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  QByteArray folderPath;
  QByteArray name;
  splitPath(found.copyPath, &folderPath, &name);
  const Descriptor folder = file_io::openFolder(folderPath);
  struct stat st {};
  const Descriptor copy = folder.valid() ? openCopy(folder.get(), name, true, &st) : Descriptor();
  if (!copy.valid() || !isFound(st, found))
    return fail(QStringLiteral("the copy %1 is no longer there as it was found, or a save of "
                               "the file is using it now. The file is unchanged.")
                    .arg(found.copyPath));
  QByteArray contents;
  try {
    if (!file_io::readWhole(copy.get(), &contents))
      return fail(QStringLiteral("cannot read the copy %1 (%2). The file is unchanged.")
                      .arg(found.copyPath, causeText(errno)));
  } catch (const std::bad_alloc&) {
    return fail(QStringLiteral("not enough memory to read the copy %1. The file is unchanged.")
                    .arg(found.copyPath));
  }
  SaveMark mark;
  if (file_io::readMark(copy.get(), &mark) &&
      (file_io::digestOf(contents) != mark.oldDigest || contents.size() != mark.oldSize))
    return fail(QStringLiteral("the copy %1 does not hold the contents it was made with. The "
                               "file is unchanged.")
                    .arg(found.copyPath));

  const QString file = QFileInfo(path).canonicalFilePath();
  const Descriptor photo(file.isEmpty()
                             ? -1
                             : ::open(QFile::encodeName(file).constData(),
                                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat photoStat {};
  if (!photo.valid() || ::fstat(photo.get(), &photoStat) != 0)
    return fail(QStringLiteral("the file cannot be opened for writing (%1). It is unchanged, "
                               "and the copy %2 stays.")
                    .arg(causeText(file.isEmpty() ? ENOENT : errno), found.copyPath));
  if (!S_ISREG(photoStat.st_mode))
    return fail(QStringLiteral("not a regular file. It is unchanged, and the copy %1 stays.")
                    .arg(found.copyPath));
  // The room first, so that a full disk stops before the file changes.
  if (contents.size() > photoStat.st_size &&
      ::fallocate(photo.get(), 0, 0, off_t(contents.size())) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    const int cause = errno;
    (void)!::ftruncate(photo.get(), photoStat.st_size);
    return fail(QStringLiteral("cannot write the file (%1). It is unchanged, and the copy %2 "
                               "stays.")
                    .arg(causeText(cause), found.copyPath));
  }
  if (!file_io::writeAt(photo.get(), contents.constData(), contents.size(), 0) ||
      ::ftruncate(photo.get(), off_t(contents.size())) != 0 || ::fdatasync(photo.get()) != 0 ||
      !file_io::holds(photo.get(), contents))
    return fail(QStringLiteral("cannot write the file (%1): it may be incomplete. The copy %2 "
                               "stays, with the contents to put back.")
                    .arg(causeText(errno), found.copyPath));
  struct stat named {};
  if (::fstatat(folder.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      isFound(named, found))
    ::unlinkat(folder.get(), name.constData(), 0);
  file_io::syncFolder(folder.get());
  return true;
}

bool zoDiscardInterruptedSave(const ZoInterruptedSave& found, QString* error)
{
  QByteArray folderPath;
  QByteArray name;
  splitPath(found.copyPath, &folderPath, &name);
  const Descriptor folder = file_io::openFolder(folderPath);
  struct stat st {};
  if (!folder.valid() || ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFound(st, found)) {
    if (error)
      *error =
          QStringLiteral("the copy %1 is no longer there as it was found.").arg(found.copyPath);
    return false;
  }
  if (::unlinkat(folder.get(), name.constData(), 0) != 0) {
    if (error)
      *error =
          QStringLiteral("cannot remove the copy %1 (%2).").arg(found.copyPath, causeText(errno));
    return false;
  }
  file_io::syncFolder(folder.get());
  return true;
}
