// mark_store.cpp - marks kept as files in the user's own folder, by device, inode and path.
#include "mark_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The file system of the open file or folder `fd`, by an identity of the volume's own: the
// file-system id statfs gives where it is drawn from the volume itself (ext4's and btrfs's from
// its UUID). Empty where it is not: FAT and exFAT draw it from the device number, which the next
// card in the same reader has as well, and FUSE gives none; such a volume cannot be told from
// another mounted at its place.
QByteArray volumeOf(int fd)
{
  struct statfs fs {};
  struct stat st {};
  if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0) return QByteArray();
  unsigned int id[2];
  static_assert(sizeof id == sizeof fs.f_fsid, "two 32-bit words");
  std::memcpy(id, &fs.f_fsid, sizeof id);
  const unsigned int major = ::major(st.st_dev);
  const unsigned int minor = ::minor(st.st_dev);
  const unsigned int encoded = (minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12);
  if ((id[0] == 0 && id[1] == 0) || (id[0] == encoded && id[1] == 0)) return QByteArray();
  return QByteArray::number(id[0], 16) + "-" + QByteArray::number(id[1], 16) + "-" +
         QByteArray::number(qulonglong(fs.f_type), 16);
}

// An entry of the store: the path its file was kept under, the mark's text, and the volume it
// lay on (volumeOf; empty for entries of volumes that cannot be told from others, and for those
// earlier versions wrote).
struct Entry {
  QByteArray path;
  QByteArray text;
  QByteArray volume;
};

// The entry `key` of the open store.
bool readEntry(int store, const QByteArray& key, Entry* entry)
{
  const Descriptor fd(
      ::openat(store, key.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_size > kEntryLimit)
    return false;
  QByteArray bytes;
  if (!file_io::readWhole(fd.get(), &bytes)) return false;
  const qsizetype end = bytes.indexOf('\0');
  if (end <= 0) return false;
  entry->path = bytes.left(end);
  const qsizetype textEnd = bytes.indexOf('\0', end + 1);
  entry->text = textEnd < 0 ? bytes.mid(end + 1) : bytes.mid(end + 1, textEnd - end - 1);
  entry->volume = textEnd < 0 ? QByteArray() : bytes.mid(textEnd + 1);
  return true;
}

// The same, the path and the text only.
bool readEntry(int store, const QByteArray& key, QByteArray* path, QByteArray* text)
{
  Entry entry;
  if (!readEntry(store, key, &entry)) return false;
  *path = entry.path;
  *text = entry.text;
  return true;
}

// Puts the entry `key` into the open store in one rename, synced: 0 or an errno value.
int writeEntry(int store, const QByteArray& key, const Entry& entry)
{
  QByteArray bytes = entry.path + '\0' + entry.text;
  if (!entry.volume.isEmpty()) bytes += '\0' + entry.volume;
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
bool findEntry(int store, const QByteArray& own, const QByteArray& path, QByteArray* key,
               QByteArray* text)
{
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

bool findEntry(int store, int fd, QByteArray* key, QByteArray* text)
{
  QByteArray own;
  QByteArray path;
  return identify(fd, &own, &path) && findEntry(store, own, path, key, text);
}

}  // namespace

int write(int fd, const QByteArray& text)
{
  Entry entry;
  QByteArray key;
  if (!identify(fd, &key, &entry.path)) return errno;
  entry.text = text;
  entry.volume = volumeOf(fd);
  const Descriptor store = openStore(true);
  if (!store.valid()) return errno;
  Entry kept;
  if (readEntry(store.get(), key, &kept) && kept.path != entry.path) {
    // The entry of another file that had this device and inode: a file of another card at
    // this place, or one on a card that is out. It stays, under a name of its own, found by its
    // path as before.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const QByteArray aside = key + "." + file_io::randomTag();
      if (::renameat2(store.get(), key.constData(), store.get(), aside.constData(),
                      RENAME_NOREPLACE) == 0 ||
          errno != EEXIST)
        break;
    }
  }
  return writeEntry(store.get(), key, entry);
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
  Entry entry;
  if (!store.valid() || !readEntry(store.get(), key, &entry)) return ENODATA;
  if (entry.path == path) return 0;
  entry.path = path;
  return writeEntry(store.get(), key, entry);
}

int remove(int fd)
{
  QByteArray key;
  QByteArray path;
  struct stat st {};
  if (!identify(fd, &key, &path) || ::fstat(fd, &st) != 0) return errno;
  // A file removed just now is still known by the path it had.
  const QByteArray removed = " (deleted)";
  if (st.st_nlink == 0 && path.endsWith(removed)) path.chop(removed.size());
  const Descriptor store = openStore(false);
  if (!store.valid()) return ENODATA;
  // The entry kept for this very file: of its device and inode under its path, else (its inode
  // number given anew since) under its path. One of its device and inode under another path is
  // another file's (another card's at this place): it stays.
  QByteArray found;
  QByteArray text;
  if (!findEntry(store.get(), key, path, &found, &text)) return ENODATA;
  if (::unlinkat(store.get(), found.constData(), 0) != 0) return errno == ENOENT ? ENODATA : errno;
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
    Entry entry;
    if (dash <= 0 || !deviceRead || !readEntry(store.get(), key, &entry)) continue;
    // Gone only from the volume it was kept on: its file system is there (a card that is not
    // in is not), proved that very volume by an identity of its own, and the name is not. A
    // card tells no such identity (the next card in the same reader has the same device number
    // and paths): its entries go with their files, never because another card at their place
    // lacks the name.
    if (entry.volume.isEmpty()) continue;
    struct stat file {};
    QByteArray folderPath;
    QByteArray name;
    file_io::splitPath(entry.path, &folderPath, &name);
    if (::lstat(entry.path.constData(), &file) == 0 || errno != ENOENT) continue;
    const Descriptor folder(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat at {};
    if (!folder.valid() || ::fstat(folder.get(), &at) != 0 || qulonglong(at.st_dev) != device ||
        volumeOf(folder.get()) != entry.volume)
      continue;
    if (::unlinkat(store.get(), key.constData(), 0) == 0) ++removed;
  }
  if (removed > 0) file_io::syncFolder(store.get());
  return removed;
}

}  // namespace mark_store
