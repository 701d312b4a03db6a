// file_replace.cpp - new contents for a file: swapped in under its name when the new file can be
// the old one, else written into it in place from a checked, marked copy of the old contents.
#include "file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "file_io.h"

int (*gZoInPlaceWriteFault)(std::int64_t offset, bool puttingBack) = nullptr;
void (*gZoSaveStep)(ZoSaveStep step) = nullptr;

namespace {

using file_io::Descriptor;
using file_io::sameFile;
using file_io::SaveMark;
using file_io::syncFolder;
using file_io::TemporaryFile;


void reach(ZoSaveStep step)
{
  if (gZoSaveStep) gZoSaveStep(step);
}

QString causeText(int code)
{
  return QString::fromLocal8Bit(std::strerror(code));
}

const QString kUnchanged = QStringLiteral(" The file is unchanged.");
const QString kNothingWritten = QStringLiteral(" Nothing was written.");
const QString kGone = QStringLiteral("the file has been removed or renamed since it was opened.");
const QString kLinkPut =
    QStringLiteral("a symbolic link has been put in the file's place since it was opened.");
const QString kReplaced =
    QStringLiteral("the file has been replaced by another file since it was opened.");
const QString kChanged =
    QStringLiteral("the file has been changed by another program since it was opened.");

std::int64_t nanoseconds(const timespec& time)
{
  return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ZoFileState stateOf(const struct stat& st, bool symbolicLink)
{
  ZoFileState state;
  state.exists = true;
  state.device = std::uint64_t(st.st_dev);
  state.inode = std::uint64_t(st.st_ino);
  state.size = std::int64_t(st.st_size);
  state.modifiedNs = nanoseconds(st.st_mtim);
  state.changedNs = nanoseconds(st.st_ctim);
  state.symbolicLink = symbolicLink;
  return state;
}

// Reports the open file's state now as the state this save left, when the caller asked for it.
void report(int fd, bool symbolicLink, ZoFileState* state)
{
  struct stat st {};
  if (state && ::fstat(fd, &st) == 0) *state = stateOf(st, symbolicLink);
}

// Why the file opened (`opened`, the name a link or not) is not the one `expected` describes,
// or an empty text.
QString differsFrom(const ZoFileState& expected, const struct stat& opened, bool nameIsLink)
{
  if (!expected.exists)
    return QStringLiteral("another program has made a file of that name since it was opened.");
  if (nameIsLink != expected.symbolicLink) return nameIsLink ? kLinkPut : kReplaced;
  if (std::uint64_t(opened.st_dev) != expected.device ||
      std::uint64_t(opened.st_ino) != expected.inode)
    return kReplaced;
  if (std::int64_t(opened.st_size) != expected.size ||
      nanoseconds(opened.st_mtim) != expected.modifiedNs ||
      nanoseconds(opened.st_ctim) != expected.changedNs)
    return kChanged;
  return QString();
}

// What the name `base` names in `folder` now, against the file opened (`opened`): an empty text
// when it still names that file, else why not.
QString nameMoved(int folder, const QByteArray& base, const struct stat& opened)
{
  struct stat now {};
  if (::fstatat(folder, base.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kGone
                           : QStringLiteral("cannot examine the file (%1).").arg(causeText(errno));
  if (S_ISLNK(now.st_mode)) return kLinkPut;
  return sameFile(now, opened) ? QString() : kReplaced;
}

// The file a save writes: the name given, or the file a symbolic link of that name leads to.
struct Target {
  QByteArray path;          // absolute, for the copy's mark
  QByteArray folderPath;    // for messages
  QByteArray base;          // its name in the folder
  bool nameIsLink = false;  // the name given is a symbolic link
  Descriptor folder;
};

bool unsupported(int code)
{
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

// The copy of a file's old contents kept while the file is written in place; open (and so
// marked as in use) until it is removed.
struct KeptCopy {
  Descriptor ownFolder;  // the folder's descriptor when it is not the file's own folder
  int folder = -1;
  QByteArray name;
  QByteArray path;  // for messages
  Descriptor fd;

  // Removes the copy, when its name still names it.
  void remove()
  {
    struct stat named {};
    struct stat own {};
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(fd.get(), &own) == 0 && sameFile(named, own)) {
      ::unlinkat(folder, name.constData(), 0);
      syncFolder(folder);
    }
  }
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

// Keeps `bytes` (a file's old contents) in a new file named "<base>.backup-XXXXXX", marked with
// `mark`: beside the file when its folder may be written, else in the application's cache folder
// or the system's temporary folder. The copy is complete and synced before it gets that name.
// False with the errno value of the last failure in `failure`.
bool keepCopy(const QByteArray& bytes, const SaveMark& mark, const Target& target, KeptCopy* copy,
              int* failure)
{
  QList<QByteArray> places{target.folderPath};
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (!cache.isEmpty() && QDir().mkpath(cache)) places.append(QFile::encodeName(cache));
  places.append(QFile::encodeName(QDir::tempPath()));
  *failure = EACCES;
  for (int i = 0; i < places.size(); ++i) {
    Descriptor own;
    int folder = target.folder.get();
    if (i > 0) {
      own = file_io::openFolder(places[i]);
      if (!own.valid()) {
        *failure = errno;
        continue;
      }
      folder = own.get();
    }
    TemporaryFile temp(folder, target.base);
    if (const int made = temp.create()) {
      *failure = made;
      continue;
    }
    if (!file_io::fill(temp.fd(), bytes)) {
      *failure = errno;
      continue;
    }
    // The mark tells a later open which file the copy belongs to and whether that file holds its
    // new contents; a file system without extended attributes keeps the copy alone.
    file_io::writeMark(temp.fd(), mark);
    if (::fsync(temp.fd()) != 0) {
      *failure = errno;
      continue;
    }
    QByteArray name;
    if (const int named = temp.nameAs(
            [&] { return file_io::copyName(target.base, file_io::randomTag()); }, &name)) {
      *failure = named;
      continue;
    }
    syncFolder(folder);
    // A second descriptor of the same open file keeps its lock once `temp` closes its own.
    copy->fd.reset(::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
    copy->ownFolder = std::move(own);
    copy->folder = folder;
    copy->name = name;
    copy->path = places[i] + "/" + name;
    if (!copy->fd.valid()) {
      *failure = errno;
      ::unlinkat(folder, name.constData(), 0);
      return false;
    }
    return true;
  }
  return false;
}

// Writes `bytes` into the opened file `fd` itself (described by `old`), after keeping its old
// contents in a checked copy; puts them back when writing fails part way.
bool writeInPlace(const QByteArray& bytes, int fd, const struct stat& old, const Target& target,
                  ZoFileState* state, QString* why)
{
  QByteArray before;
  SaveMark mark;
  try {
    if (!file_io::readWhole(fd, &before)) {
      *why = QStringLiteral("cannot read the file (%1).").arg(causeText(errno)) + kUnchanged;
      return false;
    }
    mark = SaveMark{target.path,
                    std::uint64_t(old.st_dev),
                    std::uint64_t(old.st_ino),
                    before.size(),
                    file_io::digestOf(before),
                    bytes.size(),
                    file_io::digestOf(bytes)};
  } catch (const std::bad_alloc&) {
    *why = QStringLiteral("not enough memory to keep a copy of the file.") + kUnchanged;
    return false;
  }
  KeptCopy copy;
  int copyFailure = 0;
  if (!keepCopy(before, mark, target, &copy, &copyFailure)) {
    *why = QStringLiteral("cannot keep a copy of the file before writing into it (%1).")
               .arg(causeText(copyFailure)) +
           kUnchanged;
    return false;
  }
  reach(ZoSaveStep::kCopyKept);
  // The last look at the name before the first byte is written: a save never writes into a
  // file whose name was given to another.
  const QString moved = nameMoved(target.folder.get(), target.base, old);
  if (!moved.isEmpty()) {
    copy.remove();
    *why = moved + kNothingWritten;
    return false;
  }

  // The room for the new contents is taken first: a full disk, a quota or a size limit stops
  // the write before any byte of the file changed.
  if (bytes.size() > before.size() && ::fallocate(fd, 0, 0, off_t(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int cause = errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size != before.size())
      (void)!::ftruncate(fd, off_t(before.size()));
    report(fd, target.nameIsLink, state);
    if (file_io::holds(fd, before)) {
      copy.remove();
      *why = QStringLiteral("cannot write the file (%1).").arg(causeText(cause)) + kUnchanged;
      return false;
    }
    *why = QStringLiteral("cannot write the file (%1); its old contents are kept in %2.")
               .arg(causeText(cause), QFile::decodeName(copy.path));
    return false;
  }

  if (file_io::writeAt(fd, bytes.constData(), bytes.size(), 0, file_io::Seam::NewContents) &&
      (bytes.size() >= before.size() || ::ftruncate(fd, off_t(bytes.size())) == 0) &&
      ::fdatasync(fd) == 0 && file_io::holds(fd, bytes)) {
    reach(ZoSaveStep::kWritten);
    copy.remove();
    report(fd, target.nameIsLink, state);
    return true;
  }
  const int cause = errno;
  const bool putBack =
      file_io::writeAt(fd, before.constData(), before.size(), 0, file_io::Seam::PuttingBack) &&
      ::ftruncate(fd, off_t(before.size())) == 0 && ::fdatasync(fd) == 0 &&
      file_io::holds(fd, before);
  const int putBackCause = errno;
  report(fd, target.nameIsLink, state);
  if (putBack) {
    copy.remove();
    *why = QStringLiteral("cannot write the file (%1); its old contents were put back.")
               .arg(causeText(cause)) +
           kUnchanged;
    return false;
  }
  *why = QStringLiteral(
             "cannot write the file (%1), and its old contents could not be put back "
             "(%2). They are kept in %3: copy that file over it.")
             .arg(causeText(cause), causeText(putBackCause), QFile::decodeName(copy.path));
  return false;
}

bool writeNewFile(const QByteArray& bytes, const Target& target, ZoFileState* state, QString* why)
{
  TemporaryFile temp(target.folder.get(), target.base);
  if (const int failure = temp.create()) {
    *why = QStringLiteral("cannot create a file in the folder %1 (%2).")
               .arg(QFile::decodeName(target.folderPath), causeText(failure));
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (!file_io::fill(temp.fd(), bytes) || ::fchmod(temp.fd(), 0666 & ~mask) != 0) {
    *why = QStringLiteral("cannot write the file (%1).").arg(causeText(errno));
    return false;
  }
  // The name is taken only while it is free: a file another program made meanwhile stays.
  QByteArray given;
  if (const int failure = temp.nameAs([&] { return target.base; }, &given)) {
    *why = QStringLiteral("cannot name the file in the folder %1 (%2).")
               .arg(QFile::decodeName(target.folderPath), causeText(failure));
    return false;
  }
  syncFolder(target.folder.get());
  report(temp.fd(), target.nameIsLink, state);
  return true;
}

enum class Swap { kDone, kRefused, kFailed };

// Puts the new file `temp` under the file's name in place of the opened file (`old`). kDone;
// kRefused (with `why`) when the name no longer named that file, which then keeps its name;
// kFailed with errno set when the name could not be given (the file is then unchanged).
Swap swapIn(TemporaryFile& temp, const Target& target, const struct stat& old, QString* why)
{
  const int folder = target.folder.get();
  if (const int failure = temp.nameHidden()) {
    errno = failure;
    return Swap::kFailed;
  }
  reach(ZoSaveStep::kTemporaryNamed);
  const QByteArray hidden = temp.name();
  const char* const name = target.base.constData();
  if (::renameat2(folder, hidden.constData(), folder, name, RENAME_EXCHANGE) == 0) {
    // One atomic step: the name holds the new file, the hidden name what the name held.
    struct stat was {};
    const bool examined = ::fstatat(folder, hidden.constData(), &was, AT_SYMLINK_NOFOLLOW) == 0;
    if (examined && sameFile(was, old)) {
      temp.forget();
      reach(ZoSaveStep::kReplaced);
      ::unlinkat(folder, hidden.constData(), 0);
      syncFolder(folder);
      return Swap::kDone;
    }
    // Another file had been put under the name: it gets its name back.
    const QString moved = examined && S_ISLNK(was.st_mode) ? kLinkPut : kReplaced;
    if (::renameat2(folder, hidden.constData(), folder, name, RENAME_EXCHANGE) == 0) {
      *why = moved + kNothingWritten;
      return Swap::kRefused;
    }
    temp.forget();
    *why = moved + QStringLiteral(
                       " The new contents took the name; what had been put there "
                       "could not get it back (%1) and is now %2.")
                       .arg(causeText(errno), QFile::decodeName(target.folderPath + "/" + hidden));
    return Swap::kRefused;
  }
  const int cause = errno;
  const QString moved = nameMoved(folder, target.base, old);
  if (!moved.isEmpty()) {
    *why = moved + kNothingWritten;
    return Swap::kRefused;
  }
  if (!unsupported(cause)) {
    errno = cause;
    return Swap::kFailed;
  }
  // A file system without the exchange: the name was looked at just above. A swap in the moment
  // between that look and the rename makes the new file take the name another put there; the
  // rename never writes into a file, so no other file's contents change.
  if (::renameat(folder, hidden.constData(), folder, name) != 0) return Swap::kFailed;
  temp.forget();
  reach(ZoSaveStep::kReplaced);
  syncFolder(folder);
  return Swap::kDone;
}

// Finds the file that `path` names (following a symbolic link the caller expects) and opens its
// folder. False with `why` when the name became a link it did not expect or the folder cannot
// be opened.
bool findTarget(const QString& path, const ZoFileState* expected, Target* target, QString* why)
{
  struct stat st {};
  target->nameIsLink =
      ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  if (expected && expected->exists && target->nameIsLink != expected->symbolicLink) {
    *why = (target->nameIsLink ? kLinkPut : kReplaced) + kNothingWritten;
    return false;
  }
  QString file = path;
  if (target->nameIsLink) {
    // Resolved once; the file it leads to is then opened without following links.
    const QFileInfo info(path);
    file = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
  }
  const QFileInfo info(file);
  const QString canonical = info.canonicalFilePath();
  target->path = QFile::encodeName(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
  target->folderPath = QFile::encodeName(info.absolutePath());
  target->base = QFile::encodeName(info.fileName());
  target->folder = file_io::openFolder(target->folderPath);
  if (target->folder.valid()) return true;
  const int cause = errno;
  if (expected && expected->exists && (cause == ENOENT || cause == ENOTDIR)) {
    *why = kGone + kNothingWritten;
  } else {
    *why = QStringLiteral("cannot create a file in the folder %1 (%2).")
               .arg(QFile::decodeName(target->folderPath), causeText(cause));
  }
  return false;
}

// The opened file (`node`, opened as a path only) opened again for reading and writing, without
// looking at its name again; invalid with errno set when it may not be written.
Descriptor openForWriting(const Descriptor& node, const Target& target, const struct stat& st)
{
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(node.get());
  Descriptor file(::open(self.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (file.valid() || errno != ENOENT) return file;
  // Without /proc: the name once more, without following a link, and the file it names checked.
  file.reset(::openat(target.folder.get(), target.base.constData(),
                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  if (file.valid() && (::fstat(file.get(), &now) != 0 || !sameFile(now, st))) {
    file.reset();
    errno = ESTALE;
  }
  return file;
}

bool writeSafely(const QByteArray& bytes, const QString& path, ZoFileState* expected, QString* why)
{
  reach(ZoSaveStep::kStarted);
  Target target;
  if (!findTarget(path, expected, &target, why)) return false;
  const int folder = target.folder.get();

  // The one look at the name: from here on the save works through this descriptor.
  const Descriptor node(::openat(folder, target.base.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.valid()) {
    if (errno != ENOENT) {
      *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kUnchanged;
      return false;
    }
    if (expected && expected->exists) {
      *why = kGone + kNothingWritten;
      return false;
    }
    return writeNewFile(bytes, target, expected, why);
  }
  struct stat old {};
  if (::fstat(node.get(), &old) != 0) {
    *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kUnchanged;
    return false;
  }
  if (S_ISLNK(old.st_mode)) {
    // The name became a link after it was looked at above.
    *why = kLinkPut + kNothingWritten;
    return false;
  }
  if (expected) {
    const QString differs = differsFrom(*expected, old, target.nameIsLink);
    if (!differs.isEmpty()) {
      *why = differs + kNothingWritten;
      return false;
    }
  }
  if (!S_ISREG(old.st_mode)) {
    *why = QStringLiteral("not a regular file.") + kUnchanged;
    return false;
  }
  reach(ZoSaveStep::kOpened);
  const Descriptor file = openForWriting(node, target, old);
  if (!file.valid()) {
    const int cause = errno;
    if (cause == ESTALE) {
      *why = nameMoved(folder, target.base, old) + kNothingWritten;
      return false;
    }
    const bool folderWritable =
        ::faccessat(AT_FDCWD, target.folderPath.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    *why = (cause == EACCES || cause == EPERM) && !folderWritable
               ? QStringLiteral("neither the file nor its folder %1 may be written (%2).")
                     .arg(QFile::decodeName(target.folderPath), causeText(cause))
               : QStringLiteral("the file may not be written (%1).").arg(causeText(cause));
    *why += kUnchanged;
    return false;
  }
  file_io::removeStaleTemporaries(folder, target.base);

  // A new file put under the old name is the old file only when nothing else names the old
  // one and the new file can take on all of its identity.
  if (old.st_nlink == 1) {
    TemporaryFile temp(folder, target.base);
    const int failure = temp.create();
    if (failure == 0) {
      if (!file_io::fill(temp.fd(), bytes)) {
        *why = QStringLiteral("cannot write the file (%1).").arg(causeText(errno)) + kUnchanged;
        return false;
      }
      reach(ZoSaveStep::kTemporaryWritten);
      if (carryIdentity(file.get(), old, temp.fd())) {
        switch (swapIn(temp, target, old, why)) {
          case Swap::kDone:
            report(temp.fd(), target.nameIsLink, expected);
            return true;
          case Swap::kRefused:
            return false;
          case Swap::kFailed:
            break;  // written in place below
        }
      }
    } else if (failure != EACCES && failure != EPERM && failure != EROFS) {
      // The folder is there and may be written: it has no room (a full disk, a quota).
      *why = QStringLiteral("cannot write into the folder %1 (%2).")
                 .arg(QFile::decodeName(target.folderPath), causeText(failure)) +
             kUnchanged;
      return false;
    }
  }
  return writeInPlace(bytes, file.get(), old, target, expected, why);
}

}  // namespace

ZoFileState zoFileState(const QString& path)
{
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) return ZoFileState();
  struct stat link {};
  return stateOf(st, ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode));
}

bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error,
                       ZoFileState* expected)
{
  QString why;
  if (writeSafely(bytes, path, expected, &why))
    return true;
  if (error) *error = why;
  return false;
}

