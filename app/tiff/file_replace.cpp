// file_replace.cpp - new contents for a file: swapped in under its name when the new file can be
// the old one, else written into it in place from a checked, marked copy of the old contents.
#include "file_replace.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "kept_copy.h"
#include "lock_holder.h"
#include "save_mark.h"
#include "settled_copies.h"
#include "worker_threads.h"

int gZoSaveLockPatienceMs = 60000;
void (*gZoSaveStep)(ZoSaveStep step) = nullptr;

namespace {

using file_io::causeText;
using file_io::Descriptor;
using file_io::nanoseconds;
using file_io::sameFile;
using file_io::syncFolder;
using file_io::TemporaryFile;
using file_io::unsupported;
using save_mark::SaveMark;

void reach(ZoSaveStep step)
{
  if (gZoSaveStep) gZoSaveStep(step);
}

const QString kFileUnchanged = QStringLiteral(" The file is unchanged.");
const QString kNothingWritten = QStringLiteral(" Nothing was written.");
const QString kGone = QStringLiteral("the file has been removed or renamed since it was opened.");
const QString kLinkPut =
    QStringLiteral("a symbolic link has been put in the file's place since it was opened.");
const QString kReplaced =
    QStringLiteral("the file has been replaced by another file since it was opened.");
const QString kChangedSinceOpened =
    QStringLiteral("the file has been changed by another program since it was opened.");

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
// `digest` is that of the contents the save left in the file; it replaces the caller's digest
// only where the caller had one (where the save wrote nothing or put the old contents back, the
// caller's still tells them).
void report(int fd, bool symbolicLink, ZoFileState* state, const QByteArray& digest = QByteArray())
{
  struct stat st {};
  if (!state || ::fstat(fd, &st) != 0) return;
  const QByteArray held = state->digest.isEmpty() || digest.isEmpty() ? state->digest : digest;
  *state = stateOf(st, symbolicLink);
  state->digest = held;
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
    return kChangedSinceOpened;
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

// Gives the new file `to` the file attributes of the old file `from` (described by `old`):
// owner, group, extended attributes (the ACL among them) and mode. False when any of it cannot be
// given or does not read back.
bool carryFileAttributes(int from, const struct stat& old, int to)
{
  struct stat now {};
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!attributeNames(from, &wanted) || !attributeNames(to, &present)) return false;
  // A mark a killed save left on the file, and the copies it names, are no part of it.
  for (const char* own : {save_mark::kAttribute, save_mark::kCopiesAttribute})
    wanted.erase(std::remove(wanted.begin(), wanted.end(), std::string(own)), wanted.end());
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

// " The copy ... could not be removed" for a copy whose removal answered `failure`, else empty.
QString copyStays(const kept_copy::KeptCopy& copy, int failure)
{
  if (failure == 0) return QString();
  return QStringLiteral(" Its copy %1 could not be removed (%2).")
      .arg(zoPathText(copy.path), causeText(failure));
}

// Keeps the new contents `bytes` whole in a write-ahead file marked `mark` (Role::kAhead) for
// as long as they are written into the file in place, beside the copy of the old ones: with
// both, what a write cut short leaves is checked byte for byte (save_mark::isCutShort). Where
// the save already wrote them into `written` (a new file that could not take the file's name),
// that file becomes the write-ahead file; else they are written anew, unsynced (a write-ahead
// file a stopped machine loses only leaves a cut photo unproved, never a wrong one proved).
// False when neither could be kept.
bool keepAhead(const QByteArray& bytes, const SaveMark& mark, const Target& target,
               TemporaryFile* written, kept_copy::KeptCopy* ahead)
{
  const int folder = target.folder.get();
  struct stat st {};
  // Only while it is still the user's own (carrying the photo's file attributes may have given it
  // another owner) is it found again as a save's.
  if (written && written->fd() >= 0 && ::fstat(written->fd(), &st) == 0 &&
      st.st_uid == ::geteuid() && save_mark::writeMark(written->fd(), mark) == 0) {
    QByteArray name;
    const bool hadName = !written->name().isEmpty();
    if (written->nameAs([&] { return file_io::aheadName(target.base, file_io::randomTag()); },
                        &name) == 0) {
      if (hadName) save_mark::markRenamed(written->fd(), folder, name);
      ahead->fd.reset(::fcntl(written->fd(), F_DUPFD_CLOEXEC, 0));
      ahead->folder = folder;
      ahead->name = name;
      ahead->path = target.folderPath + "/" + name;
      if (ahead->fd.valid()) return true;
      ahead->remove();
      return false;
    }
  }
  // Its pending or replacement mark goes with it (a mark kept in the user's folder would
  // outlive it).
  if (written && written->fd() >= 0) save_mark::removeMark(written->fd());
  int failure = 0;
  return kept_copy::keep(bytes, mark, folder, target.folderPath, target.base, ahead, &failure,
                         nullptr, kept_copy::Kind::kWriteAhead);
}

// Removes the write-ahead file when its name still names it, with a mark kept for it in the
// user's own folder. Not synced: one a stopped machine brings back proves nothing on its own and
// goes with its copy, or at the next completed save.
// True once it is removed.
bool dropAhead(kept_copy::KeptCopy* ahead)
{
  if (file_io::removeIfStillNames(ahead->folder, ahead->name, ahead->fd.get()) != 0) return false;
  save_mark::removeMark(ahead->fd.get());
  return true;
}

// Frees at once the room a file the save kept and has just removed took: a file system frees it
// only once no descriptor holds the file (through FUSE, once the driver is told of the last
// close, which may come late), so it is emptied, its name already gone.
void freeRoom(kept_copy::KeptCopy* removed)
{
  if (removed->fd.valid()) file_io::truncate(removed->fd.get(), 0);
  *removed = kept_copy::KeptCopy();
}

// What a write in place keeps while it writes the file: the copy of its old contents, the new
// ones whole in a write-ahead file where one could be kept, and whether the file names them.
struct InPlaceFiles {
  kept_copy::KeptCopy copy;
  kept_copy::KeptCopy ahead;
  bool hasAhead = false;
  bool named = false;

  // The file names what is kept (one small attribute, not synced), so that they are found from
  // any of its names and after it moved. A file system without user attributes keeps its copies
  // in the user's folders, where they are looked for anyway.
  void nameOn(int fd)
  {
    named = save_mark::nameCopies(fd, hasAhead ? QList<QByteArray>{copy.path, ahead.path}
                                               : QList<QByteArray>{copy.path}) == 0;
  }
  void dropAheadFile()
  {
    if (hasAhead) dropAhead(&ahead);
    hasAhead = false;
  }
  // Removes the write-ahead file (without the copy it proves nothing), then the copy, and the
  // file's naming of them: 0, or the errno value of the copy's removal (the copy then stays).
  int drop(int fd)
  {
    dropAheadFile();
    const int failure = copy.remove();
    if (failure == 0 && named) save_mark::unnameCopies(fd);
    return failure;
  }
};

SaveMark aheadMarkOf(const SaveMark& mark)
{
  SaveMark ahead = mark;
  ahead.role = save_mark::Role::kAhead;
  return ahead;
}

// Keeps the old contents `before` in a copy marked `mark` and, meanwhile, the new ones in a
// write-ahead file. False with `why` when no copy could be kept (nothing is then kept).
bool keepFiles(const QByteArray& bytes, const QByteArray& before, const SaveMark& mark,
               const Target& target, TemporaryFile* written, InPlaceFiles* files, QString* why)
{
  // The new contents beside the old ones: without them a photo cut short is never proved so.
  // Written on a thread of its own while the copy is kept (written, synced and read back), so
  // that they cost little more than the time the copy waits for the disk. A 72 MB photo written
  // in place took 0.30 s so, against 0.42 s without a write-ahead file (its mark's group digests
  // and its two digests taken in turn) and about 0.50 s with the two files written in turn,
  // measured on an 8-core x86-64 with an ext4 disk.
  const SaveMark aheadMark = aheadMarkOf(mark);
  auto keepAheadNow = [&] {
    try {
      files->hasAhead = keepAhead(bytes, aheadMark, target, written, &files->ahead);
    } catch (const std::bad_alloc&) {
      files->hasAhead = false;
    }
  };
  zotiff::WorkerThreads aheadThread;
  if (written || aheadThread.start(1, [&](int) { keepAheadNow(); }) == 0) keepAheadNow();
  int copyFailure = 0;
  QString noCopy;
  bool copyKept = false;
  try {
    copyKept = kept_copy::keep(before, mark, target.folder.get(), target.folderPath, target.base,
                               &files->copy, &copyFailure, &noCopy);
  } catch (const std::bad_alloc&) {
    copyFailure = ENOMEM;
  }
  aheadThread.join();
  if (copyKept) return true;
  files->dropAheadFile();
  *why = QStringLiteral(
             "cannot keep a copy of the file before writing into it, and a copy "
             "is kept only beside the file or in the cache folder, where a restart "
             "leaves it: %1.")
             .arg(noCopy.isEmpty() ? causeText(copyFailure) : noCopy) +
         kFileUnchanged;
  return false;
}

// Lengthens the file to the new contents' size before any of its bytes changes, so that a full
// disk, a quota or a size limit stops the write there: 0, or the errno value. Where it cannot,
// the room the save's own files take beside the file goes to the file first: the write-ahead
// file goes (and is kept again once the file has its room, beside it where there is still room,
// else in the cache folder), then the copy moves to the cache folder. A save that fits with less
// room (where those files went to the cache folder from the start) so fits with more.
int makeRoom(int fd, const QByteArray& bytes, const QByteArray& before, const SaveMark& mark,
             const Target& target, InPlaceFiles* files)
{
  if (bytes.size() <= before.size()) return 0;
  // Each attempt from the old length: what a failed one wrote past it goes first.
  const auto grown = [&] {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > before.size()) file_io::truncate(fd, before.size());
    return file_io::allocate(fd, bytes.size()) || errno == EOPNOTSUPP || errno == ENOSYS;
  };
  if (grown()) return 0;
  int cause = errno;
  bool room = false;
  bool aheadDropped = false;
  if (files->hasAhead && kept_copy::besideFile(files->ahead)) {
    files->hasAhead = false;
    if (dropAhead(&files->ahead)) freeRoom(&files->ahead);
    files->ahead = kept_copy::KeptCopy();
    aheadDropped = true;
    room = grown();
    if (!room) cause = errno;
  }
  bool copyMoved = false;
  if (!room && kept_copy::besideFile(files->copy)) {
    kept_copy::KeptCopy moved;
    int failure = 0;
    try {
      copyMoved =
          kept_copy::keep(before, mark, target.folder.get(), target.folderPath, target.base, &moved,
                          &failure, nullptr, kept_copy::Kind::kCopy, kept_copy::Places::kCacheOnly);
    } catch (const std::bad_alloc&) {
      copyMoved = false;
    }
    if (copyMoved) {
      // The file names the moved copy before the one beside it goes.
      kept_copy::KeptCopy beside = std::move(files->copy);
      files->copy = std::move(moved);
      files->nameOn(fd);
      if (beside.remove() == 0) freeRoom(&beside);
      room = grown();
      if (!room) cause = errno;
    }
  }
  if (room && aheadDropped) {
    int failure = 0;
    try {
      files->hasAhead = kept_copy::keep(bytes, aheadMarkOf(mark), target.folder.get(),
                                        target.folderPath, target.base, &files->ahead, &failure,
                                        nullptr, kept_copy::Kind::kWriteAhead);
    } catch (const std::bad_alloc&) {
      files->hasAhead = false;
    }
  }
  if (aheadDropped || copyMoved) files->nameOn(fd);
  return room ? 0 : cause;
}

// Writes the new contents over the old ones and cuts what is left of those: true once they are
// synced, and read back where the file system's driver may keep other bytes than it was given,
// else false with errno set. Through a descriptor of its own, since the save's read the file
// (file_io::openedAgain).
bool writeNewContents(int fd, const QByteArray& bytes, qint64 oldSize)
{
  const Descriptor own = file_io::openedAgain(fd, O_RDWR);
  const int to = own.valid() ? own.get() : fd;
  return file_io::writeAt(to, bytes.constData(), bytes.size(), 0, file_io::Seam::NewContents) &&
         (bytes.size() >= oldSize || file_io::truncate(to, bytes.size())) &&
         file_io::syncData(to) &&
         (!file_io::writesNeedReadingBack(to) || file_io::holds(fd, bytes));
}

// The save itself is done. A copy that stays is told now, in `why`, as the note of a success,
// and is marked as an earlier version of the file, as a later save marks those earlier saves
// left: the next open does not tell it as left by an interrupted save.
void settleWritten(int fd, const SaveMark& mark, const Target& target, InPlaceFiles* files,
                   QString* why)
{
  const int failure = files->drop(fd);
  if (failure == 0) return;
  SaveMark earlier = save_mark::makeReplacementMark(target.path, fd, mark.oldSize, mark.oldDigest,
                                                    mark.newSize, mark.newDigest);
  earlier.role = save_mark::Role::kEarlier;
  const int unmarked = save_mark::writeMark(files->copy.fd.get(), earlier);
  if (unmarked == 0) file_io::syncAll(files->copy.fd.get());
  *why = QStringLiteral(
             "the file holds its new contents, but the copy of its old contents, "
             "%1, could not be removed (%2)")
             .arg(zoPathText(files->copy.path), causeText(failure));
  *why += unmarked == 0 ? QStringLiteral(
                              "; the next open of the file offers it as an earlier version "
                              "to remove or keep.")
                        : QStringLiteral(
                              " nor marked as an earlier version (%1); the next open of "
                              "the file tells it as left by a save interrupted after "
                              "writing the file completely, and offers to remove it.")
                              .arg(causeText(unmarked));
}

// Ends a write in place that stopped for `reason` before it wrote into the file. Where the file
// still holds its old contents `before`, what was kept goes; where it does not (another program
// wrote into it meanwhile, heedless of the lock), nothing is written into it, and the copy stays
// and is named.
void stopUnwritten(int fd, const QString& reason, const QByteArray& before, InPlaceFiles* files,
                   QString* why)
{
  if (file_io::holds(fd, before)) {
    *why = reason + kNothingWritten + copyStays(files->copy, files->drop(fd));
    return;
  }
  files->dropAheadFile();
  *why = reason +
         QStringLiteral(
             " Nothing was written, but the file no longer holds what it held when the save "
             "began (another program may have written into it); those contents are kept in %1.")
             .arg(zoPathText(files->copy.path));
}

// Ends a write in place that failed with `cause` once it had begun writing into the file (its
// room taken or its bytes written). Under the file's lock still, the file is read: where it no
// longer holds its old contents `before` (what was written, or what a driver did to it when a
// write failed), they are put back from the copy kept of them, block by block where they differ,
// and the copy goes; where they cannot be, the copy stays and the reason names it. Where the file
// holds them, nothing is written.
void undoWrite(int fd, int cause, const QByteArray& before, InPlaceFiles* files,
               const Target& target, ZoFileState* state, QString* why)
{
  bool wrote = false;
  const bool putBack = file_io::putBack(fd, before, &wrote);
  const int putBackCause = errno;
  report(fd, target.nameIsLink, state);
  if (putBack) {
    *why = QStringLiteral("cannot write the file (%1)").arg(causeText(cause)) +
           (wrote ? QStringLiteral("; its old contents were put back.") : QStringLiteral(".")) +
           kFileUnchanged + copyStays(files->copy, files->drop(fd));
    return;
  }
  *why = QStringLiteral(
             "cannot write the file (%1), and its old contents could not be put back "
             "(%2). They are kept in %3: copy that file over it.")
             .arg(causeText(cause), causeText(putBackCause), zoPathText(files->copy.path));
}

// The file's old contents as the save read them once it held the file's lock, so that the
// check of its bytes, the copy kept while it is written in place and the marks' digests read
// the file once: their digest and size, and, where the save is to write in place, the bytes
// themselves.
struct OldContents {
  bool read = false;  // `digest` and `size` are known
  QByteArray digest;
  qint64 size = 0;
  bool whole = false;  // `bytes` holds them, read with the digest
  QByteArray bytes;

  // Reads the open file once from its start: whole into `bytes` with `keep`, else only its
  // digest. False with errno set when it cannot be read; throws std::bad_alloc.
  bool readFrom(int fd, bool keep)
  {
    if (keep) {
      if (!file_io::readWhole(fd, &bytes)) return false;
      digest = file_io::digestOf(bytes);
      size = bytes.size();
      whole = true;
    } else if (!file_io::digestOfFile(fd, &digest, &size)) {
      return false;
    }
    read = true;
    return true;
  }
};

// Writes `bytes` into the opened file `fd` itself (described by `old`), after keeping its old
// contents in a checked, marked copy and the new ones in a write-ahead file (`written`, when
// given, already holds them: a new file that could not take the file's name); a failure once it
// began writing leaves the file with its old contents (undoWrite). The old contents are taken
// from `known` where it holds them whole (they are then moved out of it), else read here.
bool writeInPlace(const QByteArray& bytes, int fd, const struct stat& old, const Target& target,
                  ZoFileState* state, QString* why, TemporaryFile* written = nullptr,
                  OldContents* known = nullptr)
{
  QByteArray before;
  SaveMark mark;
  try {
    const bool given = known && known->whole;
    if (given) {
      before = std::move(known->bytes);
      known->whole = false;
    } else if (!file_io::readWhole(fd, &before)) {
      *why = QStringLiteral("cannot read the file (%1).").arg(causeText(errno)) + kFileUnchanged;
      return false;
    }
    // The digests of the old and the new contents, each on a thread of its own.
    QByteArray newDigest;
    zotiff::WorkerThreads digest;
    const int started = digest.start(1, [&](int) { newDigest = file_io::digestOf(bytes); });
    const QByteArray oldDigest = given ? known->digest : file_io::digestOf(before);
    digest.join();
    if (started == 0) newDigest = file_io::digestOf(bytes);
    mark = save_mark::makeReplacementMark(target.path, fd, before.size(), oldDigest, bytes.size(),
                                          newDigest);
    mark.role = save_mark::Role::kCopy;
  } catch (const std::bad_alloc&) {
    *why = QStringLiteral("not enough memory to keep a copy of the file.") + kFileUnchanged;
    return false;
  }
  InPlaceFiles files;
  if (!keepFiles(bytes, before, mark, target, written, &files, why)) return false;
  reach(ZoSaveStep::kCopyKept);
  // The last look at the name before the first byte is written: a save never writes into a
  // file whose name was given to another.
  const QString moved = nameMoved(target.folder.get(), target.base, old);
  if (!moved.isEmpty()) {
    stopUnwritten(fd, moved, before, &files, why);
    return false;
  }
  files.nameOn(fd);
  if (const int cause = makeRoom(fd, bytes, before, mark, target, &files)) {
    undoWrite(fd, cause, before, &files, target, state, why);
    return false;
  }
  if (!writeNewContents(fd, bytes, before.size())) {
    undoWrite(fd, errno, before, &files, target, state, why);
    return false;
  }
  reach(ZoSaveStep::kWritten);
  settleWritten(fd, mark, target, &files, why);
  report(fd, target.nameIsLink, state, mark.newDigest);
  return true;
}

bool writeNewFile(const QByteArray& bytes, const Target& target, ZoFileState* state, QString* why)
{
  TemporaryFile temp(target.folder.get(), target.base);
  if (const int failure = temp.create()) {
    *why = QStringLiteral("cannot create a file in the folder %1 (%2).")
               .arg(zoPathText(target.folderPath), causeText(failure));
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (!file_io::fill(temp.fd(), bytes) || ::fchmod(temp.fd(), 0666 & ~mask) != 0 ||
      !file_io::syncAll(temp.fd())) {
    *why = QStringLiteral("cannot write the file (%1).").arg(causeText(errno));
    return false;
  }
  // The name is taken only while it is free: a file another program made meanwhile stays.
  QByteArray given;
  if (const int failure = temp.nameAs([&] { return target.base; }, &given)) {
    *why = QStringLiteral("cannot name the file in the folder %1 (%2).")
               .arg(zoPathText(target.folderPath), causeText(failure));
    return false;
  }
  syncFolder(target.folder.get());
  report(temp.fd(), target.nameIsLink, state);
  return true;
}

// The digests a replacement's mark names: of the new contents, and of the old file read whole.
// Each is taken on a thread of its own while the new file is written and read back, since each
// is as long as that write: for a 70 MB photo about 60 ms with the processor's SHA instructions
// (sha256.h; 450 ms with Qt's code), against about 45 ms for the write and read-back, measured
// on an 8-core x86-64 with the SHA extensions. Taken in turn with Qt's code they had made OK of
// the refinement bench's 24 MP photo half a second slower. A thread that cannot be started
// leaves its digest to wait(), on the calling thread; digests no one waits for are stopped
// within a block when the object goes (a save that writes in place after all). Where the save
// read the old file once it held the lock (to check its bytes), that digest is the old one, and
// the file is not read again; where the check is still to be made, the old digest taken here is
// the check's (writeWhileChecking), so the file is read once either way.
class ReplacementDigests {
 public:
  // Starts the digests of `bytes` and, unless `known` has read it, of the open file `from`;
  // `bytes` must outlive this object.
  ReplacementDigests(const QByteArray& bytes, int from, const OldContents& known)
      : bytes_(bytes), from_(from), count_(known.read ? 1 : 2)
  {
    if (known.read) {
      oldDigest_ = known.digest;
      oldSize_ = known.size;
      oldRead_ = true;
    }
    started_ = threads_.start(count_, [this](int which) { take(which); });
  }
  ~ReplacementDigests()
  {
    stop_ = true;
    threads_.join();
  }
  ReplacementDigests(const ReplacementDigests&) = delete;
  ReplacementDigests& operator=(const ReplacementDigests&) = delete;

  // Waits for both digests: false, with errno set, when the old file could not be read whole.
  bool wait()
  {
    threads_.join();
    for (int which = started_; which < count_; ++which) take(which);
    started_ = count_;
    if (!oldRead_) errno = oldError_;
    return oldRead_;
  }
  const QByteArray& newDigest() const { return newDigest_; }
  const QByteArray& oldDigest() const { return oldDigest_; }
  qint64 oldSize() const { return oldSize_; }

 private:
  void take(int which)
  {
    if (which == 0) {
      newDigest_ = file_io::digestOf(bytes_, &stop_);
      return;
    }
    try {
      oldRead_ = file_io::digestOfFile(from_, &oldDigest_, &oldSize_, &stop_);
      if (!oldRead_) oldError_ = errno;
    } catch (const std::bad_alloc&) {
      oldRead_ = false;
      oldError_ = ENOMEM;
    }
  }

  const QByteArray& bytes_;
  const int from_;
  const int count_;  // the digests taken here: the new one, and the old one unless known
  QByteArray newDigest_;
  QByteArray oldDigest_;
  qint64 oldSize_ = 0;
  bool oldRead_ = false;
  int oldError_ = 0;  // errno of the old file's read, which may run on another thread
  int started_ = 0;
  std::atomic<bool> stop_{false};
  zotiff::WorkerThreads threads_;
};

// Marks the new file `to`, holding `bytes`, as the replacement of the opened file `from`, so
// that what a save killed around the swap leaves can be proved its own: whether it was.
bool markReplacement(const QByteArray& bytes, ReplacementDigests& digests, int from,
                     const Target& target, int to)
{
  if (!digests.wait()) return false;
  const SaveMark mark = save_mark::makeReplacementMark(
      target.path, from, digests.oldSize(), digests.oldDigest(), bytes.size(), digests.newDigest());
  return save_mark::writeMark(to, mark) == 0;
}

enum class Swap { kDone, kRefused, kFailed };

// Takes the mark off the new file once nothing it tells of is left: the file keeps only the
// old one's attributes. The removal is not synced: a mark that a stopped machine brings back is
// taken off by the next open or save (zoSettleLeftoverFiles).
void unmark(int fd, bool marked)
{
  if (marked) save_mark::removeMark(fd);
}

// Puts the new file `temp` (carrying a mark when `marked`) under the file's name in place of
// the opened file (`old`). kDone; kRefused (with `why`) when the name no longer named that file,
// which then keeps its name; kFailed with errno set when the name could not be given (the file
// is then unchanged). Where the old file stays under the hidden name (it could not be removed)
// the new file keeps its mark, by which the next open proves it the save's own.
Swap swapIn(TemporaryFile& temp, const Target& target, const struct stat& old, bool marked,
            QString* why)
{
  const int folder = target.folder.get();
  if (const int failure = temp.nameHidden()) {
    errno = failure;
    return Swap::kFailed;
  }
  const QByteArray hidden = temp.name();
  // A mark kept in the user's own folder (the file system keeps none) follows each name.
  if (marked) save_mark::markRenamed(temp.fd(), folder, hidden);
  reach(ZoSaveStep::kTemporaryNamed);
  const char* const name = target.base.constData();
  if (::renameat2(folder, hidden.constData(), folder, name, RENAME_EXCHANGE) == 0) {
    // One atomic step: the name holds the new file, the hidden name what the name held.
    struct stat was {};
    const bool examined = ::fstatat(folder, hidden.constData(), &was, AT_SYMLINK_NOFOLLOW) == 0;
    if (examined && sameFile(was, old)) {
      temp.forget();
      if (marked) save_mark::markRenamed(temp.fd(), folder, target.base);
      reach(ZoSaveStep::kReplaced);
      if (file_io::removeIfStillNames(folder, hidden, old) == 0) unmark(temp.fd(), marked);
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
                       .arg(causeText(errno), zoPathText(target.folderPath + "/" + hidden));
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
  if (marked) save_mark::markRenamed(temp.fd(), folder, target.base);
  reach(ZoSaveStep::kReplaced);
  unmark(temp.fd(), marked);
  syncFolder(folder);
  return Swap::kDone;
}

// `path` made absolute against the working folder, its "." and ".." parts and repeated slashes
// taken out by their words alone, as QDir::cleanPath does (no link is resolved).
QByteArray absoluteClean(const QByteArray& path)
{
  QByteArray full = path;
  if (!full.startsWith('/')) {
    char* const here = ::getcwd(nullptr, 0);
    full = QByteArray(here ? here : "") + "/" + full;
    std::free(here);
  }
  QList<QByteArray> parts;
  for (const QByteArray& part : full.split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") {
      if (!parts.isEmpty()) parts.removeLast();
    } else {
      parts.append(part);
    }
  }
  return "/" + parts.join('/');
}

// Where the symbolic link `link` leads, as an absolute path (relative targets count from the
// link's folder); empty when it cannot be read.
QByteArray linkDestination(const QByteArray& link)
{
  QByteArray target(PATH_MAX + 1, '\0');
  const ssize_t got = ::readlink(link.constData(), target.data(), size_t(target.size()));
  if (got <= 0 || got > PATH_MAX) return QByteArray();
  target.truncate(qsizetype(got));
  if (target.startsWith('/')) return absoluteClean(target);
  const QByteArray from = absoluteClean(link);
  return absoluteClean(from.left(from.lastIndexOf('/') + 1) + target);
}

// Finds the file that `path` names (following a symbolic link the caller expects) and opens its
// folder. False with `why` when the name became a link it did not expect or the folder cannot
// be opened. Names are bytes throughout: a name that is not UTF-8 is the file it names.
bool findTarget(const QByteArray& path, const ZoFileState* expected, Target* target, QString* why)
{
  struct stat st {};
  target->nameIsLink = ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
  if (expected && expected->exists && target->nameIsLink != expected->symbolicLink) {
    *why = (target->nameIsLink ? kLinkPut : kReplaced) + kNothingWritten;
    return false;
  }
  QByteArray file = absoluteClean(path);
  if (target->nameIsLink) {
    // Resolved once; the file it leads to is then opened without following links.
    const QByteArray real = file_io::resolvedPath(path);
    file = real.isEmpty() ? linkDestination(path) : real;
  }
  const QByteArray canonical = file_io::resolvedPath(file);
  target->path = canonical.isEmpty() ? file : canonical;
  file_io::splitPath(file, &target->folderPath, &target->base);
  target->folder = file_io::openFolder(target->folderPath);
  if (target->folder.valid()) return true;
  const int cause = errno;
  if (expected && expected->exists && (cause == ENOENT || cause == ENOTDIR)) {
    *why = kGone + kNothingWritten;
  } else {
    *why = QStringLiteral("cannot create a file in the folder %1 (%2).")
               .arg(zoPathText(target->folderPath), causeText(cause));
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

// The file's first look, through `node`, its name opened without following a link: what it is
// (`old`), checked against `expected`. False, with `why`, where the save stops there.
bool examine(const Descriptor& node, const Target& target, const ZoFileState* expected,
             struct stat* old, QString* why)
{
  if (::fstat(node.get(), old) != 0) {
    *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kFileUnchanged;
    return false;
  }
  if (S_ISLNK(old->st_mode)) {
    // The name became a link after findTarget looked at it.
    *why = kLinkPut + kNothingWritten;
    return false;
  }
  if (expected) {
    const QString differs = differsFrom(*expected, *old, target.nameIsLink);
    if (!differs.isEmpty()) {
      *why = differs + kNothingWritten;
      return false;
    }
  }
  if (!S_ISREG(old->st_mode)) {
    *why = QStringLiteral("it is not a regular file but %1.").arg(file_io::kindOf(old->st_mode)) +
           kFileUnchanged;
    return false;
  }
  return true;
}

// Opens the examined file (`old`, through `node`) for writing and takes the lock one save of a
// file holds, then looks again: what the save waited for may have changed the file or given its
// name to another (`old` then describes the file as it is now). Invalid, with `why` (and
// `again` as writeSafely tells), where the save stops there.
Descriptor openLocked(const Descriptor& node, const Target& target, const ZoFileState* expected,
                      ZoLockWait* wait, struct stat* old, QString* why, bool* again)
{
  Descriptor file = openForWriting(node, target, *old);
  if (!file.valid()) {
    const int cause = errno;
    if (cause == ESTALE) {
      *why = nameMoved(target.folder.get(), target.base, *old) + kNothingWritten;
      return Descriptor();
    }
    const bool folderWritable =
        ::faccessat(AT_FDCWD, target.folderPath.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    *why = (cause == EACCES || cause == EPERM) && !folderWritable
               ? QStringLiteral("neither the file nor its folder %1 may be written (%2).")
                     .arg(zoPathText(target.folderPath), causeText(cause))
               : QStringLiteral("the file may not be written (%1).").arg(causeText(cause));
    *why += kFileUnchanged;
    return Descriptor();
  }
  // One save of a file at a time, whatever name each reached it by: two writing it at once
  // would mix their contents, and one could say saved over the other's bytes.
  ZoLockHolder holder;
  if (const int locked =
          file_io::lockForWriting(file.get(), gZoSaveLockPatienceMs, wait, &holder)) {
    *why = file_io::lockRefusal(locked, holder, QStringLiteral("the save"),
                                QStringLiteral(" for the save"),
                                QStringLiteral("; save again once it is done")) +
           kNothingWritten;
    return Descriptor();
  }
  // What the save waited for may have changed the file or given its name to another.
  if (::fstat(file.get(), old) != 0) {
    *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kFileUnchanged;
    return Descriptor();
  }
  const QString movedMeanwhile = nameMoved(target.folder.get(), target.base, *old);
  if (!movedMeanwhile.isEmpty()) {
    if (!expected) *again = true;
    *why = movedMeanwhile + kNothingWritten;
    return Descriptor();
  }
  if (expected) {
    const QString differs = differsFrom(*expected, *old, target.nameIsLink);
    if (!differs.isEmpty()) {
      *why = differs + kNothingWritten;
      return Descriptor();
    }
  }
  return file;
}

// The words of a new file that could not be written, errno `cause`: the file keeps its bytes.
QString unwrittenWords(int cause)
{
  return QStringLiteral("cannot write the file (%1).").arg(causeText(cause)) + kFileUnchanged;
}

// The check's verdict on the old contents read (`read`; else errno tells why not) against the
// digest `expected` has: false, with `why`, where the save stops there.
bool checked(bool read, const OldContents& oldContents, const ZoFileState& expected, QString* why)
{
  if (!read) {
    *why = QStringLiteral("cannot read the file (%1).").arg(causeText(errno)) + kNothingWritten;
    return false;
  }
  if (oldContents.digest != expected.digest) {
    *why = kChangedSinceOpened + kNothingWritten;
    return false;
  }
  return true;
}

// Whether the locked file `fd` (`old`) still holds the bytes `expected` has the digest of (true
// where it has none), read into `oldContents`; false, with `why`, where the save stops there.
bool bytesUnchanged(int fd, const struct stat& old, const ZoFileState* expected,
                    OldContents* oldContents, QString* why)
{
  // The same size and times prove nothing where a file system keeps its times to 2 seconds,
  // or none for a write in place (FAT through FUSE): the bytes do, read once the lock keeps
  // other saves out. That one read also gives the marks the old contents' digest, and a file
  // of several names, written in place, its copy.
  if (!expected || expected->digest.isEmpty()) return true;
  bool read = false;
  try {
    read = oldContents->readFrom(fd, old.st_nlink > 1);
  } catch (const std::bad_alloc&) {
    // The copy then finds its own memory, or tells that it found none.
    *oldContents = OldContents();
    read = oldContents->readFrom(fd, false);
  }
  return checked(read, *oldContents, *expected, why);
}

// Writes `bytes` as the contents of the new, empty file `fd`: true once it holds them (read
// back where the file system's driver may keep other bytes than it was given: a card through
// FUSE; on the kernel's own file systems that read answers from the pages the write filled),
// else false with errno set.
bool writeReplacement(int fd, const QByteArray& bytes)
{
  return file_io::writeAt(fd, bytes.constData(), bytes.size(), 0) &&
         (!file_io::writesNeedReadingBack(fd) || file_io::holds(fd, bytes));
}

// The new file of a swap, where the file system gives an unnamed one, written while a thread
// reads the locked file (`file`) for the check of its bytes against `expected` and takes the
// digests the mark names (`digests`): the write and that read of the old contents overlap, and
// the check decides before anything else happens (the leftovers of killed saves are settled
// after it, the file's name and contents change only after that). An unnamed file shows nowhere
// beside the file meanwhile. False, with `why`, where the save stops: the check's words where
// it failed (as bytesUnchanged words them), else where the new file could not be written.
// Leaves `written` and `oldContents` empty (the check then comes the usual way) where the file
// system gives no unnamed file or it could not be made.
bool writeWhileChecking(const QByteArray& bytes, int file, const Target& target,
                        const ZoFileState& expected, OldContents* oldContents,
                        std::optional<TemporaryFile>& written,
                        std::optional<ReplacementDigests>& digests, QString* why)
{
  TemporaryFile& temp = written.emplace(target.folder.get(), target.base);
  if (temp.create(true) != 0) {
    written.reset();
    return true;
  }
  ReplacementDigests& taken = digests.emplace(bytes, file, OldContents());
  const bool wrote = writeReplacement(temp.fd(), bytes);
  const int writeFailure = errno;
  const bool read = taken.wait();
  oldContents->read = true;
  oldContents->digest = taken.oldDigest();
  oldContents->size = taken.oldSize();
  if (!checked(read, *oldContents, expected, why)) return false;
  if (!wrote) {
    *why = unwrittenWords(writeFailure);
    return false;
  }
  reach(ZoSaveStep::kTemporaryWritten);
  return true;
}

enum class NewFile { kSaved, kStopped, kInPlace };

// Writes the new contents into a new file (`written`, made here in the file's folder, unless
// writeWhileChecking wrote it already, with `digests`) and, where it can take on all of the
// opened file's (`file`, `old`) file attributes, swaps it in under the file's name: kSaved once
// it is there, kStopped (with `why`) where the save stops, kInPlace where the file is to be
// written in place (the new file, where it was written, then serves as its write-ahead file).
NewFile swapNewFile(const QByteArray& bytes, int file, const struct stat& old, const Target& target,
                    ZoFileState* expected, const OldContents& oldContents, ZoEarlierCopies& earlier,
                    std::optional<TemporaryFile>& written,
                    std::optional<ReplacementDigests>& digests, QString* why)
{
  const bool writtenAlready = written.has_value();
  TemporaryFile& temp =
      writtenAlready ? *written : written.emplace(target.folder.get(), target.base);
  const int failure = writtenAlready ? 0 : temp.create();
  if (failure == 0) {
    // Where the file system names the new file from the start (no unnamed files: exFAT and
    // FAT cards), it is marked as a save's new file before its first byte, so that a save
    // killed while writing it leaves nothing the next open or save cannot prove its own.
    bool pending =
        !temp.name().isEmpty() &&
        save_mark::writeMark(temp.fd(), save_mark::makePendingMark(target.path, file, old.st_size,
                                                                   bytes.size())) == 0;
    bool marked = pending;
    // The new file's mark goes with it when it goes (a mark kept in the user's folder would
    // outlive it).
    auto dropped = [&temp, &marked] {
      if (marked) save_mark::removeMark(temp.fd());
      marked = false;
    };
    if (!writtenAlready) {
      // The contents written (and read back) while the mark's digests are taken.
      digests.emplace(bytes, file, oldContents);
      if (!writeReplacement(temp.fd(), bytes)) {
        *why = unwrittenWords(errno);
        dropped();
        return NewFile::kStopped;
      }
      reach(ZoSaveStep::kTemporaryWritten);
    }
    if (carryFileAttributes(file, old, temp.fd())) {
      if (markReplacement(bytes, *digests, file, target, temp.fd())) {
        marked = true;
        pending = false;
      } else if (pending && save_mark::removeMark(temp.fd()) == 0) {
        marked = pending = false;
      }
      // One sync for the contents, the file attributes and the mark.
      if (!file_io::syncAll(temp.fd())) {
        *why = unwrittenWords(errno);
        dropped();
        return NewFile::kStopped;
      }
      // A file whose pending mark stays never takes the file's name: it is written in place.
      switch (pending ? Swap::kFailed : swapIn(temp, target, old, marked, why)) {
        case Swap::kDone:
          report(temp.fd(), target.nameIsLink, expected, digests->newDigest());
          // Copies earlier saves left are now earlier versions of the new file.
          earlier.settle(temp.fd(), bytes, digests->newDigest());
          return NewFile::kSaved;
        case Swap::kRefused:
          if (!temp.name().isEmpty()) dropped();
          return NewFile::kStopped;
        case Swap::kFailed:
          break;  // written in place
      }
    }
    // Its mark gives way to that of a write-ahead file below, or goes with it.
  } else if (failure != EACCES && failure != EPERM && failure != EROFS) {
    // The folder is there and may be written: it has no room (a full disk, a quota).
    *why = QStringLiteral("cannot write into the folder %1 (%2).")
               .arg(zoPathText(target.folderPath), causeText(failure)) +
           kFileUnchanged;
    return NewFile::kStopped;
  }
  return NewFile::kInPlace;
}

// Writes as zoWriteFileSafely describes. Sets `again` when, without `expected`, the save waited
// for another save of the file that gave its name to a new file: nothing was written, and the
// save may start over on the file the name names now.
bool writeSafely(const QByteArray& bytes, const QByteArray& path, ZoFileState* expected,
                 ZoLockWait* wait, QString* why, bool* again)
{
  reach(ZoSaveStep::kStarted);
  Target target;
  if (!findTarget(path, expected, &target, why)) return false;
  const int folder = target.folder.get();

  // The one look at the name: from here on the save works through this descriptor.
  const Descriptor node(::openat(folder, target.base.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.valid()) {
    if (errno != ENOENT) {
      *why = QStringLiteral("cannot examine the file (%1).").arg(causeText(errno)) + kFileUnchanged;
      return false;
    }
    if (expected && expected->exists) {
      *why = kGone + kNothingWritten;
      return false;
    }
    return writeNewFile(bytes, target, expected, why);
  }
  struct stat old {};
  if (!examine(node, target, expected, &old, why)) return false;
  reach(ZoSaveStep::kOpened);
  const Descriptor file = openLocked(node, target, expected, wait, &old, why, again);
  if (!file.valid()) return false;
  // A new file put under the old name is the old file only when nothing else names the old
  // one and the new file can take on all of its file attributes. A new file written for the swap
  // that cannot take the name serves the in-place write as its write-ahead file, so that its
  // contents are not written a second time.
  const bool swapping = old.st_nlink == 1;
  OldContents oldContents;
  std::optional<TemporaryFile> written;
  std::optional<ReplacementDigests> digests;
  if (swapping && expected && !expected->digest.isEmpty() &&
      !writeWhileChecking(bytes, file.get(), target, *expected, &oldContents, written, digests,
                          why))
    return false;
  if (!oldContents.read && !bytesUnchanged(file.get(), old, expected, &oldContents, why))
    return false;
  // What killed saves of this file left beside it goes, where it is proved theirs; the copies
  // they left are weighed now, against what the file holds before this save writes it.
  zoSettleLeftoverFiles(folder, target.base, target.path, file.get());
  ZoEarlierCopies earlier(target.path, file.get());

  if (swapping) {
    switch (swapNewFile(bytes, file.get(), old, target, expected, oldContents, earlier, written,
                        digests, why)) {
      case NewFile::kSaved:
        return true;
      case NewFile::kStopped:
        return false;
      case NewFile::kInPlace:
        break;
    }
  }
  TemporaryFile* const ahead = written && written->fd() >= 0 ? &*written : nullptr;
  if (!writeInPlace(bytes, file.get(), old, target, expected, why, ahead, &oldContents))
    return false;
  // Copies earlier saves left (and this one's, should it not have gone) are now earlier
  // versions.
  earlier.settle(file.get(), bytes,
                 expected && !expected->digest.isEmpty() ? expected->digest : QByteArray());
  return true;
}

}  // namespace

ZoFileState zoFileState(const QByteArray& path)
{
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return ZoFileState();
  struct stat link {};
  return stateOf(st, ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode));
}

ZoFileState zoFileState(const QString& path)
{
  return zoFileState(QFile::encodeName(path));
}

bool zoWriteFileSafely(const QByteArray& bytes, const QByteArray& path, QString* error,
                       ZoFileState* expected, ZoLockWait* wait)
{
  QString why;
  // A save that waited for another that replaced the file starts over, a few times at most.
  bool again = true;
  bool saved = false;
  for (int round = 0; round < 3 && again; ++round) {
    again = false;
    why.clear();
    saved = writeSafely(bytes, path, expected, wait, &why, &again);
  }
  if (error && (!saved || !why.isEmpty())) *error = why;
  return saved;
}

bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error,
                       ZoFileState* expected, ZoLockWait* wait)
{
  return zoWriteFileSafely(bytes, QFile::encodeName(path), error, expected, wait);
}
