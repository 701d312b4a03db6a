// save_mark.h - the mark that a save gives the files it leaves beside a photo, and the proof
// that a file found later is one of them. A save writes two kinds of files that can outlive it
// when it is killed: the copy of the photo's old contents it keeps while it writes the photo in
// place, and the new file it swaps in under the photo's name. Each carries a mark, the extended
// attribute "user.quarnpellix4.save", that names the photo it was made for (its device, its
// inode, its birth time and the SHA-256 digest of its path as loaded) and the size and SHA-256
// digest of the contents before and after that save. A file counts as a save's own only when all
// of it holds: a regular file, not a symbolic link, with one name, owned by the effective user,
// not in use by a save running now, carrying a mark that reads whole and names this photo, and
// holding the contents its mark says. Anything else is another's, whatever its name, and is left
// as it is. The photo is named by its identity (device, inode and birth time), under any of its
// names and wherever its folder has moved; where its file system keeps no birth time, only by
// its place (the path too), which proves less: another file may since have taken that place.
//
// Where a folder's file system keeps no user attributes, a copy is kept in another folder whose
// file system does (the cache folder; earlier versions also used the user's folder in the
// temporary folder), and the
// mark of a new file swapped in there is kept in the user's own folder instead (mark_store.h),
// by the file's device, inode and path, so that what a killed save leaves of it is still proved
// its own.
#ifndef SAVE_MARK_H
#define SAVE_MARK_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>

#include <cstdint>

#include "file_io.h"

namespace save_mark {

// The extended attribute that holds a mark.
constexpr char kAttribute[] = "user.quarnpellix4.save";
// The largest mark read back; a mark is never written longer.
constexpr qsizetype kMarkLimit = 4096;

// What a marked file is.
enum class Role {
  kCopy,         // the photo's old contents, kept while a save writes the photo in place
  kDisplaced,    // what the photo held when a copy was put back into it
  kReplacement,  // the new contents, a file swapped in under the photo's name
  kHalfWritten,  // as kDisplaced, where the photo held only what a write of its own cut short
                 // had left (nothing else had it): no one is asked about it, the next save
                 // removes it
  kUserKept,     // a copy or displaced copy the user chose to keep: no longer offered
  kEarlier,      // a copy or displaced copy of the photo's contents from before a save that
                 // has completed since: no interrupted save, only an earlier version
  kPending,      // a new file still being written under a hidden name of its own (where the
                 // file system gives it a name from the start): it has not taken the photo's
                 // name, which only a file marked kReplacement does. Its digests are zeros.
  kAhead,        // the new contents whole, kept beside a copy while a save writes them into the
                 // photo in place, so that what that write leaves when it is cut short can be
                 // checked byte for byte; never offered, it goes with the copy
};

// Whether a mark of `role` is one of a copy of the photo's contents (a file that may be
// offered), rather than one of a new file on its way to the photo's name.
inline bool isCopyRole(Role role)
{
  return role != Role::kReplacement && role != Role::kPending && role != Role::kAhead;
}

// How a mark names a photo.
enum class Naming {
  kNone,      // another file
  kPlace,     // its path, device and inode, where a birth time is not known to both
  kIdentity,  // its device, inode and birth time, whatever its path now
};

// A mark. A copy's (and a displaced copy's) file holds the `old` contents, which the photo
// held before `new` was written into it, the photo being the file (`device`, `inode`, born at
// `bornNs`) at the path whose digest is `pathDigest`. A replacement holds the `new` contents and
// was made to take the place of that file, which held the `old` ones; a write-ahead file
// (Role::kAhead) holds the `new` contents that a save writes into that file in place. An earlier
// version's mark names the photo as it was after the save that settled it. `groups` (copies only)
// are the first eight bytes of the SHA-256 digests of the new contents cut into groups of
// `groupSize` bytes, listed by marks made before write-ahead files; they prove nothing of a write
// cut short (the new contents' own bytes do, see isCutShort), are read only so that those marks
// stay whole, and are no longer written. Version 1
// marks (made before roles) read as copies with `path` set and no groups. The text ends with a
// seal, the SHA-256 digest of all lines before it, so that a mark changed in any field does not
// read (version 1 marks have none).
struct SaveMark {
  Role role = Role::kCopy;
  QByteArray pathDigest;  // 32 bytes
  QByteArray path;        // version 1 marks only
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t bornNs = 0;  // the file's birth time; 0 where the file system keeps none
  qint64 oldSize = 0;
  QByteArray oldDigest;  // 32 bytes
  qint64 newSize = 0;
  QByteArray newDigest;  // 32 bytes
  qint64 groupSize = 0;
  QList<QByteArray> groups;  // 8 bytes each

  // How the mark names the photo at `path` (as loaded, symbolic links resolved), open as `fd`:
  // by identity when the mark has a birth time and the file has that one, with the mark's device
  // and inode (the path does not matter: another of the photo's names, a folder renamed); by
  // place when neither has a birth time to compare, and the path, device and inode are the
  // mark's; else not at all (a mark with a birth time names no file without that one: an inode
  // freed and given to a new file is another photo).
  Naming naming(const QByteArray& path, int fd) const;
  // Whether it names the photo at all.
  bool names(const QByteArray& path, int fd) const { return naming(path, fd) != Naming::kNone; }
  // Whether its identity tells by itself whether it names the open file: both have a birth
  // time (a FAT card keeps none; nor did marks made where the file system kept none).
  bool identityTells(int fd) const;
};

// A mark for `role` of the photo at `path`, open as `photo`, which held `oldSize` bytes of
// digest `oldDigest` and is to hold `after`. Throws std::bad_alloc.
SaveMark makeMark(Role role, const QByteArray& path, int photo, qint64 oldSize,
                  const QByteArray& oldDigest, const QByteArray& after);

// The mark of a replacement (Role::kReplacement) of the photo at `path`, open as `photo`, which
// held `oldSize` bytes of digest `oldDigest` and is replaced by `newSize` bytes of digest
// `newDigest`, each digest computed by the caller.
SaveMark makeReplacementMark(const QByteArray& path, int photo, qint64 oldSize,
                             const QByteArray& oldDigest, qint64 newSize,
                             const QByteArray& newDigest);

// The mark of a new file (Role::kPending) that is to hold `newSize` bytes in place of the photo
// at `path`, open as `photo`, which holds `oldSize` bytes.
SaveMark makePendingMark(const QByteArray& path, int photo, qint64 oldSize, qint64 newSize);

// The mark's text, never longer than kMarkLimit, and the mark a text holds: false for any text
// that does not read whole (a line or word missing or added, a number or digest that is not
// one, a count of groups that does not fit the size, a seal that does not fit).
QByteArray markText(const SaveMark& mark);
bool parseMark(const QByteArray& text, SaveMark* mark);

// Gives the open file its mark and reads it back: 0, or the errno value (ENOSPC or E2BIG where
// the file system has no room for it). Where the file system keeps no user attributes the mark
// is kept in the user's own folder (mark_store.h) for the file's present path; an error there
// (the folder is not the user's alone, no room) is answered.
int writeMark(int fd, const SaveMark& mark);
// The same, on the file itself only: ENOTSUP where its file system keeps no user attributes.
int writeAttributeMark(int fd, const SaveMark& mark);
// The mark of the open file, on the file or kept for it in the user's own folder under its
// present path; false when it has none or one that does not read whole.
bool readMark(int fd, SaveMark* mark);
// After the open file was given the name `name` in the open `folder`: a mark kept for it in the
// user's own folder follows it to that name (a mark on the file itself needs nothing). 0,
// ENODATA when it has no such mark, or another errno value.
int markRenamed(int fd, int folder, const QByteArray& name);
// Takes the mark off the open file, or out of the user's own folder: 0, or the errno value
// (ENODATA when it had none).
int removeMark(int fd);
// Removes the marks kept in the user's own folder for files that are gone (mark_store.h).
void collectKeptMarks();

// The extended attribute by which a photo names the copies a save of it keeps while it writes
// the photo in place (their absolute paths, each ended by a NUL byte), so that they are found
// from the photo itself under any of its names and after it moved. It only tells where to look:
// a copy named there is still proved by its own mark and the photo's bytes.
constexpr char kCopiesAttribute[] = "user.quarnpellix4.copies";
// Names `copies` on the open photo: 0, or the errno value (ENOTSUP where its file system keeps
// no user attributes; the copies are then found where such copies go, the cache and temporary
// folders). Not synced: a copy the name is lost for is still found beside the photo or there.
int nameCopies(int photo, const QList<QByteArray>& copies);
// The copies the open photo names; empty when it names none.
QList<QByteArray> namedCopies(int photo);
// Takes that name off the photo: 0, or the errno value (ENODATA when it had none).
int unnameCopies(int photo);

// For tests: when set, called with the file each mark is to be written on; an answer other
// than 0 refuses that mark with that errno value (ENOTSUP plays a file system without user
// attributes). Unset in the application.
extern int (*gZoMarkFault)(int fd);

// The file `name` of `folder` opened for reading, when it may be a save's own: a regular file,
// not a symbolic link, with one name, owned by the effective user and not locked by a save
// running now (`exclusive` takes the lock that keeps other saves out; a lock that fails for any
// other reason counts as held). Invalid otherwise, with the reason in words in `whyNot` (which
// starts with "in use" for a file that may be locked). `st` receives what the file is.
file_io::Descriptor openOwn(int folder, const QByteArray& name, bool exclusive, struct stat* st,
                            QString* whyNot);

// Whether `photo` is exactly what an in-place write of `fresh` over `old` leaves when it is cut
// short at some byte k: `fresh` up to k, then `old` byte for byte from k on (zeros where the
// file had grown past it), at a length such a write leaves (that of `old`, or that of `fresh`
// where it is larger: the write takes it before its first byte), and neither all of `old` nor
// all of `fresh`; or, where `fresh` is larger, `old` whole followed by zeros at a length between
// the two (the file lengthened by writing zeros past its end, where the file system cannot do it
// at once, stopped before the write's first byte). Every byte of the photo is checked against one of
// them: a file no such write made, at any length, and any change another program made, do not
// pass (unless that change happens to give the very bytes a cut leaves). The callers prove that
// `old` and `fresh` are the contents a mark names (their digests). Costs one pass over the photo.
bool isCutShort(const QByteArray& photo, const QByteArray& old, const QByteArray& fresh);

}  // namespace save_mark

#endif
