// file_replace.h - writing new contents into a file without losing the file, its file
// attributes or the user's work.
//
// A photo the user edits is more than its bytes: other names may link to it, another user may own
// it, its group, mode, extended attributes (desktop tags, ratings) and ACL may say who sees it.
// zoWriteFileSafely keeps all of that. It opens the file once, without following a symbolic link
// that the caller did not expect, and works through that descriptor from then on. It writes the
// new contents into a temporary file in the same folder, checks them, gives that file the old
// one's owner, group, mode, extended attributes and ACL, marks it (save_mark.h), syncs it, swaps
// it with the old name (only while that name still names the file opened), removes the old file
// and the mark, and syncs the folder. Where the new file cannot carry the old one's file attributes
// (more than one link, an owner or group or attribute this process cannot give it, a folder it
// may not write, a name it cannot replace), it writes the new contents into the opened file
// itself, after keeping a complete, checked and marked copy of the old contents
// (kept_copy.h) and the new contents whole beside it (a write-ahead file: the new file written
// for the swap where there was one, so that they are not written twice), against which what a
// write cut short leaves is checked byte for byte. The file takes the room its new contents
// need first; where the disk has too little, the save's own files beside it give theirs up (the
// write-ahead file is kept again where room is left, the copy moves to the cache folder), so a
// save that fits with less room fits with more. A failure once the save began writing into the
// file (no room, a refused write, a driver's error) reads the file again, still under its lock,
// and puts back, block by block, whatever no longer holds the old contents (also bytes a card's
// driver changed that the save never wrote), writing nothing where they are; should that fail
// too, the message names the copy. The copy and the write-ahead file are removed once the new
// contents are on the disk; when the process ends before that (killed, the machine stopped),
// they stay, and interrupted_save.h finds them at the next open by their marks.
//
// What a save killed around the swap leaves beside the file (the new file under its hidden name
// before the swap, the old one after it) goes at the file's next open or save, once its mark
// proves it that save's own; anything else with a similar name stays as it is.
#ifndef FILE_REPLACE_H
#define FILE_REPLACE_H

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "path_text.h"
#include "save_hooks.h"

class ZoLockWait;

// What a file was when it was read, to tell whether another program changed it since: the
// device and inode (a file replaced by another), the size, the modification and change times
// (a rewrite that keeps the size and puts the modification time back still moves the change
// time), whether the name was a symbolic link, and, where its bytes were read, their digest:
// a FAT card keeps its times to 2 seconds, and through FUSE none at all for a write in place,
// so only the bytes tell such a change.
struct ZoFileState {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
  std::int64_t changedNs = 0;   // the inode's change time, nanoseconds since the epoch
  bool symbolicLink = false;    // the name itself was a symbolic link (lstat)
  QByteArray digest;            // SHA-256 of the bytes as read; empty where they were not

  // Whether the file system tells the same file in the same state (the digest is not compared:
  // a state read without the bytes has none).
  bool operator==(const ZoFileState& other) const
  {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs &&
           symbolicLink == other.symbolicLink;
  }
  bool operator!=(const ZoFileState& other) const { return !(*this == other); }
};

// The state of the file at `path` now (symbolic links followed, `symbolicLink` telling whether
// `path` itself is one); `exists` false when there is none or it cannot be examined. Paths are
// the system's bytes (a name need not be UTF-8); the QString form takes QFile::encodeName's.
ZoFileState zoFileState(const QByteArray& path);
ZoFileState zoFileState(const QString& path);

// Writes `bytes` as the whole contents of `path` (a symbolic link is followed and stays a link).
// A new file gets the usual permissions (0666 less the process's umask). An existing file stays
// the same file, as described above; a file this process may not write, and anything but a
// regular file (a FIFO, a device, a folder), is refused without being opened for reading or
// writing, so nothing waits on it. One save of a file runs at a time, whatever name each
// reaches it by: a save holds an exclusive lock (flock) on the file while it writes it, and
// another waits for it (through `wait` when given, else sleeping up to gZoSaveLockPatienceMs;
// lock_wait.h), then checks the file afresh: with `expected`, a file the other save changed or
// replaced is refused as any change is. A lock still held when the wait ends (or the user
// stopped it) refuses the save, naming the holder as far as it is known (lock_holder.h).
// Answers true once the contents are on the disk; `error` then, when given, is left as it was,
// or holds a note of what stayed behind ("..., but the copy of its old contents, <path>, could
// not be removed (<cause>); ..."). Answers false, with a reason in `error` when given, when
// anything fails: the reason names the cause in words (the folder that may not be written,
// "No space left on device", "Disk quota exceeded", "File too large", ...) and, for a file that
// existed, ends with what became of it: "... its old contents were put back. The file is
// unchanged." where the save had changed bytes of it, "The file is unchanged." where it had not,
// or, when the old contents could not be put back, where the copy of them is kept. No temporary
// file remains, except that copy.
//
// With `expected`, `path` is written
// only while it names the file `expected` describes: the file it names is opened once, and the
// save fails, writing nothing, when that is not the same file (device and inode), when it was
// changed (size, modification or change time), when the name is now a symbolic link that was not
// one, or when it is gone; the reason then ends with "Nothing was written." A name swapped after
// the file was opened stops the save before the old name is replaced or before the first byte
// is written in place; the old name's swap is one atomic exchange where the file system has it
// (else a check just before the rename, whose remaining moment can only make the new file take
// a name another user put there, never write into that user's file); a swap during the in-place
// write leaves the writes in the opened file. Where `expected` has a digest, the file's bytes
// must still have it, checked once the save holds the file's lock: a change that left the size
// and times as they were is refused as any change is. That is the save's one read of the old
// contents: it gives the marks their digest and, for a file of several names (written in place),
// the copy its bytes. On return `expected` describes the file
// as this call left it: the new file after a success, the file with its old contents put back
// after a failure that wrote into it, and as it was when nothing was written; its digest, where
// it had one, is that of the contents the file then holds.
//
// `path` is the system's bytes, a name that is not UTF-8 included; the QString form takes
// QFile::encodeName's.
bool zoWriteFileSafely(const QByteArray& bytes, const QByteArray& path, QString* error = nullptr,
                       ZoFileState* expected = nullptr, ZoLockWait* wait = nullptr);
bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error = nullptr,
                       ZoFileState* expected = nullptr, ZoLockWait* wait = nullptr);

// How long, in milliseconds, a save or a put back given no ZoLockWait waits for another's lock
// on the file before it is refused (a minute); tests set 0 to be refused at once.
extern int gZoSaveLockPatienceMs;

#endif
