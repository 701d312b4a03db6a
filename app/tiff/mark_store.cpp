// mark_store.cpp - marks kept as files in the user's own folder, by device, inode and path.
#include "mark_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"
#include "own_folder.h"

namespace mark_store {

namespace {

using file_io::Descriptor;

constexpr char kFolder[] = "marks";
// The most an entry holds: a path and a mark (save_mark.h keeps marks far shorter).
constexpr qint64 kEntryLimit = PATH_MAX + 65536;

// The store's folder, checked; made first when `make`. Invalid with errno set.
Descriptor openStore(bool make)
{
  const QByteArray cache = own_folder::cachePath();
  if (cache.isEmpty()) {
    errno = ENOTSUP;
    return Descriptor();
  }
  QString whyNot;
  const Descriptor parent = own_folder::open(cache, make, &whyNot);
  if (!parent.valid()) return Descriptor();
  return own_folder::openInside(parent.get(), kFolder, cache + "/" + kFolder, make, &whyNot);
}

// The path the system gives the open file or folder `fd`; false with errno set.
bool pathOf(int fd, QByteArray* path)
{
  QByteArray link(PATH_MAX + 1, '\0');
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t got = ::readlink(self.constData(), link.data(), size_t(link.size()));
  if (got <= 0 || got > PATH_MAX) {
    if (got >= 0) errno = ENAMETOOLONG;
    return false;
  }
  link.truncate(qsizetype(got));
  *path = link;
  return true;
}

// The entry's name for the open file; false with errno set.
bool keyOf(int fd, QByteArray* key)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *key = QByteArray::number(qulonglong(st.st_dev)) + "-" + QByteArray::number(qulonglong(st.st_ino));
  return true;
}

// The entry's name for the open file, and the file's present path; false with errno set.
bool identify(int fd, QByteArray* key, QByteArray* path)
{
  return keyOf(fd, key) && pathOf(fd, path);
}

// The entry `key` of the open store: the path it was kept under and the mark's text.
bool readEntry(int store, const QByteArray& key, QByteArray* path, QByteArray* text)
{
  const Descriptor entry(::openat(store, key.constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!entry.valid() || ::fstat(entry.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_size > kEntryLimit)
    return false;
  QByteArray bytes;
  if (!file_io::readWhole(entry.get(), &bytes)) return false;
  const qsizetype end = bytes.indexOf('\0');
  if (end <= 0) return false;
  *path = bytes.left(end);
  *text = bytes.mid(end + 1);
  return true;
}

// Puts the entry `key` into the open store in one rename, synced: 0 or an errno value.
int writeEntry(int store, const QByteArray& key, const QByteArray& path, const QByteArray& text)
{
  const QByteArray bytes = path + '\0' + text;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray temporary = "." + key + "." + file_io::randomTag();
    const Descriptor fd(::openat(store, temporary.constData(),
                                 O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (!file_io::writeAt(fd.get(), bytes.constData(), bytes.size(), 0) ||
        !file_io::syncAll(fd.get()) ||
        ::renameat(store, temporary.constData(), store, key.constData()) != 0) {
      const int cause = errno;
      ::unlinkat(store, temporary.constData(), 0);
      return cause;
    }
    return file_io::syncFolder(store) ? 0 : errno;
  }
  return EEXIST;
}

}  // namespace

int write(int fd, const QByteArray& text)
{
  QByteArray key;
  QByteArray path;
  if (!identify(fd, &key, &path)) return errno;
  const Descriptor store = openStore(true);
  if (!store.valid()) return errno;
  return writeEntry(store.get(), key, path, text);
}

bool read(int fd, QByteArray* text)
{
  QByteArray key;
  QByteArray path;
  if (!identify(fd, &key, &path)) return false;
  const Descriptor store = openStore(false);
  QByteArray kept;
  return store.valid() && readEntry(store.get(), key, &kept, text) && kept == path;
}

int renamed(int fd, int folder, const QByteArray& name)
{
  QByteArray key;
  QByteArray path;
  if (!keyOf(fd, &key) || !pathOf(folder, &path)) return errno;
  path += "/" + name;
  const Descriptor store = openStore(false);
  QByteArray kept;
  QByteArray text;
  if (!store.valid() || !readEntry(store.get(), key, &kept, &text)) return ENODATA;
  return kept == path ? 0 : writeEntry(store.get(), key, path, text);
}

int remove(int fd)
{
  QByteArray key;
  if (!keyOf(fd, &key)) return errno;
  const Descriptor store = openStore(false);
  if (!store.valid()) return ENODATA;
  if (::unlinkat(store.get(), key.constData(), 0) != 0) return errno == ENOENT ? ENODATA : errno;
  return 0;
}

}  // namespace mark_store
