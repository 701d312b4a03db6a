// file_io.h - the pieces the safe writer (file_replace), its copies (kept_copy) and the search
// for an interrupted save (interrupted_save) share: owned descriptors, whole-file reads and
// writes that report errno, syncs retried when a signal interrupts them, the names they give
// their files beside a file, and the temporary file no one else sees while it is written.
// Nothing here is meant for other callers.
//
// Names beside a file named `base`: ".<base>.quarnpellix4-temp-XXXXXXXXXX" is a new file on its
// way to taking the file's name (or the file's old contents just after it lost the name), and
// ".<base>.quarnpellix4-backup-XXXXXXXXXX" a complete copy of the file's contents kept while the
// file is written in place, ".<base>.quarnpellix4-ahead-XXXXXXXXXX" the new contents written
// whole beside it (a write-ahead file); XXXXXXXXXX is ten random lower-case letters or digits, and `base` is
// cut (at a character's start) where the name would pass the system's limit. Copies of earlier
// versions were named "<base>.backup-XXXXXX" (six of them). A name tells only where to look:
// whether a file is a save's own is proved by its mark (save_mark.h), never by its name.
#ifndef FILE_IO_H
#define FILE_IO_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "lock_wait.h"

namespace file_io {

// The size of one write or read of the in-place write, and of the blocks the test hook sees.
constexpr qint64 kBlock = qint64(1) << 20;

// One open file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept
  {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release()
  {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Whether two stats describe the same file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What holds() sets errno to when the file reads back other than the bytes given, which is no
// fault of the disk: no errno value of the system's (all are below 4096).
constexpr int kReadBackDiffers = 4096;

// The system's words for the errno value `code` ("No space left on device"), and ours for
// kReadBackDiffers.
QString causeText(int code);
// What a file of the stat mode `mode` is, in words for a message: "a regular file", "a folder",
// "a FIFO (named pipe)", "a socket", "a character device", "a block device", "a symbolic link".
QString kindOf(mode_t mode);
// A stat time as nanoseconds since the epoch.
std::int64_t nanoseconds(const timespec& time);
// Whether the errno value `code` says that the system or the file system does not offer a call
// or one of its flags (EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP).
bool unsupported(int code);

// Removes the name `name` of the open `folder` when it still names the file `file` describes
// (device and inode), else leaves it: 0, or the errno value (ENOENT when the name is gone,
// ESTALE when it names another file now). The folder is not synced. A name given to another
// file in the moment between the look and the removal is the one case this cannot see.
int removeIfStillNames(int folder, const QByteArray& name, const struct stat& file);
// The same for the open file `fd`.
int removeIfStillNames(int folder, const QByteArray& name, int fd);

// Ten random lower-case letters or digits; safe to call from any thread.
QByteArray randomTag();

// The temporary, copy and write-ahead names of `base` with `tag`, and whether `name` is one of
// them for `base` (copies: of this version's names or of the earlier one).
QByteArray temporaryName(const QByteArray& base, const QByteArray& tag);
QByteArray copyName(const QByteArray& base, const QByteArray& tag);
QByteArray aheadName(const QByteArray& base, const QByteArray& tag);
bool isTemporaryNameOf(const QByteArray& name, const QByteArray& base);
bool isCopyNameOf(const QByteArray& name, const QByteArray& base);
bool isAheadNameOf(const QByteArray& name, const QByteArray& base);
// The visible name of the `n`th copy kept for the user of the file `base`: "p (earlier
// contents).tif", "p (earlier contents 2).tif", ..., the extension kept so that it opens as a
// photo, within the system's limit of 255 bytes a name.
QByteArray visibleName(const QByteArray& base, int n);

// Where writeAt is: the new contents going into an existing file, or its old contents being put
// back (the test hook gZoInPlaceWriteFault sees both), or neither.
enum class Seam { None, NewContents, PuttingBack };

// The open file `fd` opened again with `access` (O_RDONLY, O_RDWR) through /proc, without
// looking at its name; invalid where it cannot be (the caller then uses `fd`). Some FUSE file
// systems (fusefat) answer a read through a descriptor that wrote with what they held before
// the write, and lose a write through a descriptor that read the file before: a descriptor of
// its own reads and writes what they hold.
Descriptor openedAgain(int fd, int access);
// Writes `size` bytes at `offset`, in blocks of kBlock; false with errno set.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset, Seam seam = Seam::None);
// The whole contents of the open file; false with errno set. Throws std::bad_alloc.
bool readWhole(int fd, QByteArray* bytes);
// Whether the open file holds exactly `bytes`, read back from it; false with errno set: the read's
// own errno value, or kReadBackDiffers when the file reads back other bytes or another size.
bool holds(int fd, const QByteArray& bytes);
// Whether what was written into the open file must be read back to be known there: true on a file
// system served by a program of its own (FUSE), whose driver may keep other bytes than a write
// was told it wrote (fusefat), and where it cannot be told; false where the kernel itself keeps
// the file, whose read would only answer from the same pages the write filled.
bool writesNeedReadingBack(int fd);
// Makes the open file hold `bytes` again: each block of kBlock that reads back other than them
// is written anew (Seam::PuttingBack), and a longer file is cut; synced and read back when
// anything was written. True once the file holds them, else false with errno set; `wrote` tells
// whether any of them was written (none where the file held them, bar what it grew by).
bool putBack(int fd, const QByteArray& bytes, bool* wrote);
// Cuts the open file to `size` bytes (or lengthens it with zeros); false with errno set. Judged
// by the size the file has afterwards, not by the call's answer: a FAT card mounted through FUSE
// answers EPERM to a truncate that it has done. Callers read the contents back (holds).
bool truncate(int fd, qint64 size);
// Writes, syncs and reads back `bytes` as the whole contents of a new, empty file.
bool fill(int fd, const QByteArray& bytes);
// fdatasync, fsync and fallocate (mode 0, from 0 to `size`), each retried while a signal
// interrupts it; false with errno set. Where the file system cannot allocate, allocate()
// lengthens a shorter file to `size` with zeros instead (a truncate, else zeros written past its
// end), so that a file written in place takes its whole new length before its first byte
// changes (what a write cut short leaves then has that length).
bool syncData(int fd);
bool syncAll(int fd);
bool allocate(int fd, qint64 size);
// The SHA-256 digest of `bytes`, and of the whole open file read from its start (false with
// errno set when it cannot be read; `size` receives the bytes read). With `stop`, each stops
// between blocks of kBlock once it is set: the file's digest then answers false with ECANCELED,
// that of `bytes` an empty digest.
QByteArray digestOf(const QByteArray& bytes, const std::atomic<bool>* stop = nullptr);
bool digestOfFile(int fd, QByteArray* digest, qint64* size,
                  const std::atomic<bool>* stop = nullptr);

// Takes the exclusive lock (flock) that one save of a file holds on it while it writes it, on
// the open file `fd`, which keeps it until it is closed, without waiting: 0 once it is held, or
// where the file system keeps no locks (nothing to wait for there); EWOULDBLOCK while another
// holds it (a save of the same file through any of its names, in this process or another, or
// another program); else the errno value of the failure.
int tryLockForWriting(int fd);
// The same, waiting for a lock another holds: through `wait` when given (lock_wait.h), else
// sleeping between looks, for at most `patienceMs` milliseconds. 0 once it is held;
// EWOULDBLOCK when the other still held it at the end; ECANCELED when the user stopped waiting;
// else the errno value of the failure. `holder` (when given) receives who held the lock last
// seen held (lock_holder.h), for the words of a refusal.
int lockForWriting(int fd, int patienceMs, ZoLockWait* wait = nullptr,
                   ZoLockHolder* holder = nullptr);
// Why lockForWriting's answer `locked` (not 0) refused the lock, in words for a message, with
// `holder` the one it named: "<holder> is still writing it<then>.", "<waiter> stopped waiting
// while <holder> was writing it<then>." where the user stopped the wait, else "cannot lock the
// file<lockFor> (<cause>).". `waiter` says who waited ("the save"), `lockFor` what for (" for
// the save", or empty), `then` what the user may do ("; save again once it is done", or empty).
QString lockRefusal(int locked, const ZoLockHolder& holder, const QString& waiter,
                    const QString& lockFor, const QString& then);

// The folder ("/" for a name in the root) and the name of the absolute path `path`.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name);
// The file `path` names with every symbolic link resolved (realpath); empty when it does not
// exist or cannot be reached.
QByteArray resolvedPath(const QByteArray& path);

// Opens the folder `path` for the *at calls (read-only, else as a path only when it may be
// searched but not listed); invalid with errno set when it cannot be opened.
Descriptor openFolder(const QByteArray& path);
// Makes the folder's names durable: true once they are, or where the file system cannot sync
// folders (it keeps them anyway); false with errno set when the sync failed.
bool syncFolder(int folder);
// The names in the folder, "." and ".." left out; empty when it cannot be listed.
QList<QByteArray> namesIn(int folder);

// For tests: when set, TemporaryFile makes no unnamed file, as exFAT and FAT cards offer
// none. Unset in the application.
extern bool gZoNoUnnamedFiles;

// A file of a folder no one else sees while it is written: unnamed where the file system offers
// that, else under a hidden temporary name of its own. It holds a lock while it is open, so that
// another save does not take it for debris. Its hidden name, while it has one, is removed with
// the object (when that name still names this file).
class TemporaryFile {
 public:
  // A file to be made in `folder` (a descriptor that outlives this object) for the file `base`.
  TemporaryFile(int folder, const QByteArray& base) : folder_(folder), base_(base) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // 0, or the errno value that kept the file from being made. With `unnamedOnly`, EOPNOTSUPP
  // where the file system offers no unnamed file (none is then made).
  int create(bool unnamedOnly = false);
  int fd() const { return fd_.get(); }
  // Its name in the folder; empty while it has none.
  const QByteArray& name() const { return name_; }

  // Gives the file a hidden temporary name when it has none: 0 or an errno value.
  int nameHidden();
  // Gives the file a name made by `nextName`, never taking a name that exists (another is tried,
  // up to 100), and answers it in `given`: 0 or an errno value. The file keeps that name beyond
  // this object.
  int nameAs(const std::function<QByteArray()>& nextName, QByteArray* given);
  // The name no longer belongs to this object (it was renamed over the file, or now names
  // another file); it is not removed with the object.
  void forget() { name_.clear(); }

 private:
  int folder_;
  QByteArray base_;
  QByteArray name_;  // empty while the file has no name this object removes
  Descriptor fd_;
};

}  // namespace file_io

#endif
