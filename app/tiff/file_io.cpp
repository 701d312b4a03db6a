// file_io.cpp - descriptors, whole-file I/O, syncs and names shared by the safe writer, its
// copies and the search for an interrupted save.
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "save_hooks.h"
#include "sha256.h"

int (*gZoInPlaceWriteFault)(std::int64_t offset, bool puttingBack) = nullptr;

namespace file_io {

namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTagSize = 10;
constexpr int kEarlierTagSize = 6;
constexpr char kTemporaryInfix[] = ".quarnpellix4-temp-";
constexpr char kCopyInfix[] = ".quarnpellix4-backup-";
constexpr char kAheadInfix[] = ".quarnpellix4-ahead-";
// The longest name a folder takes (NAME_MAX on the file systems a photo lives on).
constexpr qsizetype kLongestName = 255;

bool isTag(const char* text, qsizetype size, qsizetype expected)
{
  if (size != expected) return false;
  for (qsizetype i = 0; i < size; ++i) {
    if (!std::strchr(kLetters, text[i]) || text[i] == '\0') return false;
  }
  return true;
}

// `base` cut so that "." + it + `infix` + a tag fits a name, at the start of a UTF-8 character.
QByteArray fitted(const QByteArray& base, const char* infix)
{
  const qsizetype room = kLongestName - 1 - qsizetype(std::strlen(infix)) - kTagSize;
  if (base.size() <= room) return base;
  qsizetype end = room;
  while (end > 0 && (uchar(base[end]) & 0xC0) == 0x80) --end;
  return base.left(end);
}

QByteArray hiddenName(const QByteArray& base, const char* infix, const QByteArray& tag)
{
  return "." + fitted(base, infix) + infix + tag;
}

bool isHiddenNameOf(const QByteArray& name, const QByteArray& base, const char* infix)
{
  const QByteArray head = "." + fitted(base, infix) + infix;
  return name.startsWith(head) &&
         isTag(name.constData() + head.size(), name.size() - head.size(), kTagSize);
}

template <class Call>
bool retried(Call call)
{
  for (;;) {
    if (call() == 0) return true;
    if (errno != EINTR) return false;
  }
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

QString causeText(int code)
{
  if (code == kReadBackDiffers)
    return QStringLiteral("it read back other than written; another program may be writing it");
  return QString::fromLocal8Bit(std::strerror(code));
}

QString kindOf(mode_t mode)
{
  if (S_ISREG(mode)) return QStringLiteral("a regular file");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO (named pipe)");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
  return QStringLiteral("a special file");
}

std::int64_t nanoseconds(const timespec& time)
{
  return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool unsupported(int code)
{
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

int removeIfStillNames(int folder, const QByteArray& name, const struct stat& file)
{
  struct stat named {};
  if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!sameFile(named, file)) return ESTALE;
  return ::unlinkat(folder, name.constData(), 0) == 0 ? 0 : errno;
}

int removeIfStillNames(int folder, const QByteArray& name, int fd)
{
  struct stat own {};
  if (::fstat(fd, &own) != 0) return errno;
  return removeIfStillNames(folder, name, own);
}

void Descriptor::reset(int fd)
{
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

QByteArray randomTag()
{
  // Names are made on the write-ahead thread and the saving thread at once: the system's random
  // bytes need no shared state; an engine of each thread's own stands in where they fail.
  unsigned char random[kTagSize];
  ssize_t got = 0;
  while (got < ssize_t(sizeof random)) {
    const ssize_t more = ::getrandom(random + got, sizeof random - size_t(got), GRND_NONBLOCK);
    if (more > 0) {
      got += more;
    } else if (more < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < ssize_t(sizeof random)) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(generator());
  }
  // 36 letters: the remainder's slight lean to the first few matters nothing for a name that
  // is only ever taken when free.
  QByteArray tag(kTagSize, 'x');
  for (int i = 0; i < kTagSize; ++i) tag[i] = kLetters[random[i] % (sizeof kLetters - 1)];
  return tag;
}

QByteArray temporaryName(const QByteArray& base, const QByteArray& tag)
{
  return hiddenName(base, kTemporaryInfix, tag);
}

QByteArray copyName(const QByteArray& base, const QByteArray& tag)
{
  return hiddenName(base, kCopyInfix, tag);
}

QByteArray aheadName(const QByteArray& base, const QByteArray& tag)
{
  return hiddenName(base, kAheadInfix, tag);
}

bool isAheadNameOf(const QByteArray& name, const QByteArray& base)
{
  return isHiddenNameOf(name, base, kAheadInfix);
}

QByteArray visibleName(const QByteArray& base, int n)
{
  const qsizetype dot = base.lastIndexOf('.');
  const QByteArray stem = dot > 0 ? base.left(dot) : base;
  const QByteArray extension = dot > 0 ? base.mid(dot) : QByteArray();
  const QByteArray words = n == 1 ? QByteArray(" (earlier contents)")
                                  : " (earlier contents " + QByteArray::number(n) + ")";
  // Within the system's limit of 255 bytes a name, the stem cut where it must be.
  return stem.left(255 - words.size() - extension.size()) + words + extension;
}

bool isTemporaryNameOf(const QByteArray& name, const QByteArray& base)
{
  return isHiddenNameOf(name, base, kTemporaryInfix);
}

bool isCopyNameOf(const QByteArray& name, const QByteArray& base)
{
  if (isHiddenNameOf(name, base, kCopyInfix)) return true;
  const QByteArray earlier = base + ".backup-";
  return name.startsWith(earlier) &&
         isTag(name.constData() + earlier.size(), name.size() - earlier.size(), kEarlierTagSize);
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

namespace {

// Reads up to `size` bytes at `at`, retried while a signal interrupts it or the read comes
// short of the file's end: the bytes read, or -1 with errno set.
qint64 readAt(int fd, char* data, qint64 size, qint64 at)
{
  qint64 done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, data + done, size_t(size - done), off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

Descriptor openedAgain(int fd, int access)
{
  Descriptor again(::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                          access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  struct stat opened {};
  if (again.valid() &&
      (::fstat(again.get(), &opened) != 0 || ::fstat(fd, &st) != 0 || !sameFile(st, opened)))
    again.reset();
  return again;
}

bool holds(int fd, const QByteArray& bytes)
{
  const Descriptor again = openedAgain(fd, O_RDONLY);
  if (again.valid()) fd = again.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size != bytes.size()) {
    errno = kReadBackDiffers;
    return false;
  }
  std::vector<char> block(size_t(std::min<qint64>(kBlock, std::max<qint64>(1, bytes.size()))));
  for (qint64 at = 0; at < bytes.size();) {
    const ssize_t got =
        ::pread(fd, block.data(), size_t(std::min<qint64>(qint64(block.size()), bytes.size() - at)),
                off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0 || std::memcmp(block.data(), bytes.constData() + at, size_t(got)) != 0) {
      errno = kReadBackDiffers;
      return false;
    }
    at += got;
  }
  return true;
}

bool writesNeedReadingBack(int fd)
{
  constexpr long kFuseMagic = 0x65735546;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  return long(fs.f_type) == kFuseMagic;
}

int tryLockForWriting(int fd)
{
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int cause = errno;
    if (cause == EINTR) continue;
    if (cause == ENOLCK || unsupported(cause)) return 0;
    return cause;
  }
}

QString lockRefusal(int locked, const ZoLockHolder& holder, const QString& waiter,
                    const QString& lockFor, const QString& then)
{
  const QString who = zoLockHolderWords(holder, QStringLiteral("file"));
  if (locked == EWOULDBLOCK) return QStringLiteral("%1 is still writing it%2.").arg(who, then);
  if (locked == ECANCELED)
    return QStringLiteral("%1 stopped waiting while %2 was writing it%3.").arg(waiter, who, then);
  return QStringLiteral("cannot lock the file%1 (%2).").arg(lockFor, causeText(locked));
}

int lockForWriting(int fd, int patienceMs, ZoLockWait* wait, ZoLockHolder* holder)
{
  // The lock is almost always free: one call.
  const int first = tryLockForWriting(fd);
  if (first != EWOULDBLOCK) return first;
  ZoLockHolder seen;
  int locked = EWOULDBLOCK;
  if (wait) {
    const ZoHeldLock held{[fd] { return tryLockForWriting(fd); },
                          [fd, &seen] {
                            const ZoLockHolder now = zoLockHolder(fd);
                            if (now.kind != ZoLockHolder::Kind::kUnknown) seen = now;
                            return now;
                          }};
    locked = wait->wait(held);
  } else {
    // A save holding it ends within the time it takes to write the file, so the wait sleeps
    // between looks, from 1 ms doubling up to 50 ms, and never keeps a processor busy; a program
    // that holds the lock for good makes it give up.
    long slept = 0;
    long pause = 1;
    while (slept < patienceMs) {
      const timespec nap{pause / 1000, (pause % 1000) * 1000000};
      ::nanosleep(&nap, nullptr);
      slept += pause;
      pause = std::min(pause * 2, 50L);
      locked = tryLockForWriting(fd);
      if (locked != EWOULDBLOCK) break;
    }
  }
  if (locked != 0 && holder) {
    // Who holds it still; else who held it while the save waited.
    const ZoLockHolder now = zoLockHolder(fd);
    *holder = now.kind != ZoLockHolder::Kind::kUnknown ? now : seen;
  }
  return locked;
}

bool putBack(int fd, const QByteArray& bytes, bool* wrote)
{
  *wrote = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const Descriptor again = openedAgain(fd, O_RDONLY);
  const int from = again.valid() ? again.get() : fd;
  const Descriptor writer = openedAgain(fd, O_RDWR);
  const int to = writer.valid() ? writer.get() : fd;
  std::vector<char> block(size_t(std::min<qint64>(kBlock, std::max<qint64>(1, bytes.size()))));
  for (qint64 at = 0; at < bytes.size(); at += kBlock) {
    const qint64 size = std::min<qint64>(kBlock, bytes.size() - at);
    // A block that cannot be read is written anew as one that differs.
    if (readAt(from, block.data(), size, at) == size &&
        std::memcmp(block.data(), bytes.constData() + at, size_t(size)) == 0)
      continue;
    if (!writeAt(to, bytes.constData() + at, size, at, Seam::PuttingBack)) return false;
    *wrote = true;
  }
  // What the file grew by goes: no byte of its old contents is written for that.
  const bool cut = st.st_size > bytes.size();
  if (cut && !truncate(to, bytes.size())) return false;
  return !(*wrote || cut) || (syncData(to) && holds(fd, bytes));
}

bool truncate(int fd, qint64 size)
{
  if (::ftruncate(fd, off_t(size)) == 0) return true;
  const int cause = errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == size) return true;
  errno = cause;
  return false;
}

bool fill(int fd, const QByteArray& bytes)
{
  return writeAt(fd, bytes.constData(), bytes.size(), 0) && syncData(fd) && holds(fd, bytes);
}

bool syncData(int fd)
{
  return retried([fd] { return ::fdatasync(fd); });
}

bool syncAll(int fd)
{
  return retried([fd] { return ::fsync(fd); });
}

bool allocate(int fd, qint64 size)
{
  if (retried([fd, size] { return ::fallocate(fd, 0, 0, off_t(size)); })) return true;
  if (!unsupported(errno)) return false;
  // Where the file system cannot allocate, the file still takes its whole length at once.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size >= size || truncate(fd, size)) return true;
  // Nor that (a FAT card through FUSE refuses to lengthen a file so): zeros written past its end.
  // Such a card (fusefat) is particular about where that write starts, once the file was read:
  // at the very end of a file whose length is a whole number of clusters it is refused; from
  // inside the file's last cluster it garbles that cluster's bytes (zeroes those after the
  // write's first one, or leaves stale bytes past the old end, the length rounded to clusters).
  // A file of up to 64 KiB is lengthened from its last byte, written again as it is (what the
  // write then gives its last cluster is written over by the new contents); a longer one by
  // zeros from its very end, read back, else by its own bytes written again from a 64 KiB
  // boundary (a cluster's at most) a whole 64 KiB before its last byte, then the zeros. What
  // the file holds until its first byte changes is then its old contents and zeros.
  constexpr qint64 kAlign = qint64(64) << 10;
  const qint64 old = qint64(st.st_size);
  const qint64 from = old <= kAlign ? std::max<qint64>(0, old - 1) : (old - 1) / kAlign * kAlign - kAlign;
  QByteArray tail(qsizetype(old - from), '\0');
  if (readAt(fd, tail.data(), old - from, from) < 0) return false;
  // Writes the file's bytes from `start` on again, then zeros up to `size`.
  auto lengthen = [&](qint64 start) {
    QByteArray block(qsizetype(std::min<qint64>(kBlock, size - start)), '\0');
    std::memcpy(block.data(), tail.constData() + (start - from), size_t(old - start));
    for (qint64 at = start; at < size;) {
      const qint64 part = std::min<qint64>(block.size(), size - at);
      if (!writeAt(fd, block.constData(), part, at)) return false;
      if (at == start) block.fill('\0');
      at += part;
    }
    return true;
  };
  if (old <= kAlign) return lengthen(from);
  // Read back through a descriptor of its own (the one that wrote may answer with what the card
  // held before): the file's bytes from `from` on, then zeros, at the new length.
  auto lengthened = [&] {
    const Descriptor again = openedAgain(fd, O_RDONLY);
    struct stat now {};
    if (!again.valid() || ::fstat(again.get(), &now) != 0 || now.st_size != size) return false;
    std::vector<char> block(size_t(std::min<qint64>(kBlock, size - from)));
    for (qint64 at = from; at < size;) {
      const qint64 got = readAt(again.get(), block.data(),
                                std::min<qint64>(qint64(block.size()), size - at), at);
      if (got <= 0) return false;
      for (ssize_t i = 0; i < got; ++i) {
        const qint64 offset = at + i;
        if (block[size_t(i)] != (offset < old ? tail[qsizetype(offset - from)] : '\0')) return false;
      }
      at += got;
    }
    return true;
  };
  const QByteArray zeros(qsizetype(std::min<qint64>(kBlock, size - old)), '\0');
  bool atEnd = true;
  for (qint64 at = old; at < size && atEnd;) {
    const qint64 part = std::min<qint64>(zeros.size(), size - at);
    atEnd = writeAt(fd, zeros.constData(), part, at);
    at += part;
  }
  if (atEnd && lengthened()) return true;
  return lengthen(from);
}

QByteArray digestOf(const QByteArray& bytes, const std::atomic<bool>* stop)
{
  zotiff::Sha256 hash;
  for (qint64 at = 0; at < bytes.size(); at += kBlock) {
    if (stop && *stop) return QByteArray();
    hash.add(bytes.constData() + at, size_t(std::min(kBlock, bytes.size() - at)));
  }
  return hash.result();
}

bool digestOfFile(int fd, QByteArray* digest, qint64* size, const std::atomic<bool>* stop)
{
  zotiff::Sha256 hash;
  std::vector<char> block(static_cast<size_t>(kBlock));
  qint64 at = 0;
  for (;;) {
    if (stop && *stop) {
      errno = ECANCELED;
      return false;
    }
    const ssize_t got = ::pread(fd, block.data(), block.size(), off_t(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    hash.add(block.data(), size_t(got));
    at += got;
  }
  *digest = hash.result();
  *size = at;
  return true;
}

void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
  const qsizetype slash = path.lastIndexOf('/');
  *folder = slash <= 0 ? QByteArray("/") : path.left(slash);
  *name = path.mid(slash + 1);
}

QByteArray resolvedPath(const QByteArray& path)
{
  char* const real = ::realpath(path.constData(), nullptr);
  if (!real) return QByteArray();
  const QByteArray result(real);
  std::free(real);
  return result;
}

Descriptor openFolder(const QByteArray& path)
{
  Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() && errno == EACCES)
    folder.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder;
}

bool syncFolder(int folder)
{
  auto synced = [](int fd) { return syncAll(fd) || errno == EINVAL || errno == EROFS; };
  if (syncAll(folder)) return true;
  if (errno != EBADF) return synced(folder);
  // Opened as a path only: a descriptor that may be synced, where the folder may be read.
  const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return !readable.valid() || synced(readable.get());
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

TemporaryFile::~TemporaryFile()
{
  if (!name_.isEmpty() && fd_.valid()) removeIfStillNames(folder_, name_, fd_.get());
}

bool gZoNoUnnamedFiles = false;

int TemporaryFile::create(bool unnamedOnly)
{
  int fd = -1;
  if (gZoNoUnnamedFiles) {
    errno = EOPNOTSUPP;
  } else {
    fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    if (unnamedOnly) return EOPNOTSUPP;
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
