// file_io.cpp - descriptors, whole-file I/O, names and marks shared by the safe writer and the
// search for an interrupted save.
#include "file_io.h"

#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "file_replace.h"

namespace file_io {

namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTagSize = 6;
constexpr char kMarkAttribute[] = "user.quarnpellix4.save";
constexpr char kMarkFirstLine[] = "quarnpellix4 save 1";

bool isTag(const char* text, qsizetype size)
{
  if (size != kTagSize) return false;
  for (qsizetype i = 0; i < size; ++i) {
    if (!std::strchr(kLetters, text[i]) || text[i] == '\0') return false;
  }
  return true;
}

bool unsupported(int code)
{
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

// Renames `from` to `to` in the folder unless `to` exists: 0, EEXIST, or another errno value.
int renameWithoutReplacing(int folder, const char* from, const char* to)
{
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return errno;
  // A file system without that flag: a second name made and the first removed, else (one
  // without hard links) a rename after looking, which only our own random names can race.
  if (::linkat(folder, from, folder, to, 0) == 0) {
    ::unlinkat(folder, from, 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

}  // namespace

void Descriptor::reset(int fd)
{
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

QByteArray randomTag()
{
  static std::mt19937_64 generator{std::random_device{}()};
  QByteArray tag(kTagSize, 'x');
  for (char& c : tag) c = kLetters[generator() % (sizeof kLetters - 1)];
  return tag;
}

QByteArray temporaryName(const QByteArray& base, const QByteArray& tag)
{
  return "." + base + "." + tag + ".tmp";
}

QByteArray copyName(const QByteArray& base, const QByteArray& tag)
{
  return base + ".backup-" + tag;
}

bool isTemporaryNameOf(const QByteArray& name, const QByteArray& base)
{
  const QByteArray head = "." + base + ".";
  const qsizetype tagAt = head.size();
  return name.size() == tagAt + kTagSize + 4 && name.startsWith(head) && name.endsWith(".tmp") &&
         isTag(name.constData() + tagAt, kTagSize);
}

bool isCopyNameOf(const QByteArray& name, const QByteArray& base)
{
  const QByteArray head = base + ".backup-";
  return name.startsWith(head) && isTag(name.constData() + head.size(), name.size() - head.size());
}

bool writeAt(int fd, const char* data, qint64 size, qint64 offset, Seam seam)
{
  qint64 done = 0;
  while (done < size) {
    const qint64 n = std::min(kBlock, size - done);
    if (seam != Seam::None && gZoInPlaceWriteFault) {
      if (const int fault = gZoInPlaceWriteFault(offset + done, seam == Seam::PuttingBack)) {
        errno = fault;
        return false;
      }
    }
    const ssize_t written = ::pwrite(fd, data + done, size_t(n), off_t(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

bool readWhole(int fd, QByteArray* bytes)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  bytes->resize(qsizetype(st.st_size));
  qint64 done = 0;
  for (;;) {
    if (done == bytes->size()) bytes->resize(bytes->size() + kBlock);
    const ssize_t got =
        ::pread(fd, bytes->data() + done, size_t(bytes->size() - done), off_t(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  bytes->resize(qsizetype(done));
  return true;
}

bool holds(int fd, const QByteArray& bytes)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size != bytes.size()) {
    errno = EIO;
    return false;
  }
  std::vector<char> block(size_t(std::min<qint64>(kBlock, std::max<qint64>(1, bytes.size()))));
  for (qint64 at = 0; at < bytes.size();) {
    const ssize_t got =
        ::pread(fd, block.data(), size_t(std::min<qint64>(qint64(block.size()), bytes.size() - at)),
                off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(block.data(), bytes.constData() + at, size_t(got)) != 0) {
      errno = EIO;
      return false;
    }
    at += got;
  }
  return true;
}

bool fill(int fd, const QByteArray& bytes)
{
  return writeAt(fd, bytes.constData(), bytes.size(), 0) && ::fdatasync(fd) == 0 &&
         holds(fd, bytes);
}

QByteArray digestOf(const QByteArray& bytes)
{
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool digestOfFile(int fd, QByteArray* digest, qint64* size)
{
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> block(static_cast<size_t>(kBlock));
  qint64 at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.data(), block.size(), off_t(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    hash.addData(QByteArrayView(block.data(), qsizetype(got)));
    at += got;
  }
  *digest = hash.result();
  *size = at;
  return true;
}

Descriptor openFolder(const QByteArray& path)
{
  Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() && errno == EACCES)
    folder.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder;
}

void syncFolder(int folder)
{
  if (::fsync(folder) == 0 || errno != EBADF) return;
  // Opened as a path only: a descriptor that may be synced, where the folder may be read.
  const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

QList<QByteArray> namesIn(int folder)
{
  QList<QByteArray> names;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.append(QByteArray(entry->d_name));
  }
  ::closedir(listing);
  return names;
}

void removeStaleTemporaries(int folder, const QByteArray& base)
{
  for (const QByteArray& name : namesIn(folder)) {
    if (!isTemporaryNameOf(name, base)) continue;
    struct stat listed {};
    if (::fstatat(folder, name.constData(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(listed.st_mode) || listed.st_uid != ::geteuid())
      continue;
    const Descriptor fd(::openat(folder, name.constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) {
      struct stat opened {};
      if (::fstat(fd.get(), &opened) != 0 || !sameFile(opened, listed)) continue;
      // A save running now holds a lock on its own temporary file.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    }
    ::unlinkat(folder, name.constData(), 0);
  }
}

bool writeMark(int fd, const SaveMark& mark)
{
  const QByteArray text =
      QByteArray(kMarkFirstLine) + "\npath " + mark.path.toPercentEncoding("/") + "\ndevice " +
      QByteArray::number(mark.device) + "\ninode " + QByteArray::number(mark.inode) + "\nold " +
      QByteArray::number(mark.oldSize) + " " + mark.oldDigest.toHex() + "\nnew " +
      QByteArray::number(mark.newSize) + " " + mark.newDigest.toHex() + "\n";
  return ::fsetxattr(fd, kMarkAttribute, text.constData(), size_t(text.size()), 0) == 0;
}

bool readMark(int fd, SaveMark* mark)
{
  QByteArray text(4096, '\0');
  const ssize_t got = ::fgetxattr(fd, kMarkAttribute, text.data(), size_t(text.size()));
  if (got <= 0) return false;
  text.truncate(qsizetype(got));
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 6 || lines[0] != kMarkFirstLine) return false;
  auto field = [&](int line, const char* name) -> QList<QByteArray> {
    const QList<QByteArray> words = lines[line].split(' ');
    return words.value(0) == name ? words.mid(1) : QList<QByteArray>();
  };
  const QList<QByteArray> path = field(1, "path");
  const QList<QByteArray> device = field(2, "device");
  const QList<QByteArray> inode = field(3, "inode");
  const QList<QByteArray> old = field(4, "old");
  const QList<QByteArray> fresh = field(5, "new");
  if (path.size() != 1 || device.size() != 1 || inode.size() != 1 || old.size() != 2 ||
      fresh.size() != 2)
    return false;
  bool ok[4] = {};
  SaveMark read;
  read.path = QByteArray::fromPercentEncoding(path[0]);
  read.device = device[0].toULongLong(&ok[0]);
  read.inode = inode[0].toULongLong(&ok[1]);
  read.oldSize = old[0].toLongLong(&ok[2]);
  read.oldDigest = QByteArray::fromHex(old[1]);
  read.newSize = fresh[0].toLongLong(&ok[3]);
  read.newDigest = QByteArray::fromHex(fresh[1]);
  if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || read.oldDigest.size() != 32 ||
      read.newDigest.size() != 32)
    return false;
  *mark = read;
  return true;
}

TemporaryFile::~TemporaryFile()
{
  if (name_.isEmpty() || !fd_.valid()) return;
  struct stat named {};
  struct stat own {};
  if (::fstatat(folder_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstat(fd_.get(), &own) == 0 && sameFile(named, own))
    ::unlinkat(folder_, name_.constData(), 0);
}

int TemporaryFile::create()
{
  int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const QByteArray name = temporaryName(base_, randomTag());
      fd = ::openat(folder_, name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) {
        name_ = name;
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    if (fd < 0) return EEXIST;
  }
  fd_.reset(fd);
  // Marks the file as in use for as long as it is open; a file system without locks only
  // loses that mark.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return 0;
}

int TemporaryFile::nameHidden()
{
  if (!name_.isEmpty()) return 0;
  QByteArray given;
  if (const int failure = nameAs([this] { return temporaryName(base_, randomTag()); }, &given))
    return failure;
  name_ = given;
  return 0;
}

int TemporaryFile::nameAs(const std::function<QByteArray()>& nextName, QByteArray* given)
{
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray name = nextName();
    // An unnamed file gets its first name through its descriptor; a named one is renamed.
    const int failure = name_.isEmpty()
                            ? (::linkat(AT_FDCWD, self.constData(), folder_, name.constData(),
                                        AT_SYMLINK_FOLLOW) == 0
                                   ? 0
                                   : errno)
                            : renameWithoutReplacing(folder_, name_.constData(), name.constData());
    if (failure == 0) {
      name_.clear();
      *given = name;
      return 0;
    }
    if (failure != EEXIST) return failure;
  }
  return EEXIST;
}

}  // namespace file_io
