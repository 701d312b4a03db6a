// mark_store.cpp - marks kept as files in the user's own folder, by device, inode and path.
#include "mark_store.h"

#include <fcntl.h>
#include <sys/file.h>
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
    // Locked while it is written, so that collect() leaves it to this writer.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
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

// The entry of the open store kept for the open file: the one of its device and inode kept
// under its present path, else one kept under that path for another device and inode (its file
// system mounted again gave it another inode number, or another device number). `key` receives
// the entry's name. False when there is none.
bool findEntry(int store, int fd, QByteArray* key, QByteArray* text)
{
  QByteArray own;
  QByteArray path;
  if (!identify(fd, &own, &path)) return false;
  QByteArray kept;
  if (readEntry(store, own, &kept, text) && kept == path) {
    *key = own;
    return true;
  }
  for (const QByteArray& name : file_io::namesIn(store)) {
    if (name.startsWith('.') || name == own) continue;
    if (readEntry(store, name, &kept, text) && kept == path) {
      *key = name;
      return true;
    }
  }
  return false;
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
  const Descriptor store = openStore(false);
  QByteArray key;
  return store.valid() && findEntry(store.get(), fd, &key, text);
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
  if (::unlinkat(store.get(), key.constData(), 0) == 0) return 0;
  if (errno != ENOENT) return errno;
  // The entry kept for it under its path, before its inode number changed.
  QByteArray text;
  if (!findEntry(store.get(), fd, &key, &text)) return ENODATA;
  if (::unlinkat(store.get(), key.constData(), 0) != 0) return errno == ENOENT ? ENODATA : errno;
  return 0;
}

int collect()
{
  const Descriptor store = openStore(false);
  if (!store.valid()) return 0;
  int removed = 0;
  for (const QByteArray& key : file_io::namesIn(store.get())) {
    if (key.startsWith('.')) {
      // An entry's temporary file whose writer was stopped before it took its name.
      const Descriptor temporary(
          ::openat(store.get(), key.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (temporary.valid() && ::flock(temporary.get(), LOCK_EX | LOCK_NB) == 0 &&
          file_io::removeIfStillNames(store.get(), key, temporary.get()) == 0)
        ++removed;
      continue;
    }
    const qsizetype dash = key.indexOf('-');
    bool deviceRead = false;
    const qulonglong device = key.left(dash).toULongLong(&deviceRead);
    QByteArray path;
    QByteArray text;
    if (key.startsWith('.') || dash <= 0 || !deviceRead ||
        !readEntry(store.get(), key, &path, &text))
      continue;
    // Gone from a folder of the file system it was kept on: that file system is there (a card
    // that is not in is not), and the name is not.
    struct stat file {};
    struct stat folder {};
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folderPath = slash <= 0 ? QByteArray("/") : path.left(slash);
    if (::lstat(path.constData(), &file) == 0 || errno != ENOENT) continue;
    if (::stat(folderPath.constData(), &folder) != 0 || qulonglong(folder.st_dev) != device)
      continue;
    if (::unlinkat(store.get(), key.constData(), 0) == 0) ++removed;
  }
  if (removed > 0) file_io::syncFolder(store.get());
  return removed;
}

}  // namespace mark_store
