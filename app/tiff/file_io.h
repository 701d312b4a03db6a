// file_io.h - the pieces the safe writer (file_replace) and the search for an interrupted save
// (interrupted_save) share: owned descriptors, whole-file reads and writes that report errno,
// the names they give their files beside a file, the mark a kept copy carries, and the
// temporary file no one else sees while it is written. Nothing here is meant for other callers.
//
// Names beside a file named `base`: ".<base>.XXXXXX.tmp" is a file being written (the new
// contents before they are renamed over the file, or a copy before it is complete), and
// "<base>.backup-XXXXXX" is a complete copy of the file's contents kept while the file is written
// in place. XXXXXX is six lower-case letters or digits. A file of the first kind that remains
// after its save ended is debris; one of the second kind means that save was cut short.
#ifndef FILE_IO_H
#define FILE_IO_H

#include <QByteArray>
#include <QList>

#include <sys/stat.h>

#include <cstdint>
#include <functional>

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

// Six random lower-case letters or digits.
QByteArray randomTag();

// ".<base>.<tag>.tmp" and "<base>.backup-<tag>", and whether `name` is one of them for `base`.
QByteArray temporaryName(const QByteArray& base, const QByteArray& tag);
QByteArray copyName(const QByteArray& base, const QByteArray& tag);
bool isTemporaryNameOf(const QByteArray& name, const QByteArray& base);
bool isCopyNameOf(const QByteArray& name, const QByteArray& base);

// Where writeAt is: the new contents going into an existing file, or its old contents being put
// back (the test hook gZoInPlaceWriteFault sees both), or neither.
enum class Seam { None, NewContents, PuttingBack };

// Writes `size` bytes at `offset`, in blocks of kBlock; false with errno set.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset, Seam seam = Seam::None);
// The whole contents of the open file; false with errno set. Throws std::bad_alloc.
bool readWhole(int fd, QByteArray* bytes);
// Whether the open file holds exactly `bytes`, read back from it; false with errno set.
bool holds(int fd, const QByteArray& bytes);
// Writes, syncs and reads back `bytes` as the whole contents of a new, empty file.
bool fill(int fd, const QByteArray& bytes);
// The SHA-256 digest of `bytes`, and of the whole open file read from its start (false with
// errno set when it cannot be read; `size` receives the bytes read).
QByteArray digestOf(const QByteArray& bytes);
bool digestOfFile(int fd, QByteArray* digest, qint64* size);

// Opens the folder `path` for the *at calls (read-only, else as a path only when it may be
// searched but not listed); invalid with errno set when it cannot be opened.
Descriptor openFolder(const QByteArray& path);
// Makes the folder's names durable; a file system that cannot sync folders keeps them anyway.
void syncFolder(int folder);
// The names in the folder, "." and ".." left out; empty when it cannot be listed.
QList<QByteArray> namesIn(int folder);

// Removes from `folder` the temporary files of `base` that saves which ended without removing
// them left behind: names of the temporary pattern that are regular files of this process's
// user, not symbolic links, and not held by a save running now (which keeps a lock on its own).
void removeStaleTemporaries(int folder, const QByteArray& base);

// What a copy kept during an in-place write says of that write: the file written (its path,
// device and inode) and the size and SHA-256 digest of its contents before and after. Kept as
// the extended attribute "user.quarnpellix4.save" of the copy, where the file system has them.
struct SaveMark {
  QByteArray path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  qint64 oldSize = 0;
  QByteArray oldDigest;
  qint64 newSize = 0;
  QByteArray newDigest;
};
// Gives the open copy its mark; false where the file system keeps no such attribute (the copy
// is then a copy alone).
bool writeMark(int fd, const SaveMark& mark);
// The mark of the open copy; false when it has none or one that does not read as a mark.
bool readMark(int fd, SaveMark* mark);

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

  // 0, or the errno value that kept the file from being made.
  int create();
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
