// save_mark.cpp - the mark of a save's files, its text, and the proof that a file is a save's own.
#include "save_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mark_store.h"

namespace save_mark {

int (*gZoMarkFault)(int fd) = nullptr;

namespace {

using file_io::Descriptor;

constexpr char kFirstLine[] = "quarnpellix4 save 2";
constexpr char kFirstLineV1[] = "quarnpellix4 save 1";
constexpr qsizetype kGroupBytes = 8;  // of a group digest, in marks that list them

const char* roleWord(Role role)
{
  switch (role) {
    case Role::kCopy:
      return "copy";
    case Role::kDisplaced:
      return "displaced";
    case Role::kReplacement:
      return "replacement";
    case Role::kHalfWritten:
      return "half-written";
    case Role::kUserKept:
      return "kept";
    case Role::kEarlier:
      return "earlier";
    case Role::kPending:
      return "pending";
    case Role::kAhead:
      return "ahead";
  }
  return "";
}

// Whether a mark of `role` may list the groups of the new contents (marks made before
// write-ahead files did, for copies): a replacement holds those contents whole, and an earlier
// version proves nothing of a write.
bool hasGroups(Role role)
{
  return isCopyRole(role) && role != Role::kEarlier;
}

// A decimal number without sign, spaces or leading zeros, that fits 63 bits.
bool readDecimal(const QByteArray& word, std::uint64_t* value)
{
  if (word.isEmpty() || word.size() > 19 || (word.size() > 1 && word[0] == '0')) return false;
  std::uint64_t n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + std::uint64_t(c - '0');
  }
  if (n > std::uint64_t(INT64_MAX)) return false;
  *value = n;
  return true;
}

bool readSize(const QByteArray& word, qint64* value)
{
  std::uint64_t n = 0;
  if (!readDecimal(word, &n)) return false;
  *value = qint64(n);
  return true;
}

// Lower-case hexadecimal of exactly `bytes` bytes.
bool readHex(const QByteArray& word, qsizetype bytes, QByteArray* value)
{
  if (word.size() != 2 * bytes) return false;
  for (const char c : word) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  *value = QByteArray::fromHex(word);
  return value->size() == bytes;
}

// The words of `line` after its first, which must be `name`; false when it is not.
bool fieldOf(const QByteArray& line, const char* name, QList<QByteArray>* words)
{
  *words = line.split(' ');
  if (words->value(0) != name) return false;
  words->removeFirst();
  return true;
}

// The open file's birth time in nanoseconds since the epoch; 0 where it is not known.
std::uint64_t bornOf(int fd)
{
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME) ||
      sx.stx_btime.tv_sec < 0)
    return 0;
  return std::uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

bool parseV1(const QList<QByteArray>& lines, SaveMark* mark)
{
  // quarnpellix4 save 1 / path / device / inode / old / new, each line ended.
  if (lines.size() != 7 || !lines[6].isEmpty()) return false;
  QList<QByteArray> path, device, inode, old, fresh;
  SaveMark read;
  if (!fieldOf(lines[1], "path", &path) || path.size() != 1 || path[0].isEmpty() ||
      !fieldOf(lines[2], "device", &device) || device.size() != 1 ||
      !readDecimal(device[0], &read.device) || !fieldOf(lines[3], "inode", &inode) ||
      inode.size() != 1 || !readDecimal(inode[0], &read.inode) || !fieldOf(lines[4], "old", &old) ||
      old.size() != 2 || !readSize(old[0], &read.oldSize) ||
      !readHex(old[1], 32, &read.oldDigest) || !fieldOf(lines[5], "new", &fresh) ||
      fresh.size() != 2 || !readSize(fresh[0], &read.newSize) ||
      !readHex(fresh[1], 32, &read.newDigest))
    return false;
  read.path = QByteArray::fromPercentEncoding(path[0]);
  read.pathDigest = file_io::digestOf(read.path);
  *mark = read;
  return true;
}

}  // namespace

Naming SaveMark::naming(const QByteArray& photoPath, int fd) const
{
  struct stat st {};
  if (::fstat(fd, &st) != 0 || device != std::uint64_t(st.st_dev) ||
      inode != std::uint64_t(st.st_ino))
    return Naming::kNone;
  const std::uint64_t born = bornOf(fd);
  if (bornNs != 0) return born == bornNs ? Naming::kIdentity : Naming::kNone;
  return pathDigest == file_io::digestOf(photoPath) && (path.isEmpty() || path == photoPath)
             ? Naming::kPlace
             : Naming::kNone;
}

bool SaveMark::identityTells(int fd) const
{
  return bornNs != 0 && bornOf(fd) != 0;
}

SaveMark makeMark(Role role, const QByteArray& path, int photo, qint64 oldSize,
                  const QByteArray& oldDigest, const QByteArray& after)
{
  SaveMark mark = makeReplacementMark(path, photo, oldSize, oldDigest, after.size(),
                                      file_io::digestOf(after));
  mark.role = role;
  return mark;
}

SaveMark makeReplacementMark(const QByteArray& path, int photo, qint64 oldSize,
                             const QByteArray& oldDigest, qint64 newSize,
                             const QByteArray& newDigest)
{
  SaveMark mark;
  mark.role = Role::kReplacement;
  mark.pathDigest = file_io::digestOf(path);
  struct stat st {};
  if (::fstat(photo, &st) == 0) {
    mark.device = std::uint64_t(st.st_dev);
    mark.inode = std::uint64_t(st.st_ino);
  }
  mark.bornNs = bornOf(photo);
  mark.oldSize = oldSize;
  mark.oldDigest = oldDigest;
  mark.newSize = newSize;
  mark.newDigest = newDigest;
  return mark;
}

SaveMark makePendingMark(const QByteArray& path, int photo, qint64 oldSize, qint64 newSize)
{
  const QByteArray none(32, '\0');
  SaveMark mark = makeReplacementMark(path, photo, oldSize, none, newSize, none);
  mark.role = Role::kPending;
  return mark;
}

QByteArray markText(const SaveMark& mark)
{
  QByteArray text = QByteArray(kFirstLine) + "\nrole " + roleWord(mark.role) + "\npath " +
                    mark.pathDigest.toHex() + "\ndevice " + QByteArray::number(mark.device) +
                    "\ninode " + QByteArray::number(mark.inode) + "\nborn " +
                    QByteArray::number(mark.bornNs) + "\nold " +
                    QByteArray::number(mark.oldSize) + " " + mark.oldDigest.toHex() + "\nnew " +
                    QByteArray::number(mark.newSize) + " " + mark.newDigest.toHex() + "\n";
  if (hasGroups(mark.role) && !mark.groups.isEmpty()) {
    text += "groups " + QByteArray::number(mark.groupSize);
    for (const QByteArray& group : mark.groups) text += " " + group.toHex();
    text += "\n";
  }
  text += "seal " + file_io::digestOf(text).toHex() + "\n";
  Q_ASSERT(text.size() <= kMarkLimit);
  return text;
}

bool parseMark(const QByteArray& text, SaveMark* mark)
{
  if (text.size() > kMarkLimit) return false;
  const QList<QByteArray> lines = text.split('\n');
  if (lines.value(0) == kFirstLineV1) return parseV1(lines, mark);
  if (lines.value(0) != kFirstLine || lines.size() < 10) return false;
  // The last line seals all before it: a mark changed anywhere does not read.
  QList<QByteArray> seal;
  QByteArray sealDigest;
  const qsizetype sealAt = text.lastIndexOf("\nseal ") + 1;
  if (sealAt <= 0 || !fieldOf(lines[lines.size() - 2], "seal", &seal) || seal.size() != 1 ||
      !readHex(seal[0], 32, &sealDigest) || sealDigest != file_io::digestOf(text.left(sealAt)))
    return false;
  QList<QByteArray> role, path, device, inode, old, fresh;
  SaveMark read;
  if (!fieldOf(lines[1], "role", &role) || role.size() != 1) return false;
  if (role[0] == "copy") {
    read.role = Role::kCopy;
  } else if (role[0] == "displaced") {
    read.role = Role::kDisplaced;
  } else if (role[0] == "replacement") {
    read.role = Role::kReplacement;
  } else if (role[0] == "half-written") {
    read.role = Role::kHalfWritten;
  } else if (role[0] == "kept") {
    read.role = Role::kUserKept;
  } else if (role[0] == "earlier") {
    read.role = Role::kEarlier;
  } else if (role[0] == "pending") {
    read.role = Role::kPending;
  } else if (role[0] == "ahead") {
    read.role = Role::kAhead;
  } else {
    return false;
  }
  // Marks made before write-ahead files list group digests of the new contents.
  const bool grouped = hasGroups(read.role) && lines.size() == 11;
  const qsizetype lineCount = grouped ? 11 : 10;
  if (lines.size() != lineCount || !lines.last().isEmpty()) return false;
  QList<QByteArray> born;
  if (!fieldOf(lines[2], "path", &path) || path.size() != 1 ||
      !readHex(path[0], 32, &read.pathDigest) || !fieldOf(lines[3], "device", &device) ||
      device.size() != 1 || !readDecimal(device[0], &read.device) ||
      !fieldOf(lines[4], "inode", &inode) || inode.size() != 1 ||
      !readDecimal(inode[0], &read.inode) || !fieldOf(lines[5], "born", &born) ||
      born.size() != 1 || !readDecimal(born[0], &read.bornNs) || !fieldOf(lines[6], "old", &old) ||
      old.size() != 2 || !readSize(old[0], &read.oldSize) ||
      !readHex(old[1], 32, &read.oldDigest) || !fieldOf(lines[7], "new", &fresh) ||
      fresh.size() != 2 || !readSize(fresh[0], &read.newSize) ||
      !readHex(fresh[1], 32, &read.newDigest))
    return false;
  if (grouped) {
    QList<QByteArray> groups;
    if (!fieldOf(lines[8], "groups", &groups) || groups.isEmpty() ||
        !readSize(groups[0], &read.groupSize) || read.groupSize <= 0)
      return false;
    const qint64 count = (read.newSize + read.groupSize - 1) / read.groupSize;
    if (groups.size() - 1 != count) return false;
    for (qsizetype i = 1; i < groups.size(); ++i) {
      QByteArray group;
      if (!readHex(groups[i], kGroupBytes, &group)) return false;
      read.groups.append(group);
    }
  }
  *mark = read;
  return true;
}

int writeAttributeMark(int fd, const SaveMark& mark)
{
  if (gZoMarkFault) {
    if (const int fault = gZoMarkFault(fd)) return fault;
  }
  const QByteArray text = markText(mark);
  if (::fsetxattr(fd, kAttribute, text.constData(), size_t(text.size()), 0) != 0) return errno;
  // Only a mark that reads back whole is a mark.
  SaveMark back;
  return readMark(fd, &back) ? 0 : EIO;
}

int writeMark(int fd, const SaveMark& mark)
{
  const int onFile = writeAttributeMark(fd, mark);
  if (onFile != ENOTSUP && onFile != EOPNOTSUPP) return onFile;
  if (const int kept = mark_store::write(fd, markText(mark))) return kept;
  SaveMark back;
  return readMark(fd, &back) ? 0 : EIO;
}

bool readMark(int fd, SaveMark* mark)
{
  QByteArray text(kMarkLimit + 1, '\0');
  const ssize_t got = ::fgetxattr(fd, kAttribute, text.data(), size_t(text.size()));
  if (got < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) {
    // None on the file: one kept in the user's own folder, where its file system keeps none.
    return mark_store::read(fd, &text) && text.size() <= kMarkLimit && parseMark(text, mark);
  }
  if (got <= 0 || got > kMarkLimit) return false;
  text.truncate(qsizetype(got));
  return parseMark(text, mark);
}

int nameCopies(int photo, const QList<QByteArray>& copies)
{
  QByteArray value;
  for (const QByteArray& copy : copies) value += copy + '\0';
  if (value.size() > kMarkLimit) return E2BIG;
  return ::fsetxattr(photo, kCopiesAttribute, value.constData(), size_t(value.size()), 0) == 0
             ? 0
             : errno;
}

QList<QByteArray> namedCopies(int photo)
{
  QByteArray value(kMarkLimit, '\0');
  const ssize_t got = ::fgetxattr(photo, kCopiesAttribute, value.data(), size_t(value.size()));
  QList<QByteArray> copies;
  if (got <= 0) return copies;
  value.truncate(qsizetype(got));
  for (const QByteArray& copy : value.split('\0')) {
    if (copy.startsWith('/')) copies.append(copy);
  }
  return copies;
}

int unnameCopies(int photo)
{
  return ::fremovexattr(photo, kCopiesAttribute) == 0 ? 0 : errno;
}

int markRenamed(int fd, int folder, const QByteArray& name)
{
  return mark_store::renamed(fd, folder, name);
}

int removeMark(int fd)
{
  if (::fremovexattr(fd, kAttribute) == 0) return 0;
  if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  return mark_store::remove(fd);
}

void collectKeptMarks()
{
  mark_store::collect();
}

Descriptor openOwn(int folder, const QByteArray& name, bool exclusive, struct stat* st,
                   QString* whyNot)
{
  Descriptor fd(::openat(folder, name.constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  auto refuse = [&](const QString& why) {
    *whyNot = why;
    return Descriptor();
  };
  if (!fd.valid()) {
    if (errno == ELOOP) return refuse(QStringLiteral("a symbolic link"));
    return refuse(QStringLiteral("cannot be opened (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  if (::fstat(fd.get(), st) != 0) return refuse(QStringLiteral("cannot be examined"));
  if (!S_ISREG(st->st_mode)) return refuse(QStringLiteral("not a regular file"));
  if (st->st_nlink != 1) return refuse(QStringLiteral("a file with other names"));
  if (st->st_uid != ::geteuid()) return refuse(QStringLiteral("another user's file"));
  // A save running now keeps its files locked. A lock that cannot be taken for any other reason
  // (NFS refuses an exclusive lock on a file opened for reading) does not show that no save
  // holds it: the file counts as in use too, never as a leftover.
  if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return refuse(QStringLiteral("in use by a save running now"));
    return refuse(QStringLiteral("in use, as far as can be told: its lock cannot be tested (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  return fd;
}

namespace {

// The offset of the first byte at which `a` and `b` differ within their first `size` bytes;
// `size` when none does.
qint64 firstDifference(const char* a, const char* b, qint64 size)
{
  constexpr qint64 kStep = 4096;
  qint64 at = 0;
  while (at + kStep <= size && std::memcmp(a + at, b + at, size_t(kStep)) == 0) at += kStep;
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

}  // namespace

bool isCutShort(const QByteArray& photo, const QByteArray& old, const QByteArray& fresh)
{
  if (photo == old || photo == fresh) return false;
  const qint64 size = photo.size();
  const qint64 oldSize = old.size();
  const qint64 newSize = fresh.size();
  // The cut lies where the photo stops holding the new contents from its start (or before it,
  // where the new contents there equal what followed; the photo is then the same).
  const qint64 cut = firstDifference(photo.constData(), fresh.constData(), std::min(size, newSize));
  // The write keeps the old length until its end cuts the file to the new one; a larger file
  // takes its new length before the first byte is written (file_io::allocate).
  const bool oldLength = size == oldSize;
  const bool grownAtOnce = newSize > oldSize && size == newSize;
  // Where the file system cannot lengthen a file at once (a FAT card through FUSE), the zeros
  // that lengthen it are written past its end before its first byte changes: stopped part way,
  // they leave the old contents whole, then zeros, at a length short of the new one.
  if (newSize > oldSize && size > oldSize && size < newSize)
    return firstDifference(photo.constData(), old.constData(), oldSize) == oldSize &&
           std::all_of(photo.constData() + oldSize, photo.constData() + size,
                       [](char c) { return c == '\0'; });
  if (!oldLength && !grownAtOnce) return false;
  // From the cut on, the photo holds what it held before the write: the old contents, then
  // zeros where the file had grown past them.
  const qint64 oldEnd = std::min(size, oldSize);
  if (cut < oldEnd &&
      firstDifference(photo.constData() + cut, old.constData() + cut, oldEnd - cut) != oldEnd - cut)
    return false;
  for (qint64 at = std::max(cut, oldSize); at < size; ++at) {
    if (photo.constData()[at] != '\0') return false;
  }
  return true;
}

}  // namespace save_mark
