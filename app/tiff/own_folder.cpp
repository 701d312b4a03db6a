// own_folder.cpp - the cache and temporary folders, walked from the root by descriptors and used
// only when they are the user's alone.
#include "own_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <limits.h>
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

// The most symbolic links a walk follows, as the system's own lookups do.
constexpr int kMostLinks = 40;

// Whether the part `name` of the open folder `folder` (at `walked`) is a symbolic link the walk
// may follow: 1 with where it leads in `target`; 0 when it is no link (or missing); -1 with the
// cause in `whyNot` when it is a link no one may trust to stay: another user's, or in a folder
// another user may write (where that user could put another link in its place), sticky or not.
int linkTarget(int folder, const QByteArray& walked, const QByteArray& name,
               const QByteArray& path, QByteArray* target, QString* whyNot)
{
  struct stat link {};
  if (::fstatat(folder, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link.st_mode))
    return 0;
  if (link.st_uid != ::geteuid() && link.st_uid != 0) {
    refuse(QStringLiteral("%1 is a symbolic link of another user's").arg(shown(path)), EPERM,
           whyNot);
    return -1;
  }
  struct stat holder {};
  if (::fstat(folder, &holder) != 0 || (holder.st_mode & (S_IWGRP | S_IWOTH))) {
    refuse(QStringLiteral("%1 is a symbolic link in %2, which other users may write")
               .arg(shown(path), shown(walked)),
           EPERM, whyNot);
    return -1;
  }
  QByteArray text(PATH_MAX + 1, '\0');
  const ssize_t got = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
  if (got <= 0 || got > PATH_MAX) {
    refuse(QStringLiteral("%1 is a symbolic link that cannot be read (%2)")
               .arg(shown(path), file_io::causeText(got < 0 ? errno : ENAMETOOLONG)),
           got < 0 ? errno : ENAMETOOLONG, whyNot);
    return -1;
  }
  text.truncate(qsizetype(got));
  *target = text;
  return 1;
}

// An invalid descriptor, the refusal in `whyNot` told as met behind the links of `path` when
// the walk followed any.
Descriptor throughLinks(const QByteArray& path, int links, QString* whyNot)
{
  const int cause = errno;
  if (links > 0 && whyNot)
    *whyNot += QStringLiteral(" (reached through the symbolic links of %1)").arg(shown(path));
  errno = cause;
  return Descriptor();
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
  if (path.split('/').contains(QByteArray("..")))
    return refuse(QStringLiteral("%1 is not a plain path").arg(shown(path)), EINVAL, whyNot);
  // The path still to walk: the one given, then, each time a link is met, the folder it leads
  // to followed by the parts after the link. The folders walked so far are never links, so a
  // ".." in a link's target is the walked folder's parent.
  QByteArray pending = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    QList<QByteArray> parts = pending.split('/');
    parts.removeAll(QByteArray());
    parts.removeAll(QByteArray("."));
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
      return refuse(QStringLiteral("/ cannot be opened (%1)").arg(file_io::causeText(errno)),
                    errno, whyNot);
    QByteArray walked;
    bool followed = false;
    for (qsizetype i = 0; i < parts.size() && !followed; ++i) {
      const QByteArray& part = parts[i];
      const QByteArray rest = parts.mid(i + 1).join('/');
      if (part == "..") {
        pending = walked.left(walked.lastIndexOf('/')) + "/" + rest;
        followed = true;
        break;
      }
      if (!checkOnTheWay(folder.get(), walked, whyNot)) return throughLinks(path, links, whyNot);
      const QByteArray partPath = walked + "/" + part;
      QByteArray target;
      const int link = linkTarget(folder.get(), walked, part, partPath, &target, whyNot);
      if (link < 0) return throughLinks(path, links, whyNot);
      if (link > 0) {
        pending = (target.startsWith('/') ? target : walked + "/" + target) + "/" + rest;
        followed = true;
        break;
      }
      Descriptor next = openPart(folder.get(), part, partPath, make, whyNot);
      if (!next.valid()) return throughLinks(path, links, whyNot);
      folder = std::move(next);
      walked = partPath;
    }
    if (followed) continue;
    if (!checkOwn(folder.get(), walked, whyNot)) return throughLinks(path, links, whyNot);
    return folder;
  }
  return refuse(QStringLiteral("%1 leads through more than %2 symbolic links")
                    .arg(shown(path))
                    .arg(kMostLinks),
                ELOOP, whyNot);
}

Descriptor openInside(int parent, const QByteArray& name, const QByteArray& path, bool make,
                      QString* whyNot)
{
  Descriptor folder = openPart(parent, name, path, make, whyNot);
  if (folder.valid() && !checkOwn(folder.get(), path, whyNot)) return Descriptor();
  return folder;
}

}  // namespace own_folder
