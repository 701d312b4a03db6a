// proved_copies.cpp - the files of a copy's name found for a photo, each proved its copy or the
// write-ahead file of its save, or named as left alone.
#include "proved_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "own_folder.h"
#include "path_text.h"

namespace proved_copies {

using file_io::causeText;
using file_io::Descriptor;
using file_io::splitPath;
using save_mark::Role;
using save_mark::SaveMark;

namespace {

// Whether `name` is a copy's or a write-ahead file's name of `base`.
bool isOwnName(const QByteArray& name, const QByteArray& base)
{
  return file_io::isCopyNameOf(name, base) || file_io::isAheadNameOf(name, base);
}

// Whether `name` is a copy's (or a write-ahead file's) name made for some file's name (the name
// only tells where to look).
bool isAnyCopyName(const QByteArray& name)
{
  // ".<name>.quarnpellix4-backup-XXXXXXXXXX": all but the name as long as for an empty one.
  static const qsizetype fixed = file_io::copyName(QByteArray(), file_io::randomTag()).size();
  if (name.size() > fixed && name.startsWith('.') &&
      file_io::isCopyNameOf(name, name.mid(1, name.size() - fixed)))
    return true;
  static const qsizetype aheadFixed = file_io::aheadName(QByteArray(), file_io::randomTag()).size();
  if (name.size() > aheadFixed && name.startsWith('.') &&
      file_io::isAheadNameOf(name, name.mid(1, name.size() - aheadFixed)))
    return true;
  // "<name>.backup-XXXXXX", of earlier versions.
  constexpr qsizetype kEarlier = 14;
  return name.size() > kEarlier && file_io::isCopyNameOf(name, name.left(name.size() - kEarlier));
}

// Finds, for `copy`, a file whose contents are the new contents its mark names (by their size
// and digest): a write-ahead file of the same save, else (for what a put back kept) the copy
// whose contents were being put back. Only the bytes count: each file here holds what its own
// mark names, checked when it was found.
void findFresh(ProvedFiles* files, Proved* copy)
{
  for (size_t i = 0; i < files->aheads.size(); ++i) {
    const SaveMark& ahead = files->aheads[i].mark;
    if (ahead.newSize == copy->mark.newSize && ahead.newDigest == copy->mark.newDigest &&
        ahead.oldDigest == copy->mark.oldDigest) {
      copy->fresh = int(i);
      copy->freshAhead = true;
      return;
    }
  }
  for (size_t i = 0; i < files->copies.size(); ++i) {
    const SaveMark& other = files->copies[i].mark;
    if (&files->copies[i] != copy && other.oldSize == copy->mark.newSize &&
        other.oldDigest == copy->mark.newDigest) {
      copy->fresh = int(i);
      copy->freshAhead = false;
      return;
    }
  }
}

}  // namespace

QString removalFailure(int folder, const QByteArray& name, const struct stat& file)
{
  const int failure = file_io::removeIfStillNames(folder, name, file);
  if (failure == 0) return QString();
  return failure == ESTALE ? QStringLiteral("its name now names another file") : causeText(failure);
}

QString leftAs(const QByteArray& path, const QString& why)
{
  return QStringLiteral("%1 is left as it is: %2.").arg(zoPathText(path), why);
}

bool readProved(int fd, qint64 size, const QByteArray& digest, QByteArray* bytes)
{
  return file_io::readWhole(fd, bytes) && bytes->size() == size &&
         file_io::digestOf(*bytes) == digest;
}

bool holdsDigest(int fd, qint64 size, const QByteArray& digest)
{
  QByteArray got;
  qint64 gotSize = 0;
  return file_io::digestOfFile(fd, &got, &gotSize) && gotSize == size && got == digest;
}

bool Photo::open(const QByteArray& given, int flags)
{
  path = file_io::resolvedPath(given);
  if (path.isEmpty()) return false;
  fd.reset(::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

ZoCopyState stateOf(int photo, int copy, const SaveMark& mark, int fresh)
{
  using State = ZoCopyState;
  QByteArray photoDigest;
  qint64 photoSize = 0;
  if (!file_io::digestOfFile(photo, &photoDigest, &photoSize)) return State::kChanged;
  if (photoDigest == mark.oldDigest && photoSize == mark.oldSize) return State::kUnchanged;
  if (photoDigest == mark.newDigest && photoSize == mark.newSize) return State::kCompleted;
  if (fresh < 0) return State::kChanged;
  try {
    QByteArray now;
    QByteArray old;
    QByteArray written;
    if (file_io::readWhole(photo, &now) && readProved(copy, mark.oldSize, mark.oldDigest, &old) &&
        readProved(fresh, mark.newSize, mark.newDigest, &written) &&
        save_mark::isCutShort(now, old, written))
      return State::kIncomplete;
  } catch (const std::bad_alloc&) {
  }
  return State::kChanged;
}

bool pointsAt(const SaveMark& mark, const QByteArray& photoPath, const struct stat& photo,
              const QByteArray& copyPath)
{
  if (mark.inode == std::uint64_t(photo.st_ino) || mark.pathDigest == file_io::digestOf(photoPath))
    return true;
  QByteArray photoFolder, base, copyFolder, name;
  splitPath(photoPath, &photoFolder, &base);
  splitPath(copyPath, &copyFolder, &name);
  return copyFolder == photoFolder && isOwnName(name, base);
}

bool madeForPlace(const SaveMark& mark, const QByteArray& photoPath, int photo)
{
  return !mark.identityTells(photo) && mark.pathDigest == file_io::digestOf(photoPath);
}

QByteArray visibleCopyWhere(int folder, const QByteArray& base,
                            const std::function<bool(int fd)>& matches)
{
  for (int n = 1; n <= 100; ++n) {
    const QByteArray name = file_io::visibleName(base, n);
    const Descriptor fd(::openat(folder, name.constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat at {};
    if (fd.valid() && ::fstat(fd.get(), &at) == 0 && S_ISREG(at.st_mode) && matches(fd.get()))
      return name;
  }
  return QByteArray();
}

bool isPutBackCutShort(const QByteArray& now, int copy, const SaveMark& mark,
                       const QByteArray& putBack)
{
  QByteArray held;
  return readProved(copy, mark.oldSize, mark.oldDigest, &held) &&
         save_mark::isCutShort(now, held, putBack);
}

bool holdsStartOf(int part, int whole, bool entire)
{
  struct stat a {};
  struct stat b {};
  if (::fstat(part, &a) != 0 || ::fstat(whole, &b) != 0 || a.st_size > b.st_size ||
      (entire && a.st_size != b.st_size))
    return false;
  std::vector<char> mine(static_cast<size_t>(file_io::kBlock));
  std::vector<char> theirs(static_cast<size_t>(file_io::kBlock));
  for (qint64 at = 0; at < qint64(a.st_size);) {
    const size_t want = size_t(std::min<qint64>(file_io::kBlock, qint64(a.st_size) - at));
    const ssize_t got = ::pread(part, mine.data(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    qint64 read = 0;
    while (read < got) {
      const ssize_t more =
          ::pread(whole, theirs.data() + read, size_t(got - read), off_t(at + read));
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      read += more;
    }
    if (std::memcmp(mine.data(), theirs.data(), size_t(got)) != 0) return false;
    at += got;
  }
  return true;
}

int ProvedFiles::freshOf(const Proved& copy) const
{
  if (copy.fresh < 0) return -1;
  return (copy.freshAhead ? aheads : copies)[size_t(copy.fresh)].fd.get();
}

ProvedFiles provedCopies(const QByteArray& photoPath, int photoFd, bool exclusive,
                         QStringList* leftAlone)
{
  QByteArray photoFolder;
  QByteArray base;
  splitPath(photoPath, &photoFolder, &base);
  struct stat photo {};
  if (::fstat(photoFd, &photo) != 0) return {};
  // Beside the file, then where a copy goes when the file's folder may not be written or keeps
  // no marks.
  QStringList places{QFile::decodeName(photoFolder)};
  for (const QString& place : {QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                               QFile::decodeName(own_folder::temporaryPath()), QDir::tempPath()}) {
    const QString canonical = QFileInfo(place).canonicalFilePath();
    if (!canonical.isEmpty() && !places.contains(canonical)) places.append(canonical);
  }
  // Each place's names, then the copies the photo names that lie elsewhere (its other names'
  // folders, the folder it was moved from).
  std::vector<std::pair<QByteArray, QList<QByteArray>>> lookIn;
  QList<QByteArray> seen;
  for (const QString& place : places) {
    const QByteArray placePath = place == places[0] ? photoFolder : QFile::encodeName(place);
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    QList<QByteArray> names;
    for (const QByteArray& name : file_io::namesIn(folder.get())) {
      if (!isOwnName(name, base) && !isAnyCopyName(name)) continue;
      names.append(name);
      seen.append(placePath + "/" + name);
    }
    lookIn.emplace_back(placePath, names);
  }
  QList<QByteArray> named;
  for (const QByteArray& copy : save_mark::namedCopies(photoFd)) {
    QByteArray folderPath, name;
    splitPath(copy, &folderPath, &name);
    struct stat there {};
    // A name the photo kept of a copy that has gone since is no one's to mention.
    if (seen.contains(copy) || !isAnyCopyName(name) || ::lstat(copy.constData(), &there) != 0)
      continue;
    seen.append(copy);
    named.append(copy);
    lookIn.emplace_back(folderPath, QList<QByteArray>{name});
  }

  ProvedFiles found;
  // Copies that point at the photo without naming it (only its bytes prove them), each with the
  // path to tell should nothing prove it (empty where it has a name of another file's).
  std::vector<std::pair<size_t, QByteArray>> byBytes;
  for (const auto& [placePath, names] : lookIn) {
    const Descriptor folder = file_io::openFolder(placePath);
    if (!folder.valid()) continue;
    for (const QByteArray& name : names) {
      Proved copy;
      copy.path = placePath + "/" + name;
      const bool ownName = isOwnName(name, base) || named.contains(copy.path);
      auto refuse = [&](const QString& why) {
        if (leftAlone && ownName) leftAlone->append(leftAs(copy.path, why));
      };
      QString whyNot;
      copy.fd = save_mark::openOwn(folder.get(), name, exclusive, &copy.st, &whyNot);
      if (!copy.fd.valid()) {
        if (!whyNot.startsWith(QStringLiteral("in use"))) refuse(whyNot);
        continue;
      }
      const bool marked = save_mark::readMark(copy.fd.get(), &copy.mark);
      const bool ahead = marked && copy.mark.role == Role::kAhead;
      if (!marked || (!ahead && !save_mark::isCopyRole(copy.mark.role))) {
        refuse(QStringLiteral("it carries no mark of a copy that reads whole"));
        continue;
      }
      const save_mark::Naming naming = copy.mark.naming(photoPath, photoFd);
      copy.identity = naming == save_mark::Naming::kIdentity;
      // A copy of an earlier version names the photo's place, as it always did.
      const bool earlier = naming == save_mark::Naming::kPlace && !copy.mark.path.isEmpty();
      // A copy made for another file (the same camera name on another card, in another
      // folder) is that file's: nothing is said of it, and it stays.
      if (!copy.identity && !earlier && !pointsAt(copy.mark, photoPath, photo, copy.path))
        continue;
      if (ahead) {
        if (holdsDigest(copy.fd.get(), copy.mark.newSize, copy.mark.newDigest)) {
          found.aheads.push_back(std::move(copy));
        } else if (copy.identity || naming == save_mark::Naming::kPlace ||
                   madeForPlace(copy.mark, photoPath, photoFd)) {
          found.unfinishedAheads.push_back(std::move(copy));
        }
        continue;
      }
      if (!holdsDigest(copy.fd.get(), copy.mark.oldSize, copy.mark.oldDigest)) {
        refuse(QStringLiteral("it does not hold the contents its mark names"));
        continue;
      }
      if (!copy.identity && !earlier)
        byBytes.emplace_back(found.copies.size(), ownName ? copy.path : QByteArray());
      found.copies.push_back(std::move(copy));
    }
  }
  for (Proved& copy : found.copies) findFresh(&found, &copy);
  // Only the photo's bytes prove a copy that does not name it its own.
  std::vector<bool> refused(found.copies.size(), false);
  for (const auto& [index, unused] : byBytes) {
    Proved& copy = found.copies[index];
    copy.state = stateOf(photoFd, copy.fd.get(), copy.mark, found.freshOf(copy));
    refused[index] = copy.state == ZoCopyState::kChanged;
  }
  // A put back cut short: the copy that keeps what the photo held proves the photo part
  // written with the copy being put back, which its bytes alone no longer prove.
  for (size_t i = 0; i < found.copies.size(); ++i) {
    const Proved& displaced = found.copies[i];
    if (refused[i] || displaced.state != ZoCopyState::kIncomplete ||
        (displaced.mark.role != Role::kDisplaced && displaced.mark.role != Role::kHalfWritten) ||
        displaced.fresh < 0 || displaced.freshAhead)
      continue;
    refused[size_t(displaced.fresh)] = false;
  }
  // What nothing proves: a copy made for the photo's path where identities cannot be told is
  // offered as one that cannot be told; one that only shares the photo's inode number, or lies
  // beside it, is another file's.
  for (const auto& [index, path] : byBytes) {
    if (!refused[index]) continue;
    Proved& copy = found.copies[index];
    if (madeForPlace(copy.mark, photoPath, photoFd)) {
      refused[index] = false;
      copy.placeOnly = true;
    } else if (leftAlone && !path.isEmpty()) {
      leftAlone->append(
          leftAs(path, QStringLiteral("nothing proves it was made for this file: the file "
                                      "holds neither the contents it keeps nor those its save "
                                      "wrote, nor what that save leaves cut short")));
    }
  }
  std::vector<Proved> kept;
  std::vector<int> newIndex(found.copies.size(), -1);
  for (size_t i = 0; i < found.copies.size(); ++i) {
    if (refused[i]) continue;
    newIndex[i] = int(kept.size());
    kept.push_back(std::move(found.copies[i]));
  }
  // A copy refused gives its bytes to no one: another's file proves nothing of this photo.
  for (Proved& copy : kept) {
    if (copy.fresh >= 0 && !copy.freshAhead) copy.fresh = newIndex[size_t(copy.fresh)];
  }
  found.copies = std::move(kept);
  return found;
}

}  // namespace proved_copies
