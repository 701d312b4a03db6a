// file_replace.cpp - new contents for a file: renamed over it when the new file can be the old
// one, else written into it in place from a checked copy of the old contents.
#include "file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

int (*gZoInPlaceWriteFault)(std::int64_t offset, bool puttingBack) = nullptr;

namespace {

constexpr qint64 kBlock = qint64(1) << 20;

// One open file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1)
  {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

QString causeText(int code)
{
  return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray randomTag()
{
  static std::mt19937_64 generator{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray tag(6, 'x');
  for (char& c : tag) c = kLetters[generator() % (sizeof kLetters - 1)];
  return tag;
}

enum class Seam { None, NewContents, PuttingBack };

// Writes `size` bytes at `offset`; false with errno set.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset, Seam seam = Seam::None)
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

// The whole contents of the open file; false with errno set.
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

// Whether the open file holds exactly `bytes`, read back from it; false with errno set.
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

// Writes, syncs and reads back `bytes` as the whole contents of a new, empty file.
bool fill(int fd, const QByteArray& bytes)
{
  return writeAt(fd, bytes.constData(), bytes.size(), 0) && ::fdatasync(fd) == 0 &&
         holds(fd, bytes);
}

void syncFolder(const QByteArray& folder)
{
  // Makes the new name durable; a file system that cannot sync folders keeps it anyway.
  const Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// A file of the folder no one else sees while it is written: unnamed where the file system
// offers that, else under a hidden name of its own, removed again unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile(const QByteArray& folder, const QByteArray& base) : folder_(folder), base_(base) {}
  ~TemporaryFile()
  {
    if (!name_.isEmpty()) ::unlink(name_.constData());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // 0, or the errno value that kept the file from being made.
  int create()
  {
    const int fd = ::open(folder_.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const QByteArray name = hiddenName();
      const int named = ::open(name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (named >= 0) {
        fd_.reset(named);
        name_ = name;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return fd_.get(); }

  // Renames the file over `target`: 0, or the errno value of the failure (the file is gone then).
  int renameOver(const QByteArray& target)
  {
    if (name_.isEmpty()) {
      // An unnamed file needs a name before it can be renamed.
      const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_.get());
      for (int attempt = 0; attempt < 100 && name_.isEmpty(); ++attempt) {
        const QByteArray name = hiddenName();
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) ==
            0)
          name_ = name;
        else if (errno != EEXIST)
          return errno;
      }
      if (name_.isEmpty()) return EEXIST;
    }
    if (::rename(name_.constData(), target.constData()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  QByteArray hiddenName() const { return folder_ + "/." + base_ + "." + randomTag() + ".tmp"; }

  QByteArray folder_;
  QByteArray base_;
  QByteArray name_;  // empty while the file has no name
  Descriptor fd_;
};

// The names of the file's extended attributes (empty where the file system has none); false
// with errno set.
bool attributeNames(int fd, std::vector<std::string>* names)
{
  names->clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.resize(size_t(size) + 1);
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (ssize_t at = 0; at < got;) {
      const std::string name(list.data() + at);
      at += ssize_t(name.size()) + 1;
      if (!name.empty()) names->push_back(name);
    }
    return true;
  }
}

bool attributeValue(int fd, const std::string& name, std::vector<char>* value)
{
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(size_t(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value->resize(size_t(got));
    return true;
  }
}

// Gives the new file `to` the identity of the old file `from` (described by `old`): owner,
// group, extended attributes (the ACL among them) and mode. False when any of it cannot be
// given or does not read back.
bool carryIdentity(int from, const struct stat& old, int to)
{
  struct stat now {};
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!attributeNames(from, &wanted) || !attributeNames(to, &present)) return false;
  for (const std::string& name : present) {
    // What the folder gave the new file (an inherited ACL) and the old one lacks.
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return false;
  }
  std::vector<char> value;
  for (const std::string& name : wanted) {
    if (!attributeValue(from, name, &value)) return false;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // Last: a change of owner clears the set-user and set-group bits, an ACL sets the group bits.
  if (::fchmod(to, old.st_mode & 07777) != 0) return false;
  if (::fstat(to, &now) != 0) return false;
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Keeps `bytes` (a file's old contents) in a new file: beside the file when its folder may be
// written, else in the application's cache folder or the system's temporary folder. Answers
// the copy's path, or an empty text with the errno value of the last failure in `failure`.
QByteArray keepCopy(const QByteArray& bytes, const QByteArray& folder, const QByteArray& base,
                    int* failure)
{
  QList<QByteArray> places{folder};
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (!cache.isEmpty() && QDir().mkpath(cache)) places.append(QFile::encodeName(cache));
  places.append(QFile::encodeName(QDir::tempPath()));
  *failure = EACCES;
  for (const QByteArray& place : places) {
    const QByteArray name = place + "/" + base + ".backup-" + randomTag();
    Descriptor copy(::open(name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!copy.valid()) {
      *failure = errno;
      continue;
    }
    if (fill(copy.get(), bytes)) {
      syncFolder(place);
      return name;
    }
    *failure = errno;
    ::unlink(name.constData());
  }
  return QByteArray();
}

const QString kUnchanged = QStringLiteral(" The file is unchanged.");

// Writes `bytes` into the existing file `target` itself, after keeping its old contents in a
// checked copy; puts them back when writing fails part way.
bool writeInPlace(const QByteArray& bytes, const QByteArray& target, const QByteArray& folder,
                  const QByteArray& base, QString* why)
{
  const Descriptor fd(::open(target.constData(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    *why =
        QStringLiteral("cannot open the file for writing (%1).").arg(causeText(errno)) + kUnchanged;
    return false;
  }
  QByteArray old;
  try {
    if (!readWhole(fd.get(), &old)) {
      *why = QStringLiteral("cannot read the file (%1).").arg(causeText(errno)) + kUnchanged;
      return false;
    }
  } catch (const std::bad_alloc&) {
    *why = QStringLiteral("not enough memory to keep a copy of the file.") + kUnchanged;
    return false;
  }
  int copyFailure = 0;
  const QByteArray copy = keepCopy(old, folder, base, &copyFailure);
  if (copy.isEmpty()) {
    *why = QStringLiteral("cannot keep a copy of the file before writing into it (%1).")
               .arg(causeText(copyFailure)) +
           kUnchanged;
    return false;
  }

  // The room for the new contents is taken first: a full disk, a quota or a size limit stops
  // the write before any byte of the file changed.
  if (bytes.size() > old.size() && ::fallocate(fd.get(), 0, 0, off_t(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int cause = errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size != old.size())
      (void)!::ftruncate(fd.get(), off_t(old.size()));
    if (holds(fd.get(), old)) {
      ::unlink(copy.constData());
      *why = QStringLiteral("cannot write the file (%1).").arg(causeText(cause)) + kUnchanged;
      return false;
    }
    *why = QStringLiteral("cannot write the file (%1); its old contents are kept in %2.")
               .arg(causeText(cause), QFile::decodeName(copy));
    return false;
  }

  if (writeAt(fd.get(), bytes.constData(), bytes.size(), 0, Seam::NewContents) &&
      (bytes.size() >= old.size() || ::ftruncate(fd.get(), off_t(bytes.size())) == 0) &&
      ::fdatasync(fd.get()) == 0 && holds(fd.get(), bytes)) {
    ::unlink(copy.constData());
    return true;
  }
  const int cause = errno;
  const bool putBack = writeAt(fd.get(), old.constData(), old.size(), 0, Seam::PuttingBack) &&
                       ::ftruncate(fd.get(), off_t(old.size())) == 0 &&
                       ::fdatasync(fd.get()) == 0 && holds(fd.get(), old);
  if (putBack) {
    ::unlink(copy.constData());
    *why = QStringLiteral("cannot write the file (%1); its old contents were put back.")
               .arg(causeText(cause)) +
           kUnchanged;
    return false;
  }
  *why = QStringLiteral(
             "cannot write the file (%1), and its old contents could not be put back "
             "(%2). They are kept in %3: copy that file over it.")
             .arg(causeText(cause), causeText(errno), QFile::decodeName(copy));
  return false;
}

bool writeNewFile(const QByteArray& bytes, const QByteArray& target, const QByteArray& folder,
                  const QByteArray& base, QString* why)
{
  TemporaryFile temp(folder, base);
  if (const int failure = temp.create()) {
    *why = QStringLiteral("cannot create a file in the folder %1 (%2).")
               .arg(QFile::decodeName(folder), causeText(failure));
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (!fill(temp.fd(), bytes) || ::fchmod(temp.fd(), 0666 & ~mask) != 0) {
    *why = QStringLiteral("cannot write the file (%1).").arg(causeText(errno));
    return false;
  }
  if (const int failure = temp.renameOver(target)) {
    *why = QStringLiteral("cannot name the file in the folder %1 (%2).")
               .arg(QFile::decodeName(folder), causeText(failure));
    return false;
  }
  syncFolder(folder);
  return true;
}

bool replaceFile(const QByteArray& bytes, const QByteArray& target, QString* why)
{
  const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
  const QByteArray base = QFile::encodeName(QFileInfo(QFile::decodeName(target)).fileName());
  struct stat old {};
  if (::stat(target.constData(), &old) != 0) {
    if (errno == ENOENT) return writeNewFile(bytes, target, folder, base, why);
    *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kUnchanged;
    return false;
  }
  if (!S_ISREG(old.st_mode)) {
    *why = QStringLiteral("not a regular file.") + kUnchanged;
    return false;
  }
  if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
    const int cause = errno;
    const bool folderWritable =
        ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    *why = (cause == EACCES || cause == EPERM) && !folderWritable
               ? QStringLiteral("neither the file nor its folder %1 may be written (%2).")
                     .arg(QFile::decodeName(folder), causeText(cause))
               : QStringLiteral("the file may not be written (%1).").arg(causeText(cause));
    *why += kUnchanged;
    return false;
  }
  const Descriptor original(::open(target.constData(), O_RDONLY | O_CLOEXEC));
  if (!original.valid()) {
    *why = QStringLiteral("cannot read the file (%1).").arg(causeText(errno)) + kUnchanged;
    return false;
  }

  // A new file renamed over the old name is the old file only when nothing else names the old
  // one and the new file can take on all of its identity.
  if (old.st_nlink == 1) {
    TemporaryFile temp(folder, base);
    const int failure = temp.create();
    if (failure == 0) {
      if (!fill(temp.fd(), bytes)) {
        *why = QStringLiteral("cannot write the file (%1).").arg(causeText(errno)) + kUnchanged;
        return false;
      }
      if (carryIdentity(original.get(), old, temp.fd()) && temp.renameOver(target) == 0) {
        syncFolder(folder);
        return true;
      }
    } else if (failure != EACCES && failure != EPERM && failure != EROFS) {
      // The folder is there and may be written: it has no room (a full disk, a quota).
      *why = QStringLiteral("cannot write into the folder %1 (%2).")
                 .arg(QFile::decodeName(folder), causeText(failure)) +
             kUnchanged;
      return false;
    }
  }
  return writeInPlace(bytes, target, folder, base, why);
}

}  // namespace

ZoFileState zoFileState(const QString& path)
{
  ZoFileState state;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return state;
  state.exists = true;
  state.device = std::uint64_t(st.st_dev);
  state.inode = std::uint64_t(st.st_ino);
  state.size = std::int64_t(st.st_size);
  state.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error)
{
  // A symbolic link stays a link: its target receives the contents.
  QString target = path;
  const QFileInfo info(path);
  if (info.isSymLink()) {
    target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
  }
  QString why;
  if (replaceFile(bytes, QFile::encodeName(target), &why)) return true;
  if (error) *error = why;
  return false;
}
