// own_folder.cpp - the cache and temporary folders, walked from the root by descriptors and used
// only when they are the user's alone.
#include "own_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace own_folder {

namespace {

using file_io::Descriptor;

QString shown(const QByteArray& path)
{
  return QFile::decodeName(path.isEmpty() ? QByteArray("/") : path);
}

// Refuses with `why` about the folder at `path` and the errno value `code`.
Descriptor refuse(const QString& why, int code, QString* whyNot)
{
  if (whyNot) *whyNot = why;
  errno = code;
  return Descriptor();
}

// The part `name` of the open folder `parent` (the root when `parent` is invalid), opened
// without following a link, made first when missing and `make`; `path` names it in messages.
Descriptor openPart(int parent, const QByteArray& name, const QByteArray& path, bool make,
                    QString* whyNot)
{
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor part(::openat(parent, name.constData(), kFlags));
  if (!part.valid() && errno == ENOENT && make) {
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
      return refuse(QStringLiteral("%1 cannot be made (%2)")
                        .arg(shown(path), file_io::causeText(errno)),
                    errno, whyNot);
    part.reset(::openat(parent, name.constData(), kFlags));
  }
  if (part.valid()) return part;
  const int cause = errno;
  struct stat st {};
  if ((cause == ELOOP || cause == ENOTDIR) &&
      ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return refuse(QStringLiteral("%1 is a symbolic link").arg(shown(path)), ELOOP, whyNot);
  return refuse(
      QStringLiteral("%1 cannot be opened (%2)").arg(shown(path), file_io::causeText(cause)),
      cause, whyNot);
}

// Whether the open folder `fd` at `path` can be examined (into `st`) and is the user's own, or
// root's when `rootToo`.
bool ownedByUser(int fd, const QByteArray& path, bool rootToo, struct stat* st, QString* whyNot)
{
  if (::fstat(fd, st) != 0) {
    refuse(QStringLiteral("%1 cannot be examined (%2)")
               .arg(shown(path), file_io::causeText(errno)),
           errno, whyNot);
    return false;
  }
  if (st->st_uid != ::geteuid() && !(rootToo && st->st_uid == 0)) {
    refuse(QStringLiteral("%1 is another user's").arg(shown(path)), EPERM, whyNot);
    return false;
  }
  return true;
}

// Whether the open folder `fd` at `path` may be on the way to a folder of the user's alone:
// owned by the user or root, and writable by no one else unless sticky.
bool checkOnTheWay(int fd, const QByteArray& path, QString* whyNot)
{
  struct stat st {};
  if (!ownedByUser(fd, path, true, &st, whyNot)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    refuse(QStringLiteral("%1 may be written by other users").arg(shown(path)), EPERM, whyNot);
    return false;
  }
  return true;
}

// Whether the open folder `fd` at `path` is the user's alone: the user's own, mode 0700 at most.
bool checkOwn(int fd, const QByteArray& path, QString* whyNot)
{
  struct stat st {};
  if (!ownedByUser(fd, path, false, &st, whyNot)) return false;
  if (st.st_mode & 077) {
    refuse(QStringLiteral("%1 is open to other users (mode %2)")
               .arg(shown(path))
               .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
           EPERM, whyNot);
    return false;
  }
  return true;
}

}  // namespace

QByteArray cachePath()
{
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return cache.isEmpty() ? QByteArray() : QFile::encodeName(cache);
}

QByteArray temporaryPath()
{
  return QFile::encodeName(QDir::tempPath()) + "/quarnpellix4-" +
         QByteArray::number(qulonglong(::geteuid()));
}

Descriptor open(const QByteArray& path, bool make, QString* whyNot)
{
  if (!path.startsWith('/'))
    return refuse(QStringLiteral("%1 is not an absolute path").arg(shown(path)), EINVAL, whyNot);
  QList<QByteArray> parts = path.split('/');
  parts.removeAll(QByteArray());
  parts.removeAll(QByteArray("."));
  if (parts.contains(QByteArray("..")))
    return refuse(QStringLiteral("%1 is not a plain path").arg(shown(path)), EINVAL, whyNot);
  Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid())
    return refuse(QStringLiteral("/ cannot be opened (%1)").arg(file_io::causeText(errno)),
                  errno, whyNot);
  QByteArray walked;
  for (const QByteArray& part : parts) {
    if (!checkOnTheWay(folder.get(), walked, whyNot)) return Descriptor();
    walked += "/" + part;
    Descriptor next = openPart(folder.get(), part, walked, make, whyNot);
    if (!next.valid()) return next;
    folder = std::move(next);
  }
  if (!checkOwn(folder.get(), walked, whyNot)) return Descriptor();
  return folder;
}

Descriptor openInside(int parent, const QByteArray& name, const QByteArray& path, bool make,
                      QString* whyNot)
{
  Descriptor folder = openPart(parent, name, path, make, whyNot);
  if (folder.valid() && !checkOwn(folder.get(), path, whyNot)) return Descriptor();
  return folder;
}

}  // namespace own_folder
